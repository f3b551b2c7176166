// Runs a piece of a test in a forked child with a bound on its time, so that code which would
// block for ever or eat all memory fails the test instead of hanging it. Call it from the test's
// main thread while no other thread of the test runs: the child is a fork.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace mrv::test {

class BoundedChild {
 public:
  // The exit code of a child whose allocation failed under the memory cap, or that threw.
  static constexpr int kOutOfMemory = 254;
  static constexpr int kException = 255;

  // `body` runs in the child; its result (0..253) becomes the child's exit code. With
  // `memoryLimit` above 0 the child's address space is capped, and an allocation beyond it
  // ends the child with kOutOfMemory, even where the code under test would catch bad_alloc
  // (not in sanitizer builds, which reserve far more address space than they use).
  explicit BoundedChild(std::function<int()> body, size_t memoryLimit = 0);

  // The child's exit code; nullopt when it did not end within `limit` (it is then killed) or
  // ended by a signal.
  std::optional<int> run(std::chrono::milliseconds limit) const;

 private:
  std::function<int()> body_;
  size_t memoryLimit_;
};

}  // namespace mrv::test
