/*
 * Keeps one view over bytes that are either borrowed or held in owned_, so readers need not know
 * which.
 */
#include "exchange/ResponsePayload.h"

#include <utility>

namespace mrv::strupdate {

void ResponsePayload::refer(const uint8_t* bytes, size_t length) noexcept {
  owned_.clear();
  view_ = std::string_view(reinterpret_cast<const char*>(bytes), length);
}

void ResponsePayload::assign(std::string&& bytes) noexcept {
  owned_ = std::move(bytes);
  // Taken after the move, since a short string's bytes may sit inside the object and change
  // address.
  view_ = owned_;
}

void ResponsePayload::keep() {
  if (view_.empty() || view_.data() == owned_.data()) return;
  std::string copy(view_);
  assign(std::move(copy));
}

void ResponsePayload::clear() noexcept {
  owned_.clear();
  owned_.shrink_to_fit();
  view_ = std::string_view();
}

}  // namespace mrv::strupdate
