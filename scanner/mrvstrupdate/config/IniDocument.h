// A read-only ini file held in memory: sections of key/value pairs in wide text, looked up by
// exact, case-sensitive code-unit comparison with nothing trimmed. Reads files in UTF-16
// little-endian with its byte-order mark, or else in the ANSI code page (Windows-1252); no
// other mark is recognised. There is no comment syntax.
//
// Ownership: owns its content; the Env is not owned and must outlive the document.
// Thread: one thread at a time; no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mrv/platform/Env.h"

namespace mrv::strupdate {

class IniDocument {
 public:
  explicit IniDocument(platform::Env* env = platform::Env::defaultEnv());

  // Reads and parses the whole file, replacing all previous content. True when the file was
  // read, even if nothing in it is usable. False for a null path or a failed read (the content
  // stays as it was), and when memory runs out while decoding or parsing (the content is then
  // empty, never half-parsed).
  bool load(const char16_t* path) noexcept;

  // The stored value, or defaultValue when the section or key is missing; the result says which.
  // A value found points into the document and stays valid until the next load or destruction.
  bool getString(std::u16string_view section, std::u16string_view key,
                 std::u16string_view defaultValue, std::u16string_view& out) const noexcept;
  // The stored value read as _wtoi does (leading white space, a sign, decimal digits up to the
  // first other character, 0 when there are none, INT32_MAX/INT32_MIN on overflow), or
  // defaultValue when the key is missing; the result is the found flag.
  bool getInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
              int32_t& out) const noexcept;

  // The non-empty lines of `text`; CR, LF and CR LF all end a line. Throws std::bad_alloc.
  static std::vector<std::u16string> splitLines(std::u16string_view text);

 private:
  using Section = std::map<std::u16string, std::u16string, std::less<>>;

  void parse(const std::string& bytes);
  void parseLine(const std::u16string& line, std::u16string& currentSection);
  const std::u16string* find(std::u16string_view section, std::u16string_view key) const;

  platform::Env* env_;
  std::map<std::u16string, Section, std::less<>> sections_;
};

}  // namespace mrv::strupdate
