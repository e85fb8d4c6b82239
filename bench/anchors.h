// The anchors: other ways of splitting a text, each storing the same
// boundaries into the same kind of growing table as the plug-in, so their
// speeds say what the plug-in's search is worth.
#pragma once

#include <cstdint>
#include <string_view>

#include "bench/growing_table.h"

namespace bench {

// Starts `table` anew, adds every occurrence of `delimiter` (non-empty, not
// longer than `text`) left to right, restarting right after each, and closes
// it with the text length.
using Anchor = void (*)(std::string_view text, std::string_view delimiter, GrowingTable& table);

// Candidate by candidate, byte by byte, giving up at the first differing byte.
void SplitByteLoop(std::string_view text, std::string_view delimiter, GrowingTable& table);
// memchr for the first byte, memcmp for the rest.
void SplitMemchr(std::string_view text, std::string_view delimiter, GrowingTable& table);
#if QVX_BENCH_HAVE_MEMMEM
// The C library's memmem for the whole delimiter (glibc has one; the
// Windows C runtime has none).
void SplitMemmem(std::string_view text, std::string_view delimiter, GrowingTable& table);
#endif
// std::string_view::find.
void SplitStringViewFind(std::string_view text, std::string_view delimiter, GrowingTable& table);
#if QVX_BENCH_HAVE_ABSL
// absl::StrSplit; each piece's end is an occurrence.
void SplitAbsl(std::string_view text, std::string_view delimiter, GrowingTable& table);
#endif

// Reads every byte of `text` once and folds them into a word: the memory
// bound no split can beat. 128 bytes per step, with AVX2 where the
// processor has it, else SSE2.
std::uint64_t ReadAll(std::string_view text);

// The one-pass bound: ReadAll's read of `text`, writing as it goes
// `entries` table entries (64-byte lines of 16 at a time, as the text's
// read passes the point where a split at the workload's density would have
// stored them) into `table`, which holds `entries` rounded up to 16.
// `streamed`: the lines go out with non-temporal stores (then a fence), past
// the caches, where the plain kernel writes them through the caches as the
// plug-in does.
std::uint64_t ReadAndWrite(std::string_view text, std::int32_t* table, std::size_t entries,
                           bool streamed);

}  // namespace bench
