// libmrvstrupdate.so loaded with dlopen (RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) and its exports.
// It reads the server host and port from the environment when it loads: set them first. The
// library binds to the bench executable's exported engine tap (EngineTap.h), which comes first
// in the lookup. Never unloaded, so what it keeps for the process stays reachable for the leak
// checker.
#pragma once

#include <string>

#include "api/ExportTable.h"

namespace mrv::bench {

class LoadedLibrary : public strupdate::ExportTable {
 public:
  // False with `error` when the library or one of its exports is missing.
  bool load(const std::string& path, std::string& error);

 private:
  void* handle_ = nullptr;
};

}  // namespace mrv::bench
