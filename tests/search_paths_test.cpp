// Every scan path against a reference, in the batch form the split uses:
// the same occurrences, the same resume points, and no read outside the
// candidates' bytes.
#include "split/search_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "split/find_bytes.h"
#include "test_support/split_model.h"
#include "test_support/text_generators.h"

// The plug-in's own functions, linked in.
using namespace qvx;

namespace {

using Path = SearchPathEntry;
const auto& kPaths = kSearchPaths;

// All occurrences, collected `capacity` at a time, as the split collects
// them between two growths of its table.
std::vector<std::int32_t> CollectInBatches(const Path& path, const char* text, std::int64_t start,
                                           std::int64_t lastCandidate, const std::string& pattern,
                                           std::int32_t capacity) {
  std::vector<std::int32_t> found;
  std::vector<std::int32_t> batch(capacity);
  std::int64_t from = start;
  while (from <= lastCandidate) {
    std::int64_t resume = -1;
    const std::int32_t got =
        path.scan(text, from, lastCandidate, pattern.data(),
                  static_cast<std::int32_t>(pattern.size()), batch.data(), capacity, &resume);
    EXPECT_LE(got, capacity);
    found.insert(found.end(), batch.begin(), batch.begin() + got);
    if (got < capacity) {
      EXPECT_EQ(resume, lastCandidate + 1) << "a short batch means the end was reached";
      break;
    }
    EXPECT_EQ(resume, found.back() + static_cast<std::int64_t>(pattern.size()));
    from = resume;
  }
  return found;
}

class SearchPathTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!SearchPathSupported(GetParam().path)) GTEST_SKIP() << "processor lacks this path";
  }
};

TEST_P(SearchPathTest, FindsTheReferenceOccurrencesInEveryBatchSize) {
  std::mt19937 random(424242);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 4000; ++round) {
    // Short texts, around the vector widths where chunks and the tail meet;
    // and long sparse ones, with runs that the scans cross in big steps.
    const bool sparse = pick(0, 2) == 0;
    std::string text(sparse ? pick(200, 1500) : pick(0, 100), 'x');
    const char* alphabet = pick(0, 1) ? "ab" : "ab,c";
    const int letters = static_cast<int>(std::char_traits<char>::length(alphabet));
    for (char& c : text) {
      if (!sparse || pick(0, 150) == 0) c = alphabet[pick(0, letters - 1)];
    }
    std::string pattern(pick(1, 6), 'a');
    for (char& c : pattern) c = alphabet[pick(0, letters - 1)];
    sim::GuardedBuffer guarded(text);
    const auto n = static_cast<std::int64_t>(text.size());
    const std::int64_t start = pick(0, static_cast<int>(n));
    const std::int64_t lastCandidate = n - static_cast<std::int64_t>(pattern.size());
    if (start > lastCandidate) continue;
    const std::int32_t capacity = pick(0, 2) ? pick(1, 3) : pick(4, 64);
    ASSERT_EQ(CollectInBatches(GetParam(), guarded.data(), start, lastCandidate, pattern, capacity),
              model::Occurrences(text, pattern, start, lastCandidate))
        << "text '" << text << "' pattern '" << pattern << "' start " << start << " capacity "
        << capacity;
  }
}

TEST_P(SearchPathTest, DenseAndLongTextsAcrossManyBlocks) {
  for (const std::string& pattern : {std::string(","), std::string(",,"), std::string("\r\n"),
                                     std::string("needle-in-a-haystack")}) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += (i % 7 == 0 ? pattern : std::string(i % 5, 'x')) + ",";
    text += "needle-in-a-haystack";
    sim::GuardedBuffer guarded(text);
    const std::int64_t last = static_cast<std::int64_t>(text.size() - pattern.size());
    EXPECT_EQ(CollectInBatches(GetParam(), guarded.data(), 0, last, pattern, 1023),
              model::Occurrences(text, pattern, 0, last))
        << "pattern '" << pattern << "'";
  }
}

// `piece` `times` times over.
std::string Repeated(const std::string& piece, std::size_t times) {
  return texts::Repeated(piece, piece.size() * times);
}

