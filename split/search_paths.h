// The interchangeable ways of scanning a text for a pattern, and the choice
// among them.
//
// Every path stores the same occurrences: left to right, never
// overlapping, each the leftmost match at or after the end of the previous
// one. None reads a byte outside [start, lastCandidate + patternLength).
#pragma once

#include <cstdint>

namespace qvx {

enum class SearchPath : std::int32_t {
  kUndetected = 0,
  kPlain = 1,  // memchr for the first byte, memcmp for the rest
  kSse2 = 2,   // 64 positions a step in 16-byte registers; every processor this library runs on
  kAvx2 = 3,   // 64 positions a step in 32-byte registers, when the processor and the OS allow it
};

// Stores the offsets of up to `capacity` (at least 1) occurrences whose
// first byte lies in [start, lastCandidate] into `out`, and returns how
// many it stored. `*resume` receives where a further scan must start: right
// after the last stored occurrence when `capacity` was reached, else
// lastCandidate + 1. The entries of `out` past the stored ones are left as
// they were or set to 0 (the vector scans write ahead, then zero what they
// wrote), so a zero-filled table reads zero past them.
using OccurrenceScan = std::int32_t (*)(const char* text, std::int64_t start,
                                        std::int64_t lastCandidate, const char* pattern,
                                        std::int32_t patternLength, std::int32_t* out,
                                        std::int32_t capacity, std::int64_t* resume);

std::int32_t ScanPlain(const char* text, std::int64_t start, std::int64_t lastCandidate,
                       const char* pattern, std::int32_t patternLength, std::int32_t* out,
                       std::int32_t capacity, std::int64_t* resume);
std::int32_t ScanSse2(const char* text, std::int64_t start, std::int64_t lastCandidate,
                      const char* pattern, std::int32_t patternLength, std::int32_t* out,
                      std::int32_t capacity, std::int64_t* resume);
std::int32_t ScanAvx2(const char* text, std::int64_t start, std::int64_t lastCandidate,
                      const char* pattern, std::int32_t patternLength, std::int32_t* out,
                      std::int32_t capacity, std::int64_t* resume);

// Every path, with its scan and the name QVX_SEARCH_PATH gives it: for the
// choice below, and for whatever runs all paths in turn. This table is the
// one list of the paths: the build, the tests run once per path and
// qvxhost's help read the names from its rows at configure time
// (cmake/search_paths.cmake, which expects each row on a line of its own as
// below), the benchmark (bench/rows.cpp) and through it scripts/bench and
// its reports loop over it.
//
// The rows run from worst to best: the plug-in chooses the last row the
// processor supports (ActiveScan), and the benchmark walks the table from
// the back, so its first supported path, the best, is the one its rows of
// the scan alone over a growing or fresh table use, and its columns show
// the forced paths best first.
struct SearchPathEntry {
  SearchPath path;
  const char* name;
  OccurrenceScan scan;
};
inline constexpr SearchPathEntry kSearchPaths[] = {
    {SearchPath::kPlain, "plain", ScanPlain},
    {SearchPath::kSse2, "sse2", ScanSse2},
    {SearchPath::kAvx2, "avx2", ScanAvx2},
};

// The scan in use: the best this processor and OS support (the last such
// row of kSearchPaths), detected once on first use. The environment
// variable QVX_SEARCH_PATH (a row's name) forces a path for tests and
// benchmarks; a path the processor lacks falls back to the best one it has
// (the suites run once per path report such a run as skipped,
// tests/forced_path_main.cpp).
OccurrenceScan ActiveScan();
SearchPath ActiveSearchPath();
// Whether this processor and OS can run `path`.
bool SearchPathSupported(SearchPath path);
// Uses `path` from now on (the best supported one when it is not);
// kUndetected makes the next use detect again.
void ForceSearchPath(SearchPath path);

}  // namespace qvx
