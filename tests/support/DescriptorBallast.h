// Open descriptors a test holds so that whatever the process opens next is numbered past them,
// as on a host that holds many files and sockets (sockets on Windows). Not thread-safe.
#pragma once

#include <vector>

namespace mrv::test {

// select(2) takes descriptors below this number only.
constexpr int kSelectDescriptorLimit = 1024;

class DescriptorBallast {
 public:
  // Raises the process's own soft descriptor limit (as far as its hard limit lets it) to leave
  // room for `count` descriptors and as many again, then opens `count` descriptors.
  explicit DescriptorBallast(int count);
  // Closes them; the raised limit stays.
  ~DescriptorBallast();
  DescriptorBallast(const DescriptorBallast&) = delete;
  DescriptorBallast& operator=(const DescriptorBallast&) = delete;

  // False when the limit was too low: then nothing is held.
  bool held() const { return !descriptors_.empty(); }
  // The number the next descriptor opened gets.
  static int nextDescriptor();

 private:
  std::vector<int> descriptors_;
};

}  // namespace mrv::test
