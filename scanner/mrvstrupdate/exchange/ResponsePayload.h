// The payload of the last response: a view of its bytes in the receive buffer, where the frame
// arrived, or bytes of its own once the engine replaced it or the receive buffer is about to be
// used again (keep()). A pulse is then not copied on its way from libcurl to the engine.
//
// Ownership: a view does not own what it shows; whoever hands the bytes to refer() keeps them
// unchanged until clear(), keep() or another refer() or assign().
// Thread: the session's worker. No lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mrv::strupdate {

class ResponsePayload {
 public:
  ResponsePayload() = default;
  ResponsePayload(const ResponsePayload&) = delete;
  ResponsePayload& operator=(const ResponsePayload&) = delete;

  // Shows `length` bytes at `bytes`, which the caller keeps unchanged (see above).
  void refer(const uint8_t* bytes, size_t length) noexcept;
  // Takes `bytes` as its own.
  void assign(std::string&& bytes) noexcept;
  // Copies the bytes it only shows into storage of its own. Throws std::bad_alloc, leaving the
  // view as it was.
  void keep();
  // Empty, and the storage given back.
  void clear() noexcept;

  bool empty() const { return view_.empty(); }
  size_t size() const { return view_.size(); }
  std::string_view view() const { return view_; }
  // The engine reads an absent payload as a null pointer, not as an empty buffer.
  const uint8_t* bytesOrNull() const {
    return view_.empty() ? nullptr : reinterpret_cast<const uint8_t*>(view_.data());
  }

 private:
  std::string owned_;
  std::string_view view_;
};

}  // namespace mrv::strupdate
