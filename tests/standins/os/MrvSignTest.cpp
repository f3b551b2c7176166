/*
 * Runs the mrv-sign program as a child process and checks its exit code, its output and the files
 * it leaves. Keys are made by keygen in a temporary folder, then used to sign and verify a
 * payload, a real executable and bad input. DSA_FileVerify is run on some of the signed files too,
 * so that the tool and the host are shown to agree on the format.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "TestSigner.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"
#include "support/TempFolder.h"

// POSIX leaves this declaration to the program; run passes it on so that the child inherits the
// environment.
extern char** environ;

namespace {

using mrv::test::readFileBytes;
using mrv::test::ScopedEnv;
using mrv::test::TempFolder;
using mrv::test::writeFileBytes;

constexpr int kValid = 0;
constexpr int kInvalid = 1;
constexpr int kError = 2;

class MrvSignTest : public testing::Test {
 protected:
  // The program's exit code, or -1 when it did not exit normally; its output in output_.
  int run(std::vector<std::string> arguments, const std::string& program = MRV_SIGN_PATH) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    // These pointers reach into the strings of arguments, so the vector must not change after this
    // point; the program name is inserted first for that reason.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string log = folder_.file("output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Truncated on each run, so output_ holds the text of one run.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open: it copies descriptor 1 as it is then, which sends errors to the same
    // file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // Waiting comes before reading the log, so the child's output is complete.
    if (waitpid(child, &status, 0) != child) return -1;
    output_ = readFileBytes(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void keygen(const std::string& name) {
    // A failed assertion here leaves keygen but not the calling test, which runs on without keys.
    ASSERT_EQ(run({"keygen", folder_.file(name + ".key"), folder_.file(name + ".pub")}), kValid)
        << output_;
  }

  int32_t hostVerifies(const std::string& file, const std::string& publicKey) {
    ScopedEnv key("MARVO_TRUSTED_KEY", publicKey);
    // Gives 1 for a valid signature, whereas the tool exits with 0. The key variable stays set
    // until the call has returned.
    return DSA_FileVerify(mrv::platform::utf8ToUtf16(file).c_str(), 0, 0, 0, 0);
  }

  TempFolder folder_;
  std::string output_;
  std::string file_ = folder_.file("payload.bin");
  const std::string content_ = "payload\n" + std::string(4096, '\x01');
};

TEST_F(MrvSignTest, KeygenWritesKeysAndNeverOverwrites) {
  keygen("a");
  struct stat info {};
  ASSERT_EQ(::stat(folder_.file("a.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(readFileBytes(folder_.file("a.pub")).find("BEGIN PUBLIC KEY"), std::string::npos);
  const std::string privateKey = readFileBytes(folder_.file("a.key"));
  // The public key path is new here; an existing private key is enough for refusal.
  EXPECT_EQ(run({"keygen", folder_.file("a.key"), folder_.file("b.pub")}), kError);
  EXPECT_FALSE(output_.empty());
  EXPECT_EQ(readFileBytes(folder_.file("a.key")), privateKey);
}

TEST_F(MrvSignTest, SignedFileVerifiesWithToolAndHost) {
  keygen("a");
  writeFileBytes(file_, content_);
  // A file without a signature is invalid, not an error.
  EXPECT_EQ(run({"verify", folder_.file("a.pub"), file_}), kInvalid);
  ASSERT_EQ(run({"sign", folder_.file("a.key"), file_}), kValid) << output_;
  EXPECT_EQ(readFileBytes(file_).substr(0, content_.size()), content_);
  EXPECT_EQ(run({"verify", folder_.file("a.pub"), file_}), kValid) << output_;
  EXPECT_EQ(hostVerifies(file_, folder_.file("a.pub")), 1);

  std::string tampered = readFileBytes(file_);
  // Flips one bit of the signed content: the 'l' of "payload" becomes 'L'.
  tampered[3] ^= 0x20;
  writeFileBytes(file_, tampered);
  EXPECT_EQ(run({"verify", folder_.file("a.pub"), file_}), kInvalid);
}

TEST_F(MrvSignTest, ResigningReplacesTheTrailer) {
  keygen("a");
  keygen("b");
  writeFileBytes(file_, content_);
  ASSERT_EQ(run({"sign", folder_.file("a.key"), file_}), kValid) << output_;
  ASSERT_EQ(run({"sign", folder_.file("b.key"), file_}), kValid) << output_;
  // One trailer is 72 bytes, so 4104 bytes of content give 4176 after either signing; a stacked
  // second trailer would give 4248.
  EXPECT_EQ(readFileBytes(file_).size(), content_.size() + 72);
  EXPECT_EQ(run({"verify", folder_.file("b.pub"), file_}), kValid);
  EXPECT_EQ(run({"verify", folder_.file("a.pub"), file_}), kInvalid);
}

TEST_F(MrvSignTest, VerifiesFilesSignedElsewhere) {
  const mrv::test::TestSigner signer;
  writeFileBytes(folder_.file("other.pub"), signer.publicKeyPem());
  // Signed without the tool, so this catches a format that mrv-sign alone would accept.
  writeFileBytes(file_, signer.signedFile(content_));
  EXPECT_EQ(run({"verify", folder_.file("other.pub"), file_}), kValid) << output_;
}

TEST_F(MrvSignTest, SignedExecutableStillRuns) {
  keygen("a");
  const std::string program = folder_.file("true");
  writeFileBytes(program, readFileBytes("/bin/true"));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ASSERT_EQ(run({"sign", folder_.file("a.key"), program}), kValid) << output_;
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  // Signing must keep the mode, or the program could no longer be started.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(hostVerifies(program, folder_.file("a.pub")), 1);
  // Runs the signed copy itself; this 0 is the exit code of true, not a verdict of mrv-sign.
  EXPECT_EQ(run({}, program), 0);
}

TEST_F(MrvSignTest, BadInputFailsWithMessage) {
  keygen("a");
  writeFileBytes(file_, content_);
  writeFileBytes(folder_.file("junk.pem"), "not a key\n");
  // Covers missing arguments, an unknown command, absent files, and a key of the wrong kind:
  // public for sign, private for verify.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"sign", folder_.file("a.key")},
      {"frobnicate", "x", "y"},
      {"sign", folder_.file("missing.key"), file_},
      {"sign", folder_.file("a.pub"), file_},
      {"sign", folder_.file("a.key"), folder_.file("missing.bin")},
      {"verify", folder_.file("junk.pem"), file_},
      {"verify", folder_.file("a.key"), file_},
      {"verify", folder_.file("a.pub"), folder_.file("missing.bin")},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const std::string shown = arguments.empty() ? "(none)" : arguments[0];
    EXPECT_EQ(run(arguments), kError) << shown;
    EXPECT_NE(output_.find("mrv-sign"), std::string::npos) << shown << ": " << output_;
  }
  // The failed sign calls must not have added a trailer.
  EXPECT_EQ(readFileBytes(file_), content_);
}

}  // namespace
