#include "remote/RemoteAssistanceLauncher.h"

#include <new>
#include <string_view>

#include "api/ResultCodes.h"
#include "host/kobBase.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Env.h"

namespace mrv::strupdate {

namespace {

constexpr char16_t kServiceExecutable[] = u"mrvZraSr.exe";
constexpr char16_t kPathEnding[] = u"\\mrvZraSr.exe";
constexpr uint32_t kPathUnits = 260;
constexpr uint32_t kVerifyFlags = 18;

// basCreatePath cuts a long path to the buffer; what is left may name another file.
bool cutShort(const char16_t* path) {
  const std::u16string_view text(path);
  const std::u16string_view ending(kPathEnding);
  return !text.empty() &&
         (text.size() < ending.size() || text.substr(text.size() - ending.size()) != ending);
}

bool verified(const char16_t* path) {
  return DSA_FileVerify(path, 0, kVerifyFlags, 0, 0) != 0;
}

}  // namespace

int32_t RemoteAssistanceLauncher::launch(const char16_t* arguments) {
  int descriptor = -1;
  int32_t result = kLaunchException;
  try {
    result = verifyAndStart(arguments, &descriptor);
  } catch (const std::bad_alloc&) {
    result = kResultOutOfMemory;
  } catch (...) {
    result = kLaunchException;
  }
  env_->closeExecutable(descriptor);
  return result;
}

int32_t RemoteAssistanceLauncher::verifyAndStart(const char16_t* arguments, int* descriptor) {
  char16_t path[kPathUnits] = {};
  basCreatePath(fsGetMarvoProgramPath(), kServiceExecutable, path, kPathUnits);
  if (cutShort(path)) return kLaunchPathTooLong;
  const int32_t opened = env_->openExecutable(path, descriptor);
  if (opened != platform::kPlatformOk) {
    // Nothing can run; a file that does not verify still reports 87 first.
    *descriptor = -1;
    return verified(path) ? opened : kResultInvalidInput;
  }
  // Checked through the open file: the verifier reads the bytes that will run, whatever has
  // happened to the name since it was opened.
  if (!verified(platform::heldExecutablePath(*descriptor, path).c_str())) {
    return kResultInvalidInput;
  }
  return env_->startProcess(*descriptor, commandLine(arguments), nullptr);
}

std::u16string RemoteAssistanceLauncher::commandLine(const char16_t* arguments) {
  std::u16string line(kServiceExecutable);
  if (arguments) {
    line += u' ';
    line += arguments;
  }
  return line;
}

extern "C" int32_t launchRemoteAssistanceService(const char16_t* arguments) {
  try {
    return RemoteAssistanceLauncher(platform::Env::defaultEnv()).launch(arguments);
  } catch (...) {
    return kLaunchException;
  }
}

}  // namespace mrv::strupdate
