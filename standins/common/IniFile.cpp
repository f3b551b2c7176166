/*
 * Reads and edits INI text while leaving untouched lines byte for byte as they were. parse detects
 * the encoding, then cuts the bytes into lines that hold both their raw bytes and their decoded
 * text; classify interprets a line on demand, and findKey walks the lines for lookups and edits
 * alike. setValue marks the lines it alters, and bytes encodes only those again. writeValue runs
 * the whole cycle of read, edit and replace under the file lock, while readValue takes no lock.
 */
#include "IniFile.h"

#include <algorithm>
#include <limits>

#include "FileStore.h"
#include "host/HostTypes.h"
#include "mrv/platform/FileStore.h"
#include "mrv/platform/Text.h"

namespace mrv::standin {

namespace {

constexpr size_t kNone = std::string::npos;

// Line feed is absent: splitLines has already cut there, and one at the edge of a caller's key or
// section survives trim and is refused by setValue.
bool isSpace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool isQuote(char16_t c) {
  return c == u'"' || c == u'\'';
}

std::u16string_view trim(std::u16string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Only A to Z are folded, so names differing in the case of other letters, such as Ä and ä, stay
// distinct.
char16_t foldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

// Removes one matching pair only, so ""x"" becomes "x". The length check keeps a lone quote
// character from counting as both ends of a pair.
std::u16string_view unquote(std::u16string_view value) {
  if (value.size() >= 2 && isQuote(value.front()) && value.front() == value.back()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool containsAny(std::u16string_view text, std::u16string_view characters) {
  return text.find_first_of(characters) != std::u16string_view::npos;
}

// Line breaks and NUL would split or cut the line on the next read.
constexpr std::u16string_view kUnstorable(u"\r\n\0", 3);

// classify ends a section name at the first ']', so a name containing one would read back
// shortened.
bool storableSection(std::u16string_view section) {
  return !containsAny(section, kUnstorable) && section.find(u']') == std::u16string_view::npos;
}

// A leading '[', ';' or '#' would make classify take the line for a section or a comment. With '='
// inside, key a=b and value 1 would read back as key a with value b=1.
bool storableKey(std::u16string_view key) {
  if (key.empty() || key.front() == u'[' || key.front() == u';' || key.front() == u'#') {
    return false;
  }
  return !containsAny(key, kUnstorable) && key.find(u'=') == std::u16string_view::npos;
}

// Quotes a value whose edges the reader would otherwise trim or unquote.
std::u16string formatValue(std::u16string_view value) {
  // An already quoted value gets a second pair, because unquote strips one on reading: "x" is
  // stored as ""x"" and comes back as "x". Inner spaces and a single unpaired quote need no
  // protection.
  const bool needsQuotes =
      !value.empty() &&
      (isSpace(value.front()) || isSpace(value.back()) ||
       (value.size() >= 2 && isQuote(value.front()) && value.front() == value.back()));
  std::u16string text;
  if (needsQuotes) text.push_back(u'"');
  text.append(value);
  if (needsQuotes) text.push_back(u'"');
  return text;
}

}  // namespace

IniFile::IniFile() = default;

IniFile::Encoding IniFile::detectEncoding(std::string_view bytes, size_t* markSize) {
  *markSize = 0;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    *markSize = 2;
    return Encoding::kUtf16Le;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    *markSize = 3;
    return Encoding::kUtf8WithMark;
  }
  // Malformed UTF-8 decodes to U+FFFD and so does not survive the round trip.
  const bool validUtf8 = platform::utf16ToUtf8(platform::utf8ToUtf16(bytes)) == bytes;
  // Plain ASCII and empty input pass the round trip and count as UTF-8; only bytes that fail it
  // are taken for ANSI.
  return validUtf8 ? Encoding::kUtf8 : Encoding::kAnsi;
}

IniFile IniFile::parse(std::string_view bytes) {
  IniFile file;
  size_t markSize = 0;
  // The encoding must be set before splitLines runs, since both the unit width and decode depend
  // on it.
  file.encoding_ = detectEncoding(bytes, &markSize);
  file.mark_ = std::string(bytes.substr(0, markSize));
  file.splitLines(bytes.substr(markSize));
  for (const Line& line : file.lines_) {
    // The first line ending found becomes the style for inserted lines; a file without one keeps
    // the default.
    if (!line.ending.empty()) {
      file.newline_ = line.ending;
      break;
    }
  }
  return file;
}

void IniFile::splitLines(std::string_view body) {
  const size_t width = encoding_ == Encoding::kUtf16Le ? 2 : 1;
  // A dangling half code unit at the end of UTF-16 is not text; it is dropped.
  const size_t units = body.size() / width;
  // Comparing whole units matters in UTF-16, where a 0x0A byte can be half of another character.
  const auto unitAt = [&](size_t index) -> char16_t {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(body[k]); };
    return width == 1 ? byte(index)
                      : static_cast<char16_t>(byte(2 * index) | byte(2 * index + 1) << 8);
  };
  size_t start = 0;
  while (start < units) {
    size_t end = start;
    while (end < units && unitAt(end) != u'\n') ++end;
    Line line;
    size_t contentEnd = end;
    if (end < units) {
      const bool crlf = end > start && unitAt(end - 1) == u'\r';
      if (crlf) --contentEnd;
      line.ending = crlf ? u"\r\n" : u"\n";
    }
    const size_t next = end < units ? end + 1 : end;
    // raw keeps the line ending and text leaves it out. For "a=1\r\n", end is 4, contentEnd 3 and
    // next 5, so raw holds five units and text is "a=1". A final line break adds no empty line
    // after it.
    line.raw = std::string(body.substr(start * width, (next - start) * width));
    line.text = decode(body.substr(start * width, (contentEnd - start) * width));
    lines_.push_back(std::move(line));
    start = next;
  }
}

std::u16string IniFile::decode(std::string_view bytes) const {
  switch (encoding_) {
    case Encoding::kUtf16Le: {
      std::u16string text(bytes.size() / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
      }
      return text;
    }
    case Encoding::kAnsi:
      return platform::ansiToUtf16(bytes);
    default:
      return platform::utf8ToUtf16(bytes);
  }
}

std::string IniFile::encode(std::u16string_view text) const {
  switch (encoding_) {
    case Encoding::kUtf16Le: {
      std::string bytes;
      bytes.reserve(text.size() * 2);
      for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
      return bytes;
    }
    case Encoding::kAnsi:
      return platform::utf16ToAnsi(text);
    default:
      return platform::utf16ToUtf8(text);
  }
}

// Blank lines, comments, a '[' without ']' and lines without '=' all return the default entry,
// which findKey passes over. The value is a view into the given text, so that text must outlive
// the entry.
IniFile::Entry IniFile::classify(const std::u16string& text) {
  Entry entry;
  const std::u16string_view line = trim(text);
  if (line.empty() || line.front() == u';' || line.front() == u'#') return entry;
  if (line.front() == u'[') {
    const size_t close = line.find(u']');
    if (close == std::u16string_view::npos) return entry;
    entry.kind = Entry::Kind::kSection;
    // Anything after the closing bracket is ignored.
    entry.name = trim(line.substr(1, close - 1));
    return entry;
  }
  const size_t equals = line.find(u'=');
  if (equals == std::u16string_view::npos) return entry;
  entry.kind = Entry::Kind::kKey;
  entry.name = trim(line.substr(0, equals));
  const std::u16string_view rest = line.substr(equals + 1);
  entry.value = trim(rest);
  // Marks where the value starts in the untrimmed line, so setValue can keep indentation and
  // spacing. In "  key =  v1" it is 9, and setting v2 gives "  key =  v2". For an empty value it
  // points just past the '='.
  entry.valueOffset = static_cast<size_t>(entry.value.data() - text.data());
  return entry;
}

// Returns the first match, so with duplicate keys the same line is read and written. Keys above
// the first header belong to no section and are never found. On a miss, insertAfter is the last
// key line seen in a section of that name, or its first header if it has no keys, or kNone if no
// such section exists. With "[A]", "x=1", "; note", "[B]", a new key for A goes after line index
// 1, ahead of the note.
size_t IniFile::findKey(std::u16string_view section, std::u16string_view key,
                        size_t* insertAfter) const {
  *insertAfter = kNone;
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Entry entry = classify(lines_[i].text);
    if (entry.kind == Entry::Kind::kSection) {
      inSection = sameName(entry.name, section);
      if (inSection && *insertAfter == kNone) *insertAfter = i;
    } else if (entry.kind == Entry::Kind::kKey && inSection) {
      if (sameName(entry.name, key)) return i;
      *insertAfter = i;
    }
  }
  return kNone;
}

std::optional<std::u16string> IniFile::value(std::u16string_view section,
                                             std::u16string_view key) const {
  size_t ignored = 0;
  const size_t index = findKey(trim(section), trim(key), &ignored);
  if (index == kNone) return std::nullopt;
  std::u16string_view value = unquote(classify(lines_[index].text).value);
  // An embedded NUL in the file ends the value. A key with nothing after '=' gives an empty
  // string, unlike a missing key, which gives nullopt.
  return std::u16string(value.substr(0, value.find(u'\0')));
}

int32_t IniFile::setValue(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
  section = trim(section);
  key = trim(key);
  // Everything is checked before any line changes, so a refused call leaves the object as it was.
  if (!storableSection(section) || !storableKey(key) || containsAny(value, kUnstorable)) {
    return MRV_RUNTIME_INVALID_PARAMETER;
  }
  const std::u16string formatted = formatValue(value);
  size_t insertAfter = kNone;
  const size_t index = findKey(section, key, &insertAfter);
  std::u16string keyLine = std::u16string(key) + u"=" + formatted;
  if (index != kNone) {
    Line& line = lines_[index];
    // Everything from the old value to the end of the line is replaced, including trailing spaces
    // and text that looks like a comment.
    line.text = line.text.substr(0, classify(line.text).valueOffset) + formatted;
    line.changed = true;
  } else if (insertAfter != kNone) {
    insertLine(insertAfter + 1, std::move(keyLine));
  } else {
    insertLine(lines_.size(), u"[" + std::u16string(section) + u"]");
    insertLine(lines_.size(), std::move(keyLine));
  }
  return MRV_RUNTIME_OK;
}

void IniFile::insertLine(size_t position, std::u16string text) {
  // A last line without a line break would run together with the inserted one, so it gets an
  // ending first. Its raw bytes are extended only when unchanged, because bytes builds a changed
  // line from text and ending. Adding y=2 to "[A]\nx=1" gives "[A]\nx=1\ny=2\n".
  if (position > 0 && lines_[position - 1].ending.empty()) {
    Line& previous = lines_[position - 1];
    if (!previous.changed) previous.raw += encode(newline_);
    previous.ending = newline_;
  }
  Line line;
  line.text = std::move(text);
  line.ending = newline_;
  line.changed = true;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position), std::move(line));
}

