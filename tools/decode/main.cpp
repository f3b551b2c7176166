// strupdate-decode: see DecodeCommandLine.h.
#include <iostream>

#include "decode/DecodeCommandLine.h"

// Runs the tool on the process's arguments and standard streams.
int main(int argc, char** argv) {
  return mrv::decode::DecodeCommandLine::run(argc, argv, std::cin, std::cout, std::cerr);
}
