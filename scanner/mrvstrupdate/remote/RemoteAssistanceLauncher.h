// Starts the remote-assistance service, mrvZraSr.exe in the program folder, for the
// remote-assistance module, which calls launchRemoteAssistanceService through the pointer
// registered with RegisterExternalSrv:
//   int32_t launchRemoteAssistanceService(const char16_t* arguments)
// `arguments` is a NUL-terminated UTF-16 command-line tail or null. The service runs with the
// command line "mrvZraSr.exe <arguments>" (or "mrvZraSr.exe" alone), split into its argv by the
// Windows rules. The executable is fixed: nothing in the arguments chooses the program, and no
// shell runs. The executable is opened once; that open file is what is verified and what runs,
// so renaming or replacing the file by name between the check and the start changes nothing.
// Only a regular file of at most kMaxExecutableBytes (platform/Env.h) is read and started: a
// FIFO, a device or a larger file is refused at once, and fails verification too (87).
// The service is not waited for. Stateless: any thread, several at once.
#pragma once

#include <cstdint>
#include <string>

namespace mrv::platform {
class Env;
}

namespace mrv::strupdate {

// Results besides 0, 8 (out of memory) and 87 (the executable failed verification); any other
// value is the platform error of opening or starting the executable. A path that does not fit
// its 260 units is refused rather than cut to the name of some other file.
constexpr int32_t kLaunchException = -1;
// The program folder is too long for the executable's path (ERROR_FILENAME_EXCED_RANGE).
constexpr int32_t kLaunchPathTooLong = 206;

class RemoteAssistanceLauncher {
 public:
  // `env` is not owned and must outlive the launcher.
  explicit RemoteAssistanceLauncher(platform::Env* env) : env_(env) {}

  // Never throws.
  int32_t launch(const char16_t* arguments);

  // The service's command line; throws std::bad_alloc.
  static std::u16string commandLine(const char16_t* arguments);

 private:
  // *descriptor is the opened executable (or -1), closed by the caller in every case.
  int32_t verifyAndStart(const char16_t* arguments, int* descriptor);

  platform::Env* env_;
};

// The launcher handed to the module: launch() on the operating system's Env.
extern "C" int32_t launchRemoteAssistanceService(const char16_t* arguments);

}  // namespace mrv::strupdate
