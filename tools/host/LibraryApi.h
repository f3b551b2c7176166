// The library's eight exports, resolved from the library loaded at run time (dlopen,
// LoadLibrary), so the host can drive any build of the library without being linked against it.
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

  // The library's file name: libmrvstrupdate.so, mrvstrupdate.dll.
  static const char* fileName();
  // POSIX: the library in <program folder>/../<libdir>, <program folder>/../lib or the program
  // folder; Windows: in the program folder. The first that exists; else the bare name, for the
  // loader's own search.
  static std::string defaultPath();
  // Sets a variable of the process environment, where the library reads its server settings
  // once, when it is loaded.
  static void setEnvironment(const char* name, const std::string& value);
};

}  // namespace mrv::host
