// Generated texts to split, for the benchmark and qvxhost bench. Each comes
// from a small fixed generator (splitmix64) and a seed, so its bytes depend
// on nothing but the seed and the size: every run, build and target splits
// the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace texts {

// splitmix64: small, fast, and the same on every compiler.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform in [low, high].
  int Between(int low, int high);

 private:
  std::uint64_t state_;
};

// Rows of eight fields (numbers, words, decimals) separated by ',' and
// ended by '\n': about one comma every seven bytes.
std::string CsvText(std::size_t bytes, std::uint64_t seed);

// Lines of 10 to 110 printable bytes ended by "\r\n": "\r\n" every 12 to
// 112 bytes, and neither '\r' nor '\n' anywhere else.
std::string CrlfLines(std::size_t bytes, std::uint64_t seed);

// Words (letters weighted roughly like English, 'e' one in eight), numbers
// and punctuation in lines of about 70 bytes ended by '\n', with `marker`
// after the line that passes each multiple of `markerEvery` bytes (none when
// it is 0). The filler is letters, digits, ',', '.', ' ' and '\n' only, so a
// marker holding any other byte (such as '-') occurs nowhere else, while a
// marker starting with 'e' or '\n' has a common first byte.
std::string Prose(std::size_t bytes, std::uint64_t seed, std::string_view marker,
                  std::size_t markerEvery);

// Fields of 1 to 16 letters and digits, each followed by ','.
std::string Fields(std::size_t bytes, std::uint64_t seed);

// One letter, one comma, over and over: a delimiter every second byte.
std::string Dense(std::size_t bytes, std::uint64_t seed);

// `unit` over and over, cut at `bytes`.
std::string Repeated(std::string_view unit, std::size_t bytes);

}  // namespace texts
