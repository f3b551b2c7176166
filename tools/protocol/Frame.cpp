/*
 * Splits a frame into views of its header and payload, and builds one from the two. Both check
 * sizes before touching their result, so a refused call leaves it unchanged.
 */
#include "protocol/Frame.h"

namespace mrv::protocol {

bool splitFrame(std::string_view frame, FrameParts& parts, std::string& error) {
  if (frame.size() < 2) {
    error = "frame of " + std::to_string(frame.size()) + " bytes is shorter than its 2-byte start";
    return false;
  }
  if (static_cast<unsigned char>(frame[0]) != kFrameMarker) {
    error = "first byte is " + std::to_string(static_cast<unsigned char>(frame[0])) +
            ", not the frame marker 3";
    return false;
  }
  // Read as unsigned, or lengths from 128 up could turn negative.
  const size_t headerSize = static_cast<unsigned char>(frame[1]);
  // substr() would silently shorten a header that runs over. An exact fit is allowed and means an
  // empty payload: length 5 needs at least 7 bytes.
  if (2 + headerSize > frame.size()) {
    error = "header length " + std::to_string(headerSize) + " runs past the end of the " +
            std::to_string(frame.size()) + "-byte frame";
    return false;
  }
  parts.header = frame.substr(2, headerSize);
  parts.payload = frame.substr(2 + headerSize);
  return true;
}

bool joinFrame(std::string_view header, std::string_view payload, std::string& frame,
               std::string& error) {
  if (header.size() > kMaxFrameHeader) {
    error = "header of " + std::to_string(header.size()) + " bytes does not fit the length byte";
    return false;
  }
  // The header and payload must not be views into frame, which is emptied here before they are
  // copied.
  frame.clear();
  frame.reserve(2 + header.size() + payload.size());
  frame += static_cast<char>(kFrameMarker);
  frame += static_cast<char>(header.size());
  frame.append(header);
  frame.append(payload);
  return true;
}

}  // namespace mrv::protocol
