// The notifier: its answers as the module sees them through the table of operations, and the
// user-interface calls, which reach only an Mvui4h.dll that is already loaded.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "LoadedModule.h"
#include "RemoteTestEnvironment.h"
#include "RemoteTestSupport.h"
#include "modules/ModuleAbi.h"
#include "mrv/platform/Env.h"
#include "remote/RemoteAssistanceHost.h"
#include "remote/ZRCSvcNotifier.h"

namespace mrv::strupdate {
namespace {

using test::RemoteTestEnvironment;

// The operation in a slot of the notifier's table, called as the module calls it (the calling
// convention of a member function).
template <typename Function>
Function slotOf(ZRCWksNotifier* notifier, int slot) {
  // The object's first word is taken as the address of its table of function pointers, and the
  // slot number indexes that table. This bypasses the compiler's own virtual call, so a changed
  // slot order or signature shows up here as it would in the module. `Function` must match the
  // slot's real signature, since the cast checks nothing.
  return reinterpret_cast<Function>((*reinterpret_cast<void***>(notifier))[slot]);
}

// In each of these types the object is an explicit first parameter, where a member function has
// its hidden one.
typedef bool(MRV_NOTIFIER_CALL* GetTextPairSlot)(ZRCWksNotifier*, char16_t*, uint32_t, char16_t*,
                                                 uint32_t);
typedef bool(MRV_NOTIFIER_CALL* GetNumberSlot)(ZRCWksNotifier*, int32_t*, int32_t);
typedef int32_t(MRV_NOTIFIER_CALL* GetValueSlot)(ZRCWksNotifier*, int32_t, int32_t);
typedef bool(MRV_NOTIFIER_CALL* GetTextSlot)(ZRCWksNotifier*, char16_t*, uint32_t);
typedef void(MRV_NOTIFIER_CALL* NoArgumentSlot)(ZRCWksNotifier*);
typedef void(MRV_NOTIFIER_CALL* OneValueSlot)(ZRCWksNotifier*, int32_t);
typedef void(MRV_NOTIFIER_CALL* TwoValueSlot)(ZRCWksNotifier*, int32_t, int32_t);
typedef void(MRV_NOTIFIER_CALL* ThreeValueSlot)(ZRCWksNotifier*, int32_t, int32_t, int32_t);

// A data member would make the object larger than one pointer. The count pins the table's length:
// four questions, five events without meaning and the two VNC server events make 11.
TEST(ZRCSvcNotifierLayout, HasNoDataBesidesItsTable) {
  EXPECT_EQ(sizeof(void*), sizeof(ZRCSvcNotifier));
  EXPECT_EQ(sizeof(void*), sizeof(ZRCWksNotifier));
  EXPECT_EQ(11, ZRC_SLOT_COUNT);
}

// One call and its expected outcome. A buffer that is not given is passed as null while its size
// is still passed as listed, so a null pointer can arrive with a size of 4.
struct TextPairCase {
  const char* name;
  bool firstGiven;
  uint32_t firstSize;
  bool secondGiven;
  uint32_t secondSize;
  bool firstEmptied;
  bool secondEmptied;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const TextPairCase& c, std::ostream* out) {
  *out << c.name;
}

class GetTextPairTest : public ::testing::TestWithParam<TextPairCase> {};

TEST_P(GetTextPairTest, EmptiesOnlyBuffersThatArePresentWithRoom) {
  const TextPairCase& c = GetParam();
  // Both buffers start with text, so an untouched buffer can be told from an emptied one.
  char16_t first[4] = u"ab";
  char16_t second[4] = u"cd";
  ZRCWksNotifier* notifier = RemoteAssistanceHost::notifier();
  const bool answer = slotOf<GetTextPairSlot>(notifier, ZRC_SLOT_GET_TEXT_PAIR)(
      notifier, c.firstGiven ? first : nullptr, c.firstSize, c.secondGiven ? second : nullptr,
      c.secondSize);
  EXPECT_FALSE(answer);
  // The conversion stops at the first terminator, so an empty result shows that the first
  // character was zeroed. For a buffer passed as null the local array must still hold its text.
  EXPECT_EQ(c.firstEmptied ? std::u16string() : u"ab", std::u16string(first));
  EXPECT_EQ(c.secondEmptied ? std::u16string() : u"cd", std::u16string(second));
}

// The cases cover each buffer alone, both and neither. In "firstZeroSize" the first buffer has
// size 0 and keeps "ab", while the second has size 1, just enough for the terminator, and is
// emptied. The lambda turns the names into test name suffixes, so they must stay unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetTextPairTest,
    ::testing::Values(TextPairCase{"both", true, 4, true, 4, true, true},
                      TextPairCase{"nullFirst", false, 4, true, 4, false, true},
                      TextPairCase{"nullSecond", true, 4, false, 4, true, false},
                      TextPairCase{"bothNull", false, 4, false, 4, false, false},
                      TextPairCase{"zeroSizes", true, 0, true, 0, false, false},
                      TextPairCase{"firstZeroSize", true, 0, true, 1, false, true}),
    [](const ::testing::TestParamInfo<TextPairCase>& info) { return info.param.name; });

TEST(ZRCSvcNotifierAnswers, GetNumberStoresMinusOneAndAnswersFalse) {
  ZRCWksNotifier* notifier = RemoteAssistanceHost::notifier();
  for (int32_t extra : {0, 1, -1}) {
    // Set anew in each round, so the -1 below must come from this round's call and not from an
    // earlier one.
    int32_t value = 42;
    EXPECT_FALSE(slotOf<GetNumberSlot>(notifier, ZRC_SLOT_GET_NUMBER)(notifier, &value, extra));
    EXPECT_EQ(-1, value);
  }
  // A null destination must be accepted, with the same answer.
  EXPECT_FALSE(slotOf<GetNumberSlot>(notifier, ZRC_SLOT_GET_NUMBER)(notifier, nullptr, 0));
}

TEST(ZRCSvcNotifierAnswers, GetValueIsMinusOne) {
  ZRCWksNotifier* notifier = RemoteAssistanceHost::notifier();
  for (int32_t first : {0, 1, 7}) {
    // Asks with the pairs (0, 1), (1, 2) and (7, 8); the answer must not depend on either value.
    EXPECT_EQ(-1, slotOf<GetValueSlot>(notifier, ZRC_SLOT_GET_VALUE)(notifier, first, first + 1));
  }
}

TEST(ZRCSvcNotifierAnswers, GetTextEmptiesABufferWithRoom) {
  ZRCWksNotifier* notifier = RemoteAssistanceHost::notifier();
  char16_t buffer[4] = u"ab";
  // The order matters: the call with size 0 comes while the buffer still holds "ab", which must
  // survive it. The last call, with room for 4, is the one that empties it.
  EXPECT_FALSE(slotOf<GetTextSlot>(notifier, ZRC_SLOT_GET_TEXT)(notifier, buffer, 0));
  EXPECT_EQ(u"ab", std::u16string(buffer));
  EXPECT_FALSE(slotOf<GetTextSlot>(notifier, ZRC_SLOT_GET_TEXT)(notifier, nullptr, 4));
  EXPECT_FALSE(slotOf<GetTextSlot>(notifier, ZRC_SLOT_GET_TEXT)(notifier, buffer, 4));
  EXPECT_EQ(u"", std::u16string(buffer));
}

// The notifier's address and table as the module gets them: the events it has no use for are
// callable and change nothing the module can see.
TEST(ZRCSvcNotifierAnswers, EventsWithoutMeaningDoNothing) {
  // Gives the test a fresh record file, so a line found at the end could only come from the events
  // sent here.
  RemoteTestEnvironment environment;
  ZRCWksNotifier* notifier = RemoteAssistanceHost::notifier();
  slotOf<ThreeValueSlot>(notifier, ZRC_SLOT_ON_EVENT_A)(notifier, 1, 2, 3);
  slotOf<OneValueSlot>(notifier, ZRC_SLOT_ON_EVENT_B)(notifier, 1);
  slotOf<OneValueSlot>(notifier, ZRC_SLOT_ON_EVENT_C)(notifier, 1);
  slotOf<NoArgumentSlot>(notifier, ZRC_SLOT_ON_EVENT_D)(notifier);
  slotOf<TwoValueSlot>(notifier, ZRC_SLOT_ON_EVENT_E)(notifier, 1, 2);
  // Starts at 0, so the -1 expected below shows that the notifier still answers and stores as
  // usual after the events.
  int32_t value = 0;
  EXPECT_FALSE(slotOf<GetNumberSlot>(notifier, ZRC_SLOT_GET_NUMBER)(notifier, &value, 0));
  EXPECT_EQ(-1, value);
  EXPECT_TRUE(environment.mvuiRecord().empty());
}

bool userInterfaceLoaded() {
  return platform::Env::defaultEnv()->findLoadedModule(u"Mvui4h.dll") != nullptr;
}

// Sends the two events in the order the record is later compared in. Neither slot takes an
// argument, so whatever values reach the user-interface module are the notifier's own.
void tellVncServerStartedAndStopped() {
  ZRCWksNotifier* notifier = RemoteAssistanceHost::notifier();
  slotOf<NoArgumentSlot>(notifier, ZRC_SLOT_ON_VNC_SERVER_STARTED)(notifier);
  slotOf<NoArgumentSlot>(notifier, ZRC_SLOT_ON_VNC_SERVER_STOPPED)(notifier);
}

TEST(ZRCSvcNotifierUserInterface, TellsALoadedModuleWithTheTabledArguments) {
  // Declared before the module so that it is destroyed after it: the record variable is set before
  // the load and restored only once the module has been released.
  RemoteTestEnvironment environment;
  const test::LoadedModule userInterface(test::modulePath("mvui-full", "Mvui4h.dll"));
  // Without a successful load an empty record would say nothing about the notifier, so the test
  // stops here.
  ASSERT_EQ(platform::kPlatformOk, userInterface.result());
  tellVncServerStartedAndStopped();
  // The module writes one line per call, so this checks the arguments, the order and that each
  // export was called exactly once.
  EXPECT_EQ((std::vector<std::string>{"started -1 1 -1", "stopped -1"}), environment.mvuiRecord());
}

TEST(ZRCSvcNotifierUserInterface, DoesNothingAndLoadsNothingWithoutTheModule) {
  RemoteTestEnvironment environment;
  // A precondition: a module still loaded from an earlier test in this process would receive the
  // calls and make the checks below meaningless.
  ASSERT_FALSE(userInterfaceLoaded());
  tellVncServerStartedAndStopped();
  EXPECT_FALSE(userInterfaceLoaded());
  EXPECT_TRUE(environment.mvuiRecord().empty());
}

// The module is found under the expected name but has neither VNC export, so the notifier has to
// cope with a failed lookup of the functions.
TEST(ZRCSvcNotifierUserInterface, DoesNothingWhenTheModuleLacksTheExports) {
  RemoteTestEnvironment environment;
  const test::LoadedModule userInterface(test::modulePath("mvui-no-vnc", "Mvui4h.dll"));
  ASSERT_EQ(platform::kPlatformOk, userInterface.result());
  tellVncServerStartedAndStopped();
  EXPECT_TRUE(environment.mvuiRecord().empty());
}

}  // namespace
}  // namespace mrv::strupdate
