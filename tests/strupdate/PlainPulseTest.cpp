// The uncopied read of an Update payload's pulse: whenever it takes a payload, parsing gives the
// very same pulse; every other payload is left to parsing.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "WireBytes.h"
#include "strupdate/WireFormat.h"

namespace mrv::test {
namespace {

using strupdate::parseMessage;
using strupdate::plainPulse;

// Checks one payload against parsing; true when plainPulse took it.
bool agreesWithParsing(const std::string& payload) {
  // A marker that shows whether a refused payload left the output alone, as the else branch
  // requires.
  std::string_view pulse = "untouched";
  const bool taken = plainPulse(payload, pulse);
  StrUpyResponsePayloadUpdate update;
  const bool parsed = parseMessage(update, payload);
  if (taken) {
    EXPECT_TRUE(parsed && update.has_pulse()) << Hex(payload);
    EXPECT_EQ(Hex(std::string(pulse)), Hex(update.pulse())) << Hex(payload);
    EXPECT_GE(pulse.data(), payload.data()) << "a view into the payload, not a copy";
  } else {
    EXPECT_EQ(pulse, "untouched") << Hex(payload);
  }
  return taken;
}

// 0A is the tag of field 1 with a length. E8 07 is 0x68 + 7 * 128 = 1000 and 80 80 01 is 16384,
// each in the fewest bytes. 83 00 is 3 and 8A 00 is the tag 0A, each one byte longer than needed:
// a parser accepts them, but plainPulse must refuse.
TEST(PlainPulse, TakesOnlyALonePulseFieldInItsShortestEncoding) {
  const std::string kilobyte(1000, 'k');
  const struct {
    const char* name;
    std::string payload;
    bool taken;
  } cases[] = {
      {"short pulse", Bytes("0A 03 61 62 63"), true},
      {"empty pulse", Bytes("0A 00"), true},
      {"two-byte length", Bytes("0A E8 07") + kilobyte, true},
      {"three-byte length", Bytes("0A 80 80 01") + std::string(16384, 'p'), true},
      {"empty payload", "", false},
      {"length longer than needed", Bytes("0A 83 00 61 62 63"), false},
      {"tag longer than needed", Bytes("8A 00 03 61 62 63"), false},
      {"length past the end", Bytes("0A 04 61 62 63"), false},
      {"length short of the end", Bytes("0A 02 61 62 63"), false},
      {"length cut off", Bytes("0A 80"), false},
      {"six-byte length", Bytes("0A 83 80 80 80 80 00 61 62 63"), false},
      {"another field first", Bytes("10 01 0A 01 61"), false},
      {"another field after", Bytes("0A 01 61 10 01"), false},
      {"pulse twice", Bytes("0A 01 61 0A 01 62"), false},
      {"pulse as a varint", Bytes("08 01"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(agreesWithParsing(c.payload), c.taken);
  }
}

// Payloads built from the pieces servers and damaged frames are made of, cut and joined at
// random.
TEST(PlainPulse, NeverDisagreesWithParsing) {
  // Besides the pulse tag there are an overlong form of it, another field (10 05), and the start
  // and end tags of a group (0B, 0C).
  const std::string pieces[] = {Bytes("0A"), Bytes("8A 00"), Bytes("00"), Bytes("01"),
                                Bytes("03"), Bytes("80"),    Bytes("7F"), Bytes("10 05"),
                                "abc",       Bytes("0B"),    Bytes("0C")};
  // The fixed seed gives the same payloads on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string payload;
    const int count = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < count; ++i) payload += pieces[random() % std::size(pieces)];
    // Half the rounds get a tag and a length that is right or 1 or 2 too large. About a third of
    // those are right, near 3300 of 20000, which puts the final check for 1000 well within reach.
    if (random() % 2 == 0) {
      payload = Bytes("0A") + Varint(payload.size() + random() % 3) + payload;
    }
    if (agreesWithParsing(payload)) ++taken;
  }
  EXPECT_GT(taken, 1000) << "the rounds reach the shortcut";
}

}  // namespace
}  // namespace mrv::test
