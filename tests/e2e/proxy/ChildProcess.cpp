#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace mrv::test::e2e {

namespace {

constexpr auto kGracePeriod = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// Runs the program with a parent-death signal, so that a test process that is killed (a ctest
// time-out) leaves no proxy behind.
const char* const kLauncher[] = {"/usr/bin/setpriv", "--pdeathsig", "TERM", "--"};

// posix_spawn rather than fork: the test process has threads (server, library worker), and only
// a spawn is safe to start from there.
class SpawnSetup {
 public:
  explicit SpawnSetup(const std::string& logPath) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes_, 0);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

ChildProcess::~ChildProcess() {
  stop();
}

bool ChildProcess::start(const std::vector<std::string>& arguments, const std::string& logPath) {
  stop();
  if (arguments.empty()) return false;
  std::vector<char*> argv;
  for (const char* word : kLauncher) argv.push_back(const_cast<char*>(word));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  SpawnSetup setup(logPath);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ) != 0) {
    return false;
  }
  pid_ = pid;
  return true;
}

// WNOWAIT leaves an exited leader a zombie until stop(), so its id, which names the group, is
// never reused while the group is signalled.
bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid != pid_;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + kGracePeriod;
  while (running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(kPollInterval);
  }
  // Forked helpers may outlive their leader; the group is ended as a whole.
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace mrv::test::e2e
