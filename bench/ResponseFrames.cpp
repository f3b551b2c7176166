/*
 * Builds the two canned responses from a heading and a payload, both passed to
 * ResponseFactory::frame, and saves a finished frame as raw bytes.
 */
#include "ResponseFrames.h"

#include <fstream>

#include "exchange/QstatTypes.h"
#include "mrvwire/strupdate.pb.h"
#include "server/ResponseFactory.h"

namespace mrv::bench {
namespace {

// heading() hands out this string's address, so it must outlive the call; the length 8 covers
// "bench" and three control bytes.
const std::string kCiid("bench\x01\x02\x03", 8);
constexpr int32_t kPulseStream = 3;
constexpr int64_t kStamp = 1700000000;

server::ResponseHeading heading(int32_t type, int32_t stream) {
  server::ResponseHeading heading;
  heading.type = type;
  heading.streamId = stream;
  heading.stamp = kStamp;
  heading.ciid = &kCiid;
  return heading;
}

}  // namespace

std::string ResponseFrames::none() {
  return server::ResponseFactory::frame(heading(strupdate::QSTAT_NONE, 1), "");
}

std::string ResponseFrames::update(size_t pulseBytes) {
  std::string pulse(pulseBytes, '\0');
  // Repeats a to z, so the content depends on the size alone: 28 bytes end in "zab".
  for (size_t i = 0; i < pulse.size(); ++i) pulse[i] = static_cast<char>('a' + i % 26);
  wire::StrUpyResponsePayloadUpdate payload;
  payload.set_pulse(pulse);
  return server::ResponseFactory::frame(heading(strupdate::QSTAT_UPDATE, kPulseStream),
                                        payload.SerializeAsString());
}

bool ResponseFrames::write(const std::string& path, const std::string& frame) {
  std::ofstream file(path, std::ios::binary);
  file << frame;
  // Flushing first brings a late write error into the stream state; a failed open shows there too.
  return static_cast<bool>(file.flush());
}

}  // namespace mrv::bench
