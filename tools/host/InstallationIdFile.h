// The host's installation id, generated once and kept in a file so that every run presents the
// same installation to the server.
#pragma once

#include <string>

namespace mrv::host {

class InstallationIdFile {
 public:
  struct Result {
    std::string id;
    bool created = false;
    // Why the id could not be kept, or why the old file was replaced; empty when all went well.
    std::string warning;
  };

  explicit InstallationIdFile(std::string path) : path_(std::move(path)) {}

  // The id in the file when it holds a well-formed one; otherwise a new one, written to the file
  // (its folder is created when missing). A new id that cannot be written is still returned,
  // with a warning: the run goes on, only the next run will get another id.
  Result loadOrCreate() const;

  // A random (version 4) GUID text "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower-case hex.
  static std::string generate();
  // Whether `text` has the form generate() produces (either case of hex digits).
  static bool wellFormed(const std::string& text);

 private:
  bool read(std::string* id) const;
  bool write(const std::string& id, std::string* warning) const;

  std::string path_;
};

}  // namespace mrv::host
