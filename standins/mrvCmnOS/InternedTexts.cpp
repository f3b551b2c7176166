#include "InternedTexts.h"

#include <mutex>
#include <set>

namespace mrv::standin {

const char16_t* InternedTexts::intern(const std::u16string& text) {
  // Leaked on purpose: pointers into the set must outlive static destruction at exit, when
  // other threads may still read them.
  static std::mutex* const mutex = new std::mutex;
  static std::set<std::u16string>* const texts = new std::set<std::u16string>;
  std::lock_guard<std::mutex> lock(*mutex);
  return texts->insert(text).first->c_str();
}

}  // namespace mrv::standin
