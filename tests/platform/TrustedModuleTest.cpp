// On Windows who may change a module is told by owners and access control lists: loadModule
// takes a module only when nobody but the system, the administrators, TrustedInstaller and the
// process's own user can change it, its folder, or remove it from the folders above. The rules
// reach into the backend (Win32TrustedModule.h) to be tried on lists made here.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "EnvTestHelpers.h"
#include "Win32TrustedModule.h"
#include "mrv/platform/Env.h"
#include "mrv/platform/Text.h"
#include "support/EveryoneAccess.h"
#include "support/TempFolder.h"

namespace mrv::platform {
namespace {

// Where the extra grant goes. The values index the places array in the loading test, so the order
// of both must agree.
enum class Place { kNowhere, kFile, kFolder };

// One case for real files: what Everyone is granted on top of the folder's own list, where, and
// what loadModule must then return.
struct Grant {
  const char* name;
  Place place;
  DWORD rights;
  int32_t expected;
};

// Copies unit by unit, which loses nothing because wchar_t is 16 bits wide on Windows.
std::wstring wide(const std::string& path) {
  const std::u16string text = test::windowsPath(path);
  return std::wstring(text.begin(), text.end());
}

// Adds an ACE that grants `rights` to Everyone.
bool grantToEveryone(const std::string& path, DWORD rights) {
  return test::changeEveryoneAccess(path, rights, true);
}

// Tries loadModule on real files. Each test builds its modules inside its own temporary folder, so
// grants made by one test do not reach another.
class TrustedModuleTest : public ::testing::Test {
 protected:
  // <temp>\<name>\program\module.dll, a copy of the test module.
  std::string placeModule(const std::string& name) {
    const std::string above = temp_.file(name);
    const std::string folder = above + "\\program";
    const std::string file = folder + "\\module.dll";
    EXPECT_TRUE(::CreateDirectoryW(wide(above).c_str(), nullptr));
    EXPECT_TRUE(::CreateDirectoryW(wide(folder).c_str(), nullptr));
    // TRUE makes the copy fail if the file exists, so using a name twice in one test shows up as a
    // failure.
    EXPECT_TRUE(::CopyFileW(wide(MRV_TEST_MODULE_PATH).c_str(), wide(file).c_str(), TRUE));
    return file;
  }

  // Returns loadModule's result after checking what must go with it: on failure a null handle and
  // no module left in the process, on success a symbol that can be found. A loaded module is freed
  // again, so that later cases start without it.
  int32_t loadAndFree(const std::string& path) {
    // Starts as a non-null value, so the null check below proves that a failed load cleared it.
    ModuleHandle module = &module;
    const int32_t result = env_->loadModule(test::windowsPath(path), &module);
    if (result != kPlatformOk) {
      EXPECT_EQ(module, nullptr);
      EXPECT_FALSE(test::moduleIsLoaded(path));
      return result;
    }
    EXPECT_NE(env_->findSymbol(module, "mrvPlatformTestValue"), nullptr);
    env_->freeModule(module);
    return result;
  }

