// What the remote-assistance tests do differently on each system: who may write a folder, the
// files that must not be read whole (a FIFO, an endless device), how the launcher's check names
// the held service, and a bounded run of a piece of a test. Test thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace mrv::test {

// Lets everyone add, remove and rename names in `folder` (false: takes that back). False when
// the folder's permissions could not be changed.
bool letOthersWriteFolder(const std::string& folder, bool allowed);

// True where openExecutable locks the file itself (Windows): replacing it by name while it is
// held fails. Elsewhere the replacement succeeds and only the sealed copy starts.
bool heldExecutableIsLocked();

// True when `checkedPath`, as the verifier got it, reaches the service held open from
// `servicePath` rather than whatever is at that name now: /proc/self/fd/N on POSIX, the
// service's path itself on Windows.
bool reachesTheHeldService(const std::string& checkedPath, const std::string& servicePath);

// Why this system cannot tell the stand-ins of a missing program folder (an empty
// MARVO_PROGRAM_PATH: the Windows C runtime removes a variable set to the empty text); null
// where it can.
const char* noEmptyVariableReason();

// Why this system has no FIFO and no link to an endless device to plant; null where it has.
const char* noSpecialFilesReason();
// A FIFO without a writer at `path`; false when it could not be made.
bool makeFifo(const std::string& path);
// A symbolic link at `path` to a device that reads without end; false when it could not be
// made.
bool makeLinkToEndlessDevice(const std::string& path);

// Waits (bounded) until no program started from a file in `folder` runs any more; false when
// one still ran after `limit`. Only Windows needs it: there a file that vanishes while its
// folder is being removed (a service's record moved into place) stalls the removal, so a test
// lets its services end before its folders go. Elsewhere removal copes, and it returns true.
bool waitUntilProgramsEnded(const std::string& folder, std::chrono::milliseconds limit);

// Runs `body`, giving up after `limit`. On POSIX it runs in a forked child whose address space
// is capped at `memoryLimit`, so a body that blocks or eats memory fails the test instead of
// hanging it or the machine; on Windows on a thread of its own, with no memory cap (a thread
// still running at the limit is left behind). The body's result (0..253); nullopt when it did
// not end within `limit`.
std::optional<int> runBounded(std::function<int()> body, size_t memoryLimit,
                              std::chrono::milliseconds limit);

}  // namespace mrv::test
