// The reference model (test_support/split_model.h) on the edge cases where a
// model is easiest to get wrong, each pinned in a table and checked against
// the loaded plug-in through the host simulator: the boundary table the
// benchmark and qvxhost compare splits with, and the items.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "test_support/split_model.h"
#include "tests/host_fixture.h"

namespace {

using model::Items;
using model::Text;
using sim::Arg;

struct EdgeCase {
  const char* name;
  Text text;
  Text delimiter;
  std::vector<std::int32_t> boundaries;  // empty: the split builds no table
  Items items;
};

const EdgeCase kEdgeCases[] = {
    // A text no longer than the delimiter is one item: no search runs, so
    // the text equal to the delimiter is not an occurrence of it.
    {"TextEqualToDelimiter", ",", ",", {0, 1}, {","}},
    {"TextEqualToLongDelimiter", "ab", "ab", {0, 2}, {"ab"}},
    {"TextShorterThanDelimiter", "a", "abc", {0, 1}, {"a"}},
    {"OneByteLongerThanDelimiter",
     ",,",
     ",",
     {0, 0, 1, 2},
     {std::nullopt, std::nullopt, std::nullopt}},
    // An empty delimiter that is not nil finds nothing; the nil one splits
    // into bytes without a table.
    {"EmptyDelimiter", "abc", "", {0, 3}, {"abc"}},
    {"NilDelimiter", "abc", std::nullopt, {}, {"a", "b", "c"}},
    {"EmptyText", "", ",", {0, 0}, {std::nullopt}},
    {"NilText", std::nullopt, ",", {}, {}},
    {"OccurrencesNeverOverlap",
     "aaaa",
     "aa",
     {0, 0, 2, 4},
     {std::nullopt, std::nullopt, std::nullopt}},
    {"DelimiterAtBothEnds", ",a,", ",", {0, 0, 2, 3}, {std::nullopt, "a", std::nullopt}},
    {"PartOfTheDelimiterAtTheEnd", "ab,", ",,", {0, 3}, {"ab,"}},
    {"DelimiterEndsTheText", "ab,,", ",,", {0, 2, 4}, {"ab", std::nullopt}},
};

class ReferenceModelEdge : public HostTest, public ::testing::WithParamInterface<EdgeCase> {
 protected:
  // The table the split left, read from the instance's data block as the
  // benchmark reads it: the first word points at Count + 1 entries.
  static std::vector<std::int32_t> TableOf(sim::Object& split) {
    const std::int32_t* table = nullptr;
    std::memcpy(&table, split.data(), sizeof table);
    if (table == nullptr) return {};
    const std::int32_t count = split.GetInteger("Count");
    return std::vector<std::int32_t>(table, table + count + 1);
  }
};

TEST_P(ReferenceModelEdge, ModelAndPluginAgreeWithTheTable) {
  const EdgeCase& c = GetParam();
  const model::SplitState state = model::Split(c.text, c.delimiter);
  EXPECT_EQ(state.boundaries, c.boundaries) << "the model's table";
  if (c.text && c.delimiter) {
    EXPECT_EQ(model::Boundaries(*c.text, *c.delimiter), c.boundaries);
  }
  EXPECT_EQ(model::AllItems(c.text, c.delimiter), c.items) << "the model's items";

  sim::HostStr text = c.text ? host->NewGuardedString(*c.text) : nullptr;
  sim::HostStr delimiter = c.delimiter ? host->NewGuardedString(*c.delimiter) : nullptr;
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(split.Call("Split", {Arg::String(text), Arg::String(delimiter)}).boolean);
  EXPECT_EQ(TableOf(split), c.boundaries) << "the plug-in's table";
  const std::int32_t count = split.GetInteger("Count");
  ASSERT_EQ(count, static_cast<std::int32_t>(c.items.size()));
  for (std::int32_t i = 1; i <= count; ++i) {
    const sim::Result r = split.Call("Item", {Arg::Integer(i)});
    EXPECT_EQ(r.isNil ? Text() : Text(r.text), c.items[static_cast<std::size_t>(i - 1)])
        << "the plug-in's item " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReferenceModelEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
