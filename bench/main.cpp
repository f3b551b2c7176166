// mrv-bench: the benchmarks of the streaming-update library (scripts/bench.sh runs them).
#include "BenchCommandLine.h"

int main(int argc, char** argv) {
  return mrv::bench::BenchCommandLine::main(argc, argv);
}
