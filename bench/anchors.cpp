// The anchors. Each is the plainest use of its search routine; none knows
// anything about the texts it is given.
#include "bench/anchors.h"

#include <immintrin.h>
#include <string.h>  // memmem is a GNU extension, declared only here (where it exists)

#include <cstring>

#if QVX_BENCH_HAVE_ABSL
#include "absl/strings/str_split.h"
#endif

namespace bench {
namespace {

// Table entries are int32, so the narrowing keeps the value only while the text is at most 2^31 -
// 1 bytes long.
std::int32_t Offset(const char* at, const char* text) {
  return static_cast<std::int32_t>(at - text);
}

}  // namespace

void SplitByteLoop(std::string_view text, std::string_view delimiter, GrowingTable& table) {
  table.Start();
  const char* t = text.data();
  const char* d = delimiter.data();
  const std::size_t m = delimiter.size();
  // The last start at which the delimiter still fits. The subtraction is unsigned: a delimiter
  // longer than the text would wrap it to a huge bound and send the loop past the end.
  const std::size_t last = text.size() - m;
  for (std::size_t i = 0; i <= last;) {
    std::size_t j = 0;
    while (j < m && t[i + j] == d[j]) ++j;
    if (j == m) {
      table.Add(static_cast<std::int32_t>(i));
      // Skipping the whole match keeps occurrences from overlapping: "aaaa" split by "aa" yields 0
      // and 2, not 1.
      i += m;
    } else {
      ++i;
    }
  }
  table.Finish(static_cast<std::int32_t>(text.size()));
}

void SplitMemchr(std::string_view text, std::string_view delimiter, GrowingTable& table) {
  table.Start();
  const char* t = text.data();
  const char* const end = t + text.size();
  const char* d = delimiter.data();
  const std::size_t m = delimiter.size();
  // Inclusive bound: the whole delimiter still fits here, so the memcmp below stays inside the
  // text. Being inclusive is also why the memchr length adds 1.
  const char* const lastCandidate = end - m;
  for (const char* p = t; p <= lastCandidate;) {
    p = static_cast<const char*>(
        std::memchr(p, d[0], static_cast<std::size_t>(lastCandidate - p) + 1));
    if (!p) break;
    // memchr has already matched the first byte. For a one-byte delimiter the length is 0, memcmp
    // returns 0 and each hit counts.
    if (std::memcmp(p + 1, d + 1, m - 1) == 0) {
      table.Add(Offset(p, t));
      p += m;
    } else {
      ++p;
    }
  }
  table.Finish(static_cast<std::int32_t>(text.size()));
}

#if QVX_BENCH_HAVE_MEMMEM
void SplitMemmem(std::string_view text, std::string_view delimiter, GrowingTable& table) {
  table.Start();
  const char* t = text.data();
  const char* const end = t + text.size();
  const std::size_t m = delimiter.size();
  // A match lies wholly inside the text, so p never passes the end and the difference is never
  // negative when cast.
  for (const char* p = t; static_cast<std::size_t>(end - p) >= m;) {
    p = static_cast<const char*>(memmem(p, static_cast<std::size_t>(end - p), delimiter.data(), m));
    if (!p) break;
    table.Add(Offset(p, t));
    p += m;
  }
  table.Finish(static_cast<std::int32_t>(text.size()));
}
#endif

void SplitStringViewFind(std::string_view text, std::string_view delimiter, GrowingTable& table) {
  table.Start();
  // Resuming right after the match relies on a non-empty delimiter; with length 0 the search would
  // find the same position forever.
  for (std::size_t at = text.find(delimiter); at != std::string_view::npos;
       at = text.find(delimiter, at + delimiter.size())) {
    table.Add(static_cast<std::int32_t>(at));
  }
  table.Finish(static_cast<std::int32_t>(text.size()));
}

#if QVX_BENCH_HAVE_ABSL
namespace {

// Every piece but the last ends where an occurrence begins.
template <typename Delimiter>
void AddPieceEnds(std::string_view text, Delimiter delimiter, GrowingTable& table) {
  const char* const t = text.data();
  const char* const end = t + text.size();
  for (absl::string_view piece : absl::StrSplit(absl::string_view(t, text.size()), delimiter)) {
    const char* pieceEnd = piece.data() + piece.size();
    // Pieces are views into the text, so their ends convert to offsets. "a,b," gives ends 1, 3 and
    // 4: the 4 is the text's end, where no non-empty delimiter can begin, so the empty last piece
    // adds nothing.
    if (pieceEnd != end) table.Add(Offset(pieceEnd, t));
  }
}

}  // namespace

void SplitAbsl(std::string_view text, std::string_view delimiter, GrowingTable& table) {
  table.Start();
  // A one-byte delimiter gets absl's own single-character splitter, as a
  // caller would write it.
  if (delimiter.size() == 1) {
    AddPieceEnds(text, absl::ByChar(delimiter[0]), table);
  } else {
    AddPieceEnds(text, absl::ByString(absl::string_view(delimiter.data(), delimiter.size())),
                 table);
  }
  table.Finish(static_cast<std::int32_t>(text.size()));
}
#endif

namespace {

// Eight 16-byte loads per step, folded with OR: a streaming read with as
// many loads in flight as the split loops have. SSE2 is compiled in
// explicitly: on 32-bit x86 it is not the default (the plug-in requires it
// anyway).
[[gnu::target("sse2")]] std::uint64_t ReadSse2(const char* p, const char* end) {
  // Separate accumulators keep the ORs from forming one long dependency chain, which would slow
  // the loop below the speed of its loads.
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  for (; end - p >= 128; p += 128) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    a = _mm_or_si128(a, _mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 4)));
    b = _mm_or_si128(b, _mm_or_si128(_mm_loadu_si128(v + 1), _mm_loadu_si128(v + 5)));
    c = _mm_or_si128(c, _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 6)));
    d = _mm_or_si128(d, _mm_or_si128(_mm_loadu_si128(v + 3), _mm_loadu_si128(v + 7)));
  }
  // At most seven rounds, which leave up to 15 bytes for the byte loop at the end.
  for (; end - p >= 16; p += 16) {
    a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
  alignas(16) std::uint64_t words[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), all);
  std::uint64_t folded = words[0] | words[1];
  // Tail bytes all land in the low byte, while vector loads keep each byte's place in the word.
  // ReadAvx2 leaves up to 31 bytes to this step, so the two kernels can return different words for
  // the same text.
  for (; p < end; ++p) folded |= static_cast<unsigned char>(*p);
  return folded;
}

