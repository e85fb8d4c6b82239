// The SSE2 scan: 16 candidates at a time. SSE2 is the baseline: every
// processor this library supports has it.
#include <emmintrin.h>

#include "split/search_vector.h"

namespace qvx {

namespace {

struct Sse2 {
  using Register = __m128i;
  static constexpr int kWidth = 16;
  static Register Broadcast(char c) { return _mm_set1_epi8(c); }
  static Register Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static Register Equal(Register a, Register b) { return _mm_cmpeq_epi8(a, b); }
  static Register And(Register a, Register b) { return _mm_and_si128(a, b); }
  static Register Or(Register a, Register b) { return _mm_or_si128(a, b); }
  static std::uint32_t Mask(Register a) { return static_cast<std::uint32_t>(_mm_movemask_epi8(a)); }
};

}  // namespace

std::int32_t ScanSse2(const char* text, std::int64_t start, std::int64_t lastCandidate,
                      const char* pattern, std::int32_t patternLength, std::int32_t* out,
                      std::int32_t capacity, std::int64_t* resume) {
  return ScanVector<Sse2>(text, start, lastCandidate, pattern, patternLength, out, capacity,
                          resume);
}

}  // namespace qvx
