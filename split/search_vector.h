// The vector scan, written once for any register width. Included by one
// source file per instruction set, each compiled for that set; the
// anonymous namespace keeps every copy apart, so code built for AVX2 never
// stands in for the SSE2 copy.
//
// Patterns of one byte: compare `kWidth` bytes at a time with it. Longer
// patterns: compare the pattern's first byte at each of `kWidth` candidates
// and its last byte at the matching distance, and verify the middle of the
// few candidates that pass both. A block is loaded only when all its
// candidates lie in [start, lastCandidate], so no load reaches past the
// last candidate's last byte; the rest is left to the plain scan.
#pragma once

#include <cstring>

#include "split/search_paths.h"

namespace {

template <typename Vector>
std::int32_t ScanVector(const char* text, std::int64_t start, std::int64_t lastCandidate,
                        const char* pattern, std::int32_t patternLength, std::int32_t* out,
                        std::int32_t capacity, std::int64_t* resume) {
  constexpr std::int64_t kWidth = Vector::kWidth;
  const auto first = Vector::Broadcast(pattern[0]);
  const auto last = Vector::Broadcast(pattern[patternLength - 1]);
  const std::int64_t lastOffset = patternLength - 1;
  const std::size_t middle = patternLength > 2 ? static_cast<std::size_t>(patternLength) - 2 : 0;

  std::int32_t stored = 0;
  std::int64_t block = start;
  if (patternLength == 1) {
    // Every hit is an occurrence, and one-byte occurrences cannot overlap.
    for (; block + kWidth - 1 <= lastCandidate; block += kWidth) {
      std::uint32_t hits = Vector::Equal(Vector::Load(text + block), first);
      if (!hits) continue;
      if (capacity - stored >= kWidth) {
        // Room for every hit of the block: no capacity test per hit.
        do {
          out[stored++] = static_cast<std::int32_t>(block + __builtin_ctz(hits));
          hits &= hits - 1;
        } while (hits);
        continue;
      }
      do {
        const std::int64_t p = block + __builtin_ctz(hits);
        hits &= hits - 1;
        out[stored++] = static_cast<std::int32_t>(p);
        if (stored == capacity) {
          *resume = p + 1;
          return stored;
        }
      } while (hits);
    }
    if (block > lastCandidate) {
      *resume = lastCandidate + 1;
      return stored;
    }
    return stored + ScanPlain(text, block, lastCandidate, pattern, patternLength, out + stored,
                              capacity - stored, resume);
  }

  std::int64_t nextAllowed = start;  // occurrences never overlap
  for (; block + kWidth - 1 <= lastCandidate; block += kWidth) {
    std::uint32_t candidates = Vector::Equal(Vector::Load(text + block), first) &
                               Vector::Equal(Vector::Load(text + block + lastOffset), last);
    while (candidates) {
      const std::int64_t p = block + __builtin_ctz(candidates);
      candidates &= candidates - 1;
      if (p < nextAllowed) continue;
      if (middle && std::memcmp(text + p + 1, pattern + 1, middle) != 0) continue;
      out[stored++] = static_cast<std::int32_t>(p);
      nextAllowed = p + patternLength;
      if (stored == capacity) {
        *resume = nextAllowed;
        return stored;
      }
    }
  }
  const std::int64_t tail = block > nextAllowed ? block : nextAllowed;
  if (tail > lastCandidate) {
    *resume = lastCandidate + 1;
    return stored;
  }
  return stored + ScanPlain(text, tail, lastCandidate, pattern, patternLength, out + stored,
                            capacity - stored, resume);
}

}  // namespace