  test::TempFolder temp_;
  Env* env_ = Env::defaultEnv();
};

// Only grants of write access survive wine, which keeps no access control list but the file's
// mode bits: finer grants are checked on lists made in memory (TrustedModuleRules below).
TEST_F(TrustedModuleTest, LoadsOnlyAModuleNobodyElseCanChange) {
  const Grant grants[] = {
      {"nothing granted", Place::kNowhere, 0, kPlatformOk},
      {"file writable", Place::kFile, FILE_GENERIC_WRITE, kPlatformAccessDenied},
      {"folder open to new files", Place::kFolder, FILE_GENERIC_WRITE, kPlatformAccessDenied},
  };
  int index = 0;
  for (const Grant& grant : grants) {
    SCOPED_TRACE(grant.name);
    // A fresh folder for each case, case1 to case3, because a grant stays on the file or folder it
    // was given to.
    const std::string file = placeModule("case" + std::to_string(++index));
    // Indexed by Place: nothing for kNowhere, the module for kFile, and for kFolder the path cut
    // before its last backslash, the program folder.
    const std::string places[] = {"", file, file.substr(0, file.rfind('\\'))};
    if (grant.place != Place::kNowhere) {
      ASSERT_TRUE(grantToEveryone(places[static_cast<int>(grant.place)], grant.rights));
    }
    EXPECT_EQ(loadAndFree(file), grant.expected);
  }
}

// Both links lie in the same folder, which gets no extra grant, so the results can differ only
// through the targets: one is as placeModule made it, the other is writable by Everyone.
TEST_F(TrustedModuleTest, ALinkIsJudgedByTheFileItNames) {
  const std::string sound = placeModule("sound");
  const std::string unsafe = placeModule("unsafe");
  ASSERT_TRUE(grantToEveryone(unsafe, FILE_GENERIC_WRITE));
  const std::string links = temp_.file("links");
  ASSERT_TRUE(::CreateDirectoryW(wide(links).c_str(), nullptr));
  for (const auto& [link, target] :
       {std::pair{links + "\\toSound.dll", sound}, std::pair{links + "\\toUnsafe.dll", unsafe}}) {
    // wine reports success and makes nothing: only a link that opens counts.
    if (!::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        ::GetFileAttributesW(wide(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
      GTEST_SKIP() << "no symbolic link can be made here";
    }
  }
  EXPECT_EQ(loadAndFree(links + "\\toSound.dll"), kPlatformOk);
  EXPECT_EQ(loadAndFree(links + "\\toUnsafe.dll"), kPlatformAccessDenied);
  // loadAndFree has asked under the link's name; this asks under the target's own.
  EXPECT_FALSE(test::moduleIsLoaded(unsafe));
}

using win32::ModuleStep;

// In the order of the well-known types in sidOf; the process user last.
enum class Who { kEveryone, kUsers, kSystem, kAdministrators, kCreatorOwner, kProcessUser };

using Sid = std::vector<BYTE>;

// Gives the SID as bytes of its own, so that it outlives the token buffer and can be kept in a
// vector. The process user is read from the process token; the others are built from their
// well-known types.
Sid sidOf(Who who) {
  if (who == Who::kProcessUser) {
    HANDLE token = nullptr;
    // The SID lies behind the TOKEN_USER in the same buffer, so there must be room for the
    // structure and the longest SID.
    std::vector<BYTE> buffer(sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE);
    DWORD size = 0;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), &size));
    ::CloseHandle(token);
    const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(user);
    // User.Sid points into buffer, which ends with this block, hence the copy.
    return Sid(bytes, bytes + ::GetLengthSid(user));
  }
  const WELL_KNOWN_SID_TYPE types[] = {WinWorldSid, WinBuiltinUsersSid, WinLocalSystemSid,
                                       WinBuiltinAdministratorsSid, WinCreatorOwnerSid};
  Sid sid(SECURITY_MAX_SID_SIZE);
  // In: the room available. Out: the length used, to which the vector is then cut.
  DWORD size = static_cast<DWORD>(sid.size());
  EXPECT_TRUE(::CreateWellKnownSid(types[static_cast<int>(who)], nullptr, sid.data(), &size));
  sid.resize(size);
  return sid;
}

// The form of ACE an Entry becomes; kAllowObject goes through addObjectAce.
enum class Kind { kAllow, kDeny, kAllowObject };

// One ACE to be: who is allowed or denied which rights, with the inheritance flags in its header.
struct Entry {
  Kind kind;
  Who who;
  ACCESS_MASK rights;
  BYTE flags;
};

// One owner and list, judged as if they belonged to the module file, its folder or a folder
// further up. The same grant can be refused for one step and accepted for another, so the step is
// part of the case.
struct RuleCase {
  const char* name;
  ModuleStep step;
  Who owner;
  std::vector<Entry> entries;
  bool trusted;
};

// What a sound program folder grants: everything to the system and the user, reading to all.
const std::vector<Entry> kSound = {{Kind::kAllow, Who::kSystem, GENERIC_ALL, 0},
                                   {Kind::kAllow, Who::kProcessUser, GENERIC_ALL, 0},
                                   {Kind::kAllow, Who::kEveryone, FILE_GENERIC_READ, 0}};

// Adds one entry to a copy of kSound, so that a case differs from the accepted list in that entry
// alone.
std::vector<Entry> soundAnd(const Entry& entry) {
  std::vector<Entry> entries = kSound;
  entries.push_back(entry);
  return entries;
}

// An allowing object ACE without object types: its SID follows its flags. Made by hand, since
// wine's AddAccessAllowedObjectAce refuses file ACLs.
BOOL addObjectAce(ACL* dacl, BYTE flags, ACCESS_MASK rights, PSID sid) {
  const DWORD sidLength = ::GetLengthSid(sid);
  // With Flags at 0 neither object type is present, and the SID starts where ObjectType would.
  // That is 12 bytes in, so the 12-byte SID of Everyone makes an ACE of 24.
  const DWORD size = offsetof(ACCESS_ALLOWED_OBJECT_ACE, ObjectType) + sidLength;
  // DWORDs give the alignment an ACE needs; the size is rounded up to whole ones, 24 bytes to 6.
  std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* ace = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(storage.data());
  ace->Header = {ACCESS_ALLOWED_OBJECT_ACE_TYPE, flags, static_cast<WORD>(size)};
  ace->Mask = rights;
  ace->Flags = 0;
  ::CopySid(sidLength, &ace->ObjectType, sid);
  // MAXDWORD appends the ACE, so the list keeps the order of the entries.
  return ::AddAce(dacl, ACL_REVISION_DS, MAXDWORD, ace, size);
}

class TrustedModuleRules : public ::testing::TestWithParam<RuleCase> {};

// Found by GoogleTest through the argument's namespace; without it a failing case would be shown
// as raw bytes.
void PrintTo(const RuleCase& c, std::ostream* out) {
  *out << c.name;
}

// Builds the list in memory and hands it straight to the rule, so the result depends on neither
// the file system nor the rights of the account running the test.
TEST_P(TrustedModuleRules, JudgeTheOwnerAndTheList) {
  const RuleCase& c = GetParam();
  std::vector<Sid> sids;
  for (const Entry& entry : c.entries) sids.push_back(sidOf(entry.who));
  alignas(DWORD) BYTE buffer[2048];
  auto* dacl = reinterpret_cast<ACL*>(buffer);
  // The DS revision is needed for the list to hold object ACEs.
  ASSERT_TRUE(::InitializeAcl(dacl, sizeof buffer, ACL_REVISION_DS));
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const Entry& entry = c.entries[i];
    PSID sid = sids[i].data();
    const BOOL added =
        entry.kind == Kind::kAllow
            ? ::AddAccessAllowedAceEx(dacl, ACL_REVISION_DS, entry.flags, entry.rights, sid)
        : entry.kind == Kind::kDeny
            ? ::AddAccessDeniedAceEx(dacl, ACL_REVISION_DS, entry.flags, entry.rights, sid)
            : addObjectAce(dacl, entry.flags, entry.rights, sid);
    // An ACE that could not be added would leave a shorter list, and a case expecting true could
    // then pass for the wrong reason.
    ASSERT_TRUE(added);
  }
  Sid owner = sidOf(c.owner);
  EXPECT_EQ(win32::onlyTrustedMayChange(owner.data(), dacl, c.step), c.trusted);
}

