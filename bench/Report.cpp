/*
 * Gathers rows, probe details, failures, notes and peer descriptions while the sections run, and
 * turns them into text only when asked. table() makes the version for reading, json() the one for
 * programs; both only read the stored lists. The raw probe values appear in the JSON alone, the
 * peer descriptions in the table alone. Figures that could not be had travel as NaN and come out
 * as "-" or null.
 */
#include "Report.h"

#include <unistd.h>

#include <cstdio>

#include "server/JsonLine.h"

namespace mrv::bench {
namespace {

using server::JsonLine;

std::string numberText(double value, const char* format = "%.6g") {
  // JSON has no NaN or infinity, so such values become null.
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string cell(double value) {
  return std::isfinite(value) ? numberText(value, "%.4g") : "-";
}

// The spread is a fraction: 0.123 is shown as 12%.
std::string spreadCell(double spread) {
  return std::isfinite(spread) ? numberText(spread * 100, "%.0f") + "%" : "-";
}

const char* verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return "pass";
    case Verdict::kFail:
      return "FAIL";
    case Verdict::kUndecided:
      return "no verdict";
    // Leaves the switch for the "-" below. Without a default case, compilers can warn when a new
    // Verdict is not handled here.
    case Verdict::kInformation:
      break;
  }
  return "-";
}

std::string numbersJson(const std::vector<double>& values) {
  std::string array = "[";
  // The array holds just "[" before the first number, so size() > 1 means a comma is due.
  for (const double value : values) array += (array.size() > 1 ? "," : "") + numberText(value);
  return array + "]";
}

// Shared by the heading and the rows, so both must pass nine strings in this order. The widths are
// minimums: a longer name pushes its line to the right and is not cut to fit.
constexpr const char* kRowFormat = "%-50s %-6s %10s %10s %-14s %7s %6s  %-17s %s\n";

}  // namespace

void Report::addDetails(const std::string& probe, const ProbeValues& values) {
  details_.emplace_back(probe, values);
}

void Report::addFailure(const std::string& what, const std::string& error) {
  failures_.emplace_back(what, error);
}

void Report::describePeer(const std::string& name, const std::string& description) {
  // The first description of a peer stays. PulseSection describes "fsync-loop" once for disk and
  // once for tmpfs, and the table should list it once.
  for (const auto& [known, text] : peers_) {
    if (known == name) return;
  }
  peers_.emplace_back(name, description);
}

std::string Report::table() const {
  std::string out;
  char line[1024];
  std::snprintf(line, sizeof line, kRowFormat, "metric", "unit", "value", "peer", "peer is",
                "ratio", "spread", "target", "verdict");
  out += line + std::string(134, '-') + "\n";
  for (const MetricRow& row : rows_) {
    // The strings returned by cell() and spreadCell() live until this call ends, so their c_str()
    // pointers hold for it.
    std::snprintf(line, sizeof line, kRowFormat, row.name.c_str(), row.unit.c_str(),
                  cell(row.value).c_str(), cell(row.peer).c_str(), row.peerName.c_str(),
                  cell(row.ratio).c_str(), spreadCell(row.spread).c_str(), row.target.c_str(),
                  verdictWord(row.verdict));
    out += line;
    if (!row.note.empty()) out += "    " + row.note + "\n";
  }
  out += "\npeers:\n";
  for (const auto& [name, text] : peers_) out += "  " + name + ": " + text + "\n";
  for (const std::string& note : notes_) out += "note: " + note + "\n";
  for (const auto& [what, error] : failures_) out += "NOT MEASURED: " + what + ": " + error + "\n";
  return out;
}

int Report::count(Verdict verdict) const {
  int found = 0;
  for (const MetricRow& row : rows_) found += row.verdict == verdict ? 1 : 0;
  return found;
}

