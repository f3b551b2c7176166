/*
 * Converts text between UTF-16, UTF-8 and Windows-1252 with a table and bit arithmetic,
 * independent of the process locale. The UTF conversions go through one code point at a time:
 * decodeUtf8 or a surrogate pair yields it, appendUtf16 or appendUtf8 writes it. No conversion
 * reports an error: malformed input becomes U+FFFD, and characters without a Windows-1252 byte
 * become question marks.
 */
#include "mrv/platform/Text.h"

namespace mrv::platform {

namespace {

// Windows-1252 for 0x80..0x9F; the five unassigned bytes map to the C1 control of that value,
// as MultiByteToWideChar does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // U+1F600 leaves 0xF600: its upper bits 0x3D give 0xD83D, its low ten bits 0x200 give 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at bytes[i], advancing i. A malformed sequence gives one
// kReplacement for its longest start that could still have become valid (Unicode's "maximal
// subpart"), so a broken sequence never swallows the byte after it.
char32_t decodeUtf8(std::string_view bytes, size_t& i) {
  const auto lead = static_cast<unsigned char>(bytes[i++]);
  if (lead < 0x80) return lead;
  size_t length = 0;
  char32_t c = 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could only begin overlong forms and 80 to BF only continue a sequence, so they end
  // in the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  // The narrowed range holds for the second byte only; the loop step widens it again for the rest.
  for (size_t k = 1; k < length; ++k, low = 0x80, high = 0xBF) {
    if (i >= bytes.size()) return kReplacement;
    const auto next = static_cast<unsigned char>(bytes[i]);
    // i stays on the rejected byte, so the next call reads it as a lead: E2 82 41 gives U+FFFD,
    // then 'A'.
    if (next < low || next > high) return kReplacement;
    c = (c << 6) | (next & 0x3F);
    ++i;
  }
  return c;
}

}  // namespace

std::u16string ansiToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.push_back(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

std::string utf16ToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Units are mapped singly, so a surrogate pair gives two question marks.
    char mapped = '?';
    // The table has no duplicates, so at most one k matches: U+20AC is entry 0 and gives byte
    // 0x80.
    for (int k = 0; k < 32; ++k) {
      if (kCp1252High[k] == c) mapped = static_cast<char>(0x80 + k);
    }
    out.push_back(mapped);
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  // Enough without regrowth: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) appendUtf16(out, decodeUtf8(bytes, i));
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  return out;
}

size_t textLength(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

std::u16string toText(const char16_t* text) {
  // Constructing a string from a null pointer is undefined, hence the test.
  return text ? std::u16string(text, textLength(text)) : std::u16string();
}

std::string nativePath(std::u16string_view path) {
  std::string out = utf16ToUtf8(path);
  // Replacing bytes after the conversion is sound, since multi-byte UTF-8 sequences contain no
  // byte below 0x80.
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace mrv::platform
