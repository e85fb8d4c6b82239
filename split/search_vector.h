// The vector scan, written once for any register width. Included by one
// source file per instruction set, each compiled for that set; the
// anonymous namespace keeps every copy apart, so code built for AVX2 never
// stands in for the SSE2 copy.
//
// Compare the pattern's first byte at 64 positions at a time and, for longer patterns, its last
// byte at the matching distance, then verify the middle of the few candidates that pass both. Long
// runs without candidates are crossed four chunks at a time (one-byte patterns on glibc: by its
// memchr; longer ones by their least common byte alone while it stays absent). A chunk is loaded
// only when all its candidates lie in [start, lastCandidate], so no load reaches past the last
// candidate's last byte; the last part is the chunk ending at the last candidate, its positions
// already scanned masked off, and a text shorter than a chunk is read in blocks of a register,
// then eight bytes, that end at its last candidate (one byte in at most 16 positions: a pass over
// the bytes). Where every
// candidate is an occurrence (one byte, two different bytes), dense chunks
// are stored a mask byte at a time from a table of bit positions, sparse
// ones four entries a mask word whatever its count (up to four), and the
// sparse chunks after one two at a time in a loop of their own, each
// word's lowest one or two stored whatever its count; else a bit at a
// time. The text is prefetched a fixed distance ahead of the chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "split/search_paths.h"

namespace qvx {

namespace {

// How common a byte is in text, roughly: 3 for the space and the ten
// commonest letters, 2 for other letters, digits, line ends and the
// commonest punctuation, 1 for everything else.
constexpr int Commonness(unsigned char c) {
  constexpr char kCommonest[] = " etaoinshr";
  for (const char* p = kCommonest; *p; ++p) {
    if (c == static_cast<unsigned char>(*p)) return 3;
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 2;
  if (c == '\n' || c == '\r' || c == ',' || c == '.') return 2;
  return 1;
}

// The offset of the pattern's least common byte (the first of equals): the
// one whose absence rules out occurrences fastest.
inline std::int32_t RarestByteOffset(const char* pattern, std::int32_t patternLength) {
  std::int32_t rarest = 0;
  for (std::int32_t i = 1; i < patternLength; ++i) {
    if (Commonness(static_cast<unsigned char>(pattern[i])) <
        Commonness(static_cast<unsigned char>(pattern[rarest]))) {
      rarest = i;
    }
  }
  return rarest;
}

// A chunk is 64 positions, and its candidates are as many mask words as
// that takes: one on 64-bit processors, two 32-bit ones on 32-bit
// processors, where a 64-bit mask would cost two registers and a branch
// per bit. Chunks of 32 positions were slower on both word sizes, most on
// the 32-bit build (docs/PERFORMANCE.md, "How the constants were chosen").
#if UINTPTR_MAX > 0xFFFFFFFFu
using MaskWord = std::uint64_t;
inline int LowestBit(std::uint64_t word) { return __builtin_ctzll(word); }
#else
using MaskWord = std::uint32_t;
inline int LowestBit(std::uint32_t word) { return __builtin_ctz(word); }
#endif
constexpr int kWordBits = 8 * sizeof(MaskWord);
constexpr int kChunk = 64;
constexpr int kWords = kChunk / kWordBits;

// For each byte of a chunk's mask (b = 0 for positions 0-7, ... 7 for
// 56-63) and each byte value, the chunk positions of its set bits, lowest
// first, then zeros; and how many bits a value has. Eight positions are
// stored for every byte of a chunk's mask, whatever its count: no branch
// per occurrence, and no chain of dependent steps through the mask. The
// byte's place is in the table, so each store adds one offset, the chunk's,
// for all eight bytes. Constant data: nothing runs when the library is
// loaded.
struct BitPositionTable {
  alignas(64) unsigned char positions[8][256][8];
  unsigned char count[256];
};
constexpr BitPositionTable MakeBitPositionTable() {
  BitPositionTable table{};
  for (int byte = 0; byte < 256; ++byte) {
    int count = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (byte & (1 << bit)) {
        for (int b = 0; b < 8; ++b) {
          table.positions[b][byte][count] = static_cast<unsigned char>(8 * b + bit);
        }
        ++count;
      }
    }
    table.count[byte] = static_cast<unsigned char>(count);
  }
  return table;
}
constexpr BitPositionTable kBitPositions = MakeBitPositionTable();

// Bit i of word w set: position chunk + w * kWordBits + i is a candidate.
struct ChunkMask {
  MaskWord word[kWords];
  bool Any() const {
    MaskWord any = word[0];
    for (int w = 1; w < kWords; ++w) any |= word[w];
    return any != 0;
  }
};

// The candidates of a text, a chunk at a time: the pattern's first byte
// compared at each position and, for longer patterns, its last byte at the
// matching distance.
template <typename Vector, bool kOneByteOnly>
struct Candidates {
  // A register's mask fills a whole number of mask words: a 64-byte
  // register does not fit the 32-bit word of the 32-bit builds
  // (kBlocksPerWord would be 0 and the chunk's mask its first word only).
  static_assert(Vector::kWidth <= kWordBits && kWordBits % Vector::kWidth == 0,
                "the register's width must divide the mask word's bits");
  static_assert(8 * sizeof(Vector::Mask(typename Vector::Register{})) >= Vector::kWidth,
                "Vector::Mask must hold a bit for each byte of the register");
  static constexpr int kBlocksPerWord = kWordBits / Vector::kWidth;
  static constexpr int kBlocks = kChunk / Vector::kWidth;
  static constexpr bool kOneByte = kOneByteOnly;

