// The real function behind a test double that replaces a runtime module's function for the
// whole process. On ELF the executable's definition wins by symbol binding and the real one is
// the next definition (dlsym(RTLD_NEXT)); on Windows the real one is the DLL's export and the
// other modules' imports of it are patched to the double (ImportPatcher). Thread-safe.
#pragma once

namespace mrv::test {

// `name` as `dll` (the Windows file name, e.g. "mrvCmnBS.dll") defines it; null when missing.
// On Windows, calls of it through import tables reach `replacement` from now on.
void* replacedDefinition(const char* dll, const char* name, void* replacement);

template <typename Function>
Function replacedDefinition(const char* dll, const char* name, Function replacement) {
  return reinterpret_cast<Function>(
      replacedDefinition(dll, name, reinterpret_cast<void*>(replacement)));
}

}  // namespace mrv::test
