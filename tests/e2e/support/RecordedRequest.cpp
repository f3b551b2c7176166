/*
 * Finds headers by a linear scan that ignores case and stops at the first match, so a repeated
 * header gives its earliest value and an empty one still counts as present.
 */
#include "RecordedRequest.h"

#include <strings.h>

namespace mrv::test::e2e {

bool RecordedRequest::hasHeader(const std::string& name) const {
  return header(name).has_value();
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerNames() const {
  std::vector<std::string> names;
  for (const auto& entry : headers) names.push_back(entry.first);
  return names;
}

}  // namespace mrv::test::e2e
