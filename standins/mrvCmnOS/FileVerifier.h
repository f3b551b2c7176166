// DSA_FileVerify's check: the file's signature trailer (common/SignatureTrailer.h) against the
// trusted public key, a PEM file named by MARVO_TRUSTED_KEY, default
// /etc/marvo/trusted-key.pem, read on every call. Safe from any thread.
#pragma once

#include <string>

namespace mrv::standin {

class FileVerifier {
 public:
  // True when the file at `path` (native) is signed by the trusted key. The file is read once
  // and what was read is verified, so /proc/self/fd/N of an open descriptor checks exactly
  // the bytes behind it. A missing or unreadable file or key is false.
  static bool verify(const std::string& path);

 private:
  static std::string trustedKeyPath();
};

}  // namespace mrv::standin
