/*
 * Serializes the request header only on demand.
 */
#include "exchange/CachedRequestHeader.h"

#include "strupdate/WireFormat.h"

namespace mrv::strupdate {

const std::string* CachedRequestHeader::bytes() {
  if (!bytesValid_) {
    // Failure leaves bytesValid_ false, so the next call serializes again.
    if (!serializeMessage(message_, bytes_)) return nullptr;
    bytesValid_ = true;
  }
  return &bytes_;
}

}  // namespace mrv::strupdate
