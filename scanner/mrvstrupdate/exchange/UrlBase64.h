// The form a request frame takes in the URL path: standard base64 (RFC 4648, '=' padding kept),
// then every '+' turned into '-' and every '/' into '_'. Built on the runtime's encoder, so the
// text is exactly what the server has always been sent. Thread-safe.
#pragma once

#include <string>

namespace mrv::strupdate {

// Replaces `text` with the encoding of `bytes`; false (text untouched) when the runtime's
// encoder refuses. Throws std::bad_alloc.
bool encodeUrlBase64(const std::string& bytes, std::string& text);

}  // namespace mrv::strupdate
