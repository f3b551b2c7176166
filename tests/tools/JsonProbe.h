// Reads one JSON text with protobuf's JSON parser and answers questions about it by path:
// "status", "echo_check.ok", "clients.0.ciid" (a number steps into an array).
//
// Built as a library of its own, without ThreadSanitizer: protobuf's map fields (which hold a
// parsed JSON object) change their layout under -fsanitize=thread, and the installed protobuf
// library is built without it. This header shows no protobuf type for the same reason.
#pragma once

#include <memory>
#include <string>

namespace mrv::test::tools {

class JsonProbe {
 public:
  // False with `error` when `json` is not valid JSON (or not an object).
  static bool parse(const std::string& json, JsonProbe& probe, std::string& error);

  bool has(const std::string& path) const;
  bool isNull(const std::string& path) const;
  // "" when absent or not a string.
  std::string text(const std::string& path) const;
  // NaN when absent or not a number.
  double number(const std::string& path) const;
  // False when absent or not true.
  bool boolean(const std::string& path) const;
  // Elements of an array, members of an object; 0 otherwise.
  size_t size(const std::string& path) const;

 private:
  struct Root;
  std::shared_ptr<const Root> root_;
};

}  // namespace mrv::test::tools
