/*
 * Walks the import tables of the modules loaded in this process and swaps chosen function pointers
 * for replacements. redirect() looks up the real export, stores the redirection and patches the
 * modules present; refresh() runs all stored redirections over the modules loaded by then. Both go
 * through patchAll() and patchModule(), which record each slot with its old pointer so that
 * undoAll() can put it back. The lists live in one State, and the three public functions hold its
 * mutex while they use them.
 */
#include "doubles/ImportPatcher.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace mrv::test {

namespace {

struct Redirection {
  std::string dll;
  std::string function;
  void* replacement;
};

struct PatchedSlot {
  void** slot;
  void* original;
  void* replacement;
};

struct State {
  std::mutex mutex;
  std::vector<Redirection> redirections;
  std::vector<PatchedSlot> patched;
  bool undoAtExit = false;
};

State& state() {
  // Never destroyed: the exit handler and late callers still use it.
  static State* const instance = new State;
  return *instance;
}

// Offsets in a PE image count from its load address, which is what an HMODULE points to.
template <typename Type>
Type* at(HMODULE module, DWORD offset) {
  return reinterpret_cast<Type*>(reinterpret_cast<BYTE*>(module) + offset);
}

const IMAGE_DATA_DIRECTORY* importDirectory(HMODULE module) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = at<const IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
  if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  return entry.VirtualAddress && entry.Size ? &entry : nullptr;
}

// Import tables may sit in read-only pages, so the page is made writable for the store and then
// gets its former protection back. If the first VirtualProtect fails, the slot keeps its value.
void writeSlot(void** slot, void* value) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection)) return;
  *slot = value;
  VirtualProtect(slot, sizeof(*slot), protection, &protection);
}

bool alreadyPatched(const State& s, void** slot) {
  for (const PatchedSlot& patched : s.patched) {
    if (patched.slot == slot) return true;
  }
  return false;
}

// Rewrites the slots of `module` that import `r.function` by name from `r.dll`.
void patchModule(State& s, HMODULE module, const Redirection& r) {
  const IMAGE_DATA_DIRECTORY* directory = importDirectory(module);
  if (!directory) return;
  for (auto* import = at<IMAGE_IMPORT_DESCRIPTOR>(module, directory->VirtualAddress);
       import->Name != 0; ++import) {
    if (_stricmp(at<const char>(module, import->Name), r.dll.c_str()) != 0) continue;
    // Without a name table (bound images of old linkers) the names are gone.
    if (!import->OriginalFirstThunk) continue;
    // Two parallel arrays: entry i of the first names the function whose address the loader put in
    // entry i of the second. Both pointers must advance together, also past skipped entries.
    auto* names = at<IMAGE_THUNK_DATA>(module, import->OriginalFirstThunk);
    auto* slots = at<IMAGE_THUNK_DATA>(module, import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare; its value is not an offset and must not be
      // followed.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          at<const IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), r.function.c_str()) != 0) {
        continue;
      }
      void** slot = reinterpret_cast<void**>(&slots->u1.Function);
      // Repeated runs meet slots that were patched before. Recording one again would store the
      // double as its original, and undoAll() would then restore the wrong pointer.
      if (*slot == r.replacement || alreadyPatched(s, slot)) continue;
      s.patched.push_back({slot, *slot, r.replacement});
      writeSlot(slot, r.replacement);
    }
  }
}

std::vector<HMODULE> loadedModules() {
  std::vector<HMODULE> modules;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) return modules;
  MODULEENTRY32W entry{};
  // Module32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    modules.push_back(entry.hModule);
  }
  CloseHandle(snapshot);
  return modules;
}

void patchAll(State& s, const std::vector<Redirection>& redirections) {
  for (HMODULE module : loadedModules()) {
    for (const Redirection& r : redirections) patchModule(s, module, r);
  }
}

// True when the slot's module is still mapped.
bool slotMapped(void** slot) {
  // The flags make this a lookup by address that takes no reference, so asking does not keep the
  // module loaded.
  HMODULE module = nullptr;
  return GetModuleHandleExW(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
             reinterpret_cast<LPCWSTR>(slot), &module) != 0;
}

}  // namespace

void* ImportPatcher::redirect(const char* dll, const char* function, void* replacement) {
  HMODULE library = GetModuleHandleA(dll);
  if (!library) library = LoadLibraryA(dll);
  // GetProcAddress reads the DLL's export table, which is never patched here, so a double that
  // calls this pointer does not come back to itself.
  void* next = library ? reinterpret_cast<void*>(GetProcAddress(library, function)) : nullptr;
  if (!next) return nullptr;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.redirections.push_back({dll, function, replacement});
  // Only the new redirection is applied; earlier ones reach newly loaded modules through
  // refresh().
  patchAll(s, {s.redirections.back()});
  if (!s.undoAtExit) {
    s.undoAtExit = true;
    std::atexit(&ImportPatcher::undoAll);
  }
  return next;
}

void ImportPatcher::refresh() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  patchAll(s, s.redirections);
}

void ImportPatcher::undoAll() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const PatchedSlot& patched : s.patched) {
    // The mapping check must come first, since reading a slot of an unloaded module would fault. A
    // slot that no longer holds our replacement was changed by someone else and is left alone.
    if (slotMapped(patched.slot) && *patched.slot == patched.replacement) {
      writeSlot(patched.slot, patched.original);
    }
  }
  s.patched.clear();
  s.redirections.clear();
}

}  // namespace mrv::test
