// mrv::cmnis::compress over zlib's one-call compress.
#include <zlib.h>

#include "host/mrvCmnIS.h"

namespace mrv::cmnis {

// A null source is the empty input when sourceLength is 0, as zlib itself takes it.
MRV_RUNTIME_API int32_t compress(uint8_t* destination, uint32_t* destinationLength,
                                 const uint8_t* source, uint32_t sourceLength) {
  if (!destination || !destinationLength || (!source && sourceLength > 0)) return Z_STREAM_ERROR;
  uLongf written = *destinationLength;
  const int result = ::compress(destination, &written, source, sourceLength);
  if (result == Z_OK) *destinationLength = static_cast<uint32_t>(written);
  return result;
}

}  // namespace mrv::cmnis
