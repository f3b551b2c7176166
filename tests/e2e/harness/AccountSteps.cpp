#include "AccountSteps.h"

#include <dlfcn.h>

#include "host/mrvProperty.h"
#include "mrv/platform/Text.h"

namespace mrv::test::e2e {

AccountSteps& AccountSteps::instance() {
  static AccountSteps* steps = new AccountSteps;
  return *steps;
}

void AccountSteps::reset() {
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

// Called by the test user-interface module.
extern "C" __attribute__((visibility("default"))) void mrvE2eRecordAccountStep(const char* step) {
  mrv::test::e2e::AccountSteps::instance().add(step ? step : "");
}

namespace {

using SetPropertyFunction = int32_t (*)(const char16_t*, const char16_t*);

SetPropertyFunction realSetProperty() {
  static const SetPropertyFunction real = [] {
    constexpr char kName[] = "_ZN3mrv8settings11SetPropertyEPKDsS2_";
    void* found = ::dlsym(RTLD_NEXT, kName);
    if (!found) {
      void* module = ::dlopen("libmrvProperty.so", RTLD_NOW | RTLD_NOLOAD);
      if (module) found = ::dlsym(module, kName);
    }
    return reinterpret_cast<SetPropertyFunction>(found);
  }();
  return real;
}

std::string utf8(const char16_t* text) {
  return text ? mrv::platform::utf16ToUtf8(std::u16string_view(text)) : std::string("(null)");
}

}  // namespace

// Exported from the test executable, so the library's calls come here first.
MRV_RUNTIME_API int32_t mrv::settings::SetProperty(const char16_t* key, const char16_t* value) {
  mrv::test::e2e::AccountSteps::instance().add("SetProperty " + utf8(key) + "=" + utf8(value));
  const SetPropertyFunction real = realSetProperty();
  return real ? real(key, value) : -1;
}
