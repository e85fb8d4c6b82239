// SplitQVX through the host simulator: the loaded plug-in, called the way a
// host calls it, with the balance check after every test.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "test_support/split_model.h"
#include "tests/host_fixture.h"

namespace {

using model::Items;
using sim::Arg;

// Splits texts through a SplitQVX instance and checks Count, Item, the held strings and their
// reference counts against a table, literal lists and the reference model. Tests build host
// strings with Text, hand them to one of the two forms of Split, and read the outcome back through
// ItemOf and AllItems. The result lives in the instance, so each read reflects the latest split
// plus whatever properties were written after it. HostWritesTest makes such writes and mostly asks
// for less: nil or bytes found in the current text, not one exact item.
constexpr std::int32_t kLatin1 = 0x0201;

// Item i as the host sees it: nullopt for nil (the empty text).
std::optional<std::string> ItemOf(sim::Object& split, std::int32_t index) {
  const sim::Result r = split.Call("Item", {Arg::Integer(index)});
  // Nil is decided by isNil before the text is looked at, so a nil result compares equal to
  // nullopt and not to an empty string.
  if (r.isNil) return std::nullopt;
  return r.text;
}

// Reads Count once and then asks for items 1 to Count, as Item counts from 1; a Count of zero or
// less gives an empty list. Meant for use straight after a split: with a Count the test itself has
// raised, it would collect that many entries.
Items AllItems(sim::Object& split) {
  Items items;
  const std::int32_t count = split.GetInteger("Count");
  for (std::int32_t i = 1; i <= count; ++i) items.push_back(ItemOf(split, i));
  return items;
}

class SplitTest : public HostTest {
 protected:
  // A test string, or nil for nullopt.
  sim::HostStr Text(const std::optional<std::string>& bytes,
                    std::int32_t encoding = sim::kEncodingUTF8) {
    // Nil and "" must stay apart: with a comma as delimiter, a nil text has no items while an
    // empty text has one empty item.
    return bytes ? host->NewGuardedString(*bytes, encoding) : nullptr;
  }
  // A null delimiter still travels as a second argument here, which asks for one item per byte. It
  // is not the same call as SplitAtSpaces.
  bool SplitBy(sim::Object& split, sim::HostStr text, sim::HostStr delimiter) {
    return split.Call("Split", {Arg::String(text), Arg::String(delimiter)}).boolean;
  }
  // Leaves the second argument out instead of passing nil. "a b" gives "a" and "b" this way, but
  // three one-byte items through SplitBy with nullptr.
  bool SplitAtSpaces(sim::Object& split, sim::HostStr text) {
    return split.Call("Split", {Arg::String(text)}).boolean;
  }
};

// In text and delimiter nullopt means a nil string; in items it means an empty item, because Item
// answers nil for empty text.
struct SplitCase {
  const char* name;
  std::optional<std::string> text;
  std::optional<std::string> delimiter;
  Items items;  // Count is items.size()
};

// Matching resumes after the end of the last match: in "aaaaa" the delimiter "aa" is found at
// offsets 0 and 2, which leaves two empty items and the final "a". Two rules are easy to break: a
// text equal to its delimiter stays one item instead of becoming two empty ones, and an empty
// delimiter gives one item where a nil one gives single bytes.
const SplitCase kSplitCases[] = {
    {"ThreeItems", "a,b,c", ",", {"a", "b", "c"}},
    {"LeadingDelimiter", ",a", ",", {std::nullopt, "a"}},
    {"TrailingDelimiter", "a,", ",", {"a", std::nullopt}},
    {"EmptyMiddleItem", "a,,b", ",", {"a", std::nullopt, "b"}},
    {"OccurrencesNeverOverlap", "aaaa", "aa", {std::nullopt, std::nullopt, std::nullopt}},
    {"OddOverlap", "aaaaa", "aa", {std::nullopt, std::nullopt, "a"}},
    {"LongDelimiter", "one--two--", "--", {"one", "two", std::nullopt}},
    {"TextEqualToDelimiterIsOneItem", ",", ",", {","}},
    {"LongerTextEqualToDelimiter", "ab", "ab", {"ab"}},
    {"TextShorterThanDelimiter", "a", "abc", {"a"}},
    {"NoOccurrence", "abc", ",", {"abc"}},
    {"EmptyDelimiterGivesOneItem", "abc", "", {"abc"}},
    {"NilDelimiterSplitsBytes", "abc", std::nullopt, {"a", "b", "c"}},
    {"NilDelimiterSplitsInsideCharacters", "\xC3\xA9!", std::nullopt, {"\xC3", "\xA9", "!"}},
    {"NilTextHasNoItems", std::nullopt, ",", {}},
    {"NilTextAndNilDelimiter", std::nullopt, std::nullopt, {}},
    {"EmptyTextIsOneEmptyItem", "", ",", {std::nullopt}},
    {"EmptyTextWithoutDelimiter", "", std::nullopt, {}},
    {"BytesAreRaw", "\xFF\x01\xFE", "\x01", {"\xFF", "\xFE"}},
    {"MultiByteDelimiter", "x\xE2\x80\xA2y", "\xE2\x80\xA2", {"x", "y"}},
};

class SplitCaseTest : public SplitTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitCaseTest, GivesTheItems) {
  const SplitCase& c = GetParam();
  sim::HostStr text = Text(c.text);
  sim::HostStr delimiter = Text(c.delimiter);
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, text, delimiter));
  EXPECT_EQ(split.GetInteger("Count"), static_cast<std::int32_t>(c.items.size()));
  EXPECT_EQ(AllItems(split), c.items);
  // The randomised test takes its expected values from this model, so the model has to pass the
  // same hand-written rows first.
  EXPECT_EQ(model::AllItems(c.text, c.delimiter), c.items)
      << "the reference model disagrees with the table";
  // Besides the neighbours of the valid range, the two extremes catch index arithmetic that wraps,
  // such as subtracting 1 from INT32_MIN.
  for (const std::int32_t outside :
       {0, -1, static_cast<std::int32_t>(c.items.size()) + 1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(ItemOf(split, outside), std::nullopt) << "index " << outside;
  }
  // These compare string handles, not bytes: the instance must hold the very strings it was given,
  // and nil where it was given nil.
  EXPECT_EQ(split.GetString("SearchInString"), text);
  EXPECT_EQ(split.GetString("SearchForString"), delimiter);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Table, SplitCaseTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A record the host hands over without storage (its text would start at
// address 1) is the empty text wherever the plug-in reads one: as the text
// (one nil item), as the delimiter (an empty one: the text is one item) and
// as an element of a join. Its storage is put back before the balance check.
TEST_F(SplitTest, ARecordWithoutStorageIsTheEmptyText) {
  sim::HostStr record = host->NewString("abc");
  // The handle points to a const record; the cast is there only to take the storage away and
  // return it at the end.
  auto* writable = const_cast<sim::StringRecord*>(record);
  const char* storage = writable->storage;
  writable->storage = nullptr;

  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, record, Text(",")));
  EXPECT_EQ(AllItems(split), (Items{std::nullopt}));
  EXPECT_EQ(split.GetString("SearchInString"), record);
  ASSERT_TRUE(SplitBy(split, Text("a,b"), record));
  // Had the record been read as its former bytes "abc", the result would be the same single item;
  // the element in the join below tells the two apart.
  EXPECT_EQ(AllItems(split), (Items{"a,b"}));
  const sim::Result joined = host->CallGlobal(
      "StringArrayJoinWithDelimiterQVX",
      {Arg::Array(host->NewArray({Text("a"), record, Text("b")})), Arg::String(Text(","))});
  EXPECT_EQ(joined.text, "a,,b");
  // Clear runs while the storage is still missing, so letting go of such a record is exercised as
  // well.
  split.Call("Clear");

  writable->storage = storage;
}

