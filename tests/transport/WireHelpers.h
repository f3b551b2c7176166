// What the tests need to read requests and write responses: the URL form of a frame decoded,
// frames split and built, and diagnostic dumps inflated.
#pragma once

#include <optional>
#include <string>

#include "strupdate/strupdate.pb.h"

namespace mrv::test {

struct Frame {
  std::string header;   // the serialized header (N bytes)
  std::string payload;  // what follows it, possibly empty
};

// Reverses the URL form ('-' and '_' back to '+' and '/', then base64 with '=' padding);
// nullopt for text that is not such an encoding.
std::optional<std::string> decodeUrlBase64(const std::string& text);
// Marker 3, length byte, header, payload; nullopt for bytes that are not a frame.
std::optional<Frame> splitFrame(const std::string& bytes);
// The frame in a request URL or target, after its "/R/"; nullopt when there is none.
std::optional<Frame> frameOfUrl(const std::string& url);
// A response body: marker, length byte, the serialized header, the payload.
std::string responseFrame(const ::StrUpyResponseHeader& header,
                          const std::string& payload = std::string());
// The bytes a zlib stream holds; nullopt when it is not one.
std::optional<std::string> inflate(const std::string& stream);
// The QSTAT {id, time_stamp, type}.
::QSTAT qstatOf(int32_t id, int64_t timeStamp, int32_t type);

}  // namespace mrv::test
