// Counts the calls that make file data durable (fsync, fdatasync, syncfs, sync_file_range) and
// those that replace a file (rename, renameat, renameat2) anywhere in the process.
// SyncCounters.cpp defines them in the bench executable, which exports them, so the library and
// the stand-ins loaded after it call these, which count and pass the call on to the C library.
// Thread-safe.
#pragma once

#include <cstdint>

namespace mrv::bench {

struct SyncCounts {
  int64_t syncs = 0;
  int64_t renames = 0;
};

class SyncCounters {
 public:
  static SyncCounts now();
};

}  // namespace mrv::bench