std::string IniFile::bytes() const {
  std::string bytes = mark_;
  for (const Line& line : lines_) {
    // Using raw for unchanged lines preserves even bytes that decoding and encoding would not
    // reproduce.
    bytes += line.changed ? encode(line.text + line.ending) : line.raw;
  }
  return bytes;
}

// The capacity counts the terminator, which is written even when text is cut: "hello" into 4 units
// stores "hel" and returns 3. Zero is refused first because capacity - 1 would wrap around.
uint32_t IniFile::copyOut(std::u16string_view text, char16_t* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return 0;
  const size_t count = std::min<size_t>(text.size(), capacity - 1);
  text.copy(buffer, count);
  buffer[count] = u'\0';
  return static_cast<uint32_t>(count);
}

// Reads leading digits and ignores what follows, so "12abc" gives 12, while "abc" or a lone sign
// gives nullopt.
std::optional<int32_t> IniFile::parseInteger(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return std::nullopt;
  // One past the int32 range is enough to saturate either way.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t number = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // Clamping at each digit keeps number at 2147483648 or less, so the next multiplication cannot
    // overflow 64 bits however long the text is.
    number = std::min(kLimit, number * 10 + (text[i] - u'0'));
  }
  // The negative side may use the full limit, -2147483648; the positive side stops one lower, at
  // 2147483647.
  if (negative) return static_cast<int32_t>(-number);
  return static_cast<int32_t>(std::min(number, kLimit - 1));
}

