// FindBytes against the reference model's plain scan, with every over-read
// turned into a fault by guard pages.
#include "split/find_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "simulator/host_simulator.h"
#include "test_support/split_model.h"

// The plug-in's own functions, linked in.
using namespace qvx;

namespace {

struct FindCase {
  const char* name;
  std::string_view text;
  std::int32_t textLength;
  std::int32_t start;
  std::int32_t window;
  std::string_view pattern;
  std::int32_t expected;
};

// Lengths are given explicitly: several cases lie about them on purpose.
const FindCase kCases[] = {
    {"FirstMatch", "hello world", 11, 0, 0, "o", 4},
    {"MatchAfterStart", "hello world", 11, 5, 0, "o", 7},
    {"EmptyPatternIsInvalid", "hello", 5, 0, 0, "", -2},
    {"StartAtTextLengthIsInvalid", "hello", 5, 5, 0, "o", -2},
    {"NegativeStartIsInvalid", "hello", 5, -1, 0, "h", -2},
    {"NegativeWindowIsInvalid", "hello", 5, 0, -3, "h", -2},
    {"WindowHoldsMatch", "abcabc", 6, 1, 5, "abc", 3},
    {"WindowEndsBeforeMatchEnds", "abcabc", 6, 1, 3, "abc", -1},
    {"WindowShorterThanPattern", "abcabc", 6, 0, 2, "abc", -1},
    {"ZeroTextLengthUsesWindow", "abcde", 0, 0, 5, "c", 2},
    {"ZeroTextLengthWindowEndsEarly", "abcde", 0, 0, 2, "c", -1},
    {"PatternLongerThanText", "ab", 2, 0, 0, "abc", -1},
    {"PatternEqualsText", "abc", 3, 0, 0, "abc", 0},
    {"LeftmostOfOverlapping", "aaaa", 4, 0, 0, "aa", 0},
    {"OverlapFromOne", "aaaa", 4, 1, 0, "aa", 1},
    {"LastPossibleCandidate", "xxxab", 5, 0, 0, "ab", 3},
    {"PartialMatchAtEnd", "xxxxa", 5, 0, 0, "ab", -1},
    {"OversizedWindowEndsAtText", "abcab", 5, 2, INT32_MAX, "ab", 3},
    {"HugeStartPlusWindowDoesNotWrap", "abcab", 5, 4, INT32_MAX, "b", 4},
    {"BytesAreExact", "ABCabc", 6, 0, 0, "abc", 3},
    {"HighBytesAreNotSigned", "a\xff\x80z", 4, 0, 0, "\x80z", 2},
    {"NulBytesAreOrdinary", std::string_view("a\0b\0c", 5), 5, 0, 0, std::string_view("\0c", 2), 3},
};

class FindBytesCase : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindBytesCase, GivesTheSpecifiedResult) {
  const FindCase& c = GetParam();
  const std::int32_t patternLength = static_cast<std::int32_t>(c.pattern.size());
  EXPECT_EQ(
      FindBytes(c.text.data(), c.textLength, c.start, c.window, c.pattern.data(), patternLength),
      c.expected);
  EXPECT_EQ(
      model::Find(c.text.data(), c.textLength, c.start, c.window, c.pattern.data(), patternLength),
      c.expected)
      << "the reference model disagrees with the table";
}