// NUL bytes need explicit lengths, so they have a case of their own.
TEST_F(SplitTest, NulBytesAreOrdinaryBytes) {
  sim::HostStr text = host->NewGuardedString(std::string("a\0b\0c", 5));
  // Without the explicit length this would be the empty string, and an empty delimiter would leave
  // the text as one item.
  sim::HostStr delimiter = host->NewString(std::string("\0", 1));
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, text, delimiter));
  EXPECT_EQ(AllItems(split), (Items{"a", "b", "c"}));
}

TEST_F(SplitTest, OneArgumentSplitUsesAOneByteSpace) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitAtSpaces(split, Text("a b  c")));
  // The spaces sit at offsets 1, 3 and 4; nothing lies between the last two, hence the nil third
  // item.
  EXPECT_EQ(AllItems(split), (Items{"a", "b", std::nullopt, "c"}));
  sim::HostStr space = split.GetString("SearchForString");
  ASSERT_NE(space, nullptr);
  EXPECT_EQ(host->Bytes(space), " ");
  EXPECT_EQ(host->Encoding(space), sim::kEncodingASCII);
  // The instance holds the only reference to the space it built.
  EXPECT_EQ(host->RefCount(space), 1);
}

TEST_F(SplitTest, OneArgumentSplitFailsWhenTheSpaceCannotBeBuilt) {
  sim::HostStr first = Text("x,y");
  sim::HostStr comma = Text(",");
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, first, comma));
  // Armed after the first split, so the string that fails is the space the plug-in has to build
  // for the one-argument form.
  host->FailBuildStringCall(1);
  EXPECT_FALSE(SplitAtSpaces(split, Text("a b")));
  // Nothing changed: the earlier split still answers.
  EXPECT_EQ(split.GetString("SearchInString"), first);
  EXPECT_EQ(split.GetString("SearchForString"), comma);
  EXPECT_EQ(AllItems(split), (Items{"x", "y"}));
}

