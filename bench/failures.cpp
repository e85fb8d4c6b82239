#include "bench/failures.h"

namespace bench {
namespace {

std::vector<std::string>& List() {
  static std::vector<std::string> failures;
  return failures;
}

}  // namespace

void RecordFailure(std::string what) { List().push_back(std::move(what)); }
const std::vector<std::string>& Failures() { return List(); }

}  // namespace bench
