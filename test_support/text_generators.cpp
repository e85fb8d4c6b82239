/*
 * Builds texts of exactly `bytes` bytes, most of them by appending whole units (rows, lines,
 * fields) until the size is reached and then cutting the excess. Each seeded generator starts its
 * own Random, so calls share no state. The order of the draws is part of the result: adding,
 * dropping or reordering one changes the text that follows it for the same seed.
 */
#include "test_support/text_generators.h"

namespace texts {
namespace {

void AppendWord(std::string& out, Random& random, int low, int high) {
  const int length = random.Between(low, high);
  for (int i = 0; i < length; ++i) out += static_cast<char>('a' + random.Between(0, 25));
}

void AppendNumber(std::string& out, Random& random, int maxDigits) {
  const int digits = random.Between(1, maxDigits);
  for (int i = 0; i < digits; ++i) out += static_cast<char>('0' + random.Between(0, 9));
}

// One word of 1 to 9 weighted letters, or (one time in sixteen) a number.
void AppendProseWord(std::string& out, Random& random) {
  static constexpr char kLetters[] =
      "eeeeeeeettttttaaaaaoooooiiiiinnnnnsssshhhhrrrrddllcumwfgypbvkjxqz";
  // Drawn before the choice of a number, which then ignores it; moving this draw would change the
  // text after it.
  const int length = random.Between(1, 9);
  if (random.Between(0, 15) == 0) {
    AppendNumber(out, random, 5);
    return;
  }
  for (int i = 0; i < length; ++i) {
    // `sizeof` counts the closing NUL, so the last letter is at index sizeof - 2.
    out += kLetters[random.Between(0, static_cast<int>(sizeof kLetters) - 2)];
  }
}

}  // namespace

std::uint64_t Random::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int Random::Between(int low, int high) {
  // `high` must not be below `low`. Between(10, 110) takes the draw modulo 101 and adds 10, which
  // gives 10 to 110.
  return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1));
}

std::string CsvText(std::size_t bytes, std::uint64_t seed) {
  Random random(seed);
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) {
    for (int field = 0; field < 8; ++field) {
      if (field > 0) out += ',';
      switch (random.Between(0, 2)) {
        case 0:
          AppendNumber(out, random, 6);
          break;
        case 1:
          AppendWord(out, random, 3, 10);
          break;
        default:
          AppendNumber(out, random, 4);
          out += '.';
          AppendNumber(out, random, 2);
      }
    }
    out += '\n';
  }
  // Cuts the last row wherever `bytes` falls, so the text may end inside a field.
  out.resize(bytes);
  return out;
}

std::string CrlfLines(std::size_t bytes, std::uint64_t seed) {
  Random random(seed);
  std::string out;
  out.reserve(bytes + 128);
  while (out.size() < bytes) {
    const int length = random.Between(10, 110);
    for (int i = 0; i < length; ++i) out += static_cast<char>(random.Between(0x20, 0x7E));
    out += "\r\n";
  }
  out.resize(bytes);
  return out;
}

std::string Prose(std::size_t bytes, std::uint64_t seed, std::string_view marker,
                  std::size_t markerEvery) {
  Random random(seed);
  std::string out;
  out.reserve(bytes + marker.size() + 128);
  std::size_t nextMarker = markerEvery;
  while (out.size() < bytes) {
    const std::size_t lineStart = out.size();
    while (out.size() - lineStart < 70) {
      AppendProseWord(out, random);
      const int after = random.Between(0, 19);
      out += after == 0 ? ", " : after == 1 ? ". " : " ";
    }
    // Overwrites the space that every separator ends in, so the line gets its end without growing;
    // after ", " it closes with ",\n".
    out.back() = '\n';
    // Tested once a line, so at most one marker follows a line. With `markerEvery` 100 and lines
    // ending at 75 and 150, the marker follows the second, and the next is due at 200.
    if (markerEvery > 0 && out.size() >= nextMarker) {
      out += marker;
      nextMarker += markerEvery;
    }
  }
  out.resize(bytes);
  return out;
}

std::string Fields(std::size_t bytes, std::uint64_t seed) {
  static constexpr char kBytes[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  Random random(seed);
  std::string out;
  out.reserve(bytes + 17);
  while (out.size() < bytes) {
    const int length = random.Between(1, 16);
    for (int i = 0; i < length; ++i) out += kBytes[random.Between(0, 35)];
    out += ',';
  }
  out.resize(bytes);
  return out;
}

std::string Dense(std::size_t bytes, std::uint64_t seed) {
  Random random(seed);
  std::string out(bytes, ',');
  // Letters replace the commas at even offsets: 5 bytes give letter, comma, letter, comma, letter.
  for (std::size_t i = 0; i < bytes; i += 2)
    out[i] = static_cast<char>('a' + random.Between(0, 25));
  return out;
}

std::string Repeated(std::string_view unit, std::size_t bytes) {
  std::string out;
  // `unit` must hold at least one byte, or the loop below would not advance.
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  out.resize(bytes);
  return out;
}

}  // namespace texts
