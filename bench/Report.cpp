#include "Report.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "server/JsonLine.h"

namespace mrv::bench {
namespace {

using server::JsonLine;

std::string numberText(double value, const char* format = "%.6g") {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string cell(const std::optional<double>& value) {
  return value ? numberText(*value, "%.4g") : "-";
}

std::string metText(const std::optional<bool>& met) {
  if (!met) return "-";
  return *met ? "yes" : "NO";
}

}  // namespace

void Report::addDetails(const std::string& probe, const ProbeValues& values) {
  details_.emplace_back(probe, values);
}

void Report::addFailure(const std::string& what, const std::string& error) {
  failures_.emplace_back(what, error);
}

std::string Report::table() const {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-54s %-6s %11s %11s  %-29s %s\n", "metric", "unit", "library",
                "baseline", "target", "met");
  out += line;
  out += std::string(119, '-') + "\n";
  for (const MetricRow& row : rows_) {
    std::snprintf(line, sizeof line, "%-54s %-6s %11s %11s  %-29s %s\n", row.name.c_str(),
                  row.unit.c_str(), cell(row.library).c_str(), cell(row.baseline).c_str(),
                  row.target.c_str(), metText(row.met).c_str());
    out += line;
  }
  for (const auto& [what, error] : failures_) out += "NOT MEASURED: " + what + ": " + error + "\n";
  return out;
}

bool Report::allMet() const {
  if (!complete()) return false;
  for (const MetricRow& row : rows_) {
    if (row.met && !*row.met) return false;
  }
  return true;
}

std::string Report::valueJson(const std::string& value) {
  const ProbeValues one = ProbeValues::parse("v " + value);
  const std::vector<double> numbers = one.list("v");
  if (numbers.empty()) return JsonLine::quoted(value);
  if (numbers.size() == 1 && value.find(' ') == std::string::npos) return numberText(numbers[0]);
  std::string array = "[";
  for (const double number : numbers) array += (array.size() > 1 ? "," : "") + numberText(number);
  return array + "]";
}

std::string Report::rowsJson() const {
  std::string list = "[";
  for (const MetricRow& row : rows_) {
    JsonLine line;
    line.text("key", row.key).text("metric", row.name).text("unit", row.unit);
    line.raw("library", numberText(row.library));
    line.raw("baseline", row.baseline ? numberText(*row.baseline) : "null");
    line.text("target", row.target);
    row.met ? line.boolean("met", *row.met) : line.null("met");
    list += (list.size() > 1 ? "," : "") + line.finish();
  }
  return list + "]";
}

std::string Report::detailsJson() const {
  JsonLine probes;
  for (const auto& [probe, values] : details_) {
    JsonLine line;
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
  line.number("idle_seconds", options.idleSeconds);
  line.number("leak_exchanges", int64_t(options.leakExchanges));
  line.number("processors", sysconf(_SC_NPROCESSORS_ONLN));
  line.text("work_folder", options.workFolder);
  return line.finish();
}

std::string Report::json(const RunOptions& options) const {
  JsonLine failures;
  for (const auto& [what, error] : failures_) failures.text(what, error);
  JsonLine root;
  root.raw("settings", settingsJson(options));
  root.raw("metrics", rowsJson());
  root.boolean("all_met", allMet());
  root.raw("not_measured", failures.finish());
  root.raw("probes", detailsJson());
  return root.finish() + "\n";
}

}  // namespace mrv::bench
