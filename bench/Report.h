// The bench's results: one row per measured figure (library, baseline where there is one, the
// target and whether it is met), the probes' raw values, and what could not be measured. Prints
// the table and writes the JSON file. Not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ProbeValues.h"
#include "RunOptions.h"

namespace mrv::bench {

struct MetricRow {
  std::string key;   // JSON name
  std::string name;  // table text
  std::string unit;
  double library = 0;
  std::optional<double> baseline;
  std::string target;       // as text: "< 5 ms", ">= 0.9 x baseline"
  std::optional<bool> met;  // none: information only
};

class Report {
 public:
  void add(MetricRow row) { rows_.push_back(std::move(row)); }
  void addDetails(const std::string& probe, const ProbeValues& values);
  void addFailure(const std::string& what, const std::string& error);

  std::string table() const;
  std::string json(const RunOptions& options) const;
  // Every target met and nothing failed.
  bool allMet() const;
  // Nothing failed to be measured.
  bool complete() const { return failures_.empty(); }

 private:
  static std::string valueJson(const std::string& value);
  std::string rowsJson() const;
  std::string detailsJson() const;
  std::string settingsJson(const RunOptions& options) const;

  std::vector<MetricRow> rows_;
  std::vector<std::pair<std::string, ProbeValues>> details_;
  std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace mrv::bench
