// The library's eight exports, resolved from a libmrvstrupdate.so opened with dlopen, so the
// host can drive any build of the library without being linked against it.
// A library that resolved is never unloaded: a worker that outlives DeinitializeStrUpdate's wait
// would otherwise run code that is gone.
#pragma once

#include <string>

#include "api/ExportTable.h"

namespace mrv::host {

class LibraryApi : public strupdate::ExportTable {
 public:
  // Loads `path` and resolves every export. False with *error naming the path and what failed
  // (the loader's message, or the missing exports); the members are then unusable.
  bool open(const std::string& path, std::string* error);

  // libmrvstrupdate.so in <program folder>/../<libdir>, <program folder>/../lib or the program
  // folder, the first that exists; else the bare name, for the loader's own search.
  static std::string defaultPath();
};

}  // namespace mrv::host
