// The library's notifier, handed by address to ZRADllStartZRCServerW. It answers the module's
// queries with empty or "no" values and tells the product's user-interface module (Mvui4h.dll,
// when something else has loaded it) that the VNC server started or stopped:
//   MvuiZRCVncServerStarted: int32_t (int32_t, int32_t, int32_t), called with (-1, 1, -1)
//   MvuiZRCVncServerStopped: int32_t (int32_t), called with (-1); results ignored.
// It never loads the user-interface module. Stateless and lock-free: callable from any thread,
// several at once; no exception leaves an operation.
#pragma once

#include "remote/ZRCWksNotifier.h"

namespace mrv::strupdate {

class ZRCSvcNotifier final : public ZRCWksNotifier {
 public:
  // Each stores an empty text into every buffer given with a non-zero size; all answer false.
  bool GetTextPair(char16_t* first, uint32_t firstSize, char16_t* second,
                   uint32_t secondSize) override;
  bool GetNumber(int32_t* value, int32_t extra) override;  // stores -1 through `value`
  void OnEventA(int32_t first, int32_t second, int32_t third) override;
  int32_t GetValue(int32_t first, int32_t second) override;  // -1
  bool GetText(char16_t* buffer, uint32_t size) override;
  void OnVncServerStarted() override;
  void OnVncServerStopped() override;
};

}  // namespace mrv::strupdate
