// A failed check inside a Google Benchmark run: recorded with the others and
// shown as the benchmark's error.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "bench/failures.h"

namespace bench {

inline void Fail(benchmark::State& state, const std::string& what) {
  RecordFailure(what);
  state.SkipWithError(what.c_str());
}

}  // namespace bench
