// DSA_FileVerify's check: the file's signature trailer (common/SignatureTrailer.h) against the
// trusted public key, a PEM file named by MARVO_TRUSTED_KEY, default
// /etc/marvo/trusted-key.pem, read on every call. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::standin {

class FileVerifier {
 public:
  // The largest file verified. The file is verified from memory, so a bound keeps a huge or
  // endless one (a link to /dev/zero) from exhausting it; signed programs are a few MiB.
  static constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

  // True when the file at `path` (native) is signed by the trusted key. The file is read once
  // and what was read is verified, so /proc/self/fd/N of an open descriptor checks exactly
  // the bytes behind it. A missing or unreadable file or key is false, and so is anything but a
  // regular file of at most kMaxFileBytes (refused without blocking or reading it).
  static bool verify(const std::string& path);

 private:
  static std::string trustedKeyPath();
};

}  // namespace mrv::standin
