// The session's request header together with its serialized bytes, kept from one serialization
// to the next use for as long as the header does not change. One exchange sends the header to
// the engine after the response (command transform), again before the next request (request
// transform) and then frames it; unchanged in between, it is serialized once for all three.
//
// Every change goes through edit(), which forgets the bytes. The reference edit() returns is for
// a change made at once: keeping it and changing the header after a later bytes() call would
// leave stale bytes behind.
// Thread: the owner's (the session's worker, or its constructing thread). No lock.
#pragma once

#include <string>

#include "strupdate/strupdate.pb.h"

namespace mrv::strupdate {

class CachedRequestHeader {
 public:
  CachedRequestHeader() = default;
  explicit CachedRequestHeader(const StrUpyRequestHeader& message) : message_(message) {}

  const StrUpyRequestHeader& message() const { return message_; }
  // The header, for a change made now; the kept bytes are forgotten.
  StrUpyRequestHeader& edit() {
    bytesValid_ = false;
    return message_;
  }
  // The serialized header: the kept bytes, or a serialization now. Null when the header cannot be
  // serialized. Valid until the next edit(). Throws std::bad_alloc when memory runs out.
  const std::string* bytes();

 private:
  StrUpyRequestHeader message_;
  std::string bytes_;
  bool bytesValid_ = false;
};

}  // namespace mrv::strupdate