// Four 32-byte loads per step, where the processor has AVX2.
[[gnu::target("avx2")]] std::uint64_t ReadAvx2(const char* p, const char* end) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  for (; end - p >= 128; p += 128) {
    const auto* v = reinterpret_cast<const __m256i*>(p);
    a = _mm256_or_si256(a, _mm256_loadu_si256(v));
    b = _mm256_or_si256(b, _mm256_loadu_si256(v + 1));
    c = _mm256_or_si256(c, _mm256_loadu_si256(v + 2));
    d = _mm256_or_si256(d, _mm256_loadu_si256(v + 3));
  }
  // At most three rounds, then up to 31 single bytes.
  for (; end - p >= 32; p += 32) {
    a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
  alignas(32) std::uint64_t words[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), all);
  std::uint64_t folded = words[0] | words[1] | words[2] | words[3];
  for (; p < end; ++p) folded |= static_cast<unsigned char>(*p);
  return folded;
}

// Entries the read owes the table per 128 bytes, in 1/65536ths; the fixed
// point leaves at most a line behind the exact density.
std::uint64_t EntriesPerStep(std::size_t bytes, std::size_t entries) {
  // The shift by 23 is 128 (bytes per step) times 65536. For 1280 bytes and 160 entries the rate
  // is 1048576, or 16 entries: one line per step. The division rounds down, so the total owed
  // never exceeds `entries`.
  return bytes == 0 ? 0 : (static_cast<std::uint64_t>(entries) << 23) / bytes;
}