// Two different bytes are stored a chunk at a time without a test per
// candidate, since "ab" cannot start inside "ab"; two equal ones cannot be
// ("aaa" holds one "aa", not two). Occurrences back to back, straddling
// every chunk end, and a capacity that runs out anywhere in a chunk, from
// several starts.
TEST_P(SearchPathTest, TwoBytePatternsBackToBackAndAcrossChunkEnds) {
  struct Case {
    const char* what;
    std::string text;
    std::string pattern;
  };
  const Case cases[] = {
      {"line ends back to back", Repeated("\r\n", 400), "\r\n"},
      {"pairs at odd offsets", "x" + Repeated("ab", 400), "ab"},
      {"the pair's bytes swapped", Repeated("ab", 400), "ba"},
      {"equal bytes in a run", std::string(801, 'a'), "aa"},
      {"lone first bytes between pairs", Repeated("\r\r\n\n", 200), "\r\n"},
      {"a pair every 63 bytes", Repeated(std::string(61, 'x') + ", ", 13), ", "},
      {"a pair every 65 bytes", Repeated(std::string(63, 'x') + ", ", 13), ", "},
  };
  for (const Case& c : cases) {
    sim::GuardedBuffer guarded(c.text);
    const std::int64_t last = static_cast<std::int64_t>(c.text.size() - c.pattern.size());
    for (const std::int64_t start : {0, 1, 2, 63, 64, 65}) {
      for (const std::int32_t capacity : {1, 2, 31, 32, 33, 63, 64, 65, 127, 1000}) {
        ASSERT_EQ(CollectInBatches(GetParam(), guarded.data(), start, last, c.pattern, capacity),
                  model::Occurrences(c.text, c.pattern, start, last))
            << c.what << ", start " << start << ", capacity " << capacity;
      }
    }
  }
}

// The last part of a text, read as the chunk ending at its last candidate
// with the positions already scanned masked off, and texts shorter than a
// chunk, read in blocks of a register and of eight bytes ending at their
// last candidate: lengths on both sides of every block width, one
// occurrence at each position (the very end included), a text full of
// them, and the pattern cut short at the end. Guard pages right after the
// last byte and right before the first one scanned catch any read outside.
TEST_P(SearchPathTest, TextEndsAroundEveryBlockWidth) {
  const std::string patterns[] = {",", ",;", "aa", "abc", "0123456789"};
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 10; ++n) lengths.push_back(n);
  for (const std::size_t width : {16u, 32u, 48u, 64u, 80u, 96u, 128u, 192u}) {
    for (const std::size_t n : {width - 1, width, width + 1}) lengths.push_back(n);
  }
  lengths.push_back(100);
  for (const std::string& pattern : patterns) {
    const std::size_t m = pattern.size();
    for (const std::size_t n : lengths) {
      if (n < m) continue;
      std::vector<std::string> textsOfLength;
      for (std::size_t at = 0; at + m <= n; ++at) {
        std::string text(n, 'x');
        text.replace(at, m, pattern);
        textsOfLength.push_back(std::move(text));
      }
      textsOfLength.push_back(texts::Repeated(pattern, n));
      // The pattern less its last byte ends the text: a candidate's first
      // byte whose last would lie past the end.
      std::string cut(n, 'x');
      cut.replace(n - (m - 1 > 0 ? m - 1 : 1), m > 1 ? m - 1 : 1,
                  pattern.substr(0, m > 1 ? m - 1 : 1));
      textsOfLength.push_back(std::move(cut));
      for (const std::string& text : textsOfLength) {
        const auto last = static_cast<std::int64_t>(n - m);
        for (const std::int64_t start : {std::int64_t{0}, std::int64_t{1}, std::int64_t{17}}) {
          if (start > last) continue;
          const std::vector<std::int32_t> want = model::Occurrences(text, pattern, start, last);
          sim::GuardedBuffer after(text);
          sim::GuardedBuffer before(std::string_view(text).substr(static_cast<std::size_t>(start)),
                                    sim::GuardedBuffer::Side::kGuardBefore);
          for (const char* base : {after.data(), before.data() - start}) {
            for (const std::int32_t capacity : {1, 2, 1000}) {
              ASSERT_EQ(CollectInBatches(GetParam(), base, start, last, pattern, capacity), want)
                  << "'" << text << "', pattern '" << pattern << "', start " << start
                  << ", capacity " << capacity
                  << (base == after.data() ? ", guard after" : ", guard before");
            }
          }
        }
      }
    }
  }
}

// FindBytes runs on the forced path too, so its whole contract holds there.
TEST_P(SearchPathTest, FindBytesUsesTheForcedPath) {
  ForceSearchPath(GetParam().path);
  EXPECT_EQ(ActiveSearchPath(), GetParam().path);
  const std::string text = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxab";
  sim::GuardedBuffer guarded(text);
  const auto n = static_cast<std::int32_t>(text.size());
  EXPECT_EQ(FindBytes(guarded.data(), n, 0, 0, "ab", 2), n - 2);
  EXPECT_EQ(FindBytes(guarded.data(), n, 0, n - 1, "ab", 2), -1);
  EXPECT_EQ(FindBytes(guarded.data(), n, 3, 0, "x", 1), 3);
  ForceSearchPath(SearchPath::kUndetected);
}

INSTANTIATE_TEST_SUITE_P(Paths, SearchPathTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchPathChoice, ForcingAnUnsupportedPathFallsBackToASupportedOne) {
  for (const Path& p : kPaths) {
    ForceSearchPath(p.path);
    EXPECT_TRUE(SearchPathSupported(ActiveSearchPath()));
  }
  ForceSearchPath(SearchPath::kUndetected);
  EXPECT_NE(ActiveSearchPath(), SearchPath::kUndetected);
}

}  // namespace
