/*
 * Loads the library through PinnedModule and resolves its exports into the inherited ExportTable,
 * which the destructor and status() then call.
 */
#include "LibraryUnderTest.h"

#include "PinnedModule.h"

namespace mrv::test::e2e {

LibraryUnderTest::LibraryUnderTest(const std::string& path) {
  auto module = std::make_unique<PinnedModule>(path);
  if (!module->loaded()) {
    error_ = module->error();
    return;
  }
  const PinnedModule& found = *module;
  const std::string missing =
      resolveWith([&found](const char* name) { return found.symbol(name); });
  if (!missing.empty()) {
    error_ = "no export " + missing;
    return;
  }
  module_ = std::move(module);
}

LibraryUnderTest::~LibraryUnderTest() {
  // module_ is set only after every export was found, so a failed load never calls deinitialize
  // through an unresolved entry.
  if (module_) deinitialize();
}

LibraryStatus LibraryUnderTest::status() const {
  LibraryStatus status;
  status.result = getStatus(&status.active, &status.lastPulseTime, &status.enginePulseCount,
                            &status.pulsesInserted, 0);
  return status;
}

}  // namespace mrv::test::e2e
