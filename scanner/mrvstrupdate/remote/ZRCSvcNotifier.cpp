#include "remote/ZRCSvcNotifier.h"

#include "mrv/platform/Env.h"

namespace mrv::strupdate {

namespace {

constexpr char16_t kUserInterfaceModule[] = u"Mvui4h.dll";
constexpr int32_t kNoValue = -1;
constexpr int32_t kVncServerShown = 1;

typedef int32_t (*VncServerStartedProc)(int32_t, int32_t, int32_t);
typedef int32_t (*VncServerStoppedProc)(int32_t);

void emptyText(char16_t* buffer, uint32_t size) {
  if (buffer && size != 0) buffer[0] = u'\0';
}

// The export of the user-interface module when some other part of the product has it loaded.
// Only looked up, never loaded: the module is the product's to load.
void* userInterfaceExport(const char* name) {
  platform::Env* env = platform::Env::defaultEnv();
  platform::ModuleHandle module = env->findLoadedModule(kUserInterfaceModule);
  return module ? env->findSymbol(module, name) : nullptr;
}

}  // namespace

bool ZRCSvcNotifier::GetTextPair(char16_t* first, uint32_t firstSize, char16_t* second,
                                 uint32_t secondSize) {
  emptyText(first, firstSize);
  emptyText(second, secondSize);
  return false;
}

bool ZRCSvcNotifier::GetNumber(int32_t* value, int32_t) {
  if (value) *value = kNoValue;
  return false;
}

void ZRCSvcNotifier::OnEventA(int32_t, int32_t, int32_t) {}

int32_t ZRCSvcNotifier::GetValue(int32_t, int32_t) {
  return kNoValue;
}

bool ZRCSvcNotifier::GetText(char16_t* buffer, uint32_t size) {
  emptyText(buffer, size);
  return false;
}

void ZRCSvcNotifier::OnVncServerStarted() {
  try {
    auto started =
        reinterpret_cast<VncServerStartedProc>(userInterfaceExport("MvuiZRCVncServerStarted"));
    if (started) started(kNoValue, kVncServerShown, kNoValue);
  } catch (...) {
    // The module calling us cannot take an exception.
  }
}

void ZRCSvcNotifier::OnVncServerStopped() {
  try {
    auto stopped =
        reinterpret_cast<VncServerStoppedProc>(userInterfaceExport("MvuiZRCVncServerStopped"));
    if (stopped) stopped(kNoValue);
  } catch (...) {
    // The module calling us cannot take an exception.
  }
}

}  // namespace mrv::strupdate
