// Thread handles: threadStart and threadStop.
#include <memory>
#include <new>

#include "ObjectTables.h"
#include "ThreadRecord.h"
#include "common/CallGuard.h"
#include "host/mrvCmnBS.h"

namespace mrv::cmnbs {
namespace {

int32_t startError(int32_t platformError) {
  return platformError == MRV_RUNTIME_INVALID_PARAMETER ? MRV_RUNTIME_INVALID_PARAMETER
                                                        : MRV_RUNTIME_OUT_OF_MEMORY;
}

int32_t start(mrvThreadProcedure procedure, mrvHandle* handle, void* argument) {
  if (!procedure || !handle) return MRV_RUNTIME_INVALID_PARAMETER;
  *handle = 0;
  auto record = std::make_shared<ThreadRecord>();
  const mrvHandle added = tableOf<ThreadRecord>().add(record);
  if (added == 0) return MRV_RUNTIME_OUT_OF_MEMORY;
  // Stored before the thread runs, so the procedure may already find its own handle.
  *handle = added;
  int32_t error = 0;
  std::unique_ptr<platform::Thread> thread;
  try {
    thread = platform::Thread::start(procedure, argument, &error);
  } catch (const std::bad_alloc&) {
    error = MRV_RUNTIME_OUT_OF_MEMORY;
  }
  const bool started = thread != nullptr;
  // Attached in every case: a threadStop already waiting for the record must not hang.
  record->attach(std::move(thread));
  if (started) return MRV_RUNTIME_OK;
  tableOf<ThreadRecord>().remove(added);
  *handle = 0;
  return startError(error);
}

int32_t stop(mrvHandle handle, uint32_t milliseconds) {
  std::shared_ptr<ThreadRecord> record = tableOf<ThreadRecord>().remove(handle);
  if (!record) return MRV_RUNTIME_INVALID_HANDLE;
  std::unique_ptr<platform::Thread> thread = record->take();
  if (!thread) return MRV_RUNTIME_INVALID_HANDLE;
  // A thread that stops itself would wait for its own end; it goes on detached instead.
  if (thread->id() == platform::currentThreadId()) return MRV_RUNTIME_WAIT_TIMEOUT;
  return thread->join(milliseconds) == 0 ? MRV_RUNTIME_OK : MRV_RUNTIME_WAIT_TIMEOUT;
}

}  // namespace
}  // namespace mrv::cmnbs

using mrv::standin::guardedCall;

extern "C" {

MRV_RUNTIME_API int32_t threadStart(mrvThreadProcedure procedure, mrvHandle* thread, void* argument,
                                    uint32_t /*priority*/, uint32_t /*flags*/) {
  return guardedCall([&] { return mrv::cmnbs::start(procedure, thread, argument); });
}

MRV_RUNTIME_API int32_t threadStop(mrvHandle thread, uint32_t milliseconds) {
  return guardedCall([&] { return mrv::cmnbs::stop(thread, milliseconds); });
}

}  // extern "C"
