// The main of the suites run once per search path: QVX_SEARCH_PATH names
// the path of the run, and a path this processor or OS cannot run would
// fall back to the best one it can (split/search_paths.h), so the suite
// would pass while testing another path. Such a run is reported as skipped
// instead: the exit code kSkipped, which ctest's SKIP_RETURN_CODE of these
// entries maps to "Skipped" (tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "split/search_paths.h"

namespace {

constexpr int kSkipped = 77;

// The row of kSearchPaths that QVX_SEARCH_PATH names, or nullptr.
const qvx::SearchPathEntry* ForcedPath() {
  const char* name = std::getenv("QVX_SEARCH_PATH");
  if (name == nullptr) return nullptr;
  for (const qvx::SearchPathEntry& entry : qvx::kSearchPaths) {
    if (std::strcmp(name, entry.name) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const qvx::SearchPathEntry* forced = ForcedPath();
  if (forced != nullptr && !qvx::SearchPathSupported(forced->path)) {
    std::printf(
        "QVX_SEARCH_PATH=%s: this processor or OS cannot run the %s path; every test "
        "of %s skipped\n",
        forced->name, forced->name, argv[0]);
    return kSkipped;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
