// A stand-in for the product's user-interface module Mvui4h.dll: the two entry points the
// account reset calls, each reporting its call to the test executable that loaded the library
// (mrvE2eRecordAccountStep, exported by the e2e tests). Without that function it records nothing.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#define MVUI_EXPORT extern "C" __declspec(dllexport)
#else
#define MVUI_EXPORT extern "C" __attribute__((visibility("default")))
extern "C" __attribute__((weak)) void mrvE2eRecordAccountStep(const char* step);
#endif

namespace {

using RecordStep = void (*)(const char*);

// The executable's recorder, or null.
RecordStep recorder() {
#if defined(_WIN32)
  // A DLL has no weak references: the executable's export, by name.
  return reinterpret_cast<RecordStep>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(nullptr), "mrvE2eRecordAccountStep")));
#else
  return mrvE2eRecordAccountStep;
#endif
}

void record(const std::string& step) {
  if (const RecordStep found = recorder()) found(step.c_str());
}

// The command texts are ASCII; anything else shows as '?'.
std::string ascii(const char16_t* text) {
  if (!text) return "(null)";
  std::string out;
  for (; *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

}  // namespace

MVUI_EXPORT int32_t MvuiGetMarvoAccountStatusPackage(int32_t what, int32_t flags, void* package) {
  char text[96];
  std::snprintf(text, sizeof text, "MvuiGetMarvoAccountStatusPackage(%d,%d,%s)", what, flags,
                package ? "package" : "null");
  record(text);
  return 0;
}

MVUI_EXPORT int32_t MvuiExecuteCommand(const char16_t* command) {
  record("MvuiExecuteCommand(" + ascii(command) + ")");
  return 0;
}
