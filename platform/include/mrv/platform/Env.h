// The platform services the library and the runtime stand-ins use: files, modules, processes
// and socket waits. Env::defaultEnv() is the operating system's; tests wrap it
// (FaultInjectionEnv) to fail or count calls. Every operation may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mrv/platform/SocketWait.h"

namespace mrv::platform {

// Error codes of the platform operations, in the Windows error numbering the library reports.
enum : int32_t {
  kPlatformOk = 0,
  kPlatformFileNotFound = 2,
  kPlatformPathNotFound = 3,
  kPlatformAccessDenied = 5,
  kPlatformOutOfMemory = 8,
  kPlatformReadFault = 30,
  kPlatformGeneralFailure = 31,
  kPlatformInvalidParameter = 87,
  kPlatformModuleNotFound = 126,
  kPlatformBadExecutable = 193,
  kPlatformFileTooLarge = 223,
};

// The largest executable openExecutable takes. On POSIX the whole program is copied into memory,
// so a bound keeps a huge or endless file from exhausting it; Windows keeps the same bound, so
// both take the same files. Real services are a few MiB.
constexpr uint64_t kMaxExecutableBytes = uint64_t{64} << 20;

// A loaded module; null is none.
using ModuleHandle = void*;

class Env {
 public:
  virtual ~Env() = default;

  // The operating system's services; lives for the whole process.
  static Env* defaultEnv();

  // Reads the whole file. kPlatformFileNotFound, kPlatformPathNotFound, kPlatformAccessDenied
  // (also for a folder or any other file that is not a regular one), kPlatformOutOfMemory,
  // kPlatformReadFault. *contents is empty after a failure.
  virtual int32_t readFile(const std::u16string& path, std::string* contents) = 0;

  // Loads the module at `path` (one more reference when already loaded). Only a module nobody
  // but the system and this process's user can change is loaded. On POSIX: a regular file that,
  // like every folder up to the root, is owned by root or the process's effective user and is
  // not writable by group or others (its own folder not even when sticky; a sticky folder
  // further up is accepted). On Windows: the file and every folder up to the drive's root have
  // an owner and an access list that give change rights only to the system, the
  // administrators, TrustedInstaller and the process's user; the module's own dependencies are
  // looked for beside it first. Links are resolved first, and the file they name is loaded and
  // checked. Refused: kPlatformAccessDenied; nothing there or no module:
  // kPlatformModuleNotFound.
  virtual int32_t loadModule(const std::u16string& path, ModuleHandle* module) = 0;
  // The module already loaded in the process whose file name is `fileName` (compared without
  // regard to ASCII case), or null. Takes no reference: do not free the result.
  virtual ModuleHandle findLoadedModule(const std::u16string& fileName) = 0;
  virtual void* findSymbol(ModuleHandle module, const char* name) = 0;
  // Gives back one reference taken by loadModule.
  virtual void freeModule(ModuleHandle module) = 0;

  // Opens an executable for startProcess, so that what is checked (see heldExecutablePath) is
  // what starts: on POSIX a sealed in-memory copy of the file, its descriptor closed on exec; on
  // Windows the file itself, held open without write or delete sharing until closeExecutable
  // (nobody can change, rename or delete it meanwhile), the descriptor that handle's value
  // (kernel handles are 32-bit values, also in a 64-bit process). A file that is not a regular
  // one is refused (kPlatformAccessDenied) without blocking (a FIFO, a device), and one above
  // kMaxExecutableBytes is refused (kPlatformFileTooLarge) without being read. The caller owns
  // the descriptor and gives it back with closeExecutable.
  virtual int32_t openExecutable(const std::u16string& path, int* descriptor) = 0;
  // Closes a descriptor from openExecutable; a negative one is ignored.
  virtual void closeExecutable(int descriptor) = 0;
  // Starts the program behind `descriptor` with the arguments of `commandLine`, split by the
  // Windows command-line rules (the first argument is the program name; an empty command line
  // gives one empty argument). No shell runs, and nothing in the command line chooses the
  // program. The program gets the caller's environment and does not stay a child of the
  // caller. Does not wait for it; returns once it runs or has failed to start, with
  // kPlatformFileNotFound, kPlatformAccessDenied, kPlatformBadExecutable, kPlatformOutOfMemory
  // or kPlatformGeneralFailure. *processId (when given) is the program's process id.
  virtual int32_t startProcess(int descriptor, const std::u16string& commandLine,
                               int32_t* processId) = 0;

  // Waits until one of the `count` sockets is ready for what is wanted of it, or until
  // `timeoutMilliseconds` have passed (kWaitForever of Sync.h: no limit), and sets each entry's
  // `ready`: a socket closed by its peer reads as readable, one with an error pending as
  // kSocketFailed with what was wanted. Any socket value is taken. Returns how many entries are
  // ready, 0 when the time ran out, -1 when the wait failed (also when a watched socket does not
  // exist). An interrupted wait goes on for the time that is left.
  virtual int waitForSockets(SocketWatch* sockets, size_t count, uint32_t timeoutMilliseconds) = 0;
  // False when `socket` does not exist (any more), true while it does, whatever its state.
  virtual bool socketExists(SocketHandle socket) = 0;
};

// The path by which a check (a read of the whole file, as a signature check does) reaches the
// very file behind `descriptor`, which openExecutable gave for `path`: on POSIX the descriptor's
// own name under /proc/self/fd, which reads the sealed copy; on Windows `path` itself, which
// leads to the held file since nobody can change, replace or delete it while it is held.
// Throws std::bad_alloc.
std::u16string heldExecutablePath(int descriptor, const std::u16string& path);

// Splits a command line into arguments by the Windows rules (those of CommandLineToArgvW):
// white space separates arguments; "..." groups; 2n backslashes before a quote give n
// backslashes and a quote that groups, 2n+1 give n backslashes and a literal quote; other
// backslashes are literal. In a run of quotes every third one, counting the quote that opened
// the group, is a literal quote: "" inside a group is a literal quote that ends the group, and
// "" outside a group is nothing. The first argument ends at the first white space, or at the
// closing quote when it starts with one, with no escapes. White space is space and tab; an
// empty or all-blank command line has no arguments.
std::vector<std::u16string> splitCommandLine(const std::u16string& commandLine);

}  // namespace mrv::platform
