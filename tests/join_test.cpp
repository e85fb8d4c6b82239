// The two join functions as the host calls them: the joined text, the
// encoding it carries, lengths that would not fit a host string, elements
// that change between the measuring and the copying read, and the host
// failing to build a string. Every test ends with the balance check, which
// proves each element read and each helper string was released.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "simulator/host_simulator.h"

namespace {

using sim::Arg;
using Strings = std::vector<std::optional<std::string>>;  // nullopt: a nil element

// CallGlobal finds the plug-in's functions by these exact names, so renaming an exported function
// means changing them here too.
constexpr const char* kJoin = "StringArrayJoinQVX";
constexpr const char* kJoinWithDelimiter = "StringArrayJoinWithDelimiterQVX";

// Both join helpers hand back the raw sim::Result, so a test can check the encoding as well as the
// text.
class JoinTest : public HostTest {
 protected:
  // Keeps nil and empty apart on the way in: nullopt becomes a null handle, while "" still goes
  // through NewString.
  sim::HostStr StringOrNil(const std::optional<std::string>& s) {
    return s ? host->NewString(*s) : nullptr;
  }
  sim::Result JoinWith(sim::HostArr array, sim::HostStr delimiter) {
    return host->CallGlobal(kJoinWithDelimiter, {Arg::Array(array), Arg::String(delimiter)});
  }
  sim::Result JoinWithSpace(sim::HostArr array) {
    return host->CallGlobal(kJoin, {Arg::Array(array)});
  }
};

// nullopt expects nil, the host's empty text.
void ExpectText(const sim::Result& result, const std::optional<std::string>& expected) {
  // Nil is checked before the text, so an expected "" demands a non-nil result. A case whose join
  // comes out as nil must therefore say nullopt, not "".
  if (expected) {
    EXPECT_FALSE(result.isNil);
    EXPECT_EQ(result.text, *expected);
  } else {
    EXPECT_TRUE(result.isNil) << "got '" << result.text << "'";
  }
}

// GoogleTest wants a std::string from a name generator. The names may hold letters, digits and
// underscores only, and must be unique within one table.
std::string CaseName(const char* name) { return name; }

// ---------------------------------------------------------------------------
// The joined text.

struct DelimiterCase {
  const char* name;
  Strings elements;
  std::optional<std::string> delimiter;  // nullopt: nil
  std::optional<std::string> expected;
  // GoogleTest finds this friend by argument-dependent lookup and prints the case's name in place
  // of the struct's raw bytes.
  friend void PrintTo(const DelimiterCase& c, std::ostream* out) { *out << c.name; }
};

class DelimiterJoin : public JoinTest, public testing::WithParamInterface<DelimiterCase> {};

TEST_P(DelimiterJoin, JoinsTheElements) {
  const DelimiterCase& c = GetParam();
  ExpectText(JoinWith(host->NewStringArray(c.elements), StringOrNil(c.delimiter)), c.expected);
}

// A nil element counts as an empty text and keeps its delimiters, so n elements give n - 1 of
// them: {"a", nil, "b"} gives "a,,b". The exception is an array with no text at all: {"", "", ""}
// with "--" gives nil, not "----".
INSTANTIATE_TEST_SUITE_P(
    Join, DelimiterJoin,
    testing::Values(DelimiterCase{"Comma", {"a", "b", "c"}, ",", "a,b,c"},
                    DelimiterCase{"TwoByteDelimiter", {"a", "b", "c"}, "--", "a--b--c"},
                    DelimiterCase{"NilDelimiter", {"a", "b", "c"}, std::nullopt, "abc"},
                    DelimiterCase{"EmptyDelimiter", {"ab", "cd"}, "", "abcd"},
                    DelimiterCase{"OneElement", {"x"}, ",", "x"},
                    DelimiterCase{"EmptyInTheMiddle", {"a", "", "b"}, ",", "a,,b"},
                    DelimiterCase{"EmptyFirst", {"", "a"}, ",", ",a"},
                    DelimiterCase{"EmptyLast", {"a", ""}, ",", "a,"},
                    DelimiterCase{"AllEmptyIsNilNotTheDelimiters", {"", ""}, ",", std::nullopt},
                    DelimiterCase{"ThreeEmpty", {"", "", ""}, "--", std::nullopt},
                    DelimiterCase{"NilFirst", {std::nullopt, "a"}, ",", ",a"},
                    DelimiterCase{"NilLast", {"a", std::nullopt}, ",", "a,"},
                    DelimiterCase{"NilInTheMiddle", {"a", std::nullopt, "b"}, ",", "a,,b"},
                    DelimiterCase{"AllNil", {std::nullopt, std::nullopt}, ",", std::nullopt},
                    DelimiterCase{"EmptyArray", {}, ",", std::nullopt},
                    DelimiterCase{"EmptyArrayNilDelimiter", {}, std::nullopt, std::nullopt}),
    [](const auto& info) { return CaseName(info.param.name); });

struct SpaceCase {
  const char* name;
  Strings elements;
  std::optional<std::string> expected;
  friend void PrintTo(const SpaceCase& c, std::ostream* out) { *out << c.name; }
};

class SpaceJoin : public JoinTest, public testing::WithParamInterface<SpaceCase> {};

TEST_P(SpaceJoin, JoinsWithOneSpace) {
  ExpectText(JoinWithSpace(host->NewStringArray(GetParam().elements)), GetParam().expected);
}

// Empty and nil elements keep their space as with a delimiter, so {"a", "", "b"} has two spaces in
// a row and {nil, "a"} starts with one.
INSTANTIATE_TEST_SUITE_P(Join, SpaceJoin,
                         testing::Values(SpaceCase{"Two", {"a", "b"}, "a b"},
                                         SpaceCase{"Three", {"ab", "c", "de"}, "ab c de"},
                                         SpaceCase{"One", {"x"}, "x"},
                                         SpaceCase{"EmptyInTheMiddle", {"a", "", "b"}, "a  b"},
                                         SpaceCase{"NilFirst", {std::nullopt, "a"}, " a"},
                                         SpaceCase{"EmptyArray", {}, std::nullopt}),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST_F(JoinTest, NilArrayGivesNil) {
  ExpectText(JoinWith(nullptr, host->NewString(",")), std::nullopt);
  ExpectText(JoinWithSpace(nullptr), std::nullopt);
}

TEST_F(JoinTest, ManyElements) {
  // 1000 texts of 2 bytes and 999 commas make 2999 bytes. The expected text starts with one
  // element, so the loop adds the other 999, each behind its comma.
  Strings elements(1000, "xy");
  std::string expected = "xy";
  for (int i = 1; i < 1000; ++i) expected += ",xy";
  ExpectText(JoinWith(host->NewStringArray(elements), host->NewString(",")), expected);
}

// Any read past a text's last byte faults on the guard page.
TEST_F(JoinTest, ReadsNoByteOutsideAnyText) {
  // The empty guarded string is the strictest of the three, since reading even its first byte
  // faults. The same array serves both joins, so the first must leave its elements intact.
  sim::HostArr array = host->NewArray(
      {host->NewGuardedString("ab"), host->NewGuardedString(""), host->NewGuardedString("c")});
  ExpectText(JoinWith(array, host->NewGuardedString("--")), "ab----c");
  ExpectText(JoinWithSpace(array), "ab  c");
}

TEST_F(JoinTest, CopiesBytesRaw) {
  using namespace std::string_literals;
  // The s suffix keeps the length, so the NUL does not end the text: first is two bytes, NUL and
  // 'x'. A lone 0xFF is not valid UTF-8, so a join that validated or converted its input would
  // show.
  const std::string first = "\x00x"s, second = "\xFF"s, third = "\xC3\xA9"s;  // third: e-acute
  sim::HostArr array =
      host->NewArray({host->NewString(first), host->NewString(second), host->NewString(third)});
  // The delimiter is a single NUL byte, which makes 2 + 1 + 1 + 1 + 2 = 7 bytes. A join that
  // measured with strlen would lose some of them.
  ExpectText(JoinWith(array, host->NewString("\x00"s)), first + "\x00"s + second + "\x00"s + third);
  ExpectText(JoinWithSpace(array), first + " " + second + " " + third);
}

// ---------------------------------------------------------------------------
// The encoding: the last non-nil element's, whatever the delimiter's.

constexpr std::int32_t kLatin1 = 0x0201;
// Only a label in these tests: the strings that carry it still hold one byte per letter, and the
// join is expected to pass both bytes and label through unchanged.
constexpr std::int32_t kUTF16 = 0x0100;

TEST_F(JoinTest, ResultCarriesTheLastElementsEncoding) {
  // The three encodings differ and the delimiter shares the first element's, so a result labelled
  // ASCII can only have taken it from the last element.
  sim::HostArr array = host->NewArray({host->NewString("a", kLatin1), host->NewString("b", kUTF16),
                                       host->NewString("c", sim::kEncodingASCII)});
  const sim::Result withDelimiter = JoinWith(array, host->NewString(",", kLatin1));
  EXPECT_EQ(withDelimiter.text, "a,b,c");
  EXPECT_EQ(withDelimiter.encoding, sim::kEncodingASCII);
  EXPECT_EQ(JoinWithSpace(array).encoding, sim::kEncodingASCII);
}

TEST_F(JoinTest, NilLastElementLeavesTheLastNonNilEncoding) {
  // The nil has no encoding to give but still gets its comma. The first element and the delimiter
  // are both kLatin1, so kUTF16 can come only from "b".
  sim::HostArr array =
      host->NewArray({host->NewString("a", kLatin1), host->NewString("b", kUTF16), nullptr});
  const sim::Result r = JoinWith(array, host->NewString(",", kLatin1));
  EXPECT_EQ(r.text, "a,b,");
  EXPECT_EQ(r.encoding, kUTF16);
}

TEST_F(JoinTest, EmptyLastElementStillGivesItsEncoding) {
  // Unlike a nil, an empty string has an encoding, and it counts although the string adds no
  // bytes.
  sim::HostArr array = host->NewArray({host->NewString("a", kLatin1), host->NewString("", kUTF16)});
  const sim::Result r = JoinWith(array, host->NewString(",", kLatin1));
  EXPECT_EQ(r.text, "a,");
  EXPECT_EQ(r.encoding, kUTF16);
}

TEST_F(JoinTest, DelimiterEncodingIsIgnored) {
  // With one encoding across the elements, the delimiter is the only source of a different one.
  sim::HostArr array = host->NewArray({host->NewString("a", kUTF16), host->NewString("b", kUTF16)});
  const sim::Result r = JoinWith(array, host->NewString("-", kLatin1));
  EXPECT_EQ(r.text, "a-b");
  EXPECT_EQ(r.encoding, kUTF16);
}

// ---------------------------------------------------------------------------
// Lengths that would not fit a host string. Fake-length strings have no
// bytes behind them, so any attempt to copy them faults.

struct OverflowCase {
  const char* name;
  std::vector<std::int32_t> elementLengths;
  std::int32_t delimiterLength;  // 0: nil; fake beyond 16 bytes
  friend void PrintTo(const OverflowCase& c, std::ostream* out) { *out << c.name; }
};

class JoinTooLong : public JoinTest, public testing::WithParamInterface<OverflowCase> {};

TEST_P(JoinTooLong, GivesNilWithoutCopying) {
  std::vector<sim::HostStr> elements;
  for (std::int32_t length : GetParam().elementLengths) {
    elements.push_back(host->NewFakeLengthString(length));
  }
  const std::int32_t m = GetParam().delimiterLength;
  // Short delimiters are real strings. A longer one gets a fake length, as kHalf would otherwise
  // need a 1 GiB text.
  sim::HostStr delimiter = m == 0    ? nullptr
                           : m <= 16 ? host->NewString(std::string(m, '-'))
                                     : host->NewFakeLengthString(m);
  ExpectText(JoinWith(host->NewArray(elements), delimiter), std::nullopt);
  // Nil alone could also mean that a build was tried and failed; the zero count rules that out.
  // The test's own strings must not figure in it.
  EXPECT_EQ(host->BuildStringCalls(), 0);
}

constexpr std::int32_t kMax = INT32_MAX;
// Two of these make 2^31, one more than INT32_MAX, so kHalf + (kHalf - 1) is exactly the longest
// length that fits.
constexpr std::int32_t kHalf = 0x40000000;  // 2^30

// Several rows pass the limit by a single byte: kMax + 1, 2 * (kHalf - 1) + 2 and (2 * kHalf - 1)
// + 1 are each 2^31. TwoLongestTexts adds up to 2^32 - 2, which a wrapped 32-bit sum would show as
// -2.
INSTANTIATE_TEST_SUITE_P(Join, JoinTooLong,
                         testing::Values(
                             // The element total alone wraps a 32-bit sum.
                             OverflowCase{"TotalPastInt32", {kHalf, kHalf, kHalf}, 1},
                             OverflowCase{"TwoLongestTexts", {kMax, kMax}, 0},
                             OverflowCase{"OneByteTooMany", {kMax, 1}, 0},
                             // The total fits; the delimiters push it over.
                             OverflowCase{"DelimitersPushItOver", {kHalf - 1, kHalf - 1}, 2},
                             OverflowCase{"ExactlyFullPlusOneDelimiter", {kHalf, kHalf - 1}, 1},
                             // count x delimiter length alone wraps 32 bits.
                             OverflowCase{"LongDelimiter", {1, 1, 1}, kHalf}),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST_F(JoinTest, SpaceJoinTooLongGivesNil) {
  // Exactly INT32_MAX bytes of elements: the one space makes it too long.
  sim::HostArr array =
      host->NewArray({host->NewFakeLengthString(kHalf), host->NewFakeLengthString(kHalf - 1)});
  ExpectText(JoinWithSpace(array), std::nullopt);
}

// ---------------------------------------------------------------------------
// An element that changes between the read that measures it and the read
// that copies it.

struct ChangeCase {
  const char* name;
  Strings elements;
  // Counted from 0, as the read hook receives it.
  std::int32_t index;                      // the element that changes
  std::optional<std::string> replacement;  // nullopt: nil
  std::optional<std::string> expected;
  friend void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }
};

class JoinChangingElement : public JoinTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(JoinChangingElement, NeverCopiesMoreThanMeasured) {
  const ChangeCase& c = GetParam();
  sim::HostArr array = host->NewStringArray(c.elements);
  sim::HostStr replacement = StringOrNil(c.replacement);
  // The hook keeps its own copy of the lambda; the shared pointer lets that copy and the check
  // after the join see one counter.
  auto reads = std::make_shared<int>(0);
  sim::Host* h = &*host;
  host->SetReadHook(
      [h, array, replacement, reads, index = c.index](sim::HostArr a, std::int32_t i) {
        // The order of the conditions matters: only reads of the watched element are counted, and
        // the swap happens on the second alone. With two reads, the expected texts hold only if
        // the hook runs before the element is handed over.
        if (a == array && i == index && ++*reads == 2) h->SetElement(a, i, replacement);
      });
  ExpectText(JoinWith(array, host->NewString(",")), c.expected);
  EXPECT_GE(*reads, 2) << "the element was read once only: nothing was swapped";
  // The hook holds a raw Host pointer and the array's handle, so it is removed before the balance
  // check in TearDown.
  host->SetReadHook({});
}

// GrowsByOne measures 2 + 1 + 2 = 5 bytes but would need 6. In FirstGrows the new text alone fills
// the 8 measured bytes, leaving no room for the rest. OnlyTextBecomesNil gives "," where AllNil
// gives nil, so emptiness is judged by what was measured, not by what was copied.
INSTANTIATE_TEST_SUITE_P(
    Join, JoinChangingElement,
    testing::Values(
        // Growing would overrun the measured buffer: the join gives nil.
        ChangeCase{"FirstGrows", {"ab", "cd", "ef"}, 0, "abcdefgh", std::nullopt},
        ChangeCase{"LastGrows", {"ab", "cd", "ef"}, 2, "efghijkl", std::nullopt},
        ChangeCase{"EmptyGrows", {"", "cd"}, 0, "xyz", std::nullopt},
        ChangeCase{"GrowsByOne", {"ab", "cd"}, 1, "cde", std::nullopt},
        // Shrinking gives just the bytes that were there to copy.
        ChangeCase{"FirstShrinks", {"abc", "def"}, 0, "a", "a,def"},
        ChangeCase{"LastShrinksToEmpty", {"abc", "def"}, 1, "", "abc,"},
        ChangeCase{"MiddleBecomesNil", {"abc", "def", "ghi"}, 1, std::nullopt, "abc,,ghi"},
        // No element left to copy: the delimiters alone.
        ChangeCase{"OnlyTextBecomesNil", {std::nullopt, "abc"}, 1, std::nullopt, ","}),
    [](const auto& info) { return CaseName(info.param.name); });

// ---------------------------------------------------------------------------
// The host failing to build a string.

TEST_F(JoinTest, SpaceThatCannotBeBuiltJoinsWithNothing) {
  sim::HostArr array = host->NewStringArray({"a", "b", "c"});
  // The first string this join builds is its space. Without it the join goes on as with a nil
  // delimiter, giving "abc" rather than nil.
  host->FailBuildStringCall(1);
  ExpectText(JoinWithSpace(array), "abc");
}

TEST_F(JoinTest, ResultThatCannotBeBuiltIsNil) {
  sim::HostArr array = host->NewStringArray({"a", "b", "c"});
  host->FailBuildStringCall(2);  // the space is the first string built
  ExpectText(JoinWithSpace(array), std::nullopt);
  // Two builds have already been asked for, yet 1 must hit the next one, so the count starts
  // afresh at each call. The delimiter made below must not use it up, or the join would give
  // "abc".
  host->FailBuildStringCall(1);
  ExpectText(JoinWith(array, host->NewString(",")), std::nullopt);
}

}  // namespace
