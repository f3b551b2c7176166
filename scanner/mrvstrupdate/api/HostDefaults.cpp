/*
 * Holds the one process-wide set of server hosts and port, which starts with the compiled-in
 * values and is refilled by loadHostDefaults. Readers get a reference to that same set and no lock
 * guards it, so loading must be over before another thread reads.
 */
#include "api/HostDefaults.h"

#include <stdlib.h>

#include <string>

namespace mrv::strupdate {

namespace {

HostDefaults values{MRV_DEFAULT_UPDATE_HOST, MRV_DEFAULT_ZRC_HOST, 80};
// Storage for environment overrides; never freed, so the texts outlive every session.
std::string* updateHostText = nullptr;
std::string* remoteControlHostText = nullptr;

const char* hostFromEnvironment(const char* name, const char* fallback, std::string*& storage) {
  const char* value = ::getenv(name);
  // A variable that is set but empty counts as unset.
  if (!value || !*value) return fallback;
  if (!storage) storage = new std::string;
  *storage = value;
  return storage->c_str();
}

uint16_t portFromEnvironment(uint16_t fallback) {
  const char* value = ::getenv("MRVSTRUPDATE_PORT");
  if (!value || !*value) return fallback;
  char* end = nullptr;
  const unsigned long port = ::strtoul(value, &end, 10);
  // The whole text must be a number from 1 to 65535: "8080" is taken, while "80x" leaves `end` at
  // the x and falls back, as do "0" and "65536".
  if (*end != '\0' || port == 0 || port > 65535) return fallback;
  return static_cast<uint16_t>(port);
}

}  // namespace

const HostDefaults& hostDefaults() {
  return values;
}

void loadHostDefaults() {
  values.updateHost =
      hostFromEnvironment("MRVSTRUPDATE_UPDATE_HOST", MRV_DEFAULT_UPDATE_HOST, updateHostText);
  values.remoteControlHost =
      hostFromEnvironment("MRVSTRUPDATE_ZRC_HOST", MRV_DEFAULT_ZRC_HOST, remoteControlHostText);
  values.port = portFromEnvironment(80);
}

}  // namespace mrv::strupdate
