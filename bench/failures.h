// Result mismatches and other problems found while benchmarking. They do not
// stop the run; main reports them all at the end and exits non-zero.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace bench {

void RecordFailure(std::string what);
const std::vector<std::string>& Failures();
// Records `what` and ends the benchmark `state` belongs to with it.
void Fail(benchmark::State& state, const std::string& what);
// For what makes the whole run meaningless (no plug-in, no entry): prints
// `why` and exits with status 1.
[[noreturn]] void Die(const std::string& why);

}  // namespace bench
