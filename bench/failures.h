// Result mismatches and other problems found while benchmarking. They do not
// stop the run; main reports them all at the end and exits non-zero.
#pragma once

#include <string>
#include <vector>

namespace bench {

void RecordFailure(std::string what);
const std::vector<std::string>& Failures();

}  // namespace bench