// Such an ACE is only handed down to new files and folders; it grants nothing on the object that
// carries it.
constexpr BYTE kPassedOn = INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

// An owner may rewrite the list whatever it grants, so ownership by Users is refused even with
// kSound. For a file, rights to write, delete, or change the list or owner are refused; a denial
// is harmless. An object ACE is refused even for reading. In the module's folder new names are
// refused too, but further up they are accepted, since they leave the existing path as it is;
// there only removing or renaming counts. The last argument makes test names, which may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, TrustedModuleRules,
    ::testing::Values(
        RuleCase{"soundFile", ModuleStep::kFile, Who::kProcessUser, kSound, true},
        RuleCase{"ownedBySystem", ModuleStep::kFile, Who::kSystem, kSound, true},
        RuleCase{"ownedByAdministrators", ModuleStep::kFolder, Who::kAdministrators, kSound, true},
        RuleCase{"ownedByUsers", ModuleStep::kFile, Who::kUsers, kSound, false},
        RuleCase{"fileWritable", ModuleStep::kFile, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kEveryone, FILE_WRITE_DATA, 0}), false},
        RuleCase{"fileAppendable", ModuleStep::kFile, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kUsers, FILE_APPEND_DATA, 0}), false},
        RuleCase{"fileDeletable", ModuleStep::kFile, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kEveryone, DELETE, 0}), false},
        RuleCase{"filePermissionsChangeable", ModuleStep::kFile, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kEveryone, WRITE_DAC, 0}), false},
        RuleCase{"fileOwnerChangeable", ModuleStep::kFile, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kEveryone, WRITE_OWNER, 0}), false},
        RuleCase{"fileGenericWrite", ModuleStep::kFile, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kEveryone, GENERIC_WRITE, 0}), false},
        RuleCase{"fileGrantPassedOnOnly", ModuleStep::kFile, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kEveryone, GENERIC_ALL, kPassedOn}), true},
        RuleCase{"fileWriteDenied", ModuleStep::kFile, Who::kProcessUser,
                 soundAnd({Kind::kDeny, Who::kEveryone, FILE_WRITE_DATA, 0}), true},
        RuleCase{"fileObjectGrant", ModuleStep::kFile, Who::kProcessUser,
                 soundAnd({Kind::kAllowObject, Who::kEveryone, FILE_GENERIC_READ, 0}), false},
        RuleCase{"folderOpenToNewFiles", ModuleStep::kFolder, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kUsers, FILE_ADD_FILE, 0}), false},
        RuleCase{"folderOpenToNewFolders", ModuleStep::kFolder, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kUsers, FILE_ADD_SUBDIRECTORY, 0}), false},
        RuleCase{"folderLetsOthersRemoveNames", ModuleStep::kFolder, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kEveryone, FILE_DELETE_CHILD, 0}), false},
        RuleCase{"folderAboveOpenToNewNames", ModuleStep::kFolderAbove, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kUsers,
                           FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_GENERIC_WRITE, 0}),
                 true},
        RuleCase{"folderAboveLetsOthersRemoveNames", ModuleStep::kFolderAbove, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kUsers, FILE_DELETE_CHILD, 0}), false},
        RuleCase{"folderAboveRenamable", ModuleStep::kFolderAbove, Who::kProcessUser,
                 soundAnd({Kind::kAllow, Who::kUsers, DELETE, 0}), false},
        RuleCase{"folderAboveOfAnotherOwner", ModuleStep::kFolderAbove, Who::kUsers, kSound, false},
        RuleCase{"creatorOwnerPassedOn", ModuleStep::kFolderAbove, Who::kSystem,
                 soundAnd({Kind::kAllow, Who::kCreatorOwner, GENERIC_ALL, kPassedOn}), true}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// A null list is not an empty one: Windows takes it as full access for everyone, so even the
// process user as owner does not help. The second call shows that a missing owner is refused as
// well, without a crash.
TEST(TrustedModuleRules, NoListAtAllGrantsEverything) {
  Sid owner = sidOf(Who::kProcessUser);
  EXPECT_FALSE(win32::onlyTrustedMayChange(owner.data(), nullptr, ModuleStep::kFile));
  EXPECT_FALSE(win32::onlyTrustedMayChange(nullptr, nullptr, ModuleStep::kFile));
}

}  // namespace
}  // namespace mrv::platform
