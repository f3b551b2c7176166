// The ANSI conversions follow the code page the system is set to (GetACP), whatever it is.
// CTest runs these cases once more under other locales, which make wine choose another ANSI
// code page, and names the one to expect in MRV_EXPECTED_ANSI_CODE_PAGE.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

#include "mrv/platform/Text.h"

namespace mrv::platform {
namespace {

struct CodePageCase {
  UINT codePage;
  const char* name;
  std::string bytes;
  std::u16string text;
};

// Characters that tell the code pages apart, each with its bytes in that code page.
const CodePageCase kCases[] = {
    {1252, "euro", "\x80", u"\u20AC"},
    {1252, "a umlaut", "\xE4", u"\u00E4"},
    {1252, "unassigned byte", "\x81", u"\u0081"},
    {1251, "Cyrillic A", "\xC0", u"\u0410"},
    {1251, "Cyrillic de", "\xE4", u"\u0434"},
    {1251, "Serbian Dje", "\x80", u"\u0402"},
    {932, "hiragana a", "\x82\xA0", u"\u3042"},
    {932, "kanji", "\x88\x9F", u"\u4E9C"},
    {932, "half-width katakana", "\xB1", u"\uFF71"},
    {932, "mixed", "a\x82\xA0z", u"a\u3042z"},
};

UINT codePageInForce() {
  const UINT page = ::GetACP();
  if (const char* expected = ::getenv("MRV_EXPECTED_ANSI_CODE_PAGE")) {
    // Otherwise the run under another locale would quietly test 1252 again.
    EXPECT_EQ(page, static_cast<UINT>(::atoi(expected))) << "the locale did not take effect";
  }
  return page;
}

TEST(AnsiCodePage, ConvertsInTheCodePageInForce) {
  const UINT page = codePageInForce();
  int checked = 0;
  for (const CodePageCase& c : kCases) {
    if (c.codePage != page) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ansiToUtf16(c.bytes), c.text);
    EXPECT_EQ(utf16ToAnsi(c.text), c.bytes);
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no cases for the system's code page " << page;
}

TEST(AnsiCodePage, WhatTheCodePageLacksBecomesAQuestionMarkNotALookAlike) {
  codePageInForce();
  // Best fit would give "Ax/".
  EXPECT_EQ(utf16ToAnsi(u"\u0100x\u2215"), "?x?");
}

TEST(AnsiCodePage, EveryByteConvertsAsTheSystemConvertsIt) {
  const UINT page = codePageInForce();
  CPINFO info{};
  ASSERT_TRUE(::GetCPInfo(page, &info));
  for (int byte = 1; byte < 256; ++byte) {
    // A lead byte alone is no character; it is followed by a second byte in the table above.
    if (::IsDBCSLeadByteEx(page, static_cast<BYTE>(byte))) continue;
    SCOPED_TRACE(byte);
    const std::string one(1, static_cast<char>(byte));
    const std::u16string text = ansiToUtf16(one);
    ASSERT_EQ(text.size(), 1u);
    wchar_t windows = 0;
    ASSERT_EQ(::MultiByteToWideChar(page, 0, one.data(), 1, &windows, 1), 1);
    EXPECT_EQ(text[0], static_cast<char16_t>(windows));
  }
}

}  // namespace
}  // namespace mrv::platform