// ReadSse2's loop with the table writes mixed in. What it stores is the running accumulator, not
// offsets, so the table's contents mean nothing afterwards. `kStreamed` is a template parameter to
// keep its test out of the inner loop.
template <bool kStreamed>
[[gnu::target("sse2")]] std::uint64_t ReadWriteSse2(const char* p, const char* end,
                                                    std::int32_t* table, std::size_t entries) {
  const std::uint64_t rate = EntriesPerStep(static_cast<std::size_t>(end - p), entries);
  std::uint64_t owed = 0;
  std::size_t written = 0;
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  for (; end - p >= 128; p += 128) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    a = _mm_or_si128(a, _mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 4)));
    b = _mm_or_si128(b, _mm_or_si128(_mm_loadu_si128(v + 1), _mm_loadu_si128(v + 5)));
    c = _mm_or_si128(c, _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 6)));
    d = _mm_or_si128(d, _mm_or_si128(_mm_loadu_si128(v + 3), _mm_loadu_si128(v + 7)));
    owed += rate;
    // A line goes out only once 16 whole entries are due. At 5 entries per step, three steps owe
    // 15 and write nothing; the fourth owes 20 and writes one line, carrying 4 over.
    for (; written + 16 <= (owed >> 16); written += 16) {
      // Both store forms below fault on an address that is not 16-byte aligned, so `table` must be
      // aligned by the caller.
      auto* line = reinterpret_cast<__m128i*>(table + written);
      for (int i = 0; i < 4; ++i) {
        if constexpr (kStreamed) {
          _mm_stream_si128(line + i, a);
        } else {
          _mm_store_si128(line + i, a);
        }
      }
    }
  }
  // Non-temporal stores are weakly ordered; the fence completes them before any later store, so
  // their cost falls inside this call.
  if constexpr (kStreamed) _mm_sfence();
  const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
  alignas(16) std::uint64_t words[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), all);
  std::uint64_t folded = words[0] | words[1];
  for (; p < end; ++p) folded |= static_cast<unsigned char>(*p);
  return folded;
}

// The same pacing as ReadWriteSse2, but a 64-byte line takes two stores, and `table` must be
// 32-byte aligned for them.
template <bool kStreamed>
[[gnu::target("avx2")]] std::uint64_t ReadWriteAvx2(const char* p, const char* end,
                                                    std::int32_t* table, std::size_t entries) {
  const std::uint64_t rate = EntriesPerStep(static_cast<std::size_t>(end - p), entries);
  std::uint64_t owed = 0;
  std::size_t written = 0;
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  for (; end - p >= 128; p += 128) {
    const auto* v = reinterpret_cast<const __m256i*>(p);
    a = _mm256_or_si256(a, _mm256_loadu_si256(v));
    b = _mm256_or_si256(b, _mm256_loadu_si256(v + 1));
    c = _mm256_or_si256(c, _mm256_loadu_si256(v + 2));
    d = _mm256_or_si256(d, _mm256_loadu_si256(v + 3));
    owed += rate;
    for (; written + 16 <= (owed >> 16); written += 16) {
      auto* line = reinterpret_cast<__m256i*>(table + written);
      if constexpr (kStreamed) {
        _mm256_stream_si256(line, a);
        _mm256_stream_si256(line + 1, b);
      } else {
        _mm256_store_si256(line, a);
        _mm256_store_si256(line + 1, b);
      }
    }
  }
  if constexpr (kStreamed) _mm_sfence();
  const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
  alignas(32) std::uint64_t words[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), all);
  std::uint64_t folded = words[0] | words[1] | words[2] | words[3];
  for (; p < end; ++p) folded |= static_cast<unsigned char>(*p);
  return folded;
}

}  // namespace

std::uint64_t ReadAndWrite(std::string_view text, std::int32_t* table, std::size_t entries,
                           bool streamed) {
  // Looked up once, on the first call. The AVX2 kernels are compiled for that target whatever the
  // build's flags, so they may run only behind this test; elsewhere they would hit an illegal
  // instruction.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const char* const p = text.data();
  const char* const end = p + text.size();
  if (avx2) {
    return streamed ? ReadWriteAvx2<true>(p, end, table, entries)
                    : ReadWriteAvx2<false>(p, end, table, entries);
  }
  return streamed ? ReadWriteSse2<true>(p, end, table, entries)
                  : ReadWriteSse2<false>(p, end, table, entries);
}

std::uint64_t ReadAll(std::string_view text) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const char* const p = text.data();
  // An empty text skips all the loops in either kernel and returns 0.
  return avx2 ? ReadAvx2(p, p + text.size()) : ReadSse2(p, p + text.size());
}

}  // namespace bench
