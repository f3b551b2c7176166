// The product's proxy file "<program folder>/setup/Proxy.ini" as a test writes it: section
// "ProxySettings" with ProxyType (0 direct, 3 SOCKS4, other HTTP), Authorization (0 none,
// 1 Basic, other NTLM), Port, ProxyName, UserName and UserPass (the password in base64).
#pragma once

#include <string>

namespace mrv::test::e2e {

struct ProxyIni {
  int proxyType = 0;
  int authorization = 0;
  int port = 8080;
  std::string proxyName;
  std::string userName;
  std::string password;  // plain; the file holds its base64

  // The file's text, ANSI with CR LF line ends.
  std::string text() const;
  // Writes the file (creating "setup" when missing), replacing it in one rename, so a reader
  // never sees half a file.
  void writeTo(const std::string& programFolder) const;
  static void removeFrom(const std::string& programFolder);
};

}  // namespace mrv::test::e2e
