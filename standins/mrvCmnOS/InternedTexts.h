// Texts handed out by the folder functions, which callers may keep for the whole process while
// other threads ask again (and the environment changes). Process-wide, never freed; safe from
// any thread.
#pragma once

#include <string>

namespace mrv::standin {

class InternedTexts {
 public:
  // A NUL-terminated copy of `text` that lives until the process ends; equal texts share one
  // copy, so repeated calls do not grow memory. Throws std::bad_alloc.
  static const char16_t* intern(const std::u16string& text);
};

}  // namespace mrv::standin
