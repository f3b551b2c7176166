// The eight exports as function pointers, for programs that load the library at run time
// (dlopen) instead of linking it: the demo host, the end-to-end tests, the benchmarks.
#pragma once

#include <dlfcn.h>

#include <string>

#include "mrvstrupdate.h"

namespace mrv::strupdate {

struct ExportTable {
  decltype(&InitializeStrUpdate) initialize = nullptr;
  decltype(&DeinitializeStrUpdate) deinitialize = nullptr;
  decltype(&mrvStrStartZRCChannel) startRemoteControlChannel = nullptr;
  decltype(&mrvStrUpdate) update = nullptr;
  decltype(&mrvStrUpdateFinish) finish = nullptr;
  decltype(&mrvStrVPSUpdated) vpsUpdated = nullptr;
  decltype(&mrvStrGetStatus) getStatus = nullptr;
  decltype(&mrvStrConnect) connect = nullptr;

  // Looks every export up in `module` (a dlopen handle). The names of those missing,
  // comma-separated; empty when all are there.
  std::string resolve(void* module) {
    std::string missing;
    find(module, "InitializeStrUpdate", initialize, missing);
    find(module, "DeinitializeStrUpdate", deinitialize, missing);
    find(module, "mrvStrStartZRCChannel", startRemoteControlChannel, missing);
    find(module, "mrvStrUpdate", update, missing);
    find(module, "mrvStrUpdateFinish", finish, missing);
    find(module, "mrvStrVPSUpdated", vpsUpdated, missing);
    find(module, "mrvStrGetStatus", getStatus, missing);
    find(module, "mrvStrConnect", connect, missing);
    return missing;
  }

 private:
  template <typename Function>
  static void find(void* module, const char* name, Function& slot, std::string& missing) {
    slot = reinterpret_cast<Function>(::dlsym(module, name));
    if (!slot) missing += missing.empty() ? name : std::string(", ") + name;
  }
};

}  // namespace mrv::strupdate
