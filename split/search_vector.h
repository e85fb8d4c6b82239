// The vector scan, written once for any register width. Included by one
// source file per instruction set, each compiled for that set; the
// anonymous namespace keeps every copy apart, so code built for AVX2 never
// stands in for the SSE2 copy.
//
// Compare the pattern's first byte at each of `kWidth` candidates and, for
// longer patterns, its last byte at the matching distance, then verify the
// middle of the few candidates that pass both. Runs without candidates are
// crossed four blocks at a time. A block is loaded only when all its
// candidates lie in [start, lastCandidate], so no load reaches past the
// last candidate's last byte; the rest is left to the plain scan.
#pragma once

#include <cstring>

#include "split/search_paths.h"

namespace {

// The vector loads of one block of candidates, for one-byte patterns (the
// first byte only) and longer ones (first and last byte).
template <typename Vector>
struct Candidates {
  typename Vector::Register first, last;
  std::int64_t lastOffset;

  auto In(const char* block) const {
    const auto firstHits = Vector::Equal(Vector::Load(block), first);
    if (lastOffset == 0) return firstHits;
    return Vector::And(firstHits, Vector::Equal(Vector::Load(block + lastOffset), last));
  }
  std::uint32_t Mask(const char* block) const { return Vector::Mask(In(block)); }
  // Whether any of four blocks from `block` on holds a candidate: one test
  // per four blocks while the text has none.
  bool AnyInFour(const char* block) const {
    constexpr int kWidth = Vector::kWidth;
    const auto any = Vector::Or(Vector::Or(In(block), In(block + kWidth)),
                                Vector::Or(In(block + 2 * kWidth), In(block + 3 * kWidth)));
    return Vector::Mask(any) != 0;
  }
};

template <typename Vector>
std::int32_t ScanVector(const char* text, std::int64_t start, std::int64_t lastCandidate,
                        const char* pattern, std::int32_t patternLength, std::int32_t* out,
                        std::int32_t capacity, std::int64_t* resume) {
  constexpr std::int64_t kWidth = Vector::kWidth;
  const Candidates<Vector> candidatesOf{Vector::Broadcast(pattern[0]),
                                        Vector::Broadcast(pattern[patternLength - 1]),
                                        patternLength - 1};
  const std::size_t middle = patternLength > 2 ? static_cast<std::size_t>(patternLength) - 2 : 0;

  std::int32_t stored = 0;
  std::int64_t nextAllowed = start;  // occurrences never overlap
  std::int64_t block = start;
  while (block + kWidth - 1 <= lastCandidate) {
    std::uint32_t candidates = candidatesOf.Mask(text + block);
    if (!candidates) {
      block += kWidth;
      while (block + 4 * kWidth - 1 <= lastCandidate && !candidatesOf.AnyInFour(text + block)) {
        block += 4 * kWidth;
      }
      continue;
    }
    if (patternLength == 1 && capacity - stored >= kWidth) {
      // Every one-byte candidate is an occurrence, none can overlap, and
      // the block's hits all fit: no test per hit.
      do {
        out[stored++] = static_cast<std::int32_t>(block + __builtin_ctz(candidates));
        candidates &= candidates - 1;
      } while (candidates);
      nextAllowed = block + kWidth;
      block += kWidth;
      continue;
    }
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
    block += kWidth;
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
