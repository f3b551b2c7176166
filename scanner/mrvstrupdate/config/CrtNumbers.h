// Numbers read from wide text the way the Windows C runtime reads them, so that hand-edited
// files load exactly as they always have.
#pragma once

#include <cstdint>
#include <string_view>

namespace mrv::strupdate {

// _wtoi: leading white space, an optional sign, decimal digits up to the first other character;
// 0 when there are none. Overflow saturates.
int32_t crtWideToInt(std::u16string_view text);
// _wcstoui64 with base 16: leading white space, an optional sign (a minus negates), an optional
// 0x, hex digits up to the first other character. Overflow gives all ones.
uint64_t crtWideToUint64Hex(std::u16string_view text);

}  // namespace mrv::strupdate
