#include "AccountSteps.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "doubles/ReplacedDefinition.h"
#include "host/mrvProperty.h"
#include "mrv/platform/Text.h"

#if defined(_WIN32)
#define MRV_E2E_EXPORT extern "C" __declspec(dllexport)
#else
#define MRV_E2E_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

using SetPropertyFunction = int32_t (*)(const char16_t*, const char16_t*);

// The settings store's own SetProperty. On Windows the first call also sends the process's
// imports of it here.
SetPropertyFunction realSetProperty() {
  static const SetPropertyFunction real = [] {
    SetPropertyFunction found = mrv::test::replacedDefinition(
        "mrvProperty.dll", MRV_NAME_SET_PROPERTY, &mrv::settings::SetProperty);
#if !defined(_WIN32)
    if (!found) {
      void* module = ::dlopen("libmrvProperty.so", RTLD_NOW | RTLD_NOLOAD);
      if (module) {
        found = reinterpret_cast<SetPropertyFunction>(::dlsym(module, MRV_NAME_SET_PROPERTY));
      }
    }
#endif
    return found;
  }();
  return real;
}

std::string utf8(const char16_t* text) {
  return text ? mrv::platform::utf16ToUtf8(std::u16string_view(text)) : std::string("(null)");
}

}  // namespace

namespace mrv::test::e2e {

AccountSteps& AccountSteps::instance() {
  static AccountSteps* steps = new AccountSteps;
  return *steps;
}

void AccountSteps::reset() {
#if defined(_WIN32)
  // From now on the process's imports of SetProperty come here; the library, loaded later,
  // gets the same patch when it loads (PinnedModule). On ELF the lookup waits for the first
  // call: libmrvProperty.so may come only with the library.
  realSetProperty();
#endif
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.clear();
}

void AccountSteps::add(std::string step) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back(std::move(step));
}

std::vector<std::string> AccountSteps::steps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

}  // namespace mrv::test::e2e

// Called by the test user-interface module (on Windows it finds it with GetProcAddress on the
// executable).
MRV_E2E_EXPORT void mrvE2eRecordAccountStep(const char* step) {
  mrv::test::e2e::AccountSteps::instance().add(step ? step : "");
}

// Exported from the test executable, so the library's calls come here first (on Windows through
// its patched import table).
MRV_RUNTIME_API int32_t mrv::settings::SetProperty(const char16_t* key, const char16_t* value) {
  mrv::test::e2e::AccountSteps::instance().add("SetProperty " + utf8(key) + "=" + utf8(value));
  const SetPropertyFunction real = realSetProperty();
  return real ? real(key, value) : -1;
}
