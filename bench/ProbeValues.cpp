/*
 * Keeps each value as text under its name and turns it into numbers only when it is read. One side
 * fills it with set() and setList() and writes text(); the other gives that text to parse() and
 * asks for number(), word() or list(). The round trip needs names without spaces and values
 * without line breaks, since the first space ends a name.
 */
#include "ProbeValues.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace mrv::bench {
namespace {

// Nine significant digits: 1234.5678912 is kept as 1234.56789.
std::string numberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

void ProbeValues::set(const std::string& name, double value) {
  values_[name] = numberText(value);
}

void ProbeValues::set(const std::string& name, const std::string& word) {
  values_[name] = word;
}

void ProbeValues::setList(const std::string& name, const std::vector<double>& values) {
  std::string line;
  for (const double value : values) line += (line.empty() ? "" : " ") + numberText(value);
  values_[name] = line;
}

double ProbeValues::number(const std::string& name) const {
  // A missing name, a word, an empty list and a list of two or more numbers all end as NaN here.
  const std::vector<double> values = list(name);
  return values.size() == 1 ? values.front() : std::nan("");
}

std::string ProbeValues::word(const std::string& name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? std::string() : found->second;
}

std::vector<double> ProbeValues::list(const std::string& name) const {
  std::istringstream words(word(name));
  std::vector<double> values;
  std::string item;
  while (words >> item) {
    char* end = nullptr;
    const double value = std::strtod(item.c_str(), &end);
    // One item that is not wholly a number voids the list: "3 4x" gives no values, not 3.
    // Report::valueJson tells words from numbers by this.
    if (end == item.c_str() || *end != '\0') return {};
    values.push_back(value);
  }
  return values;
}

std::string ProbeValues::text() const {
  std::string out;
  for (const auto& [name, value] : values_) out += name + " " + value + "\n";
  return out;
}

ProbeValues ProbeValues::parse(const std::string& text) {
  ProbeValues values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    // A line without a space, or with one at its start, has no name and value to store and is
    // skipped.
    if (space != std::string::npos && space > 0) {
      values.values_[line.substr(0, space)] = line.substr(space + 1);
    }
  }
  return values;
}

}  // namespace mrv::bench
