// The texts the benchmark splits, generated once from a fixed seed so every
// run and every build splits the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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

// What a workload measures, which decides the rows it gets.
enum class WorkloadKind {
  kLarge,    // a large text: every row
  kSmall,    // a text of 16 to 100 bytes: the fixed cost per call
  kPerByte,  // a split without a delimiter: every byte an item, no table
  kSweep,    // the CSV text at one size of the size sweep
};

// The sizes of a default run: 64 MiB texts, and a size sweep up to 256 MiB;
// a 32-bit process cannot hold a 256 MiB text, its copy, its table and the
// rest at once, so its sweep stops at 64 MiB.
inline constexpr std::size_t kDefaultTextBytes = std::size_t{64} << 20;
inline constexpr std::size_t kDefaultSweepMaxBytes =
    sizeof(void*) == 4 ? std::size_t{64} << 20 : std::size_t{256} << 20;

class WorkloadSet {
 public:
  // Texts of `textBytes` bytes each, plus short ones for per-call costs,
  // plus the size sweep: the CSV text at 1 KiB, 4 KiB, ... up to
  // `sweepMaxBytes`. With `only` set, just that workload's text is made
  // (the others are still named): what a process of one workload needs.
  WorkloadSet(std::size_t textBytes, std::size_t sweepMaxBytes, std::string_view only = {});
  const std::vector<Workload>& large() const { return large_; }
  // The short texts (16, 32, 48, 64 and 100 bytes); empty when `only`
  // named another workload.
  const std::vector<Workload>& small() const { return small_; }
  const Workload* perByte() const { return perByte_.get(); }
  const std::vector<Workload>& sweep() const { return sweep_; }
  // Every workload's name with its kind, in the order of the tables,
  // whatever `only` was.
  const std::vector<std::pair<std::string, WorkloadKind>>& names() const { return names_; }

 private:
  // Each text owns its bytes; a Workload points into one of them.
  std::vector<std::unique_ptr<std::string>> texts_;
  std::map<std::string, std::string_view, std::less<>> made_;
  std::string_view only_;
  std::vector<std::pair<std::string, WorkloadKind>> names_;
  std::vector<Workload> large_;
  std::vector<Workload> small_;
  std::unique_ptr<Workload> perByte_;
  std::vector<Workload> sweep_;

  // The text called `key`, made by `make` on first use.
  std::string_view Text(const std::string& key, const std::function<std::string()>& make);
  // Whether the workload `name` of `kind` is to be made; names it either way.
  bool Wanted(const std::string& name, WorkloadKind kind);
};

// The Unicode character database (Debian's unicode-data package), which
// QVX_UNICODE_DATA may name elsewhere; empty when it cannot be read.
std::string UnicodeDataFile();

}  // namespace bench
