// The eight exports as function pointers, for programs that load the library at run time
// (dlopen, LoadLibrary) instead of linking it: the demo host, the end-to-end tests, the
// benchmarks.
#pragma once

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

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

#if !defined(_WIN32)
  // Looks every export up in `module` (a dlopen handle). The names of those missing,
  // comma-separated; empty when all are there.
  std::string resolve(void* module) {
    return resolveWith([module](const char* name) { return ::dlsym(module, name); });
  }
#endif

  // The same with `lookup`, which gives the address of an export by name, or null.
  template <typename Lookup>
  std::string resolveWith(Lookup lookup) {
    std::string missing;
    find(lookup, "InitializeStrUpdate", initialize, missing);
    find(lookup, "DeinitializeStrUpdate", deinitialize, missing);
    find(lookup, "mrvStrStartZRCChannel", startRemoteControlChannel, missing);
    find(lookup, "mrvStrUpdate", update, missing);
    find(lookup, "mrvStrUpdateFinish", finish, missing);
    find(lookup, "mrvStrVPSUpdated", vpsUpdated, missing);
    find(lookup, "mrvStrGetStatus", getStatus, missing);
    find(lookup, "mrvStrConnect", connect, missing);
    return missing;
  }

 private:
  template <typename Lookup, typename Function>
  static void find(Lookup& lookup, const char* name, Function& slot, std::string& missing) {
    slot = reinterpret_cast<Function>(lookup(name));
    if (!slot) missing += missing.empty() ? name : std::string(", ") + name;
  }
};

}  // namespace mrv::strupdate
