// The texts the benchmark splits, generated once from a fixed seed so every
// run and every build splits the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct Workload {
  std::string name;       // names the benchmarks: letters, digits and '_'
  std::string_view text;  // points into a text the workload set owns
  std::string delimiter;
  // Where each split must land, as the reference model's boundaries: 0,
  // every occurrence of the delimiter (left to right, never overlapping),
  // then the text length.
  std::vector<std::int32_t> expected;
  std::int64_t occurrences() const { return static_cast<std::int64_t>(expected.size()) - 2; }
};

class WorkloadSet {
 public:
  // Texts of `textBytes` bytes each, plus a 100-byte one for per-call costs,
  // plus the size sweep: the CSV text at 1 KiB, 16 KiB, ... up to
  // `sweepMaxBytes`.
  WorkloadSet(std::size_t textBytes, std::size_t sweepMaxBytes);
  const std::vector<Workload>& large() const { return large_; }
  const Workload& small() const { return small_; }
  const std::vector<Workload>& sweep() const { return sweep_; }
  // The text split without a delimiter, byte by byte (expected is empty:
  // such a split builds no table).
  const Workload& perByte() const { return perByte_; }

 private:
  // Each text owns its bytes; a Workload points into one of them.
  std::vector<std::unique_ptr<std::string>> texts_;
  std::string_view Keep(std::string text);
  std::vector<Workload> large_;
  Workload small_;
  std::vector<Workload> sweep_;
  Workload perByte_;
};

}  // namespace bench
