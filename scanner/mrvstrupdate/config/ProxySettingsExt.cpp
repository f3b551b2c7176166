/*
 * Loads proxy values from an ini file under the program folder and reports whether they changed.
 * refresh() first consults a reload time shared by all objects; when a reload is due, the path is
 * built, the file parsed, the password decoded from base64, and the values replaced in one move.
 * The shared time advances only after a successful load, so a failure is tried again at the next
 * refresh(). credentials() joins whatever values are current, so it belongs after a load.
 */
#include "config/ProxySettingsExt.h"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "api/ResultCodes.h"
#include "config/IniDocument.h"
#include "host/mrvCmnBS.h"
#include "host/mrvCmnOS.h"
#include "mrv/platform/Text.h"

namespace mrv::strupdate {
namespace {

constexpr char16_t kProxyFile[] = u"\\setup\\Proxy.ini";
constexpr char16_t kSection[] = u"ProxySettings";
constexpr size_t kGroupLength = 4;
constexpr char16_t kPad = u'=';

// The 6-bit value of a base64 character, or nullopt outside the alphabet.
std::optional<uint32_t> sextet(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return std::nullopt;
}

// The 24 bits of one group; padding counts as 0 where `padAllowed` lets it stand.
std::optional<uint32_t> groupBits(std::u16string_view group, bool padAllowed) {
  uint32_t bits = 0;
  for (size_t i = 0; i < kGroupLength; ++i) {
    std::optional<uint32_t> value = sextet(group[i]);
    // One byte needs two characters, so a pad in the first or second place fails the group.
    if (!value && padAllowed && i >= 2 && group[i] == kPad) value = 0;
    if (!value) return std::nullopt;
    // The first character ends up highest: "TWFu" gives 19, 22, 5, 46, which pack to 0x4D616E, the
    // bytes of "Man".
    bits = bits << 6 | *value;
  }
  return bits;
}

// Anything that is not whole base64 groups, padded only at the very end, decodes to nothing:
// a guessed password is of no use to the proxy.
std::string decodePassword(std::u16string_view text) {
  std::string bytes;
  // groupBits indexes four characters unchecked, so a short last group must be refused here.
  if (text.empty() || text.size() % kGroupLength != 0) return bytes;
  bytes.reserve(text.size() / kGroupLength * 3);
  for (size_t at = 0; at < text.size(); at += kGroupLength) {
    const std::u16string_view group = text.substr(at, kGroupLength);
    const bool last = at + kGroupLength == text.size();
    const std::optional<uint32_t> bits = groupBits(group, last);
    if (!bits) return std::string();
    bytes.push_back(static_cast<char>(*bits >> 16));
    // Each pad drops one byte: "TWE=" yields two bytes and "TQ==" one.
    if (!last || group[2] != kPad) bytes.push_back(static_cast<char>(*bits >> 8 & 0xFF));
    if (!last || group[3] != kPad) bytes.push_back(static_cast<char>(*bits & 0xFF));
  }
  return bytes;
}

// A value added to the base class must be compared here too, or refresh() will not report its
// change.
bool sameValues(const http::ProxySettings& a, const http::ProxySettings& b) {
  return a.authorization == b.authorization && a.proxyType == b.proxyType && a.port == b.port &&
         a.proxyName == b.proxyName && a.userName == b.userName && a.userPass == b.userPass;
}

std::string utf8Value(const IniDocument& document, std::u16string_view key) {
  std::u16string_view value;
  // The flag can be ignored because a missing key yields the empty default. The view points into
  // the document, so it is converted while that is alive.
  document.getString(kSection, key, std::u16string_view(), value);
  return platform::utf16ToUtf8(value);
}

int32_t intValue(const IniDocument& document, std::u16string_view key, int32_t defaultValue) {
  int32_t value = 0;
  document.getInt(kSection, key, defaultValue, value);
  return value;
}

}  // namespace

std::atomic<uint32_t> ProxySettingsExt::lastProxyReloadTick{0};

ProxySettingsExt::ProxySettingsExt(platform::Env* env) : env_(env) {}

ProxySettingsExt::~ProxySettingsExt() = default;

bool ProxySettingsExt::reloadDue() const {
  const uint32_t now = dep_osGetTickCount();
  const uint32_t last = lastProxyReloadTick.load();
  // The wrap test must stand beside the subtraction: with last 4294967000 and now 500, the
  // unsigned difference is only 796, which would not count as due at 10000.
  return last == 0 || last > now || now - last >= reloadIntervalMs;
}

int32_t ProxySettingsExt::refresh(bool& changed) noexcept {
  // Without a reload nothing can have changed, so the copy is only taken for one.
  if (!reloadDue()) {
    changed = false;
    return kResultOk;
  }
  try {
    // Copies only the base part, which holds all the values compared below.
    const http::ProxySettings before(*this);
    const int32_t result = loadFromProgramFolder(fsGetMarvoProgramPath());
    if (result != kResultOk) return result;
    // The clock is read again, so the interval runs from the end of the load.
    lastProxyReloadTick.store(dep_osGetTickCount());
    changed = !sameValues(before, *this);
    return kResultOk;
  } catch (const std::exception&) {
    return kResultOutOfMemory;
  }
}

int32_t ProxySettingsExt::loadFromProgramFolder(const char16_t* programFolder) noexcept {
  if (programFolder == nullptr) return kResultInvalidInput;
  try {
    return loadFromFile(programFolder + std::u16string(kProxyFile));
  } catch (const std::exception&) {
    return kResultOutOfMemory;
  }
}

int32_t ProxySettingsExt::loadFromFile(const std::u16string& path) noexcept {
  try {
    IniDocument document(env_);
    // After a failed read the new document is empty, so the lookups below give their defaults.
    document.load(path.c_str());
    // Built aside so that running out of memory halfway leaves the old values whole.
    http::ProxySettings loaded;
    loaded.proxyType = intValue(document, u"ProxyType", kDirect);
    loaded.authorization = intValue(document, u"Authorization", kNoAuthorization);
    loaded.port = intValue(document, u"Port", kDefaultPort);
    loaded.proxyName = utf8Value(document, u"ProxyName");
    loaded.userName = utf8Value(document, u"UserName");
    std::u16string_view password;
    document.getString(kSection, u"UserPass", std::u16string_view(), password);
    loaded.userPass = decodePassword(password);
    // Assigning through the base leaves env_ and reloadIntervalMs alone; the move is noexcept, so
    // it cannot stop halfway.
    static_cast<http::ProxySettings&>(*this) = std::move(loaded);
    return kResultOk;
  } catch (const std::exception&) {
    return kResultOutOfMemory;
  }
}

std::string ProxySettingsExt::credentials() const {
  std::string joined;
  joined.reserve(userName.size() + 1 + userPass.size());
  joined.append(userName).append(1, ':').append(userPass);
  return joined;
}

}  // namespace mrv::strupdate
