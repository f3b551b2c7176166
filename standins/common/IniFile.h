// An ini file held in memory as its lines, for the profile functions of the stand-ins.
//
// Reading follows what programs expect of Windows' profile functions: sections and keys match
// without regard to ASCII case, white space around names and values is trimmed, one pair of
// matching quotes around a value is removed, ';' and '#' start comments, lines before the
// first section belong to none, a repeated section continues and the first occurrence of a key
// wins. A value ends at its first NUL.
//
// Writing changes only the line of the value (or adds lines) and keeps every other line byte
// for byte, in the file's encoding and line endings. Not thread-safe: one IniFile per caller;
// the static file functions below are safe from any thread and any process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrv::standin {

class IniFile {
 public:
  // How the file's bytes map to text. A file starting with FF FE is UTF-16LE, one starting
  // with EF BB BF is UTF-8 with that mark, others are UTF-8 when valid, else Windows-1252.
  enum class Encoding { kUtf8, kUtf8WithMark, kUtf16Le, kAnsi };

  // A new, empty file: UTF-8 without a mark, "\n" line endings.
  IniFile();

  // Any bytes are accepted; junk only yields lines that are neither sections nor keys.
  static IniFile parse(std::string_view bytes);

  Encoding encoding() const { return encoding_; }

  // The value of the first `key` of `section`; nullopt when there is none.
  std::optional<std::u16string> value(std::u16string_view section, std::u16string_view key) const;

  // Replaces the value of the first matching key of the first matching section, or adds the
  // key after the last key line of the section, or adds the section at the end. Values with
  // white space at either end, or enclosed in quotes, are written quoted so they read back
  // unchanged. MRV_RUNTIME_INVALID_PARAMETER for a name or value that cannot be stored on
  // one line (line breaks, NUL, ']' in a section, '=' in a key, an empty key).
  int32_t setValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);

  // The file's bytes, with its mark, encoding and line endings.
  std::string bytes() const;

  // Copies `text` as the profile functions return texts: cut to capacity - 1 units and
  // terminated. Returns the units placed without the terminator; 0 for no buffer.
  static uint32_t copyOut(std::u16string_view text, char16_t* buffer, uint32_t capacity);

  // The integer at the start of `text` (after white space): an optional sign and decimal
  // digits, saturated at the int32 range. nullopt when `text` does not start with one.
  static std::optional<int32_t> parseInteger(std::u16string_view text);

  // The value stored in the file at `path` (native); nullopt when the file is missing,
  // unreadable or has no such key.
  static std::optional<std::u16string> readValue(const std::string& path,
                                                 std::u16string_view section,
                                                 std::u16string_view key);

  // Stores the value in the file at `path` under withFileLock, replacing the file atomically,
  // so concurrent writers lose nothing and a failed write leaves the old file. A file that
  // already holds the value is left as it is. A missing file is created (with its folders); an
  // unreadable one is left alone and its error returned.
  static int32_t writeValue(const std::string& path, std::u16string_view section,
                            std::u16string_view key, std::u16string_view value);

 private:
  struct Line {
    std::u16string text;    // without the line ending
    std::u16string ending;  // u"\r\n", u"\n", or empty for a last line without one
    std::string raw;        // the bytes as read, ending included; empty once changed
    bool changed = false;
  };

  // What a line is, and where its name and value stand in its text.
  struct Entry {
    enum class Kind { kOther, kSection, kKey } kind = Kind::kOther;
    std::u16string_view name;
    std::u16string_view value;
    size_t valueOffset = 0;  // where the value (after '=' and white space) starts in the text
  };

  static Entry classify(const std::u16string& text);
  static Encoding detectEncoding(std::string_view bytes, size_t* markSize);
  void splitLines(std::string_view body);
  std::u16string decode(std::string_view bytes) const;
  std::string encode(std::u16string_view text) const;

  // Index of the line holding the first `key` of `section`, or of the section's last key line
  // (or first header when it has no keys) in *insertAfter; npos for none.
  size_t findKey(std::u16string_view section, std::u16string_view key, size_t* insertAfter) const;
  void insertLine(size_t position, std::u16string text);

  Encoding encoding_ = Encoding::kUtf8;
  std::string mark_;
  std::u16string newline_ = u"\n";
  std::vector<Line> lines_;
};

}  // namespace mrv::standin
