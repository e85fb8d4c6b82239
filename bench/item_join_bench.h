// The Item and join benchmarks: the plug-in's registered Item method and
// both join functions, called by their addresses as the host calls them,
// each against the least work its result needs from the host.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Registers item_all, item_random, join_small and join_large, run in the
// session of `searchPath` (which only decides how the one split before the
// Item rows is made), and appends those workload names to `workloads`.
//
// The items come from the CSV text of `textBytes` bytes (at most 4 MiB)
// split at ','; the large join has 64 elements of `textBytes` / 64 bytes
// (at most 1 MiB each); the small join 100 000 elements of 1 to 16 bytes.
void RegisterItemAndJoinBenchmarks(std::size_t textBytes, const std::string& searchPath,
                                   std::vector<std::string>& workloads);

}  // namespace bench
