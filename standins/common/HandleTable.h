// A table that hands out 32-bit handles for objects owned by a stand-in module. A handle is
// an index plus a generation, so a stale or forged handle is refused instead of reaching freed
// memory. Thread-safe; objects are shared_ptr so a call in progress keeps its object alive
// while another thread removes it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace mrv::standin {

template <typename T>
class HandleTable {
 public:
  // 0 when the table is full (2^20 live handles) or memory ran out.
  uint32_t add(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= kMaxSlots) return 0;
      slots_.emplace_back();
      index = static_cast<uint32_t>(slots_.size() - 1);
    }
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    slot.generation = (slot.generation + 1) & kGenerationMask;
    if (slot.generation == 0) slot.generation = 1;
    return encode(index, slot.generation);
  }

  std::shared_ptr<T> get(uint32_t handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot* slot = find(handle);
    return slot ? slot->object : nullptr;
  }

  // The object the handle named, now removed; null for an unknown handle.
  std::shared_ptr<T> remove(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = const_cast<Slot*>(find(handle));
    if (!slot) return nullptr;
    std::shared_ptr<T> object = std::move(slot->object);
    slot->object.reset();
    free_.push_back(decodeIndex(handle));
    return object;
  }

 private:
  static constexpr uint32_t kIndexBits = 20;
  static constexpr uint32_t kMaxSlots = 1u << kIndexBits;
  static constexpr uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;

  struct Slot {
    std::shared_ptr<T> object;
    uint32_t generation = 0;
  };

  static uint32_t encode(uint32_t index, uint32_t generation) {
    return (generation << kIndexBits) | index;
  }
  static uint32_t decodeIndex(uint32_t handle) { return handle & (kMaxSlots - 1); }

  const Slot* find(uint32_t handle) const {
    if (handle == 0) return nullptr;
    const uint32_t index = decodeIndex(handle);
    if (index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    if (!slot.object || slot.generation != (handle >> kIndexBits)) return nullptr;
    return &slot;
  }

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

}  // namespace mrv::standin
