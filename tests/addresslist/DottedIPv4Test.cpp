#include "exchange/DottedIPv4.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace mrv::strupdate {
namespace {

using Bytes = std::array<uint8_t, 4>;

// What a failed parse must leave in the output.
constexpr Bytes kUntouched{7, 7, 7, 7};

struct Case {
  const char* text;
  bool accepted;
  Bytes bytes;
};

TEST(DottedIPv4Test, ParsesFourGroupsFromTheEnd) {
  const Case cases[] = {
      {"192.168.1.10", true, {192, 168, 1, 10}},
      {"10.0.0.1", true, {10, 0, 0, 1}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      // Groups wrap modulo 256 without a range check.
      {"300.1.1.1", true, {44, 1, 1, 1}},
      {"1.1.1.256", true, {1, 1, 1, 0}},
      {"999.511.9.9", true, {231, 255, 9, 9}},
      // Empty groups and leading zeros.
      {"10..00.1", true, {10, 0, 0, 1}},
      {"12.34.56.", true, {12, 34, 56, 0}},
      {".12.34.56", true, {0, 12, 34, 56}},
      {"001.002.3.4", true, {1, 2, 3, 4}},
      // Too short, wherever the dots are.
      {nullptr, false, kUntouched},
      {"", false, kUntouched},
      {"1.2.3.4", false, kUntouched},
      {"10.0.0", false, kUntouched},
      {"1.2.3.", false, kUntouched},
      // A fourth digit in a group, first or last.
      {"1000.1.1.1", false, kUntouched},
      {"1.1.1.1000", false, kUntouched},
      {"...12345", false, kUntouched},
      // Other than three dots.
      {"100.100.1", false, kUntouched},
      {"10.0.0.1.5", false, kUntouched},
      {"10000000", false, kUntouched},
      {"1.2.3.4.5.6.7", false, kUntouched},
      // Bytes other than digits and dots.
      {"10.0.0:1", false, kUntouched},
      {"10.0.0.1 ", false, kUntouched},
      {" 10.0.0.1", false, kUntouched},
      {"10.0.0.-1", false, kUntouched},
      {"10.0.0.0x1", false, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    Bytes out = kUntouched;
    EXPECT_EQ(parseDottedIPv4(c.text, out.data()), c.accepted);
    EXPECT_EQ(out, c.bytes);
  }
}

}  // namespace
}  // namespace mrv::strupdate