INSTANTIATE_TEST_SUITE_P(Table, FindBytesCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With a text length of 0 the window may end past INT32_MAX. A match that
// starts there has no offset to return: the search must say "none", never
// a truncated offset. The text pointer is placed so that offset
// INT32_MAX - 100 is the first byte of a small buffer; only the window's
// bytes are read.
TEST(FindBytesPastInt32Max, ReturnsOnlyOffsetsThatFit) {
  constexpr std::int32_t kStart = INT32_MAX - 100;
  const struct {
    const char* name;
    std::size_t matchAt;  // in the buffer
    std::int32_t expected;
  } kMatches[] = {
      {"MatchBelowTheLimit", 64, kStart + 64},
      {"MatchStartingAtTheLimit", 100, INT32_MAX},
      {"MatchPastTheLimit", 120, kFindBytesNotFound},
  };
  for (const auto& c : kMatches) {
    SCOPED_TRACE(c.name);
    std::string buffer(256, 'x');
    buffer.replace(c.matchAt, 2, "ab");
    const auto* text = reinterpret_cast<const char*>(
        reinterpret_cast<std::uintptr_t>(buffer.data()) - static_cast<std::uintptr_t>(kStart));
    EXPECT_EQ(FindBytes(text, 0, kStart, 200, "ab", 2), c.expected);
  }
}

// The text's last byte borders an inaccessible page: a read past the text
// faults the test.
TEST(FindBytesGuarded, NeverReadsPastTheText) {
  for (const std::string_view text : {"", "a", "ab", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxa",
                                      "abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcab"}) {
    sim::GuardedBuffer guarded(text);
    const auto n = static_cast<std::int32_t>(text.size());
    for (const std::string_view pattern :
         {"a", "ab", "abc", "b", "zz",
          "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
      const auto m = static_cast<std::int32_t>(pattern.size());
      for (std::int32_t start = 0; start < n; ++start) {
        EXPECT_EQ(FindBytes(guarded.data(), n, start, 0, pattern.data(), m),
                  model::Find(guarded.data(), n, start, 0, pattern.data(), m))
            << "text '" << text << "' pattern '" << pattern << "' start " << start;
      }
    }
  }
}

// The text claims to go on, but the window ends right at an inaccessible
// page: nothing past the window may be read.
TEST(FindBytesGuarded, NeverReadsPastTheWindow) {
  const std::string_view window = "abcabcabcabcabcabcabcab";
  sim::GuardedBuffer guarded(window);
  const auto w = static_cast<std::int32_t>(window.size());
  for (const std::string_view pattern : {"b", "ab", "abc", "bca", "cab", "abd"}) {
    const auto m = static_cast<std::int32_t>(pattern.size());
    for (std::int32_t start = 0; start < w; ++start) {
      EXPECT_EQ(FindBytes(guarded.data(), 1 << 20, start, w - start, pattern.data(), m),
                model::Find(guarded.data(), w, start, 0, pattern.data(), m))
          << "pattern '" << pattern << "' start " << start;
    }
  }
}

// The window starts right after an inaccessible page: nothing before the
// start may be read either.
TEST(FindBytesGuarded, NeverReadsBeforeTheStart) {
  const std::string_view window = "zzabzzab";
  sim::GuardedBuffer guarded(window, sim::GuardedBuffer::Side::kGuardBefore);
  constexpr std::int32_t kStart = 7;
  const char* text = guarded.data() - kStart;  // bytes 0..6 are inaccessible
  const auto n = static_cast<std::int32_t>(kStart + window.size());
  EXPECT_EQ(FindBytes(text, n, kStart, 0, "ab", 2), kStart + 2);
  EXPECT_EQ(FindBytes(text, n, kStart, 0, "zab", 3), kStart + 1);
  EXPECT_EQ(FindBytes(text, n, kStart, 0, "q", 1), -1);
}

// Thousands of random texts, windows and patterns over a small alphabet,
// so that matches and near-matches are common; invalid arguments included.
TEST(FindBytesDifferential, AgreesWithTheReferenceScan) {
  std::mt19937 random(20261231);
  const std::string alphabet = "ab,";
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text(pick(0, 40), 'a');
    for (char& c : text) c = alphabet[pick(0, 2)];
    std::string pattern(pick(0, 5), 'a');
    for (char& c : pattern) c = alphabet[pick(0, 2)];
    sim::GuardedBuffer guarded(text);
    const auto n = static_cast<std::int32_t>(text.size());
    const std::int32_t start = pick(-2, n + 1);
    std::int32_t window = pick(0, 3) == 0 ? pick(-2, 0) : pick(0, n + 3);
    // An empty text has length 0, which stands for start + window: only
    // windows that claim no bytes are honest then.
    if (n == 0) window = std::min(window, 0);
    // A zero text length stands for start + window; only pass it when that
    // stays inside the real text.
    const std::int32_t textLength =
        (pick(0, 9) == 0 && window > 0 && start >= 0 && start + window <= n) ? 0 : n;
    const auto m = static_cast<std::int32_t>(pattern.size());
    // Windows past the real text are clipped by the text length, so the
    // guard page still catches any over-read.
    ASSERT_EQ(FindBytes(guarded.data(), textLength, start, window, pattern.data(), m),
              model::Find(guarded.data(), textLength, start, window, pattern.data(), m))
        << "text '" << text << "' length " << textLength << " start " << start << " window "
        << window << " pattern '" << pattern << "'";
  }
}

}  // namespace