TEST_F(SplitTest, ItemFailsQuietlyWhenTheHostCannotBuildIt) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, Text("a,b"), Text(",")));
  host->FailBuildStringCall(1);
  EXPECT_EQ(ItemOf(split, 1), std::nullopt);
  // Only one build fails. The same item read again, without a new split, gives "a", so the failed
  // read must not have disturbed the table or Count.
  EXPECT_EQ(ItemOf(split, 1), "a");
}

TEST_F(SplitTest, ItemsCarryTheTextsEncoding) {
  sim::Object& split = host->New("SplitQVX");
  // Text and delimiter get different encodings, so the items' encoding can only have come from the
  // text.
  ASSERT_TRUE(SplitBy(split, Text("a,b", kLatin1), Text(",", sim::kEncodingASCII)));
  EXPECT_EQ(split.GetInteger("Encoding"), kLatin1);
  const sim::Result item = split.Call("Item", {Arg::Integer(2)});
  EXPECT_EQ(item.text, "b");
  EXPECT_EQ(item.encoding, kLatin1);
  // Per-byte items carry it too.
  ASSERT_TRUE(SplitBy(split, Text("xy", sim::kEncodingUTF8), nullptr));
  EXPECT_EQ(split.Call("Item", {Arg::Integer(1)}).encoding, sim::kEncodingUTF8);
  // Clear keeps the encoding; a nil text resets it to 0.
  split.Call("Clear");
  EXPECT_EQ(split.GetInteger("Encoding"), sim::kEncodingUTF8);
  ASSERT_TRUE(SplitBy(split, nullptr, Text(",")));
  EXPECT_EQ(split.GetInteger("Encoding"), 0);
}

TEST_F(SplitTest, ClearEmptiesAndReleases) {
  sim::HostStr text = Text("a,b");
  sim::HostStr comma = Text(",");
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, text, comma));
  // One reference belongs to the test and one to the instance.
  EXPECT_EQ(host->RefCount(text), 2);
  // The second pass clears an instance that is already empty. The counts must stay at 1; releasing
  // the strings again would take away the test's own reference.
  for (int twice = 0; twice < 2; ++twice) {
    split.Call("Clear");
    EXPECT_EQ(split.GetInteger("Count"), 0);
    EXPECT_EQ(split.GetString("SearchInString"), nullptr);
    EXPECT_EQ(split.GetString("SearchForString"), nullptr);
    EXPECT_EQ(host->RefCount(text), 1);
    EXPECT_EQ(host->RefCount(comma), 1);
    EXPECT_EQ(ItemOf(split, 1), std::nullopt);
  }
  // Usable again afterwards.
  ASSERT_TRUE(SplitBy(split, text, comma));
  EXPECT_EQ(AllItems(split), (Items{"a", "b"}));
}

