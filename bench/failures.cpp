/*
 * Keeps failure messages, in the order recorded, in one process-wide list that also decides the
 * exit status; Die bypasses it.
 */
#include "bench/failures.h"

#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

std::vector<std::string>& List() {
  // Constructed on the first call, so recording works even during static initialization.
  static std::vector<std::string> failures;
  return failures;
}

}  // namespace

void RecordFailure(std::string what) { List().push_back(std::move(what)); }
const std::vector<std::string>& Failures() { return List(); }

int ReportFailures(const char* program) {
  if (List().empty()) return 0;
  std::fprintf(stderr, "\n%s: %zu check(s) FAILED:\n", program, List().size());
  for (const std::string& f : List()) std::fprintf(stderr, "  %s\n", f.c_str());
  return 1;
}

void Die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace bench
