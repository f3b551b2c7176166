// The process-wide handle table of each kind of object (threads, locks, events), and the calls
// on an object by its handle. Thread-safe, as HandleTable is; the shared_ptr taken from the
// table keeps the object alive for the call while another thread deletes the handle.
#pragma once

#include <memory>

#include "common/HandleTable.h"
#include "host/HostTypes.h"

namespace mrv::cmnbs {

template <typename T>
standin::HandleTable<T>& tableOf() {
  // Never destroyed: detached threads may still call in while the process exits.
  static auto* table = new standin::HandleTable<T>();
  return *table;
}

template <typename T>
int32_t createObject(mrvHandle* handle) {
  if (!handle) return MRV_RUNTIME_INVALID_PARAMETER;
  *handle = 0;  // what the caller keeps when the allocation below throws
  *handle = tableOf<T>().add(std::make_shared<T>());
  return *handle ? MRV_RUNTIME_OK : MRV_RUNTIME_OUT_OF_MEMORY;
}

// The action's result on the object behind the handle, or MRV_RUNTIME_INVALID_HANDLE.
template <typename T, typename Action>
int32_t withObject(mrvHandle handle, Action&& action) {
  std::shared_ptr<T> object = tableOf<T>().get(handle);
  if (!object) return MRV_RUNTIME_INVALID_HANDLE;
  return action(*object);
}

// Releases the handle and closes the object, which ends the calls in progress on it.
template <typename T>
int32_t deleteObject(mrvHandle handle) {
  std::shared_ptr<T> object = tableOf<T>().remove(handle);
  if (!object) return MRV_RUNTIME_INVALID_HANDLE;
  object->close();
  return MRV_RUNTIME_OK;
}

}  // namespace mrv::cmnbs
