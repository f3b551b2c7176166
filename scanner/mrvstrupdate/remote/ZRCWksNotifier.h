// The notifier interface the remote-assistance module (mrvZra.dll) calls back through. The
// module reaches the operations through the object's table of virtual operations, so their
// order below is part of the module's binary interface: eleven slots, no destructor slot, no
// data. Do not reorder, add or remove operations.
//
// Texts are NUL-terminated UTF-16; a buffer's size counts UTF-16 units. The operations may run
// on any thread the module uses, while the library holds its module lock on another thread, so
// no implementation may take that lock.
#pragma once

#include <cstdint>

namespace mrv::strupdate {

class ZRCWksNotifier {
 public:
  ZRCWksNotifier() = default;
  ZRCWksNotifier(const ZRCWksNotifier&) = delete;
  ZRCWksNotifier& operator=(const ZRCWksNotifier&) = delete;

  virtual bool GetTextPair(char16_t* first, uint32_t firstSize, char16_t* second,
                           uint32_t secondSize) = 0;                        // slot 0
  virtual bool GetNumber(int32_t* value, int32_t extra) = 0;                // slot 1
  virtual void OnEventA(int32_t first, int32_t second, int32_t third) = 0;  // slot 2
  virtual void OnEventB(int32_t value);                                     // slot 3
  virtual void OnEventC(int32_t value);                                     // slot 4
  virtual int32_t GetValue(int32_t first, int32_t second) = 0;              // slot 5
  virtual bool GetText(char16_t* buffer, uint32_t size) = 0;                // slot 6
  virtual void OnEventD();                                                  // slot 7
  virtual void OnVncServerStarted();                                        // slot 8
  virtual void OnVncServerStopped();                                        // slot 9
  virtual void OnEventE(int32_t first, int32_t second);                     // slot 10

 protected:
  // Not virtual: a destructor would add slots the module does not expect. Objects are never
  // deleted through this interface.
  ~ZRCWksNotifier() = default;
};

// Slots of the table above, as the module indexes it.
enum ZRCWksNotifierSlot : int {
  ZRC_SLOT_GET_TEXT_PAIR = 0,
  ZRC_SLOT_GET_NUMBER,
  ZRC_SLOT_ON_EVENT_A,
  ZRC_SLOT_ON_EVENT_B,
  ZRC_SLOT_ON_EVENT_C,
  ZRC_SLOT_GET_VALUE,
  ZRC_SLOT_GET_TEXT,
  ZRC_SLOT_ON_EVENT_D,
  ZRC_SLOT_ON_VNC_SERVER_STARTED,
  ZRC_SLOT_ON_VNC_SERVER_STOPPED,
  ZRC_SLOT_ON_EVENT_E,
  ZRC_SLOT_COUNT,
};

}  // namespace mrv::strupdate
