// mrv::cmnis::compress: zlib streams that zlib's uncompress reads back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "host/mrvCmnIS.h"

namespace {

std::string randomBytes(size_t size) {
  // The fixed seed gives the same bytes on every run, and the standard defines this generator's
  // output, so a failure can be repeated on another platform.
  std::mt19937 generator(1234);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

const uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// RFC 1950: deflate (method 8) and a header check that makes CMF * 256 + FLG a multiple of 31.
bool hasZlibHeader(const std::vector<uint8_t>& stream) {
  // A common header is 0x78 0x9C: the low four bits of 0x78 are 8, and 120 * 256 + 156 = 30876 =
  // 31 * 996. The size is tested first so that a shorter stream is not indexed.
  return stream.size() >= 2 && (stream[0] & 0x0F) == 8 && (stream[0] * 256 + stream[1]) % 31 == 0;
}

TEST(CmnISCompress, OutputIsAZlibStreamOfTheInput) {
  // Empty, short, highly repetitive, and random input that deflate can hardly shrink.
  const std::string kInputs[] = {"", "hello, world", std::string(100000, 'x'), randomBytes(4096)};
  for (const std::string& input : kInputs) {
    // compressBound is zlib's upper limit for the compressed size, so even the random input cannot
    // fail for lack of room.
    std::vector<uint8_t> stream(compressBound(input.size()));
    uint32_t streamLength = static_cast<uint32_t>(stream.size());
    ASSERT_EQ(mrv::cmnis::compress(stream.data(), &streamLength, bytesOf(input),
                                   static_cast<uint32_t>(input.size())),
              Z_OK)
        << input.size();
    // streamLength goes in as the capacity and comes out as the bytes written; the unused tail
    // must go before the stream is read back.
    stream.resize(streamLength);
    EXPECT_TRUE(hasZlibHeader(stream)) << input.size();
    // The spare byte gives a stream that decodes to one byte too many room to show it in the
    // comparison below.
    std::string back(input.size() + 1, '\0');
    uLongf backLength = back.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &backLength, stream.data(),
                         stream.size()),
              Z_OK);
    EXPECT_EQ(back.substr(0, backLength), input);
  }
}

TEST(CmnISCompress, TooSmallADestinationIsZlibsBufferError) {
  const std::string input = randomBytes(1000);
  // Random bytes do not compress, so 1000 of them cannot fit in 100.
  std::vector<uint8_t> stream(100);
  uint32_t streamLength = static_cast<uint32_t>(stream.size());
  EXPECT_EQ(mrv::cmnis::compress(stream.data(), &streamLength, bytesOf(input),
                                 static_cast<uint32_t>(input.size())),
            Z_BUF_ERROR);
}

TEST(CmnISCompress, NullPointersAreStreamErrors) {
  uint8_t stream[64];
  uint32_t streamLength = sizeof stream;
  const uint8_t input[] = {1, 2, 3};
  // Each of the three pointers is null in turn, with the other arguments good.
  EXPECT_EQ(mrv::cmnis::compress(nullptr, &streamLength, input, 3), Z_STREAM_ERROR);
  EXPECT_EQ(mrv::cmnis::compress(stream, nullptr, input, 3), Z_STREAM_ERROR);
  EXPECT_EQ(mrv::cmnis::compress(stream, &streamLength, nullptr, 3), Z_STREAM_ERROR);
  // No input at all is the empty input.
  EXPECT_EQ(mrv::cmnis::compress(stream, &streamLength, nullptr, 0), Z_OK);
  // Even an empty input yields a stream: the two header bytes, an empty deflate block and the
  // checksum.
  EXPECT_GT(streamLength, 0u);
}

}  // namespace
