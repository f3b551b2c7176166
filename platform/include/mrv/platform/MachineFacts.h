// What the runtime stand-ins ask of the machine: its id text, the product's default folders and
// the broken-down UTC time. Any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace mrv::platform {

// Where the machine's id text is found, tried in order: files on POSIX (/etc/machine-id, then
// /var/lib/dbus/machine-id); on Windows none (see machineGuid).
std::vector<std::string> machineIdFiles();
// The MachineGuid of HKLM\SOFTWARE\Microsoft\Cryptography on Windows (as UTF-8), also from a
// 32-bit process; empty elsewhere or when it cannot be read.
std::string machineGuid();

// The product's folders when no variable names them (UTF-8, no trailing separator).
std::string defaultProgramFolder();
std::string defaultDataFolder();
std::string defaultLogFolder();
// The path of the trusted public key when MARVO_TRUSTED_KEY is unset.
std::string defaultTrustedKeyPath();

// `seconds` since 1970 as UTC parts; false when out of range.
bool utcParts(int64_t seconds, std::tm* parts);

}  // namespace mrv::platform
