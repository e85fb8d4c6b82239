// Large and boundary inputs through the host simulator: a 256 MiB text
// split and every item read back, a table grown to tens of millions of
// entries, and joins whose total length passes INT32_MAX.
//
// Each large test first checks that this process can hold what it needs
// (a 32-bit process under wine has 2 GiB of address space at most, shared
// with wine itself) and skips, saying so, when it cannot.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "tests/host_fixture.h"

namespace {

using sim::Arg;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Whether blocks of these sizes can all be had at once. Nothing is touched,
// so this measures address space, not memory in use.
bool CanHold(const std::vector<std::size_t>& blocks) {
  std::vector<void*> held;
  bool ok = true;
  for (const std::size_t bytes : blocks) {
    void* p = std::malloc(bytes);
    if (p == nullptr) {
      ok = false;
      break;
    }
    held.push_back(p);
  }
  for (void* p : held) std::free(p);
  return ok;
}

std::optional<std::string> ItemOf(sim::Object& split, std::int32_t index) {
  const sim::Result r = split.Call("Item", {Arg::Integer(index)});
  if (r.isNil) return std::nullopt;
  return r.text;
}

class LargeInput : public HostTest {};

// 256 MiB of lines between 0 and 4095 bytes long, split at "\r\n", and
// every one of the ~131 000 items compared with the line it must be.
TEST_F(LargeInput, A256MiBTextSplitsAndEveryItemReadsBack) {
  constexpr std::size_t kTextBytes = 256 * kMiB;
  // The text as built here, the simulator's guarded copy, its ledger copy,
  // the table, and the items' copies.
  if (!CanHold({kTextBytes, kTextBytes, kTextBytes, kTextBytes, 64 * kMiB})) {
    GTEST_SKIP() << "this process cannot hold four 256 MiB blocks (a 32-bit address space)";
  }
  std::mt19937 random(256);
  std::vector<std::uint32_t> lineStarts;  // where each item begins
  std::string text;
  text.reserve(kTextBytes);
  while (text.size() < kTextBytes) {
    lineStarts.push_back(static_cast<std::uint32_t>(text.size()));
    const std::size_t length = std::min<std::size_t>(random() % 4096, kTextBytes - text.size());
    const char fill = static_cast<char>('a' + lineStarts.size() % 26);
    text.append(length, fill);
    if (text.size() + 2 <= kTextBytes) {
      text += "\r\n";
    } else {
      text.resize(kTextBytes, fill);
    }
  }
  const auto items = static_cast<std::int32_t>(lineStarts.size());

  sim::HostStr hostText = host->NewGuardedString(text);
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(split.Call("Split", {Arg::String(hostText), Arg::String(S("\r\n"))}).boolean);
  ASSERT_EQ(split.GetInteger("Count"), items);
  for (std::int32_t i = 1; i <= items; ++i) {
    const std::size_t start = lineStarts[static_cast<std::size_t>(i - 1)];
    const std::size_t end = i < items ? lineStarts[static_cast<std::size_t>(i)] - 2 : text.size();
    const std::optional<std::string> item = ItemOf(split, i);
    if (start == end) {
      ASSERT_EQ(item, std::nullopt) << "item " << i;
    } else {
      ASSERT_TRUE(item) << "item " << i;
      ASSERT_EQ(item->size(), end - start) << "item " << i;
      ASSERT_EQ(*item, text.substr(start, end - start)) << "item " << i;
    }
  }
  EXPECT_EQ(ItemOf(split, items + 1), std::nullopt);
  std::printf("large: a %zu MiB text split into %d items, every item read back\n",
              kTextBytes / kMiB, items);
}

// 30 million single-digit items: the table grows fifteen times, to 128 MiB.
// Items are read around every growth point and at random.
TEST_F(LargeInput, TableGrowsToTensOfMillionsOfEntries) {
  constexpr std::int32_t kItems = 30'000'000;
  constexpr std::size_t kTextBytes = 2 * static_cast<std::size_t>(kItems) - 1;
  if (!CanHold({kTextBytes, kTextBytes, kTextBytes, 128 * kMiB, 64 * kMiB})) {
    GTEST_SKIP() << "this process cannot hold three 57 MiB texts and a 128 MiB table";
  }
  // Item i is the digit (i - 1) % 10, so a boundary off by one shows.
  std::string text(kTextBytes, ',');
  for (std::size_t i = 0; i < static_cast<std::size_t>(kItems); ++i) {
    text[2 * i] = static_cast<char>('0' + i % 10);
  }
  sim::HostStr hostText = host->NewGuardedString(text);
  std::string().swap(text);
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(split.Call("Split", {Arg::String(hostText), Arg::String(S(","))}).boolean);
  ASSERT_EQ(split.GetInteger("Count"), kItems);

  std::vector<std::int32_t> indices;
  for (std::int64_t limit = 1023; limit <= kItems; limit *= 2) {
    for (std::int64_t i = limit - 3; i <= limit + 3; ++i) indices.push_back(static_cast<std::int32_t>(i));
  }
  for (std::int32_t i = 1; i <= 1000; ++i) {
    indices.push_back(i);
    indices.push_back(kItems + 1 - i);
  }
  std::mt19937 random(30);
  for (int k = 0; k < 10000; ++k) indices.push_back(static_cast<std::int32_t>(random() % kItems) + 1);
  for (const std::int32_t i : indices) {
    ASSERT_EQ(ItemOf(split, i), std::string(1, static_cast<char>('0' + (i - 1) % 10))) << "item " << i;
  }
  EXPECT_EQ(ItemOf(split, kItems + 1), std::nullopt);
  std::printf("large: %d items in one table, %zu items read back\n", kItems, indices.size());
}

// Joins whose element lengths add up past INT32_MAX give nil, having
// measured the elements without copying a byte or asking for a buffer.
struct TooLongJoin {
  const char* name;
  std::int32_t elements;
  std::int32_t elementLength;
  std::int32_t delimiterLength;  // 0: the space join
};

class JoinPastInt32Max : public HostTest, public testing::WithParamInterface<TooLongJoin> {
 protected:
  sim::Options InitialOptions() override {
    sim::Options options;
    options.callEntry = false;
    return options;
  }
};

TEST_P(JoinPastInt32Max, GivesNilWithoutABuffer) {
  ASSERT_EQ(host->InterceptAllocations(), "");
  host->CallEntry();
  const TooLongJoin& c = GetParam();
  // One string in every element: each element holds a reference of its own.
  const std::vector<sim::HostStr> elements(static_cast<std::size_t>(c.elements),
                                           host->NewFakeLengthString(c.elementLength));
  sim::HostArr array = host->NewArray(elements);
  const sim::Result r =
      c.delimiterLength == 0
          ? host->CallGlobal("StringArrayJoinQVX", {Arg::Array(array)})
          : host->CallGlobal("StringArrayJoinWithDelimiterQVX",
                             {Arg::Array(array),
                              Arg::String(S(std::string(static_cast<std::size_t>(c.delimiterLength), '-')))});
  EXPECT_TRUE(r.isNil);
  EXPECT_EQ(host->AllocationCalls(), 0);
  EXPECT_EQ(host->AllocationBalance(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Joins, JoinPastInt32Max,
    testing::Values(
        // 40 000 x 64 KiB: the total passes INT32_MAX by a third.
        TooLongJoin{"ManyElements", 40000, 65536, 1},
        // 32 768 x 64 KiB is exactly 2^31: one past INT32_MAX.
        TooLongJoin{"OnePastInt32Max", 32768, 65536, 0},
        // The elements fit (65 537 x 32 767 < INT32_MAX); the delimiters
        // between them push it past.
        TooLongJoin{"DelimitersPushItPast", 65537, 32767, 1},
        TooLongJoin{"SpacesPushItPast", 65537, 32767, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest join this process can hold: 64 MiB from 1024 elements.
TEST_F(LargeInput, A64MiBJoin) {
  constexpr std::size_t kElement = 64 * 1024;
  if (!CanHold({64 * kMiB, 64 * kMiB, 64 * kMiB, 64 * kMiB})) {
    GTEST_SKIP() << "this process cannot hold four 64 MiB blocks";
  }
  std::vector<std::optional<std::string>> elements;
  std::string expected;
  for (int i = 0; i < 1024; ++i) {
    elements.push_back(std::string(kElement, static_cast<char>('A' + i % 26)));
    if (i > 0) expected += ';';
    expected += *elements.back();
  }
  const sim::Result r = host->CallGlobal(
      "StringArrayJoinWithDelimiterQVX",
      {Arg::Array(host->NewStringArray(elements)), Arg::String(S(";"))});
  ASSERT_FALSE(r.isNil);
  EXPECT_TRUE(r.text == expected) << "a joined text of " << r.text.size() << " bytes differs";
}

}  // namespace
