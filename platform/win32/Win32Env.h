// The Windows backend of Env. Its only state is the table of open executables, which guards
// itself, so one instance serves every thread; Env::defaultEnv() is that instance.
#pragma once

#include "Win32ExecutableTable.h"
#include "mrv/platform/Env.h"

namespace mrv::platform {

class Win32Env final : public Env {
 public:
  int32_t readFile(const std::u16string& path, std::string* contents) override;

  int32_t loadModule(const std::u16string& path, ModuleHandle* module) override;
  ModuleHandle findLoadedModule(const std::u16string& fileName) override;
  void* findSymbol(ModuleHandle module, const char* name) override;
  void freeModule(ModuleHandle module) override;

  int32_t openExecutable(const std::u16string& path, int* descriptor) override;
  void closeExecutable(int descriptor) override;
  int32_t startProcess(int descriptor, const std::u16string& commandLine,
                       int32_t* processId) override;

  int waitForSockets(SocketWatch* sockets, size_t count, uint32_t timeoutMilliseconds) override;
  bool socketExists(SocketHandle socket) override;

 private:
  win32::Win32ExecutableTable executables_;
};

}  // namespace mrv::platform
