/*
 * Gives tests a folder of their own, environment variables that are put back, and whole-file reads
 * and writes. The two classes do their work in the constructor and undo it in the destructor, so
 * the order of scopes decides the order of cleanup. Paths stay UTF-8 strings and are converted
 * where the file system is called.
 */
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mrv/platform/Text.h"

namespace mrv::test {

namespace {

// Paths here are UTF-8 everywhere; Windows would read a narrow path in its ANSI code page.
std::filesystem::path fsPath(const std::string& path) {
  return std::filesystem::u8path(path);
}

#ifdef _WIN32
// The C runtime has no mkdtemp: names are tried until one is new.
std::string makeTempFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
  const std::string prefix =
      platform::utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(base), length)) +
      "mrvtest-" + std::to_string(::GetCurrentProcessId()) + "-";
  // The process id keeps parallel test programs apart, and this counter, which goes on across
  // calls, keeps the folders of one process apart. A name left over from an earlier run makes the
  // creation fail and the next number is tried.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate = prefix + std::to_string(++counter);
    if (::CreateDirectoryW(fsPath(candidate).c_str(), nullptr)) return candidate;
  }
  ADD_FAILURE() << "no temporary folder could be made under " << prefix;
  return prefix;
}
#else
std::string makeTempFolder() {
  const char* base = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so pattern holds the
  // real path afterwards.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/mrvtest-XXXXXX";
  if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  return pattern;
}
#endif

}  // namespace

TempFolder::TempFolder() : path_(makeTempFolder()) {}

TempFolder::~TempFolder() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(fsPath(path_), ignored);
}

std::u16string TempFolder::widePath() const {
  return platform::utf8ToUtf16(path_);
}

std::string TempFolder::file(const std::string& name) const {
  return path_ + "/" + name;
}

namespace {

#ifdef _WIN32
// Both copies of the environment: the C runtime's (getenv) and the system's, which a started
// program gets.
void setVariable(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}
#else
void setVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}
#endif

}  // namespace

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(name) {
  // The old value has to be copied before the variable changes, since the pointer from getenv may
  // not outlive that. If the variable was unset, old_ stays nullopt and the destructor unsets it
  // again.
  if (const char* old = ::getenv(name.c_str())) old_ = old;
  setVariable(name, value);
}

ScopedEnv::~ScopedEnv() {
  setVariable(name_, old_);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFileBytes(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(fsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace mrv::test
