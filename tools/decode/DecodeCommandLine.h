// The command line of strupdate-decode (CLI11):
//   request INPUT... [--body BYTES]     decode request URLs, targets or frame texts ("-": one
//                                       a line from stdin)
//   response BYTES...                   decode response bodies (hex:, b64:, file:, a file path,
//                                       or "-" for stdin)
//   build-response --header TEXT [--payload TEXT | --payload-bytes BYTES] [--format F] [--out P]
//   build-request --header TEXT [--payload TEXT] [--post] [--base URL]
// TEXT may be "@path" to read it from a file. A bad input is reported on `err` and the others
// are still done. Exit 0: all done; 1: some input was bad; 2: bad usage. Not thread-safe as a
// whole (it reads the streams it is given); separate calls share nothing.
#pragma once

#include <iosfwd>

namespace mrv::decode {

class DecodeCommandLine {
 public:
  static int run(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                 std::ostream& err);
};

}  // namespace mrv::decode
