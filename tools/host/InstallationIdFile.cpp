/*
 * Keeps one installation id in a text file. loadOrCreate reads it and, when it is missing or
 * malformed, generates a new one and writes it back. A failed write becomes a warning beside the
 * id, so the caller can go on with it.
 */
#include "InstallationIdFile.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "TrimmedText.h"

namespace mrv::host {

namespace {

constexpr size_t kGuidLength = 36;

// These are the dashes generate() puts before bytes 4, 6, 8 and 10: byte 6, for example, follows
// 12 digits and one dash, so its dash is at index 13.
bool isDashPosition(size_t index) {
  return index == 8 || index == 13 || index == 18 || index == 23;
}

}  // namespace

std::string InstallationIdFile::generate() {
  std::random_device source;
  unsigned char bytes[16];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(source());
  // The masks keep the low random bits and fix the high ones: 0xFF becomes 0x4F here and 0xBF in
  // byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    char hex[3];
    // Padding to two digits (7 gives "07") keeps the length at kGuidLength.
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
  }
  return text;
}

// The version and variant digits are not tested, so other GUIDs in this layout pass too.
bool InstallationIdFile::wellFormed(const std::string& text) {
  if (text.size() != kGuidLength) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool ok = isDashPosition(i) ? text[i] == '-'
                                      : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (!ok) return false;
  }
  return true;
}

InstallationIdFile::Result InstallationIdFile::loadOrCreate() const {
  Result result;
  // A failed read may still have filled the id, which is how a malformed file is told from a
  // missing or blank one.
  if (read(&result.id)) return result;
  if (!result.id.empty()) {
    result.warning = path_ + " held no well-formed installation id; it is replaced";
  }
  result.id = generate();
  result.created = true;
  std::string failure;
  // A write failure replaces the earlier warning about a malformed file.
  if (!write(result.id, &failure)) result.warning = failure;
  return result;
}

// *id gets the file's trimmed text, well formed or not, so the caller can tell a bad file
// from a missing one.
bool InstallationIdFile::read(std::string* id) const {
  std::ifstream in(path_);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  *id = trimmedText(line);
  return wellFormed(*id);
}

// Through a temporary file renamed over the old one, so an interrupted run never leaves half
// an id behind.
bool InstallationIdFile::write(const std::string& id, std::string* warning) const {
  const std::filesystem::path path(path_);
  std::error_code failed;
  // An error here is not tested, because opening the temporary file then fails and is reported.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), failed);
  const std::string temporary = path_ + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << id << "\n";
    // Closing flushes the text, so a late write error shows in the test below and the file is
    // closed before the rename.
    out.close();
    if (!out) {
      *warning = "cannot write " + temporary + "; the installation id is not kept";
      std::filesystem::remove(temporary, failed);
      return false;
    }
  }
  std::filesystem::rename(temporary, path, failed);
  if (failed) {
    *warning =
        "cannot replace " + path_ + ": " + failed.message() + "; the installation id is not kept";
    std::filesystem::remove(temporary, failed);
    return false;
  }
  return true;
}

}  // namespace mrv::host
