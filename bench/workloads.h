// The texts the benchmark splits, generated once from a fixed seed so every
// run and every build splits the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Workload {
  std::string name;       // names the benchmarks: letters, digits and '_'
  std::string_view text;  // points into a text the workload set owns
  std::string delimiter;
  // Where each split must land: 0, every occurrence of the delimiter
  // (left to right, never overlapping), then the text length.
  std::vector<std::int32_t> expected;
  std::int64_t occurrences() const { return static_cast<std::int64_t>(expected.size()) - 2; }
};

class WorkloadSet {
 public:
  // Texts of `textBytes` bytes each, plus a 100-byte one for per-call costs.
  explicit WorkloadSet(std::size_t textBytes);
  const std::vector<Workload>& large() const { return large_; }
  const Workload& small() const { return small_; }

 private:
  std::string csv_;
  std::string lines_;
  std::string prose_;
  std::string shortLine_;
  std::vector<Workload> large_;
  Workload small_;
};

// The boundaries of `text` split at `delimiter`, found the obvious way; what
// every benchmark's result is compared with.
std::vector<std::int32_t> ExpectedBoundaries(std::string_view text, std::string_view delimiter);

}  // namespace bench