// Finds the JSON form of a stored text by reading it back as a list: "12.5" becomes 12.5, "12 15"
// becomes [12,15], and "ready" becomes a quoted string.
std::string Report::valueJson(const std::string& value) {
  const ProbeValues one = ProbeValues::parse("v " + value);
  const std::vector<double> numbers = one.list("v");
  // No numbers means a word or an empty list; the latter comes out as an empty string, not as an
  // empty array.
  if (numbers.empty()) return JsonLine::quoted(value);
  // A list of a single number looks the same as a plain number in the stored text, so it is
  // written without brackets.
  if (numbers.size() == 1 && value.find(' ') == std::string::npos) return numberText(numbers[0]);
  return numbersJson(numbers);
}

std::string Report::rowsJson() const {
  std::string list = "[";
  for (const MetricRow& row : rows_) {
    JsonLine line;
    line.text("key", row.key).text("metric", row.name).text("unit", row.unit);
    line.raw("value", numberText(row.value));
    line.text("peer_name", row.peerName).raw("peer", numberText(row.peer));
    line.raw("ratio", numberText(row.ratio)).raw("spread", numberText(row.spread));
    line.raw("rounds", numbersJson(row.rounds));
    line.text("target", row.target);
    // A row for information has an empty verdict here, where the table shows "-".
    line.text("verdict", row.verdict == Verdict::kInformation ? "" : verdictWord(row.verdict));
    line.text("note", row.note);
    list += (list.size() > 1 ? "," : "") + line.finish();
  }
  return list + "]";
}

std::string Report::detailsJson() const {
  JsonLine probes;
  for (const auto& [probe, values] : details_) {
    JsonLine line;
    // raw(), because valueJson() has already quoted or bracketed the value; text() would quote it
    // a second time.
    for (const auto& [name, value] : values.all()) line.raw(name, valueJson(value));
    probes.raw(probe, line.finish());
  }
  return probes.finish();
}

std::string Report::settingsJson(const RunOptions& options) const {
  JsonLine line;
  line.number("first_mark", int64_t(options.firstMark));
  line.number("last_mark", int64_t(options.lastMark));
  line.number("rounds", options.rounds).number("samples", options.samples);
  line.number("start_samples", options.startSamples);
  line.number("idle_seconds", options.idleSeconds);
  line.number("pulse_window_ms", options.pulseWindowMs).number("pulse_bytes", options.pulseBytes);
  // Turned into doubles to go through numbersJson(), which keeps six significant digits: a size of
  // 20000 is written exactly.
  std::vector<double> sizes(options.fleetSizes.begin(), options.fleetSizes.end());
  line.raw("fleet_sizes", numbersJson(sizes));
  line.number("fan_outs", options.fanOuts);
  line.raw("max_spread", numberText(options.maxSpread));
  // Tells only whether asanBench was set; its text is not written out.
  line.boolean("leak_check", !options.asanBench.empty());
  line.number("leak_exchanges", int64_t(options.leakExchanges));
  line.number("processors", sysconf(_SC_NPROCESSORS_ONLN));
  line.text("work_folder", options.workFolder).text("disk_folder", options.diskFolder);
  return line.finish();
}

std::string Report::json(const RunOptions& options) const {
  JsonLine failures;
  for (const auto& [what, error] : failures_) failures.text(what, error);
  std::string notes = "[";
  for (const std::string& note : notes_) {
    notes += (notes.size() > 1 ? "," : "") + JsonLine::quoted(note);
  }
  JsonLine root;
  root.raw("settings", settingsJson(options));
  root.raw("metrics", rowsJson());
  // Rows for information are in none of the three counts, so these can add up to less than the
  // number of metrics.
  root.number("passed", count(Verdict::kPass)).number("failed", count(Verdict::kFail));
  root.number("undecided", count(Verdict::kUndecided));
  root.raw("not_measured", failures.finish());
  root.raw("notes", notes + "]");
  root.raw("probes", detailsJson());
  return root.finish() + "\n";
}

}  // namespace mrv::bench
