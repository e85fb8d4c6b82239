// One SplitQVX instance splitting again and again, as a host program's loop
// over lines or records does: every split is built in the table block the
// instance already holds, so each must read exactly like a fresh split, and
// hold no more than a fresh split would, whatever came before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "test_support/split_model.h"
#include "test_support/text_generators.h"
#include "tests/host_fixture.h"

namespace {

using model::Items;
using model::Text;
using sim::Arg;

Text ItemOf(sim::Object& split, std::int32_t index) {
  const sim::Result r = split.Call("Item", {Arg::Integer(index)});
  if (r.isNil) return std::nullopt;
  return r.text;
}

// What a fresh split of the same text would hold, plus a block's header and
// page rounding, and the 64 KiB an instance keeps whatever comes next.
constexpr std::size_t kKeptBytes = 64 * 1024 + 4096 + 64;

struct Step {
  std::string text;
  Text delimiter;
};

struct Sequence {
  const char* name;
  std::vector<Step> steps;
  friend void PrintTo(const Sequence& s, std::ostream* out) { *out << s.name; }
};

std::string Csv(std::size_t bytes) { return texts::CsvText(bytes, 7); }
std::string Dense(std::size_t bytes) { return texts::Dense(bytes, 3); }
std::string Sparse(std::size_t bytes) { return texts::Prose(bytes, 5, "|", 4096); }

const Sequence kSequences[] = {
    {"DenseSparseDense", {{Dense(1 << 20), ","}, {Sparse(1 << 20), "|"}, {Dense(1 << 20), ","}}},
    {"LargeSmallLarge", {{Csv(8 << 20), ","}, {"a,b,c", ","}, {Csv(8 << 20), ","}}},
    {"SameTextAgain", {{Csv(1 << 20), ","}, {Csv(1 << 20), ","}, {Csv(1 << 20), ","}}},
    {"GrowingLines",
     {{"a", ","}, {"a,b", ","}, {std::string(300, ','), ","}, {Csv(5000), ","}, {Csv(70000), ","}}},
    {"ShrinkingLines",
     {{Csv(70000), ","}, {Csv(5000), ","}, {std::string(300, ','), ","}, {"a,b", ","}, {"a", ","}}},
    // The one-item table, no table at all, and the delimiters of other
    // lengths between tables.
    {"OtherKindsBetween",
     {{Dense(100000), ","},
      {"ab", "abc"},
      {Dense(100000), ","},
      {"abc", std::nullopt},
      {Csv(100000), ", "},
      {"x", ""},
      {Dense(3000), ","}}},
};

class SplitReuse : public HostTest, public testing::WithParamInterface<Sequence> {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(host->InterceptAllocations(), "");
  }
  void TearDown() override {
    EXPECT_EQ(host->AllocationBalance(), "");
    HostTest::TearDown();
  }

  bool DoSplit(sim::Object& split, const Step& step) {
    const sim::HostStr text = host->NewGuardedString(step.text);
    const sim::HostStr delimiter =
        step.delimiter ? host->NewGuardedString(*step.delimiter) : nullptr;
    return split.Call("Split", {Arg::String(text), Arg::String(delimiter)}).boolean;
  }

  // Every item (a sample of a large split) against the model, and nil past
  // the last, however many items the split before had.
  void ExpectItems(sim::Object& split, const Step& step, std::int32_t countBefore) {
    const Items expected = model::AllItems(step.text, step.delimiter);
    const auto count = static_cast<std::int32_t>(expected.size());
    ASSERT_EQ(split.GetInteger("Count"), count);
    const std::int32_t stride = count > 5000 ? count / 997 : 1;
    for (std::int32_t i = 1; i <= count; i += stride) {
      ASSERT_EQ(ItemOf(split, i), expected[static_cast<std::size_t>(i - 1)]) << "item " << i;
    }
    EXPECT_EQ(ItemOf(split, count), expected.empty() ? Text() : expected.back());
    // The host may set Count as it likes: past the new table every entry
    // reads zero, also where the old, larger table had its entries.
    // (The vector scans zero a few entries past their last themselves:
    // the far ones show what the old table left.)
    for (const std::int32_t beyond : {count + 1, count + 2, count + 9, count + 65, count + 257,
                                      2 * count + 3, countBefore - 1, countBefore}) {
      if (beyond <= count) continue;
      split.SetInteger("Count", beyond);
      EXPECT_EQ(ItemOf(split, beyond), std::nullopt) << "item " << beyond << " of " << count;
    }
    split.SetInteger("Count", count);
  }
};

TEST_P(SplitReuse, EachSplitReadsLikeAFreshOneAndHoldsNoMore) {
  sim::Object& split = host->New("SplitQVX");
  sim::Object& fresh = host->New("SplitQVX");
  std::int32_t countBefore = 0;
  for (std::size_t s = 0; s < GetParam().steps.size(); ++s) {
    const Step& step = GetParam().steps[s];
    SCOPED_TRACE("split " + std::to_string(s + 1) + ": " + std::to_string(step.text.size()) +
                 " bytes");
    ASSERT_TRUE(DoSplit(split, step));
    ExpectItems(split, step, countBefore);
    countBefore = split.GetInteger("Count");

    // The memory held against a fresh instance's split of the same text.
    const std::size_t held = host->LiveAllocatedBytes();
    ASSERT_TRUE(DoSplit(fresh, step));
    const std::size_t freshHeld = host->LiveAllocatedBytes() - held;
    EXPECT_LE(held, 2 * freshHeld + kKeptBytes) << "fresh: " << freshHeld;
    fresh.Call("Close");
  }
  split.Call("Clear");
  EXPECT_EQ(host->LiveAllocatedBytes(), 0u);
  EXPECT_EQ(ItemOf(split, 1), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Sequences, SplitReuse, testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

class SplitReuseCost : public SplitReuse {};

// The same text split again is written where the table already is: no
// allocation call at all, for a table on the heap and one in a reservation.
TEST_F(SplitReuseCost, TheSameTextAgainTakesNoBlock) {
  for (const std::size_t bytes : {std::size_t{100}, std::size_t{100000}, std::size_t{4} << 20}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    sim::Object& split = host->New("SplitQVX");
    const Step step{Csv(bytes), ","};
    ASSERT_TRUE(DoSplit(split, step));
    const int before = host->AllocationCalls();
    ASSERT_TRUE(DoSplit(split, step));
    EXPECT_EQ(host->AllocationCalls(), before);
    ExpectItems(split, step, 0);
    split.Call("Close");
  }
  EXPECT_EQ(host->LiveAllocatedBytes(), 0u);
}

// A failed growth of the block held from before leaves no table and Count
// 0, and gives that block back too; the next split works.
TEST_F(SplitReuseCost, AFailedGrowthGivesTheHeldBlockBack) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(DoSplit(split, {Csv(100000), ","}));
  ASSERT_GT(host->LiveAllocatedBytes(), 0u);
  host->FailAllocationsFrom(1);
  EXPECT_FALSE(DoSplit(split, {Dense(1 << 20), ","}));
  host->StopFailingAllocations();
  EXPECT_EQ(split.GetInteger("Count"), 0);
  EXPECT_EQ(ItemOf(split, 1), std::nullopt);
  EXPECT_EQ(host->LiveAllocatedBytes(), 0u);
  const Step next{Dense(1 << 20), ","};
  ASSERT_TRUE(DoSplit(split, next));
  ExpectItems(split, next, 0);
  split.Call("Close");
}

}  // namespace
