// Windows form, for a test program under wine. CreateProcessW starts a Linux program natively,
// but the handle it returns cannot be waited for and its id is no Linux pid; a socket given as
// standard input and output reaches the program as a Linux descriptor. So the program runs under
// watched-daemon.sh with one end of a loopback connection, and the test keeps the other: the
// script's report says whether the program still runs, and the end closing stops it, also when
// the test process dies and wine closes what it held.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>

#include "ChildProcess.h"
#include "LinuxHost.h"
#include "mrv/platform/Text.h"

namespace mrv::test::e2e {

namespace {

// The script's grace period for the program is 5 s; this bounds the wait for its report.
constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kStopStep = std::chrono::milliseconds(100);
constexpr char kExited[] = "exited ";
constexpr uintptr_t kNoConnection = INVALID_SOCKET;

class Winsock {
 public:
  Winsock() {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (started_) ::WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;

 private:
  bool started_ = false;
};

Winsock& winsock() {
  static Winsock user;
  return user;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

uint16_t portOf(SOCKET socket, bool peer) {
  sockaddr_in address{};
  int length = sizeof address;
  auto* where = reinterpret_cast<sockaddr*>(&address);
  const int result =
      peer ? ::getpeername(socket, where, &length) : ::getsockname(socket, where, &length);
  return result == 0 ? ntohs(address.sin_port) : 0;
}

// Two connected sockets on 127.0.0.1. The accepted one must be the peer of the connecting one:
// another local program could connect to the listener in between.
bool connectedPair(SOCKET& kept, SOCKET& given) {
  kept = given = INVALID_SOCKET;
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address = loopback(0);
  bool ready = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(listener, 1) == 0;
  address = loopback(ready ? portOf(listener, false) : 0);
  if (ready) kept = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ready = ready && kept != INVALID_SOCKET &&
          ::connect(kept, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ready) given = ::accept(listener, nullptr, nullptr);
  ::closesocket(listener);
  if (ready && given != INVALID_SOCKET && portOf(given, true) == portOf(kept, false)) return true;
  if (kept != INVALID_SOCKET) ::closesocket(kept);
  if (given != INVALID_SOCKET) ::closesocket(given);
  kept = given = INVALID_SOCKET;
  return false;
}

// One argument as the command line parser of the started program splits it back: quoted, with
// the backslashes before a quote doubled.
std::string quoted(const std::string& argument) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// Whether `socket` has something to read (or its end) within `wait`.
bool readable(SOCKET socket, std::chrono::milliseconds wait) {
  fd_set sockets;
  FD_ZERO(&sockets);
  FD_SET(socket, &sockets);
  timeval limit{0, static_cast<long>(wait.count() * 1000)};
  return ::select(0, &sockets, nullptr, nullptr, &limit) == 1;
}

bool startScript(const std::vector<std::string>& words, SOCKET connection) {
  const std::optional<std::string> shell = LinuxHost::testPath(MRV_HOST_BASH);
  if (!shell) return false;
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + quoted(word);
  std::u16string application = platform::utf8ToUtf16(*shell);
  std::u16string commandLine = platform::utf8ToUtf16(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = reinterpret_cast<HANDLE>(connection);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(reinterpret_cast<const WCHAR*>(application.c_str()),
                        reinterpret_cast<WCHAR*>(commandLine.data()), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &started)) {
    return false;
  }
  // Neither can be waited for; the connection is what tells.
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

}  // namespace

ChildProcess::~ChildProcess() {
  stop();
}

bool ChildProcess::start(const std::vector<std::string>& arguments, const std::string& logPath) {
  stop();
  if (arguments.empty()) return false;
  winsock();
  const std::optional<std::string> log = LinuxHost::path(logPath);
  SOCKET kept = INVALID_SOCKET;
  SOCKET given = INVALID_SOCKET;
  if (!log || !connectedPair(kept, given)) return false;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(kept), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(given), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  std::vector<std::string> words = {MRV_HOST_BASH, MRV_WATCHED_DAEMON_SCRIPT, *log};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const bool started = startScript(words, given);
  // The script holds its own descriptor of this end now.
  ::closesocket(given);
  if (!started) {
    ::closesocket(kept);
    return false;
  }
  connection_ = static_cast<uintptr_t>(kept);
  report_.clear();
  reportEnded_ = false;
  return true;
}

void ChildProcess::readReport() {
  const SOCKET connection = static_cast<SOCKET>(connection_);
  while (!reportEnded_ && readable(connection, std::chrono::milliseconds(0))) {
    char buffer[256];
    const int received = ::recv(connection, buffer, sizeof buffer, 0);
    if (received <= 0) {
      reportEnded_ = true;
      return;
    }
    report_.append(buffer, static_cast<size_t>(received));
  }
}

bool ChildProcess::running() {
  if (connection_ == kNoConnection) return false;
  readReport();
  return !reportEnded_ && report_.find(kExited) == std::string::npos;
}

void ChildProcess::stop() {
  if (connection_ == kNoConnection) return;
  const SOCKET connection = static_cast<SOCKET>(connection_);
  ::shutdown(connection, SD_SEND);
  const auto limit = std::chrono::steady_clock::now() + kStopWait;
  while (running() && std::chrono::steady_clock::now() < limit) readable(connection, kStopStep);
  ::closesocket(connection);
  connection_ = kNoConnection;
}

}  // namespace mrv::test::e2e
