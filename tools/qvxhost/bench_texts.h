// The texts qvxhost bench splits, generated from fixed seeds: every run on
// every target splits the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qvxhost {

struct BenchWorkload {
  const char* name;
  const char* description;
  std::string delimiter;
  std::string (*make)(std::size_t bytes);
};

// csv (',' about every 7 bytes), lines ("\r\n" every 12 to 112 bytes), rare
// (a 23-byte boundary line about every 64 KiB of prose whose lines start
// with the delimiter's first byte) and none (a delimiter that never occurs).
const std::vector<BenchWorkload>& BenchWorkloads();

}  // namespace qvxhost
