// The SSE2 scan: 64 positions a step, compared 16 at a time. SSE2 is the
// baseline: every processor this library supports has it.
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
  // Bit i set: the byte at p + i equals c's (eight bytes read, from p).
  static std::uint32_t EqualEight(const char* p, Register c) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, c))) & 0xFFu;
  }
  // Four copies of a text offset (the same for both halves of eight).
  using OffsetRegister = __m128i;
  static OffsetRegister Offsets(std::int32_t base) { return _mm_set1_epi32(base); }
  // out[i] = base + positions[i] for i < 8: the bytes widened by unpacking
  // with zeros, bytes to 16 bits, then each half to 32.
  static void StoreEight(std::int32_t* out, const unsigned char* positions, OffsetRegister base) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(positions));
    const __m128i words = _mm_unpacklo_epi8(bytes, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi32(_mm_unpacklo_epi16(words, zero), base));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                     _mm_add_epi32(_mm_unpackhi_epi16(words, zero), base));
  }
};

}  // namespace

std::int32_t ScanSse2(const char* text, std::int64_t start, std::int64_t lastCandidate,
                      const char* pattern, std::int32_t patternLength, std::int32_t* out,
                      std::int32_t capacity, std::int64_t* resume) {
  return ScanVector<Sse2>(text, start, lastCandidate, pattern, patternLength, out, capacity,
                          resume);
}

}  // namespace qvx