TEST_F(SplitTest, CloseTwiceThenTheDestructorIsHarmless) {
  sim::HostStr text = Text("a b");
  sim::Object& split = host->New("SplitQVX");
  // Splitting at spaces makes the instance own a string that it built itself, so Close has that
  // one to give back besides the text.
  ASSERT_TRUE(SplitAtSpaces(split, text));
  split.Call("Close");
  split.Call("Close");
  EXPECT_EQ(host->RefCount(text), 1);
  split.Destroy();  // the destructor slot runs Close a third time
}

TEST_F(SplitTest, TheDestructorReleasesEverything) {
  sim::HostStr text = Text("a,b,c");
  sim::HostStr comma = Text(",");
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, text, comma));
  // With the test's references gone, the instance is the last owner, and destroying it must end
  // the life of both strings.
  host->Release(text);
  host->Release(comma);
  EXPECT_TRUE(host->IsLive(text));  // the instance still holds them
  split.Destroy();
  EXPECT_FALSE(host->IsLive(text));
  EXPECT_FALSE(host->IsLive(comma));
}

TEST_F(SplitTest, RepeatedSplitsReplaceTheState) {
  sim::Object& split = host->New("SplitQVX");
  sim::HostStr first = Text("a,b,c");
  sim::HostStr second = Text("x;y");
  ASSERT_TRUE(SplitBy(split, first, Text(",")));
  ASSERT_TRUE(SplitBy(split, second, Text(";")));
  EXPECT_EQ(AllItems(split), (Items{"x", "y"}));
  // Back at the test's single reference: the second split has let go of the first text.
  EXPECT_EQ(host->RefCount(first), 1);
  ASSERT_TRUE(SplitBy(split, second, nullptr));
  EXPECT_EQ(AllItems(split), (Items{"x", ";", "y"}));
  ASSERT_TRUE(SplitAtSpaces(split, nullptr));
  EXPECT_EQ(split.GetInteger("Count"), 0);
}

// The instance may be the only owner of what it is asked to split again:
// it must lock the new strings before it releases the old ones.
TEST_F(SplitTest, SplittingTheStringsItHoldsIsSafe) {
  sim::Object& split = host->New("SplitQVX");
  sim::HostStr text = Text("a,b");
  sim::HostStr comma = Text(",");
  ASSERT_TRUE(SplitBy(split, text, comma));
  host->Release(text);
  host->Release(comma);
  for (int again = 0; again < 3; ++again) {
    ASSERT_TRUE(
        SplitBy(split, split.GetString("SearchInString"), split.GetString("SearchForString")));
    EXPECT_EQ(AllItems(split), (Items{"a", "b"}));
    // Each round must lock and release exactly once. A surplus lock would show as 2 after the
    // first round.
    EXPECT_EQ(host->RefCount(text), 1);
  }
  // The text holds no space, so replacing the comma with the built space leaves it whole.
  ASSERT_TRUE(SplitAtSpaces(split, split.GetString("SearchInString")));
  EXPECT_EQ(AllItems(split), (Items{"a,b"}));
}

// n delimiters give n + 1 items, across every growth of the table: the
// first block holds 1021 occurrences, the 1022nd makes it grow, and each
// doubling follows at the doubled limit.
TEST_F(SplitTest, TableGrowthKeepsEveryBoundary) {
  sim::Object& split = host->New("SplitQVX");
  // The counts sit around 1021, 2045, 4093 and 8189, each 3 below a power of two, where the table
  // grows. They ascend on one instance, so a larger split follows a smaller one's table.
  for (const int occurrences : {0, 1, 1020, 1021, 1022, 1023, 2044, 2045, 2046, 2047, 4093, 4094,
                                4095, 8189, 8190, 100000}) {
    std::string text;
    // Item i reads (i - 1) % 10, so items 1 to 10 are "0" to "9" and item 11 is "0" again; a
    // boundary shifted by one entry shows up as a wrong digit.
    for (int i = 0; i < occurrences; ++i) text += std::to_string(i % 10) + ",";
    text += "end";
    ASSERT_TRUE(SplitBy(split, Text(text), Text(","))) << occurrences;
    ASSERT_EQ(split.GetInteger("Count"), occurrences + 1);
    for (const int i : {1, occurrences / 2 + 1, occurrences, occurrences + 1}) {
      // With no occurrences the third index is 0, which is not an item.
      if (i < 1) continue;
      EXPECT_EQ(ItemOf(split, i), i == occurrences + 1 ? "end" : std::to_string((i - 1) % 10))
          << occurrences << " occurrences, item " << i;
    }
    EXPECT_EQ(ItemOf(split, occurrences + 2), std::nullopt);
  }
}

