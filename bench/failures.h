// Result mismatches and other problems found while benchmarking. They do not
// stop the run; main reports them all at the end and exits non-zero.
#pragma once

#include <string>
#include <vector>

namespace bench {

void RecordFailure(std::string what);
const std::vector<std::string>& Failures();
// Prints every recorded failure to stderr under `program`'s name; returns
// the exit status: 1 when there was any, else 0.
int ReportFailures(const char* program);
// For what makes the whole run meaningless (no plug-in, no entry): prints
// `why` and exits with status 1.
[[noreturn]] void Die(const std::string& why);

}  // namespace bench
