// Builds one JSON object, key by key, for the log and the admin answers. Strings are escaped;
// bytes that are not UTF-8 text come out as \u00XX, so every line is valid JSON. Not shared
// between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mrv::server {

class JsonLine {
 public:
  JsonLine& text(std::string_view key, std::string_view value);
  JsonLine& number(std::string_view key, int64_t value);
  JsonLine& boolean(std::string_view key, bool value);
  JsonLine& null(std::string_view key);
  // `json` must already be one JSON value (an object, an array...).
  JsonLine& raw(std::string_view key, std::string_view json);
  // The object; the builder is empty afterwards.
  std::string finish();

  static void appendQuoted(std::string& out, std::string_view text);
  static std::string quoted(std::string_view text);

 private:
  void key(std::string_view name);

  std::string body_;
};

}  // namespace mrv::server
