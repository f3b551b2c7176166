/*
 * Inflates a dump piece by piece under a size limit, and compresses text in one call.
 */
#include "protocol/ZlibDump.h"

#include <zlib.h>

namespace mrv::protocol {

bool inflateDump(std::string_view compressed, std::string& text, size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  text.clear();
  char chunk[4096];
  int result = Z_OK;
  // The limit is tested between chunks, so `text` can pass it by up to one chunk before the loop
  // stops; the final test then refuses the result. Exactly `limit` bytes are accepted.
  while (result == Z_OK && text.size() <= limit) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    text.append(chunk, sizeof chunk - stream.avail_out);
    // With no input left and room still in the chunk, the stream was cut short; without this the
    // loop would call inflate() again for nothing.
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) result = Z_BUF_ERROR;
  }
  inflateEnd(&stream);
  // Input left behind the end of the stream also counts as a failure.
  return result == Z_STREAM_END && stream.avail_in == 0 && text.size() <= limit;
}

std::string deflateDump(std::string_view text) {
  // compressBound() gives the worst case; compress() puts the real length into `size`, and the
  // buffer is cut to it.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string compressed(size, '\0');
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
           reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()));
  compressed.resize(size);
  return compressed;
}

}  // namespace mrv::protocol
