// Fuzzes FindBytes and the three occurrence scans over arbitrary texts,
// starts, windows, patterns and capacities, on every search path this
// processor supports, against the oracle's plain byte loops; the scans also
// over dense texts made from the fuzzer's bytes.
//
// Each call gets only the bytes it may read (the window of the text, the
// pattern, the output) in heap blocks of exactly their size, so ASan
// reports any read or write outside them.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/reference_model.h"
#include "split/find_bytes.h"
#include "split/search_paths.h"

// The plug-in's own functions, linked in.
using namespace qvx;

namespace {

[[noreturn]] void Mismatch(const char* what, const char* path, long long got, long long want) {
  std::fprintf(stderr, "fuzz_find_bytes: %s on %s: got %lld, want %lld\n", what, path, got, want);
  std::abort();
}

// An exactly sized copy: one byte past it is outside the block.
std::unique_ptr<char[]> Exact(const std::string& bytes) {
  auto block = std::make_unique<char[]>(bytes.size() ? bytes.size() : 1);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return block;
}

// The bytes [from, to) of `bytes` in a block of their own, and where byte
// 0 of the whole text would be, so offsets stay those of the whole text.
struct Slice {
  std::unique_ptr<char[]> block;
  const char* text;
};

Slice SliceOf(const std::string& bytes, std::int64_t from, std::int64_t to) {
  Slice s;
  s.block =
      Exact(bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
  s.text = s.block.get() - from;
  return s;
}

// Mostly small values, where the bytes are; now and then anything at all.
std::int32_t Argument(FuzzedDataProvider& in, std::int32_t small) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeIntegral<std::int32_t>();
  return in.ConsumeIntegralInRange<std::int32_t>(-1, small);
}

void CheckFind(FuzzedDataProvider& in, const std::string& bytes, const char* pattern,
               std::int32_t m) {
  const char* text = bytes.data();
  const auto n = static_cast<std::int32_t>(bytes.size());
  const bool lengthZero = in.ConsumeIntegralInRange<int>(0, 5) == 0;
  const std::int32_t start = Argument(in, n);
  const std::int32_t window = Argument(in, n + 1);
  const std::int32_t patternLength =
      in.ConsumeIntegralInRange<int>(0, 15) == 0 ? Argument(in, 0) : m;
  const std::int32_t textLength = lengthZero ? 0 : n;
  // With a text length of 0 the window is the text: the caller promises
  // its bytes, so only windows inside the buffer are asked for.
  if (textLength == 0 && start >= 0 && window > 0 && std::int64_t{start} + window > n) return;
  if (patternLength > m) return;  // the caller promises the pattern's bytes too
  const std::int32_t want = oracle::Find(text, textLength, start, window, pattern, patternLength);
  // Valid arguments: only the window's bytes are there to read.
  Slice slice;
  slice.text = text;
  if (want != -2) {
    const std::int64_t length = textLength == 0 ? std::int64_t{start} + window : textLength;
    const std::int64_t end = window == 0 ? length : std::min(std::int64_t{start} + window, length);
    slice = SliceOf(bytes, start, end);
  }
  for (const SearchPathEntry& p : kSearchPaths) {
    if (!SearchPathSupported(p.path)) continue;
    ForceSearchPath(p.path);
    const std::int32_t got =
        FindBytes(slice.text, textLength, start, window, pattern, patternLength);
    if (got != want) Mismatch("FindBytes", p.name, got, want);
  }
}

// The fuzzer's bytes, stretched to `length` and with the pattern written in
// at each position whose byte is odd (where it fits after the last one):
// texts with chunks full of occurrences, which the vector scans store a
// mask byte at a time, and whose density the fuzzer steers.
std::string Densified(const std::string& bytes, const char* pattern, std::int32_t m,
                      std::size_t length) {
  std::string text(length, 'x');
  for (std::size_t at = 0; at < length; ++at) {
    const char c = bytes.empty() ? 'x' : bytes[at % bytes.size()];
    text[at] = c;
    if ((c & 1) == 0 || at + static_cast<std::size_t>(m) > length) continue;
    text.replace(at, static_cast<std::size_t>(m), pattern, static_cast<std::size_t>(m));
    at += static_cast<std::size_t>(m) - 1;
  }
  return text;
}

void CheckScans(FuzzedDataProvider& in, const std::string& fuzzedBytes, const char* pattern,
                std::int32_t m) {
  const bool dense = in.ConsumeBool();
  const std::string bytes =
      dense ? Densified(fuzzedBytes, pattern, m, in.ConsumeIntegralInRange<std::size_t>(64, 1500))
            : fuzzedBytes;
  const auto n = static_cast<std::int32_t>(bytes.size());
  if (m < 1 || m > n) return;
  const std::int64_t start = in.ConsumeIntegralInRange<std::int64_t>(0, n - m);
  const std::int64_t last = in.ConsumeIntegralInRange<std::int64_t>(start, n - m);
  // A scan may read [start, last + m) and nothing else.
  const Slice slice = SliceOf(bytes, start, last + m);
  const char* text = slice.text;
  const auto capacity = in.ConsumeIntegralInRange<std::int32_t>(1, n + 1);
  const std::vector<std::int64_t> want = oracle::Occurrences(text, start, last, pattern, m);
  auto out = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(capacity));
  for (const SearchPathEntry& p : kSearchPaths) {
    if (!SearchPathSupported(p.path)) continue;
    std::vector<std::int64_t> got;
    std::int64_t from = start;
    while (from <= last) {
      // Zeros, as in the split's table: the entries past the stored ones
      // must still read zero afterwards.
      std::fill(out.get(), out.get() + capacity, 0);
      std::int64_t resume = -7;
      const std::int32_t stored =
          p.scan(text, from, last, pattern, m, out.get(), capacity, &resume);
      if (stored < 0 || stored > capacity) Mismatch("stored count", p.name, stored, capacity);
      for (std::int32_t k = stored; k < capacity; ++k) {
        if (out[static_cast<std::size_t>(k)] != 0)
          Mismatch("entry past the stored ones", p.name, out[static_cast<std::size_t>(k)], 0);
      }
      for (std::int32_t k = 0; k < stored; ++k) got.push_back(out[static_cast<std::size_t>(k)]);
      if (stored < capacity) {
        if (resume != last + 1) Mismatch("resume after the end", p.name, resume, last + 1);
        break;
      }
      if (resume != got.back() + m) Mismatch("resume at capacity", p.name, resume, got.back() + m);
      from = resume;
    }
    if (got.size() != want.size()) Mismatch("occurrence count", p.name, got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (got[k] != want[k]) Mismatch("occurrence", p.name, got[k], want[k]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string patternBytes = in.ConsumeRandomLengthString(12);
  const std::string controls = in.ConsumeBytesAsString(24);
  const std::string textBytes = in.ConsumeRemainingBytesAsString();
  const auto pattern = Exact(patternBytes);
  const auto m = static_cast<std::int32_t>(patternBytes.size());
  if (m == 0) return 0;
  FuzzedDataProvider choices(reinterpret_cast<const std::uint8_t*>(controls.data()),
                             controls.size());
  CheckFind(choices, textBytes, pattern.get(), m);
  CheckScans(choices, textBytes, pattern.get(), m);
  return 0;
}
