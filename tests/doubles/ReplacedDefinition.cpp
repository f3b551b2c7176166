/*
 * Picks the platform's way to the real function: patched imports on Windows, the next definition
 * in symbol order elsewhere.
 */
#include "doubles/ReplacedDefinition.h"

#if defined(_WIN32)
#include "doubles/ImportPatcher.h"
#else
#include <dlfcn.h>
#endif

namespace mrv::test {

void* replacedDefinition(const char* dll, const char* name, void* replacement) {
#if defined(_WIN32)
  return ImportPatcher::redirect(dll, name, replacement);
#else
  (void)dll;
  (void)replacement;
  return ::dlsym(RTLD_NEXT, name);
#endif
}

}  // namespace mrv::test
