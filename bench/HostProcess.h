// One of the bench's minimal host programs (mrv-bench-libhost, mrv-bench-curlhost) as a child
// process: started, its first lines read up to "ready", then asked for usage samples over its
// standard input (hosts/HostUsage.h), and ended by closing that input. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace mrv::bench {

struct HostSample {
  int64_t wallNs = 0;  // when the answer was read
  int64_t cpuNs = 0;
  int64_t voluntarySwitches = 0;
  int64_t involuntarySwitches = 0;
};

struct HostMemory {
  int64_t residentKiB = 0;
  int64_t proportionalKiB = 0;  // PSS
  int64_t threads = 0;
};

class HostProcess {
 public:
  static constexpr std::chrono::seconds kAnswerLimit{30};

  // Starts the program and reads its "NAME VALUE" lines up to "ready"; false with `error`.
  bool start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
             const std::string& errorFile, std::string& error);
  // A value from the lines before "ready"; -1 when missing.
  int64_t value(const std::string& name) const;
  bool sample(HostSample& sample);
  bool memory(HostMemory& memory);
  // Closes standard input and waits; the exit code.
  int finish();

 private:
  bool ask(const std::string& command, std::string& answer);

  ChildProcess child_;
  std::map<std::string, int64_t> values_;
};

}  // namespace mrv::bench
