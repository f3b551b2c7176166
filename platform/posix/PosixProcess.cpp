#include "PosixProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PosixErrors.h"
#include "mrv/platform/Env.h"

extern char** environ;

namespace mrv::platform::posix {

namespace {

// What the children tell the caller through the report pipe; each message is one atomic write.
enum ReportKind : int32_t { kReportStarted = 1, kReportForkFailed = 2, kReportExecFailed = 3 };

struct Report {
  int32_t kind;
  int32_t value;
};

struct Launch {
  int descriptor;
  char* const* argv;
  char* const* envp;
  int reportPipe;
};

// Everything from here to exec runs in a forked copy of a multi-threaded process: only
// async-signal-safe calls.
void sendReport(int pipe, int32_t kind, int32_t value) {
  const Report report{kind, value};
  while (::write(pipe, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

// The program starts as a new process would: default signal handling, nothing blocked, and
// none of the caller's descriptors but the standard three.
void resetInheritedState() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
  ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void runProgram(const Launch& launch) {
  resetInheritedState();
  ::fexecve(launch.descriptor, launch.argv, launch.envp);
  sendReport(launch.reportPipe, kReportExecFailed, errno);
  ::_exit(127);
}

// The intermediate child exits at once, so the program is adopted by init, which reaps it.
// _Fork runs no fork handlers: they need not be async-signal-safe.
[[noreturn]] void runIntermediate(const Launch& launch) {
  const pid_t program = ::_Fork();
  if (program == 0) runProgram(launch);
  if (program < 0) {
    sendReport(launch.reportPipe, kReportForkFailed, errno);
  } else {
    sendReport(launch.reportPipe, kReportStarted, program);
  }
  ::_exit(0);
}

void reap(pid_t child) {
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Reads the reports until every write end is gone: the intermediate child has exited and the
// program has exec'd (its end is close-on-exec) or died.
int32_t collectReports(int pipe, int32_t* processId) {
  int32_t result = kPlatformGeneralFailure;
  int32_t program = 0;
  Report report{};
  size_t filled = 0;
  for (;;) {
    const ssize_t got =
        ::read(pipe, reinterpret_cast<char*>(&report) + filled, sizeof report - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
    if (filled < sizeof report) continue;
    filled = 0;
    if (report.kind != kReportStarted) return platformError(report.value, kPlatformGeneralFailure);
    program = report.value;
    result = kPlatformOk;
  }
  if (result == kPlatformOk && processId) *processId = program;
  return result;
}

}  // namespace

int32_t startDetachedProcess(int descriptor, const std::vector<std::string>& arguments,
                             int32_t* processId) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int reportPipe[2];
  if (::pipe2(reportPipe, O_CLOEXEC) != 0) return platformError(errno, kPlatformGeneralFailure);
  const Launch launch{descriptor, argv.data(), environ, reportPipe[1]};

  // No handler of the caller may run in the children before they have reset them.
  sigset_t all;
  sigset_t saved;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t child = ::_Fork();
  if (child == 0) runIntermediate(launch);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(reportPipe[1]);

  int32_t result = kPlatformGeneralFailure;
  if (child < 0) {
    result = platformError(forkError, kPlatformGeneralFailure);
  } else {
    reap(child);
    result = collectReports(reportPipe[0], processId);
  }
  ::close(reportPipe[0]);
  return result;
}

}  // namespace mrv::platform::posix
