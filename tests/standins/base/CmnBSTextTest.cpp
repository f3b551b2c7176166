// base64Encode and strReplaceCharacterA of mrvCmnBS.
#include <gtest/gtest.h>

#include <string>

#include "host/mrvCmnBS.h"

namespace {

struct Vector {
  // The length travels with the string, so the three zero bytes of the last vector survive; built
  // from a bare literal they would end at the first NUL.
  std::string bytes;
  std::string text;
};

// RFC 4648 section 10, and bytes that reach the last two letters of the alphabet.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "+/8="},
    {std::string("\0\0\0", 3), "AAAA"},
};

const uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(CmnBSBase64, EncodesTheTestVectorsIntoExactlyEnoughRoom) {
  for (const Vector& v : kVectors) {
    // One unit more than the capacity passed below, which itself counts the terminator. For "Zg=="
    // the buffer has 6 units, the capacity is 5, and out[5] must still be '#'.
    std::string out(v.text.size() + 2, '#');
    uint32_t length = static_cast<uint32_t>(v.text.size() + 1);
    ASSERT_EQ(
        base64Encode(bytesOf(v.bytes), static_cast<uint32_t>(v.bytes.size()), out.data(), &length),
        MRV_RUNTIME_OK)
        << v.text;
    // On success length changes from a capacity with the terminator to a text length without it, 5
    // to 4 for "Zg==".
    EXPECT_EQ(length, v.text.size());
    EXPECT_EQ(std::string(out.c_str()), v.text);
    EXPECT_EQ(out[v.text.size() + 1], '#') << "wrote past the capacity for " << v.text;
  }
}

TEST(CmnBSBase64, OneUnitShortGivesTheCapacityNeeded) {
  for (const Vector& v : kVectors) {
    std::string out(v.text.size() + 1, '#');
    // Room for the text but not for its terminator; for the empty vector that is a capacity of 0.
    uint32_t length = static_cast<uint32_t>(v.text.size());
    EXPECT_EQ(
        base64Encode(bytesOf(v.bytes), static_cast<uint32_t>(v.bytes.size()), out.data(), &length),
        MRV_RUNTIME_BUFFER_TOO_SMALL)
        << v.text;
    // Unlike on success, the length reported here counts the terminator, so it can be passed
    // straight back as the capacity.
    EXPECT_EQ(length, v.text.size() + 1);
    // A refused call leaves no partial text behind.
    EXPECT_EQ(out, std::string(v.text.size() + 1, '#'));
  }
}

TEST(CmnBSBase64, NullPointers) {
  char out[8] = "#";
  uint32_t length = sizeof out;
  // A null source is accepted while its length is 0, and the terminator is still written over the
  // '#'.
  EXPECT_EQ(base64Encode(nullptr, 0, out, &length), MRV_RUNTIME_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(out, "");
  length = sizeof out;
  EXPECT_EQ(base64Encode(nullptr, 3, out, &length), MRV_RUNTIME_INVALID_PARAMETER);
  EXPECT_EQ(base64Encode(bytesOf("abc"), 3, out, nullptr), MRV_RUNTIME_INVALID_PARAMETER);
  length = sizeof out;
  EXPECT_EQ(base64Encode(bytesOf("abc"), 3, nullptr, &length), MRV_RUNTIME_INVALID_PARAMETER);
  // With no room at all a null destination is a size query.
  length = 0;
  EXPECT_EQ(base64Encode(bytesOf("abc"), 3, nullptr, &length), MRV_RUNTIME_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 5u);
}

TEST(CmnBSText, ReplaceCharacterChangesEveryMatchAndIsNullSafe) {
  char text[] = "a\\b\\c";
  strReplaceCharacterA(text, '\\', '/');
  EXPECT_STREQ(text, "a/b/c");
  char untouched[] = "abc";
  // The terminator must not count as a match, or "abc" would lose its end.
  strReplaceCharacterA(untouched, '\0', 'x');
  EXPECT_STREQ(untouched, "abc");
  strReplaceCharacterA(nullptr, 'a', 'b');
}

}  // namespace
