// What a probe found: named values, numbers or single words, that a probe prints one a line
// ("name value") on its standard output and the driver reads back. Not thread-safe.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace mrv::bench {

class ProbeValues {
 public:
  void set(const std::string& name, double value);
  void set(const std::string& name, const std::string& word);
  // Several numbers under one name, as one line of space-separated numbers.
  void setList(const std::string& name, const std::vector<double>& values);

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  // NaN when missing or not a number.
  double number(const std::string& name) const;
  std::string word(const std::string& name) const;
  std::vector<double> list(const std::string& name) const;

  const std::map<std::string, std::string>& all() const { return values_; }
  std::string text() const;
  static ProbeValues parse(const std::string& text);

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace mrv::bench