  typename Vector::Register first, last, rare;
  std::ptrdiff_t lastOffset, rareOffset;

  // kDistance: the last byte's distance from the first when the caller
  // knows it at compile time (1 for a two-byte pattern), else 0.
  template <std::ptrdiff_t kDistance = 0>
  auto In(const char* block) const {
    const auto firstHits = Vector::Equal(Vector::Load(block), first);
    if constexpr (kOneByte) return firstHits;
    const std::ptrdiff_t distance = kDistance != 0 ? kDistance : lastOffset;
    return Vector::And(firstHits, Vector::Equal(Vector::Load(block + distance), last));
  }
  template <std::ptrdiff_t kDistance = 0>
  ChunkMask Mask(const char* chunk) const {
    ChunkMask mask;
    for (int w = 0; w < kWords; ++w) {
      const char* at = chunk + w * kWordBits;
      MaskWord word = Vector::Mask(In<kDistance>(at));
      for (int i = 1; i < kBlocksPerWord; ++i) {
        word |= MaskWord{Vector::Mask(In<kDistance>(at + i * Vector::kWidth))}
                << (i * Vector::kWidth);
      }
      mask.word[w] = word;
    }
    return mask;
  }
  // Whether any position of the four chunks from `chunk` on has the
  // pattern's rarest byte at its offset: half the loads of AnyInFour, and
  // enough while that byte is absent from the text.
  bool AnyRareInFour(const char* chunk) const {
    const char* at = chunk + rareOffset;
    auto any = Vector::Equal(Vector::Load(at), rare);
    for (int i = 1; i < 4 * kBlocks; ++i) {
      any = Vector::Or(any, Vector::Equal(Vector::Load(at + i * Vector::kWidth), rare));
    }
    return Vector::Mask(any) != 0;
  }
  // The candidates among the eight positions from `block`: bit i set, a
  // candidate at block + i.
  std::uint32_t EightMask(const char* block) const {
    const std::uint32_t firstHits = Vector::EqualEight(block, first);
    if constexpr (kOneByte) return firstHits;
    return firstHits & Vector::EqualEight(block + lastOffset, last);
  }
  // Whether the four chunks from `chunk` on hold any candidate: one test
  // per four chunks while the text has none.
  bool AnyInFour(const char* chunk) const {
    auto any = In(chunk);
    for (int i = 1; i < 4 * kBlocks; ++i) any = Vector::Or(any, In(chunk + i * Vector::kWidth));
    return Vector::Mask(any) != 0;
  }
};

// Whether the C library's memchr beats our own stride over empty runs.
// glibc's does; msvcrt's, which the Windows build uses, goes byte by byte.
#if defined(__GLIBC__)
constexpr bool kTunedMemchr = true;
#else
constexpr bool kTunedMemchr = false;
#endif

// How far ahead of the chunk in hand the scan asks for the text: a line of
// it per chunk, early enough that a text with a candidate every line or so
// (whose loop the hardware prefetcher trails) meets fewer misses, not so far
// that the lines are evicted again before use or fetched past short texts
// for nothing. 1024 and 4096 measured within the spread of one build
// against itself on every target (docs/PERFORMANCE.md, "How the constants
// were chosen"): one distance for both word sizes.
constexpr std::ptrdiff_t kPrefetchAhead = 2048;

// When chunks are stored a mask byte at a time: from a chunk of
// kDenseChunk occurrences on, for as long as the mean count of the chunks
// since (each weighs 1/8, older ones less and less) stays at
// kTableDrivenFrom or more and none is empty. The table-driven stores cost
// the same for any count (eight groups of eight), the bit loop a store and
// a branch per occurrence, and a mispredicted exit whenever the count
// changes: the table wins from a few occurrences a chunk and loses on
// sparse texts, and entering later than 6 or staying below 3 lost on one
// side or the other (docs/PERFORMANCE.md, "How the constants were chosen").
constexpr std::int32_t kDenseChunk = 6;
// A sparse chunk's word of up to this many candidates is stored without a
// branch per candidate.
constexpr int kStoredBlind = 4;
constexpr std::int32_t kTableDrivenFrom = 3;

// Stores the occurrences of the chunks from `chunk` on, a mask byte at a
// time, while each chunk holds one, leaves room for a whole chunk, and the
// recent ones stay dense (`recent`: eight times their mean count); returns
// the chunk it stopped at. Each byte of the
// mask stores the eight offsets of its table pattern (the chunk's offset
// added to the byte's positions: a load, an add and a store) and moves on
// by its count, so the entries up to 7 past the last occurrence are
// written too.
// Byte j stores from at most entry 8 * j on, so a chunk writes no entry
// past 63 from where it began: the same room that its occurrences alone may
// need. A function of its own, so that the bit loop keeps its registers.
template <typename Vector, typename Chunks>
[[gnu::noinline]] std::ptrdiff_t StoreDenseChunks(const Chunks& candidatesOf, const char* text,
                                                  std::ptrdiff_t chunk, std::ptrdiff_t lastChunk,
                                                  std::int32_t* out, std::int32_t capacity,
                                                  std::int32_t& stored, std::int32_t recent) {
  std::int32_t* at = out + stored;
  while (chunk <= lastChunk && out + capacity - at >= kChunk) {
    const ChunkMask candidates = candidatesOf.Mask(text + chunk);
    if (!candidates.Any()) break;
    std::int32_t* const before = at;
    const auto base = Vector::Offsets(static_cast<std::int32_t>(chunk));
    // The words unrolled too (two on 32-bit processors): each byte's table
    // is then a constant of its address.
#pragma GCC unroll 2
    for (int w = 0; w < kWords; ++w) {
      const MaskWord bits = candidates.word[w];
      // Unrolled, so that each byte's shift and table are constants. The
      // byte pointer-sized: its table's place then folds into the loads'
      // addresses instead of a 32-bit add per byte.
#pragma GCC unroll 8
      for (int j = 0; j < kWordBits / 8; ++j) {
        const std::size_t byte = static_cast<std::size_t>(bits >> (8 * j)) & 0xFFu;
        Vector::StoreEight(at, kBitPositions.positions[w * (kWordBits / 8) + j][byte], base);
        at += kBitPositions.count[byte];
      }
    }
    recent += static_cast<std::int32_t>(at - before) - (recent >> 3);
    chunk += kChunk;
    if (recent < 8 * kTableDrivenFrom) break;
  }
  stored = static_cast<std::int32_t>(at - out);
  return chunk;
}

// The offset of the lowest set bit of `word`, or for a word of none a
// value of no meaning, without a test for it: `rep bsf` is tzcnt on
// processors with BMI1 (the word's width for none) and bsf before them
// (its destination undefined for none). Where the top bit was set to keep
// the offset defined, this saves an instruction a store, which the 32-bit
// sparse loop, short of registers, feels most (docs/PERFORMANCE.md).
inline int LowestBitOrAny(MaskWord word) {
  MaskWord lowest;
  asm("rep; bsf %1, %0" : "=r"(lowest) : "rm"(word));
  return static_cast<int>(lowest);
}

// How many of a sparse word's lowest candidates are stored whatever its
// count: two of 64 positions, one of 32. A chunk of a text of lines holds
// more in about one in fifty on 64-bit processors and one in fifteen on
// 32-bit ones, where a second store per word cost more than the rarer
// exits saved (docs/PERFORMANCE.md, "How the constants were chosen").
constexpr int kSparseBlind = kWordBits == 64 ? 2 : 1;

// Stores the candidates of `candidates` (a chunk at `chunk`) at `at`;
// false when a word holds more than kStoredBlind, none of them counted,
// else `at` moved past them. Each word's lowest kSparseBlind are stored
// without a branch (LowestBitOrAny: what a word of fewer stores has no
// meaning): what lies past a word's count is no entry, which the next
// store or the zeroing on the way out covers. A chunk with a word of more
// is stored a bit at a time.
inline bool StoreSparseChunk(std::int32_t*& at, const ChunkMask& candidates, std::ptrdiff_t chunk) {
  std::int32_t* next = at;
  int counts = 0;  // the words' counts, or-ed
#pragma GCC unroll 2
  for (int w = 0; w < kWords; ++w) {
    const MaskWord bits = candidates.word[w];
    const auto base = static_cast<std::int32_t>(chunk + w * kWordBits);
    MaskWord rest = bits;
#pragma GCC unroll 2
    for (int k = 0; k < kSparseBlind; ++k, rest &= rest - 1) next[k] = base + LowestBitOrAny(rest);
    const int count = __builtin_popcountll(bits);
    counts |= count;
    next += count;
  }
  if (counts > kSparseBlind) [[unlikely]] {
    next = at;
    for (int w = 0; w < kWords; ++w) {
      const MaskWord bits = candidates.word[w];
      if (__builtin_popcountll(bits) > kStoredBlind) return false;
      const auto base = static_cast<std::int32_t>(chunk + w * kWordBits);
      for (MaskWord rest = bits; rest; rest &= rest - 1) *next++ = base + LowestBit(rest);
    }
  }
  at = next;
  return true;
}

// Stores the occurrences of the chunks from `chunk` on while no word of a
// chunk's mask holds more than kStoredBlind, the table has room for two
// whole chunks and no two chunks of a pair are empty; returns the chunk it
// stopped at, not stored, and in `emptyBefore` whether the chunk before it
// was empty. Two chunks a turn, and no branch that depends on a chunk's
// count at a line's density (up to two occurrences a chunk, some chunks
// empty), where the bit loop's exits and a test for an empty chunk
// mispredict about every other chunk. kDistance: the pattern's last byte's
// distance from its first, 1 for two bytes, 0 for one. A function of its
// own, so that the loop keeps its registers.
template <std::ptrdiff_t kDistance, typename Chunks>
[[gnu::noinline]] std::ptrdiff_t StoreSparseChunks(const Chunks& candidatesOf, const char* text,
                                                   std::ptrdiff_t chunk, std::ptrdiff_t lastChunk,
                                                   std::ptrdiff_t lastPrefetch, std::int32_t* out,
                                                   std::int32_t capacity, std::int32_t& stored,
                                                   bool& emptyBefore) {
  // A chunk stores at most this many entries; a pair is begun with room
  // for two whole chunks.
  constexpr std::ptrdiff_t kMostPerChunk = kWords * kStoredBlind;
  std::int32_t* at = out + stored;
  emptyBefore = false;
  // The pairs up to `until`, prefetching ahead or not; false when one
  // stopped.
  const auto pairs = [&](std::ptrdiff_t until, auto prefetch) {
    for (; chunk <= until; chunk += kChunk) {
      if constexpr (decltype(prefetch)::value) {
        __builtin_prefetch(text + chunk + kPrefetchAhead);
        __builtin_prefetch(text + chunk + kChunk + kPrefetchAhead);
      }
      std::int32_t* const before = at;
      if (!StoreSparseChunk(at, candidatesOf.template Mask<kDistance>(text + chunk), chunk)) {
        return false;
      }
      chunk += kChunk;
      if (!StoreSparseChunk(at, candidatesOf.template Mask<kDistance>(text + chunk), chunk)) {
        return false;
      }
      if (at == before) {
        // Two empty chunks: the run without candidates is crossed by the
        // caller.
        chunk += kChunk;
        emptyBefore = true;
        return false;
      }
    }
    return true;
  };
  for (;;) {
    const std::ptrdiff_t room = capacity - (at - out) - 2 * kChunk;
    if (room < 0) break;
    // The last pair that the room and the text allow.
    std::ptrdiff_t until = chunk + room / (2 * kMostPerChunk) * (2 * kChunk);
    if (until > lastChunk - kChunk) until = lastChunk - kChunk;
    if (chunk > until) break;
    const bool whole =
        chunk + kChunk <= lastPrefetch
            ? pairs(until < lastPrefetch - kChunk ? until : lastPrefetch - kChunk, std::true_type{})
            : pairs(until, std::false_type{});
    if (!whole) break;
  }
  stored = static_cast<std::int32_t>(at - out);
  return chunk;
}

// `bits` (candidates at `at` + i for bit i) placed into a chunk's mask,
// `at` + the bits' width being at most a chunk.
inline void PlaceBits(ChunkMask& mask, std::uint32_t bits, int at) {
  if constexpr (kWords == 1) {
    mask.word[0] |= MaskWord{bits} << at;
  } else {
    const int word = at / kWordBits;
    const int shift = at % kWordBits;
    mask.word[word] |= static_cast<MaskWord>(bits << shift);
    if (shift != 0 && word + 1 < kWords)
      mask.word[word + 1] |= static_cast<MaskWord>(bits >> (kWordBits - shift));
  }
}

// The candidates of a text of fewer than a chunk of positions, [0, count)
// from `text`: blocks of a register while one fits, then of eight bytes,
// the last of either ending at the last position (an overlap sets the same
// bits again), the last few positions one at a time. No load reaches past
// the last candidate's last byte.
template <typename Vector, typename Chunks>
ChunkMask ShortTextMask(const Chunks& candidatesOf, const char* text, int count,
                        const char* pattern, std::int32_t patternLength) {
  ChunkMask mask{};
  int at = 0;
  if (count >= Vector::kWidth) {
    for (; at + Vector::kWidth <= count; at += Vector::kWidth) {
      PlaceBits(mask, Vector::Mask(candidatesOf.In(text + at)), at);
    }
    if (at < count) {
      at = count - Vector::kWidth;
      PlaceBits(mask, Vector::Mask(candidatesOf.In(text + at)), at);
    }
    return mask;
  }
  if (count >= 8) {
    for (; at + 8 <= count; at += 8) PlaceBits(mask, candidatesOf.EightMask(text + at), at);
    if (at < count) PlaceBits(mask, candidatesOf.EightMask(text + count - 8), count - 8);
    return mask;
  }
  for (; at < count; ++at) {
    if (text[at] == pattern[0] &&
        (Chunks::kOneByte || text[at + patternLength - 1] == pattern[patternLength - 1])) {
      PlaceBits(mask, 1u, at);
    }
  }
  return mask;
}

// kEvery: every candidate is an occurrence and no two overlap, so a chunk
// is stored without a test per candidate. So it is for one byte, and for
// two different bytes: the first and last byte test checks both, and "ab"
// cannot start inside "ab".
//
// Offsets are pointer-sized: the text's offsets fit 32 bits, and on 32-bit
// processors 64-bit arithmetic would take two of the few registers per
// offset (it left 2-byte patterns below memchr and memcmp there).
template <typename Vector, bool kOneByte, bool kEvery>
std::int32_t ScanChunks(const char* text, std::int64_t start, std::int64_t lastCandidate,
                        const char* pattern, std::int32_t patternLength, std::int32_t* out,
                        std::int32_t capacity, std::int64_t* resume) {
  using Chunks = Candidates<Vector, kOneByte>;
  using Offset = std::ptrdiff_t;
  const std::int32_t rareOffset = kOneByte ? 0 : RarestByteOffset(pattern, patternLength);
  const Chunks candidatesOf{Vector::Broadcast(pattern[0]),
                            Vector::Broadcast(pattern[patternLength - 1]),
                            Vector::Broadcast(pattern[rareOffset]), patternLength - 1, rareOffset};
  const std::size_t middle = patternLength > 2 ? static_cast<std::size_t>(patternLength) - 2 : 0;
  const auto last = static_cast<Offset>(lastCandidate);
  // The last chunk start whose candidates all lie at or before `last`.
  const Offset lastChunk = last - (kChunk - 1);
  // The last chunk whose line kPrefetchAhead on lies in the text.
  const Offset lastPrefetch = last - kPrefetchAhead;

  std::int32_t stored = 0;
  Offset nextAllowed = static_cast<Offset>(start);  // occurrences never overlap
  Offset chunk = static_cast<Offset>(start);
  int emptyChunks = 0;
  // While the pattern's rarest byte stays absent, runs without candidates
  // are crossed by testing that byte alone: half the loads, so a delimiter
  // that never occurs, or rarely, costs about what memchr does.
  bool rareByteAbsent = !kOneByte;
  // Table-driven stores may leave the 8 entries from `stored` on holding
  // offsets that are no occurrence. Past the stored entries a zero-filled
  // table must read zero, so on the way out those of them inside the
  // capacity are zeroed again (whether or not the table was used: fewer
  // live values in the loop).
  const auto zeroAhead = [&] {
    if (!kEvery) return;
    const std::int32_t written = capacity - stored < 8 ? capacity - stored : 8;
    for (std::int32_t k = 0; k < written; ++k) out[stored + k] = 0;
  };
  // Stores the candidates of `candidates` (bit i of word w: position
  // `base` + w * kWordBits + i) that are occurrences, one at a time; true
  // when the capacity was reached, `*resume` set.
  const auto StoreEach = [&](const ChunkMask& candidates, Offset base) {
    for (int w = 0; w < kWords; ++w) {
      const Offset wordBase = base + w * kWordBits;
      for (MaskWord bits = candidates.word[w]; bits; bits &= bits - 1) {
        const Offset p = wordBase + LowestBit(bits);
        if (!kEvery && p < nextAllowed) continue;
        if (middle && std::memcmp(text + p + 1, pattern + 1, middle) != 0) continue;
        out[stored++] = static_cast<std::int32_t>(p);
        nextAllowed = p + patternLength;
        if (stored == capacity) {
          *resume = nextAllowed;
          return true;
        }
      }
    }
    return false;
  };
  while (chunk <= lastChunk) {
    if (chunk <= lastPrefetch) __builtin_prefetch(text + chunk + kPrefetchAhead);
    ChunkMask candidates = candidatesOf.Mask(text + chunk);
    if (!candidates.Any()) {
      chunk += kChunk;
      // A long run without candidates is crossed in bigger steps, but only
      // after two empty chunks, so texts with a hit every line or so do not
      // pay for tests that fail.
      if (++emptyChunks >= 2 && kOneByte && kTunedMemchr) {
        // glibc's memchr is the fastest way to the next hit of one byte: it
        // is tuned for every processor generation.
        if (chunk > last) break;
        const void* hit =
            std::memchr(text + chunk, pattern[0], static_cast<std::size_t>(last - chunk + 1));
        if (!hit) {
          zeroAhead();
          *resume = lastCandidate + 1;
          return stored;
        }
        chunk = static_cast<const char*>(hit) - text;
        emptyChunks = 0;
      } else if (emptyChunks >= 2) {
        // Aligned chunks from here on: no load straddles two cache lines.
        // The chunk just tested holds every position up to the boundary.
        const auto misalignment =
            static_cast<Offset>(reinterpret_cast<std::uintptr_t>(text + chunk) % kChunk);
        chunk -= misalignment;
        while (chunk <= lastChunk - 3 * kChunk) {
          if constexpr (!kOneByte) {
            if (rareByteAbsent && !candidatesOf.AnyRareInFour(text + chunk)) {
              chunk += 4 * kChunk;
              continue;
            }
          }
          if (candidatesOf.AnyInFour(text + chunk)) break;
          // No candidate here, so if the rare byte was tested, it showed up
          // without making one: it is common in this text, and testing it
          // alone no longer pays.
          rareByteAbsent = false;
          chunk += 4 * kChunk;
        }
        emptyChunks = 0;
      }
      continue;
    }
    emptyChunks = 0;
    if (kEvery && capacity - stored >= kChunk) {
      // All of the chunk's occurrences fit: no test per candidate.
      const std::int32_t before = stored;
      for (int w = 0; w < kWords; ++w) {
        const auto base = static_cast<std::int32_t>(chunk + w * kWordBits);
        MaskWord bits = candidates.word[w];
        const int count = __builtin_popcountll(bits);
        if (count <= kStoredBlind) {
          // The first four bits stored whatever the count: no branch on
          // it. The top bit set keeps each lowest bit defined; what lies
          // past the count is no entry, and the next store or the zeroing
          // on the way out covers it.
          std::int32_t* const at = out + stored;
          const MaskWord marked = bits | (MaskWord{1} << (kWordBits - 1));
          MaskWord rest = marked;
#pragma GCC unroll 4
          for (int k = 0; k < kStoredBlind; ++k) {
            at[k] = base + LowestBit(rest);
            rest &= rest - 1;
            rest |= MaskWord{1} << (kWordBits - 1);
          }
          stored += count;
          continue;
        }
        for (; bits; bits &= bits - 1) out[stored++] = base + LowestBit(bits);
      }
      chunk += kChunk;
      // A dense chunk: the next ones are stored from the table while they
      // stay dense.
      if (stored - before >= kDenseChunk && capacity - stored >= kChunk) {
        chunk = StoreDenseChunks<Vector>(candidatesOf, text, chunk, lastChunk, out, capacity,
                                         stored, 8 * (stored - before));
      } else if (capacity - stored >= kChunk) {
        // A sparse one: the next ones are stored blind while they stay
        // sparse.
        constexpr std::ptrdiff_t kDistance = kOneByte ? 0 : 1;  // two bytes when not one
        bool emptyBefore = false;
        chunk = StoreSparseChunks<kDistance>(candidatesOf, text, chunk, lastChunk, lastPrefetch,
                                             out, capacity, stored, emptyBefore);
        emptyChunks = emptyBefore ? 1 : 0;
      }
      // The chunk may have taken the last free entry: no further store.
      if (stored == capacity) {
        *resume = std::int64_t{out[stored - 1]} + patternLength;
        return stored;
      }
      continue;
    }
    if (StoreEach(candidates, chunk)) return stored;
    chunk += kChunk;
  }
  // Fewer than a chunk of candidates left. An occurrence stored without
  // its test cannot reach past the chunk it starts in by one that could
  // also start there, so `chunk` is where the rest begins.
  const Offset tail = !kEvery && nextAllowed > chunk ? nextAllowed : chunk;
  zeroAhead();
  if (tail <= last) {
    if (lastChunk >= static_cast<Offset>(start)) {
      // The chunk ending at the last candidate, without the positions
      // before `tail` (at least one, at most 63: the loop above ended
      // past lastChunk).
      ChunkMask candidates = candidatesOf.Mask(text + lastChunk);
      const auto scanned = static_cast<int>(tail - lastChunk);
      for (int w = 0; w < kWords; ++w) {
        const int below = scanned - w * kWordBits;
        if (below >= kWordBits) {
          candidates.word[w] = 0;
        } else if (below > 0) {
          candidates.word[w] &= ~MaskWord{0} << below;
        }
      }
      if (StoreEach(candidates, lastChunk)) return stored;
    } else {
      const ChunkMask candidates = ShortTextMask<Vector>(
          candidatesOf, text + tail, static_cast<int>(last - tail + 1), pattern, patternLength);
      if (StoreEach(candidates, tail)) return stored;
    }
  }
  *resume = lastCandidate + 1;
  return stored;
}

// One-byte patterns get a loop of their own: one load per block, and no
// last-byte test; two different bytes are stored without a test per
// candidate.
template <typename Vector>
std::int32_t ScanVector(const char* text, std::int64_t start, std::int64_t lastCandidate,
                        const char* pattern, std::int32_t patternLength, std::int32_t* out,
                        std::int32_t capacity, std::int64_t* resume) {
  // One byte in at most 16 positions: a pass over the bytes costs less than
  // setting up the registers. The byte is read once (a store to `out` could
  // alias the pattern) and the position is pointer-sized (64-bit arithmetic
  // on 32-bit processors made this pass half again as slow as a byte loop).
  if (patternLength == 1 && lastCandidate - start < 16) {
    const char byte = pattern[0];
    const auto last = static_cast<std::ptrdiff_t>(lastCandidate);
    std::int32_t stored = 0;
    for (auto p = static_cast<std::ptrdiff_t>(start); p <= last; ++p) {
      if (text[p] != byte) continue;
      out[stored++] = static_cast<std::int32_t>(p);
      if (stored == capacity) {
        *resume = p + 1;
        return stored;
      }
    }
    *resume = lastCandidate + 1;
    return stored;
  }
  const auto scan = patternLength == 1 ? ScanChunks<Vector, true, true>
                    : patternLength == 2 && pattern[0] != pattern[1]
                        ? ScanChunks<Vector, false, true>
                        : ScanChunks<Vector, false, false>;
  return scan(text, start, lastCandidate, pattern, patternLength, out, capacity, resume);
}

}  // namespace

}  // namespace qvx
