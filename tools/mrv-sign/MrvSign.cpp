// mrv-sign keygen <private.pem> <public.pem>
// mrv-sign sign <private.pem> <file>     appends (or replaces) the signature trailer in place
// mrv-sign verify <public.pem> <file>    exit 0 when valid, 1 when not
// Other failures (usage, unreadable files) exit 2.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "common/FileStore.h"
#include "common/SignatureTrailer.h"
#include "host/HostTypes.h"

namespace {

using mrv::standin::SignatureTrailer;

constexpr int kExitValid = 0;
constexpr int kExitInvalid = 1;
constexpr int kExitError = 2;

constexpr const char* kUsage =
    "usage: mrv-sign keygen <private.pem> <public.pem>\n"
    "       mrv-sign sign <private.pem> <file>\n"
    "       mrv-sign verify <public.pem> <file>\n";

// Goes to standard error with status 2, whereas help() prints the same text to standard output
// with status 0, as it was asked for.
int usage() {
  std::cerr << kUsage;
  return kExitError;
}

int help() {
  std::cout << "mrv-sign: makes Ed25519 keys and signs or checks files with a signature "
               "trailer\n"
            << kUsage
            << "\n"
               "  keygen   writes a new key pair\n"
               "  sign     appends the signature trailer to the file, or replaces it\n"
               "  verify   checks the file's trailer against the public key\n"
               "\n"
               "Exit status: 0 done (verify: the signature is valid), 1 verify: not valid,\n"
               "2 bad usage or a file that cannot be read or written.\n";
  return kExitValid;
}

// Returns the exit status, so a command can report and leave in one statement.
int fail(const std::string& message) {
  std::cerr << "mrv-sign: " << message << "\n";
  return kExitError;
}

// Prints its own message on failure, so callers just return kExitError and add nothing.
bool readFile(const std::string& path, std::string* contents) {
  const int32_t result = mrv::standin::readWholeFile(path, contents);
  if (result == MRV_RUNTIME_OK) return true;
  std::cerr << "mrv-sign: cannot read " << path
            << (result == MRV_RUNTIME_FILE_NOT_FOUND ? ": no such file" : ": access denied")
            << "\n";
  return false;
}

// O_EXCL: an existing key is never overwritten by accident.
bool writeNewFile(const std::string& path, const std::string& contents, mode_t mode) {
  // The mode is applied as the file is created, so a private key is not open to other users even
  // for a moment. The umask can only remove bits from it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    std::cerr << "mrv-sign: cannot create " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  // A short count is treated as a failure just like -1, so a partly written key is not reported as
  // done.
  const bool written =
      ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  // close() can report a write error that was delayed, so its result counts too. It is a statement
  // of its own so that the descriptor is closed even after a failed write.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) std::cerr << "mrv-sign: cannot write " << path << "\n";
  return written && closed;
}

int keygen(const std::string& privatePath, const std::string& publicPath) {
  std::string privatePem;
  std::string publicPem;
  if (!SignatureTrailer::generateKeyPair(&privatePem, &publicPem)) {
    return fail("cannot generate an Ed25519 key");
  }
  if (!writeNewFile(privatePath, privatePem, 0600)) return kExitError;
  // O_EXCL proves that this run created the private key, so removing it cannot destroy an older
  // one. If it stayed, half a pair would be left and a retry with the same paths would be refused.
  if (!writeNewFile(publicPath, publicPem, 0644)) {
    ::unlink(privatePath.c_str());
    return kExitError;
  }
  return kExitValid;
}

// Written in place rather than replaced, so the file keeps its inode, owner and mode (an
// executable stays executable). The trailer goes where an old one started; a crash midway
// leaves the content intact and a trailer that does not verify.
bool writeTrailer(const std::string& path, size_t contentSize, const std::string& trailer) {
  // Without O_TRUNC, since the content must survive the opening, and without O_CREAT, since the
  // file was read just before.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << "mrv-sign: cannot open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  const off_t offset = static_cast<off_t>(contentSize);
  // The steps stop at the first failure. The cut matters when the new trailer is shorter than the
  // old: with 1000 bytes of content, 100 new bytes over 120 old ones would leave 20 stale bytes,
  // so the file is cut to 1100.
  const bool done = ::pwrite(fd, trailer.data(), trailer.size(), offset) ==
                        static_cast<ssize_t>(trailer.size()) &&
                    ::ftruncate(fd, offset + static_cast<off_t>(trailer.size())) == 0 &&
                    ::fsync(fd) == 0;
  // Saved at once, because close() may overwrite errno before the message is printed.
  const int error = errno;
  ::close(fd);
  if (!done) std::cerr << "mrv-sign: cannot write " << path << ": " << std::strerror(error) << "\n";
  return done;
}

// Reads both files whole and computes the trailer in memory before anything is written, so an
// unreadable input or an unusable key leaves the target as it was.
int sign(const std::string& privatePath, const std::string& path) {
  std::string key;
  std::string file;
  if (!readFile(privatePath, &key) || !readFile(path, &file)) return kExitError;
  // A view rather than a copy, so file has to stay alive and unchanged while content is used.
  const std::string_view content = SignatureTrailer::contentOf(file);
  std::string trailer;
  if (!SignatureTrailer::sign(content, key, &trailer)) {
    return fail(privatePath + " is not an Ed25519 private key in PEM form");
  }
  return writeTrailer(path, content.size(), trailer) ? kExitValid : kExitError;
}

int verify(const std::string& publicPath, const std::string& path) {
  std::string key;
  std::string file;
  if (!readFile(publicPath, &key) || !readFile(path, &file)) return kExitError;
  // Checked first so that a wrong key file gives status 2 and is not mistaken for an invalid
  // signature, which gives 1.
  if (!SignatureTrailer::isPublicKey(key)) {
    return fail(publicPath + " is not an Ed25519 public key in PEM form");
  }
  // Takes the whole file with its trailer, while sign() passes on only the content.
  if (SignatureTrailer::verify(file, key)) {
    std::cout << path << ": valid signature\n";
    return kExitValid;
  }
  std::cout << path << ": no valid signature\n";
  return kExitInvalid;
}

}  // namespace

int main(int argc, char** argv) {
  // The single-option forms come before the count check below, which would refuse them.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    return help();
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "mrv-sign " << MRV_VERSION << "\n";
    return kExitValid;
  }
  // The three commands take two paths each, which makes four with the program name and the
  // command.
  if (argc != 4) return usage();
  const std::string command = argv[1];
  // An exception, such as running out of memory on a huge file, becomes a message and status 2
  // instead of ending the process abnormally.
  try {
    if (command == "keygen") return keygen(argv[2], argv[3]);
    if (command == "sign") return sign(argv[2], argv[3]);
    if (command == "verify") return verify(argv[2], argv[3]);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  std::cerr << "mrv-sign: unknown command '" << command << "'\n";
  return usage();
}
