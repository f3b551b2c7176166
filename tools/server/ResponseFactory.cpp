#include "server/ResponseFactory.h"

#include "mrvwire/strupdate.pb.h"
#include "protocol/Frame.h"

namespace mrv::server {

std::string ResponseFactory::frame(const ResponseHeading& heading, std::string_view payload) {
  wire::StrUpyResponseHeader header;
  if (heading.roundTime > 0) header.set_round_time(heading.roundTime);
  if (heading.ciid != nullptr) header.set_ciid(*heading.ciid);
  wire::QSTAT* qstat = header.mutable_qstat();
  qstat->set_id(heading.streamId);
  qstat->set_time_stamp(heading.stamp);
  qstat->set_type(heading.type);
  std::string frame;
  std::string error;
  // A header of three small fields and an 8-byte ciid always fits the length byte.
  protocol::joinFrame(header.SerializePartialAsString(), payload, frame, error);
  return frame;
}

}  // namespace mrv::server
