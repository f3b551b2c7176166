// The bytes of an ini file as the product's tools save it.
#pragma once

#include <string>
#include <string_view>

namespace mrv::test {

// UTF-16 little-endian, with the byte-order mark FF FE unless withMark is false.
std::string utf16LeBytes(std::u16string_view text, bool withMark = true);
// UTF-16 big-endian with its mark FE FF, which the reader does not recognise.
std::string utf16BeBytes(std::u16string_view text);

}  // namespace mrv::test