TEST_F(SplitTest, DenseDelimitersAllEmptyItems) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, Text(std::string(5000, ',')), Text(",")));
  ASSERT_EQ(split.GetInteger("Count"), 5001);
  // Steps of 250 from 1 land exactly on 5001, so the last item is among those sampled.
  for (std::int32_t i = 1; i <= 5001; i += 250) EXPECT_EQ(ItemOf(split, i), std::nullopt);
}

// After a split the host may write the three properties. Every item must
// then be nil or bytes of the current text, never anything outside it; the
// texts border guard pages, so an over-read faults.
class HostWritesTest : public SplitTest {
 protected:
  // Passes nil items and looks up the others as substrings, so it finds foreign bytes but not a
  // wrong position; exact values are asserted separately. A text must be set, since its bytes are
  // fetched without a nil check.
  void ExpectOnlyCurrentTextBytes(sim::Object& split, std::int32_t highestIndex) {
    sim::HostStr text = split.GetString("SearchInString");
    const std::string current = host->Bytes(text);
    for (std::int32_t i = -2; i <= highestIndex; ++i) {
      const std::optional<std::string> item = ItemOf(split, i);
      if (!item) continue;
      EXPECT_NE(current.find(*item), std::string::npos) << "item " << i << " '" << *item << "'";
    }
  }
};

TEST_F(HostWritesTest, CountRaisedPastTheTable) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, Text("a,b,c"), Text(",")));
  split.SetInteger("Count", 5000);
  ExpectOnlyCurrentTextBytes(split, 5000);
  EXPECT_EQ(ItemOf(split, 3), "c");
  EXPECT_EQ(ItemOf(split, 4), std::nullopt);
  // The highest index is now within Count, so Count alone cannot reject it; the entry must be
  // found to be missing.
  split.SetInteger("Count", INT32_MAX);
  EXPECT_EQ(ItemOf(split, INT32_MAX), std::nullopt);
  split.SetInteger("Count", -7);
  EXPECT_EQ(ItemOf(split, 1), std::nullopt);
}

TEST_F(HostWritesTest, CountRaisedPastAPerByteText) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, Text("abc"), nullptr));
  // Without a delimiter, item i is byte i, so the three bytes of the text must set the limit here,
  // not the raised Count.
  split.SetInteger("Count", 100);
  EXPECT_EQ(ItemOf(split, 3), "c");
  EXPECT_EQ(ItemOf(split, 4), std::nullopt);
  ExpectOnlyCurrentTextBytes(split, 100);
}

TEST_F(HostWritesTest, TextReplacedByAShorterOne) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, Text("alpha,beta,gamma"), Text(",")));
  // The commas were at offsets 5 and 10, both beyond the end of this four-byte text, so the
  // recorded positions no longer fit it.
  split.SetString("SearchInString", Text("al,b"));
  ExpectOnlyCurrentTextBytes(split, 10);
  split.SetString("SearchInString", Text(""));
  ExpectOnlyCurrentTextBytes(split, 10);
  split.SetString("SearchInString", nullptr);
  for (std::int32_t i = 1; i <= 3; ++i) EXPECT_EQ(ItemOf(split, i), std::nullopt);
}

TEST_F(HostWritesTest, DelimiterReplacedByALongerOne) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, Text("a,b,c"), Text(",")));
  // Seven bytes exceed the whole five-byte text, so skipping this delimiter from the comma at
  // offset 1 or 3 lands past the end.
  split.SetString("SearchForString", Text("-------"));
  ExpectOnlyCurrentTextBytes(split, 10);
  EXPECT_EQ(ItemOf(split, 1), "a");  // item 1 never skips a delimiter
}

