/*
 * Checks a results file by searching its text, without a JSON parser. run() loads the file and
 * prints what faults() finds; faults() reads the fleet sizes and the leak-check setting from that
 * same text, derives the expected row keys from them and looks up each row. The searches rely on
 * compact JSON, with no space around colons or brackets.
 */
#include "ResultsCheck.h"

#include <cstdlib>
#include <iostream>

#include "BenchPaths.h"

namespace mrv::bench {
namespace {

// These must match the row keys in the file letter for letter; a row renamed on one side only is
// reported as missing.
const char* const kRowKeys[] = {"cpu_us_per_exchange_samework",
                                "cpu_us_per_exchange_minimal",
                                "exchanges_per_second",
                                "exchanges_per_second_samework",
                                "heap_growth_bytes",
                                "request_bytes",
                                "pulse_latency_p50_ms",
                                "pulse_latency_p90_ms",
                                "pulse_stored_p50_ms",
                                "pulses_per_second_disk",
                                "syncs_per_pulse_disk",
                                "renames_per_pulse_disk",
                                "cpu_us_per_pulse_disk",
                                "pulses_per_second_tmpfs",
                                "syncs_per_pulse_tmpfs",
                                "renames_per_pulse_tmpfs",
                                "cpu_us_per_pulse_tmpfs",
                                "startup_ms",
                                "library_load_ms",
                                "idle_cpu_ms_per_minute",
                                "idle_wakeups_per_second",
                                "resident_kib",
                                "pss_kib",
                                "threads",
                                "stop_ms",
                                "connect_ms"};
const char* const kFleetFields[] = {"held",         "threads",          "kib_per_client",
                                    "admin_max_ms", "fanout_median_ms", "fanout_max_ms"};

// The text of the JSON value after "name": in `json` from `from` on; empty when missing.
std::string valueAfter(const std::string& json, size_t from, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = json.find(key, from);
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size();
  // Cuts at the first delimiter, even inside a nested object or a string: an empty object yields
  // "{" and {"a":"b","c":"d"} yields {"a":"b". With no delimiter left, substr takes the rest.
  const size_t end = json.find_first_of(",}]", start);
  return json.substr(start, end - start);
}

bool isNumber(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "null" and "12ms" fail. Empty text needs its own test,
  // since there the end pointer equals the start.
  return !text.empty() && end == text.c_str() + text.size();
}

std::vector<int> fleetSizes(const std::string& json) {
  std::vector<int> sizes;
  const std::string key = "\"fleet_sizes\":[";
  const size_t at = json.find(key);
  if (at == std::string::npos) return sizes;
  const char* cursor = json.c_str() + at + key.size();
  while (*cursor != ']' && *cursor != '\0') {
    char* end = nullptr;
    const long size = std::strtol(cursor, &end, 10);
    // No digits at the cursor means strtol would never advance, so the loop has to end here.
    if (end == cursor) break;
    if (size > 0) sizes.push_back(static_cast<int>(size));
    // Steps over one comma: "1000,10000]" gives 1000, then 10000, then stops at the bracket.
    cursor = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

}  // namespace

// Adds six fleet keys per size to the 26 fixed ones: sizes 1000 and 10000 make 38 keys, such as
// "fleet_1000_held", or 39 with the leak check.
std::vector<std::string> ResultsCheck::expectedKeys(const std::vector<int>& sizes, bool leakCheck) {
  std::vector<std::string> keys(std::begin(kRowKeys), std::end(kRowKeys));
  for (const int size : sizes) {
    for (const char* field : kFleetFields) {
      keys.push_back("fleet_" + std::to_string(size) + "_" + field);
    }
  }
  if (leakCheck) keys.push_back("leaked_bytes");
  return keys;
}

std::vector<std::string> ResultsCheck::faults(const std::string& json) {
  std::vector<std::string> found;
  // Returns at once, or every expected key would be listed as missing as well.
  if (json.find("\"metrics\":[") == std::string::npos) return {"no metrics in the file"};
  // "{" alone is what valueAfter() gives for an empty object. A missing "not_measured" gives empty
  // text and so counts as a fault too.
  if (valueAfter(json, 0, "not_measured") != "{") {
    found.push_back("something was not measured: " + valueAfter(json, 0, "not_measured"));
  }
  const bool leakCheck = valueAfter(json, 0, "leak_check") == "true";
  for (const std::string& key : expectedKeys(fleetSizes(json), leakCheck)) {
    // The key must be the first member of its row. The closing quote keeps "exchanges_per_second"
    // from matching "exchanges_per_second_samework".
    const size_t row = json.find("{\"key\":\"" + key + "\"");
    if (row == std::string::npos) {
      found.push_back("no row " + key);
      continue;
    }
    if (!isNumber(valueAfter(json, row, "value"))) found.push_back("no value in row " + key);
    // Only an explicit empty string means no peer; a row lacking "peer_name" is held to having a
    // peer value.
    const bool hasPeer = valueAfter(json, row, "peer_name") != "\"\"";
    if (hasPeer && !isNumber(valueAfter(json, row, "peer"))) {
      found.push_back("no peer value in row " + key);
    }
  }
  return found;
}

int ResultsCheck::run(const std::string& path) {
  const std::vector<std::string> found = faults(BenchPaths::fileText(path));
  for (const std::string& fault : found) std::cerr << path << ": " << fault << "\n";
  return found.empty() ? 0 : 1;
}

}  // namespace mrv::bench
