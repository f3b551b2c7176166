/*
 * Renders proxy settings as INI text and installs or removes them under a program folder. Writing
 * fills a neighbouring file first and then renames it over the real one.
 */
#include "ProxyIni.h"

#include <filesystem>

#include "StandardBase64.h"
#include "support/TempFolder.h"

namespace mrv::test::e2e {

namespace {

std::string setupFolder(const std::string& programFolder) {
  return programFolder + "/setup";
}

// The test's paths are UTF-8; Windows would take a narrow one in its ANSI code page.
std::filesystem::path fsPath(const std::string& path) {
  return std::filesystem::u8path(path);
}

}  // namespace

std::string ProxyIni::text() const {
  // Only the password is encoded; the other values go in as they are, so they must not contain
  // line breaks. Empty values still get their key.
  return "[ProxySettings]\r\nProxyType=" + std::to_string(proxyType) +
         "\r\nAuthorization=" + std::to_string(authorization) + "\r\nPort=" + std::to_string(port) +
         "\r\nProxyName=" + proxyName + "\r\nUserName=" + userName +
         "\r\nUserPass=" + StandardBase64::encode(password) + "\r\n";
}

void ProxyIni::writeTo(const std::string& programFolder) const {
  const std::string folder = setupFolder(programFolder);
  // Does nothing when the folder already exists, so repeated writes are fine.
  std::filesystem::create_directories(fsPath(folder));
  writeFileBytes(folder + "/Proxy.ini.new", text());
  std::filesystem::rename(fsPath(folder + "/Proxy.ini.new"), fsPath(folder + "/Proxy.ini"));
}

void ProxyIni::removeFrom(const std::string& programFolder) {
  // Removing a file that does not exist is no error here.
  std::filesystem::remove(fsPath(setupFolder(programFolder) + "/Proxy.ini"));
}

}  // namespace mrv::test::e2e