TEST_F(HostWritesTest, DelimiterSetAfterASplitWithoutTable) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, Text("abc"), nullptr));
  // The per-byte split built no table, and setting a delimiter does not build one: the items turn
  // nil until the next Split.
  split.SetString("SearchForString", Text(","));
  for (std::int32_t i = 1; i <= 3; ++i) EXPECT_EQ(ItemOf(split, i), std::nullopt);
  ASSERT_TRUE(SplitBy(split, nullptr, Text(",")));
  split.SetString("SearchInString", Text("x,y"));
  // Text, delimiter and Count now look like a finished split of "x,y", yet the nil text left no
  // table to read from.
  split.SetInteger("Count", 2);
  EXPECT_EQ(ItemOf(split, 1), std::nullopt);
}

TEST_F(HostWritesTest, DelimiterRemovedAfterATableSplit) {
  sim::Object& split = host->New("SplitQVX");
  ASSERT_TRUE(SplitBy(split, Text("ab,cd"), Text(",")));
  split.SetString("SearchForString", nullptr);
  // Removing the delimiter makes Item read single bytes, and byte 5 of "ab,cd" is "d". Count was 2
  // after the split, so it is raised to let index 5 through.
  split.SetInteger("Count", 50);
  EXPECT_EQ(ItemOf(split, 5), "d");
  ExpectOnlyCurrentTextBytes(split, 50);
}

TEST_F(SplitTest, AgreesWithTheReferenceModel) {
  // A fixed seed repeats the same rounds on each run of a build, so a failure can be reproduced.
  std::mt19937 random(31122026);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto randomString = [&](int longest) -> std::optional<std::string> {
    if (pick(0, 12) == 0) return std::nullopt;
    std::string s(pick(0, longest), 'a');
    // Three letters only, so delimiters of up to three bytes often occur in the text, overlap
    // themselves or equal it.
    for (char& c : s) c = "ab,"[pick(0, 2)];
    return s;
  };
  // One instance serves all rounds, so anything left over from an earlier split would show as a
  // mismatch.
  sim::Object& split = host->New("SplitQVX");
  for (int round = 0; round < 3000; ++round) {
    const std::optional<std::string> text = randomString(24);
    const std::optional<std::string> delimiter = randomString(3);
    const std::int32_t encoding = pick(1, 0x7FFF);
    // Plain (exactly sized) strings: thousands of guarded ones would use up
    // a 32-bit address space; the sanitizer build catches over-reads here.
    sim::HostStr hostText = text ? host->NewString(*text, encoding) : nullptr;
    sim::HostStr hostDelimiter = delimiter ? host->NewString(*delimiter) : nullptr;
    ASSERT_TRUE(SplitBy(split, hostText, hostDelimiter));
    const Items expected = model::AllItems(text, delimiter);
    const std::string context =
        "text '" + text.value_or("<nil>") + "' delimiter '" + delimiter.value_or("<nil>") + "'";
    ASSERT_EQ(split.GetInteger("Count"), static_cast<std::int32_t>(expected.size())) << context;
    // Runs from 0 to one past the last item, so both ends are checked for nil in each round.
    for (std::int32_t i = 0; i <= static_cast<std::int32_t>(expected.size()) + 1; ++i) {
      const sim::Result r = split.Call("Item", {Arg::Integer(i)});
      const bool inRange = i >= 1 && i <= static_cast<std::int32_t>(expected.size());
      const std::optional<std::string> want = inRange ? expected[i - 1] : std::nullopt;
      ASSERT_EQ(r.isNil ? std::nullopt : std::optional(r.text), want) << context << " item " << i;
      if (!r.isNil) ASSERT_EQ(r.encoding, encoding) << context;
    }
    // Gives back the test's references only; the instance keeps its own until the next split
    // replaces these strings.
    if (hostText) host->Release(hostText);
    if (hostDelimiter) host->Release(hostDelimiter);
  }
}

}  // namespace
