/*
 * Checks that DSA_FileVerify returns 1 for a file signed by the trusted key and 0 for the other
 * inputs tried. The fixture writes its signer's public key to a file, names that file in
 * MARVO_TRUSTED_KEY, and hands each test a helper that stores bytes and verifies them by path.
 * Tests then alter the content, the trailer or the key file, one at a time. A second,
 * parameterised fixture replaces the signed file with something that must not be read to its end;
 * outside Windows that call runs in a child process with limits on it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "TestSigner.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"
#include "mrvCmnOS/FileVerifier.h"
#ifndef _WIN32
#include "support/BoundedChild.h"
#endif
#include "support/TempFolder.h"

namespace {

#ifndef _WIN32
using mrv::test::BoundedChild;
#endif
using mrv::test::ScopedEnv;
using mrv::test::TempFolder;
using mrv::test::TestSigner;
using mrv::test::writeFileBytes;

// Members are built in the order they are declared: folder_ comes first because both file paths
// need it, and env_ follows the key path it publishes. The constructor body runs last and puts the
// key in place before a test starts.
class FileVerifyTest : public testing::Test {
 protected:
  FileVerifyTest() { writeFileBytes(keyFile_, signer_.publicKeyPem()); }

  int32_t verify(const std::string& bytes) {
    // Overwrites the file of the previous call, so a test can verify many variants in a row.
    writeFileBytes(file_, bytes);
    return DSA_FileVerify(mrv::platform::utf8ToUtf16(file_).c_str(), 0, 0, 0, 0);
  }

  TempFolder folder_;
  TestSigner signer_;
  std::string keyFile_ = folder_.file("trusted-key.pem");
  std::string file_ = folder_.file("signed.bin");
  ScopedEnv env_{"MARVO_TRUSTED_KEY", keyFile_};
  // The \x7F stands in a literal of its own because the 'E' of "ELF" is a hex digit and would be
  // taken into the escape.
  const std::string content_ =
      "\x7F"
      "ELF example content\n" +
      std::string(1000, '\x5A');
};

TEST_F(FileVerifyTest, SignedFileVerifies) {
  EXPECT_EQ(verify(signer_.signedFile(content_)), 1);
  // Empty content is valid as well: the file then consists of the 72-byte trailer alone.
  EXPECT_EQ(verify(signer_.signedFile("")), 1);
}

TEST_F(FileVerifyTest, VerifiesAnOpenDescriptorThroughProc) {
#ifdef _WIN32
  GTEST_SKIP() << "/proc/self/fd is a Linux path";
#else
  writeFileBytes(file_, signer_.signedFile(content_));
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::unlink(file_.c_str()), 0);  // only the descriptor still reaches the file
  // Written with backslashes, so the verifier has to turn them into slashes before it opens the
  // path. The descriptor must stay open until the call returns, as the file has no other name
  // left.
  const std::u16string path =
      u"\\proc\\self\\fd\\" + mrv::platform::utf8ToUtf16(std::to_string(fd));
  EXPECT_EQ(DSA_FileVerify(path.c_str(), 0, 0, 0, 0), 1);
  ::close(fd);
#endif
}

TEST_F(FileVerifyTest, AnyFlippedByteFails) {
  const std::string good = signer_.signedFile(content_);
  // The trailer is a 64-byte signature and an 8-byte magic. The content is 1021 bytes, so the file
  // has 1093: byte 1021 starts the signature, 1084 (size - 9) ends it, and 1085 (size - 8) starts
  // the magic.
  const size_t size = good.size();
  // content: first, middle, last; signature: first, last; magic: first, last
  for (const size_t at : {size_t{0}, content_.size() / 2, content_.size() - 1, content_.size(),
                          size - 9, size - 8, size - 1}) {
    // A fresh copy for each position, so that exactly one byte differs from the good file.
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    EXPECT_EQ(verify(bad), 0) << "flipped byte " << at;
  }
}

TEST_F(FileVerifyTest, UnsignedOrShortFilesFail) {
  // No trailer, nothing at all, the magic alone, 63 + 8 = 71 bytes where a trailer needs 72, and a
  // whole trailer whose content has lost its first byte.
  for (const std::string& bytes :
       {content_, std::string(), std::string("MRVSIG01"), std::string(63, 'x') + "MRVSIG01",
        signer_.signedFile(content_).substr(1)}) {
    EXPECT_EQ(verify(bytes), 0) << bytes.size() << " bytes";
  }
}

TEST_F(FileVerifyTest, ChangedTrailerPositionFails) {
  // The signature covers exactly the bytes before the trailer.
  EXPECT_EQ(verify(signer_.signedFile(content_) + "x"), 0);
  // Here the trailer is still at the end and its magic is found, but the bytes before it are no
  // longer those that were signed.
  EXPECT_EQ(verify("x" + signer_.signedFile(content_)), 0);
}

TEST_F(FileVerifyTest, WrongMissingOrBrokenKeyFails) {
  // Signed once and used in all three cases, so the key file is the one thing that changes.
  const std::string signedFile = signer_.signedFile(content_);
  writeFileBytes(keyFile_, TestSigner().publicKeyPem());
  EXPECT_EQ(verify(signedFile), 0) << "another key";
  writeFileBytes(keyFile_, "-----BEGIN PUBLIC KEY-----\njunk\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(verify(signedFile), 0) << "broken key";
  ::unlink(keyFile_.c_str());
  EXPECT_EQ(verify(signedFile), 0) << "no key file";
}

// A signature and its magic.
constexpr size_t kTrailerBytes = 64 + 8;

// A file the verifier must not read: what it reads would never end, or be too much to hold.
struct UnreadableCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture; they get the path and
  // the signer as arguments.
  void (*make)(const std::string& path, const TestSigner& signer);
};

// GoogleTest finds this by argument type and prints the name instead of the bytes of the row.
void PrintTo(const UnreadableCase& c, std::ostream* out) {
  *out << c.name;
}

class UnreadableFileTest : public FileVerifyTest,
                           public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableFileTest, FailsPromptlyWithoutReadingIt) {
  GetParam().make(file_, signer_);
  const std::u16string path = mrv::platform::utf8ToUtf16(file_);
#ifdef _WIN32
  // No fork there to bound a child; the cases on Windows end by themselves when they fail.
  EXPECT_EQ(DSA_FileVerify(path.c_str(), 0, 18, 0, 0), 0);
#else
  // In a child: the verifier of old blocked on a FIFO and grew without bound on /dev/zero.
  const BoundedChild child([&] { return DSA_FileVerify(path.c_str(), 0, 18, 0, 0); },
                           size_t{1} << 30);
  EXPECT_EQ(child.run(std::chrono::seconds(20)), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableFileTest,
    testing::Values(
#ifndef _WIN32
        UnreadableCase{"fifoWithoutWriter",
                       [](const std::string& path, const TestSigner&) {
                         // Opening a FIFO for reading blocks until somebody opens it for writing,
                         // and here nobody does.
                         ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                       }},
        UnreadableCase{"linkToDevZero",
                       [](const std::string& path, const TestSigner&) {
                         // Reading /dev/zero never meets an end of file, so a loop that reads
                         // until the end would not stop.
                         ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
                       }},
#endif
        UnreadableCase{"folder",
                       [](const std::string& path, const TestSigner&) {
                         ASSERT_TRUE(std::filesystem::create_directory(path));
                       }},
        // Signed by the trusted key, so only the size keeps it from verifying.
        UnreadableCase{"signedButOverTheLimit",
                       [](const std::string& path, const TestSigner& signer) {
                         // The file comes out exactly one byte over the limit once the trailer is
                         // added. With a limit of 1000 the content would be 1000 + 1 - 72 = 929
                         // bytes and the file 1001.
                         const size_t content =
                             mrv::standin::FileVerifier::kMaxFileBytes + 1 - kTrailerBytes;
                         writeFileBytes(path, signer.signedFile(std::string(content, 'x')));
                       }}),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

TEST_F(FileVerifyTest, MissingFileOrNullPathFails) {
  // A path that leads nowhere, an empty one and a null one all give the same 0 as a bad signature.
  EXPECT_EQ(DSA_FileVerify(u"/nonexistent/mrv/file.bin", 0, 0, 0, 0), 0);
  EXPECT_EQ(DSA_FileVerify(u"", 0, 0, 0, 0), 0);
  EXPECT_EQ(DSA_FileVerify(nullptr, 0, 0, 0, 0), 0);
}

}  // namespace
