// The bench's results: one row per figure (the measured value, its peer from the same run, the
// median of the per-round ratios and their spread, the target and the verdict), the probes' raw
// values, what could not be measured, and notes about the run. Prints the table and writes the
// JSON file. Not thread-safe.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ProbeValues.h"
#include "RunOptions.h"

namespace mrv::bench {

enum class Verdict {
  kInformation,  // no target
  kPass,
  kFail,
  kUndecided,  // the rounds disagree beyond the spread allowed: no verdict
};

struct MetricRow {
  std::string key;   // JSON name
  std::string name;  // table text
  std::string unit;
  double value = std::nan("");  // the library's (or the server's under test)
  std::string peerName;         // short name of the peer; empty: none
  double peer = std::nan("");
  double ratio = std::nan("");   // median of the per-round ratios value / peer
  double spread = std::nan("");  // (max - min) / median of what the verdict rests on
  std::vector<double> rounds;    // that series, round by round
  std::string target;            // as text: "ratio <= 1.10"
  Verdict verdict = Verdict::kInformation;
  std::string note;
};

class Report {
 public:
  void add(MetricRow row) { rows_.push_back(std::move(row)); }
  void addDetails(const std::string& probe, const ProbeValues& values);
  void addFailure(const std::string& what, const std::string& error);
  void addNote(const std::string& note) { notes_.push_back(note); }
  // A peer's short name and what it is, for the legend under the table.
  void describePeer(const std::string& name, const std::string& description);

  std::string table() const;
  std::string json(const RunOptions& options) const;
  int count(Verdict verdict) const;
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
  std::vector<std::pair<std::string, std::string>> peers_;
  std::vector<std::string> notes_;
};

}  // namespace mrv::bench
