/*
 * Reads an INI file into a map of sections, each a map of keys to text, and answers lookups from
 * it. The bytes are decoded to UTF-16, split into lines and parsed one by one, with the current
 * section carried from line to line. Both getters go through find and fall back to the caller's
 * default. A view from getString points into the stored text or at that default, so it must not be
 * used after another load.
 */
#include "config/IniDocument.h"

#include <exception>
#include <limits>
#include <utility>

#include "config/CrtNumbers.h"
#include "mrv/platform/Text.h"

namespace mrv::strupdate {
namespace {

constexpr unsigned char kUtf16LeMark[] = {0xFF, 0xFE};
constexpr size_t kMarkLength = sizeof kUtf16LeMark;

bool hasUtf16LeMark(const std::string& bytes) {
  // The size must exceed the mark's, which also keeps the subtraction in decodeUtf16Le from
  // wrapping.
  return bytes.size() > kMarkLength && static_cast<unsigned char>(bytes[0]) == kUtf16LeMark[0] &&
         static_cast<unsigned char>(bytes[1]) == kUtf16LeMark[1];
}

// An odd last byte is dropped.
std::u16string decodeUtf16Le(const std::string& bytes) {
  std::u16string text((bytes.size() - kMarkLength) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto low = static_cast<unsigned char>(bytes[kMarkLength + 2 * i]);
    const auto high = static_cast<unsigned char>(bytes[kMarkLength + 2 * i + 1]);
    // The low byte comes first: 0x41 0x00 becomes 0x0041, the letter A. Going through unsigned
    // char matters, as a negative char would spread its sign bits over the other half.
    text[i] = static_cast<char16_t>(low | high << 8);
  }
  return text;
}

std::u16string decode(const std::string& bytes) {
  return hasUtf16LeMark(bytes) ? decodeUtf16Le(bytes) : platform::ansiToUtf16(bytes);
}

}  // namespace

IniDocument::IniDocument(platform::Env* env) : env_(env) {}

bool IniDocument::load(const char16_t* path) noexcept {
  if (path == nullptr || env_ == nullptr) return false;
  try {
    std::string bytes;
    // A failed read returns before the clear, so values from an earlier load stay available.
    if (env_->readFile(path, &bytes) != platform::kPlatformOk) return false;
    sections_.clear();
    parse(bytes);
    return true;
  } catch (const std::exception&) {
    // Half of a proxy configuration is worse than none.
    sections_.clear();
    return false;
  }
}

void IniDocument::parse(const std::string& bytes) {
  std::u16string currentSection;
  for (const std::u16string& line : splitLines(decode(bytes))) parseLine(line, currentSection);
}

void IniDocument::parseLine(const std::u16string& line, std::u16string& currentSection) {
  // The first brackets are looked for anywhere in the line and before any '=', so "key=[a]" opens
  // section "a" and stores no value.
  const size_t open = line.find(u'[');
  const size_t close = line.find(u']');
  if (line.size() > 2 && open != std::u16string::npos && close != std::u16string::npos &&
      close > open) {
    // Empty brackets, as in " []", are skipped and the previous section stays current.
    if (close - open > 1) {
      currentSection = line.substr(open + 1, close - open - 1);
      sections_[currentSection];
    }
    return;
  }
  // Keys ahead of the first section header belong nowhere and are dropped.
  if (currentSection.empty()) return;
  const size_t equals = line.find(u'=');
  if (equals == std::u16string::npos || equals == 0) return;
  // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". Nothing is trimmed, so "a =
  // b" has the key "a " with its space. A repeated key keeps the last value, and a section named
  // twice gathers the keys of both.
  sections_[currentSection][line.substr(0, equals)] = line.substr(equals + 1);
}

const std::u16string* IniDocument::find(std::u16string_view section,
                                        std::u16string_view key) const {
  const auto foundSection = sections_.find(section);
  if (foundSection == sections_.end()) return nullptr;
  const auto foundKey = foundSection->second.find(key);
  return foundKey == foundSection->second.end() ? nullptr : &foundKey->second;
}

bool IniDocument::getString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view defaultValue,
                            std::u16string_view& out) const noexcept {
  const std::u16string* value = find(section, key);
  out = value != nullptr ? std::u16string_view(*value) : defaultValue;
  return value != nullptr;
}

bool IniDocument::getInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue,
                         int32_t& out) const noexcept {
  const std::u16string* value = find(section, key);
  // The default stands in only for a missing key. A value without digits, such as "abc", gives 0
  // and true.
  out = value != nullptr ? crtWideToInt(*value) : defaultValue;
  return value != nullptr;
}

std::vector<std::u16string> IniDocument::splitLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  std::u16string current;
  for (const char16_t c : text) {
    if (c == u'\r' || c == u'\n') {
      // Each of CR and LF ends a line, and empty lines are not kept. For "a\r\nb" the LF finds
      // nothing gathered, so the result is just "a" and "b".
      if (!current.empty()) lines.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is emptied before it is filled again.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // Keeps a last line that has no line break after it.
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

}  // namespace mrv::strupdate
