// What a message sends on after the library decoded fields it does not declare: only its own
// fields, at every depth (the generated lite classes alone would keep and resend them).
#include <gtest/gtest.h>

#include <string>

#include "WireBytes.h"
#include "strupdate/WireFormat.h"
#include "strupdate/strupdate.pb.h"

namespace mrv::test {
namespace {

template <class M>
std::string Reencoded(const std::string& hex) {
  M message;
  EXPECT_TRUE(strupdate::parseMessage(message, Bytes(hex))) << hex;
  return Hex(message.SerializePartialAsString());
}

TEST(UnknownFieldsDropped, OnReencoding) {
  const struct {
    const char* name;
    std::string (*reencode)(const std::string&);
    const char* received;
    const char* sent;
  } cases[] = {
      {"request header field 9", &Reencoded<StrUpyRequestHeader>, "0A 01 67 4A 01 78 18 05",
       "0A 01 67 18 05"},
      {"request round_time as bytes", &Reencoded<StrUpyRequestHeader>, "0A 01 67 1A 02 01 02",
       "0A 01 67"},
      {"response header field 9", &Reencoded<StrUpyResponseHeader>, "08 05 4A 01 78", "08 05"},
      {"response header fields 3, 4, 5", &Reencoded<StrUpyResponseHeader>,
       "08 05 18 01 22 01 AA 2D 01 02 03 04", "08 05"},
      {"field 9 inside the response qstat", &Reencoded<StrUpyResponseHeader>,
       "08 05 32 05 08 02 4A 01 78", "08 05 32 02 08 02"},
      {"request wake-up", &Reencoded<StrUpyRequestPayloadWakeUp>,
       "08 01 12 02 68 69 19 01 02 03 04 05 06 07 08 25 01 02 03 04 2B 08 01 2C", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reencode(c.received), c.sent);
  }
}

}  // namespace
}  // namespace mrv::test
