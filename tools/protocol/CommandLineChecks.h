// What the tools' command lines share on top of CLI11: checks whose messages name the accepted
// values in plain words ("a whole number from 1 to 65535") instead of CLI11's range text with
// the type's internal limits, and usage errors that start with the program's name. Header-only,
// so every tool can take it without linking this folder's library. Pure; thread-safe.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

namespace mrv::tools {

// A whole number from `low` to `high`; `unit` (e.g. "seconds") is named after the range.
inline CLI::Validator wholeNumberFrom(int64_t low, int64_t high, const std::string& unit = "") {
  const std::string range = "a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high) + (unit.empty() ? "" : " (" + unit + ")");
  return CLI::Validator(
      [low, high, range](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
          return "'" + text + "' is not " + range;
        }
        return "";
      },
      range);
}

// Any number not below `low` (and at most `high` when given), e.g. seconds with a fraction.
inline CLI::Validator numberFrom(double low, const std::string& unit, double high = 0) {
  const auto plain = [](double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  };
  const std::string range = high > low ? "a number from " + plain(low) + " to " + plain(high)
                                       : "a number of at least " + plain(low);
  const std::string described = range + (unit.empty() ? "" : " (" + unit + ")");
  return CLI::Validator(
      [low, high, described](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(value >= low) || (high > low && value > high)) {
          return "'" + text + "' is not " + described;
        }
        return "";
      },
      described);
}

// Usage errors as "PROGRAM: what is wrong" and the hint to --help, as other tools print them.
inline void nameFailures(CLI::App& app) {
  app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
    const CLI::App* root = failed;
    while (root->get_parent() != nullptr) root = root->get_parent();
    return root->get_name() + ": " + CLI::FailureMessage::simple(failed, error);
  });
}

}  // namespace mrv::tools
