// The AVX2 scan: 64 positions a step, compared 32 at a time. This file is
// compiled for AVX2; it runs only after ActiveScan has found that the
// processor and the OS support it.
#include <immintrin.h>

#include "split/search_vector.h"

namespace qvx {

namespace {

struct Avx2 {
  using Register = __m256i;
  static constexpr int kWidth = 32;
  static Register Broadcast(char c) { return _mm256_set1_epi8(c); }
  static Register Load(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Register Equal(Register a, Register b) { return _mm256_cmpeq_epi8(a, b); }
  static Register And(Register a, Register b) { return _mm256_and_si256(a, b); }
  static Register Or(Register a, Register b) { return _mm256_or_si256(a, b); }
  static std::uint32_t Mask(Register a) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(a));
  }
  // Bit i set: the byte at p + i equals c's (eight bytes read, from p).
  static std::uint32_t EqualEight(const char* p, Register c) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint32_t>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm256_castsi256_si128(c)))) &
           0xFFu;
  }
  // Eight copies of a text offset.
  using OffsetRegister = __m256i;
  static OffsetRegister Offsets(std::int32_t base) { return _mm256_set1_epi32(base); }
  // out[i] = base + positions[i] for i < 8: the bytes widened to 32 bits in
  // one instruction.
  static void StoreEight(std::int32_t* out, const unsigned char* positions, OffsetRegister base) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(positions));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_add_epi32(_mm256_cvtepu8_epi32(bytes), base));
  }
};

}  // namespace

std::int32_t ScanAvx2(const char* text, std::int64_t start, std::int64_t lastCandidate,
                      const char* pattern, std::int32_t patternLength, std::int32_t* out,
                      std::int32_t capacity, std::int64_t* resume) {
#if UINTPTR_MAX <= 0xFFFFFFFFu
  // Fewer than two chunks of positions gain nothing from the wider
  // registers, and a 32-bit build pays for them (the stack realigned for
  // their spills): a 100-byte text's scan took 82 ns here, 47 in SSE2.
  if (lastCandidate - start < 2 * 64) {
    return ScanSse2(text, start, lastCandidate, pattern, patternLength, out, capacity, resume);
  }
#endif
  return ScanVector<Avx2>(text, start, lastCandidate, pattern, patternLength, out, capacity,
                          resume);
}

}  // namespace qvx