// Works without the lock because replaceFile swaps in a finished file. An unreadable file and a
// missing key both give nullopt.
std::optional<std::u16string> IniFile::readValue(const std::string& path,
                                                 std::u16string_view section,
                                                 std::u16string_view key) {
  std::string bytes;
  if (readWholeFile(path, &bytes) != MRV_RUNTIME_OK) return std::nullopt;
  return parse(bytes).value(section, key);
}

int32_t IniFile::writeValue(const std::string& path, std::u16string_view section,
                            std::u16string_view key, std::u16string_view value) {
  return withFileLock(path, [&]() -> int32_t {
    // Nothing may escape the lock's action: the lock would stay held.
    try {
      std::string bytes;
      const int32_t read = readWholeFile(path, &bytes);
      // Only a missing file may count as empty. Going on after any other read error would replace
      // existing contents with this one key.
      if (read != MRV_RUNTIME_OK && read != MRV_RUNTIME_FILE_NOT_FOUND) return read;
      IniFile file = read == MRV_RUNTIME_OK ? parse(bytes) : IniFile();
      const int32_t set = file.setValue(section, key, value);
      if (set != MRV_RUNTIME_OK) return set;
      const std::string changed = file.bytes();
      // The same value again: the file already holds it, and a save would only cost a rename.
      // What saves killed midway left is still cleared, as by any save.
      if (read == MRV_RUNTIME_OK && changed == bytes) {
        platform::removeAbandonedTemporaries(platform::parentFolder(path));
        return MRV_RUNTIME_OK;
      }
      return replaceFile(path, changed);
    } catch (...) {
      // Only allocations fail here (bad_alloc, length_error).
      return MRV_RUNTIME_OUT_OF_MEMORY;
    }
  });
}

}  // namespace mrv::standin
