#include "bench/failures.h"

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

std::vector<std::string>& List() {
  static std::vector<std::string> failures;
  return failures;
}

}  // namespace

void RecordFailure(std::string what) { List().push_back(std::move(what)); }
const std::vector<std::string>& Failures() { return List(); }

void Fail(benchmark::State& state, const std::string& what) {
  RecordFailure(what);
  state.SkipWithError(what.c_str());
}

void Die(const std::string& why) {
  std::fprintf(stderr, "split_bench: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace bench
