// A temporary ini file and short forms of the profile calls on it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

namespace mrv::test {

class IniFixture {
 public:
  // The bytes of `text` in UTF-16LE with its mark.
  static std::string utf16le(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
  }

 protected:
  static constexpr const char16_t* kDefault = u"<default>";

  void setBytes(const std::string& bytes) { writeFileBytes(path_, bytes); }
  std::string bytes() const { return readFileBytes(path_); }

  std::u16string get(const char16_t* section, const char16_t* key) const {
    char16_t buffer[256];
    iniGetPrivateProfileString(section, key, kDefault, buffer, 256, file_.c_str());
    return buffer;
  }
  int32_t set(const char16_t* section, const char16_t* key, const char16_t* value) {
    return iniWritePrivateProfileString(section, key, value, file_.c_str());
  }

  TempFolder folder_;
  std::string path_ = folder_.file("test.ini");
  std::u16string file_ = platform::utf8ToUtf16(path_);
};

}  // namespace mrv::test
