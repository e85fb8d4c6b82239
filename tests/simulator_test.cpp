// The host simulator itself: if it misreads a declaration, miscounts a
// reference or lays a record out wrongly, every plug-in test built on it
// checks the wrong thing. Most tests here load no plug-in and play the
// plug-in's side by hand, through the entries the resolver hands out and
// hand-made class records with functions of this file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "simulator/host_simulator.h"
#include "simulator/process_environment.h"
#include "simulator/string_pruning.h"

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

using sim::Arg;
using sim::HostStr;
using sim::Type;

// Offsets and sizes are written as multiples of the pointer size, so the same expectations hold
// where a word is 4 bytes and where it is 8.
constexpr std::uintptr_t kWord = sizeof(void*);
// The value Build() puts in words 4 and 5 of a property record. Clearing one of them, as the
// "Accessor" row does, must be reported.
constexpr std::uintptr_t kAllOnes = ~static_cast<std::uintptr_t>(0);
constexpr std::uintptr_t kPage = 4096;  // Linux and wine alike

// Gives a pointer as an integer, both for filling the word tables a plug-in registers and for
// testing where an address lies within its page.
std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The entries' C types, as the plug-in calls them.
using BuildString = HostStr(SIM_CDECL*)(const char*, std::int32_t);
using StringFunction = void(SIM_CDECL*)(HostStr);
using SetEncoding = void(SIM_CDECL*)(HostStr, std::int32_t);
using GetEncoding = std::int32_t(SIM_CDECL*)(HostStr);
using UBound = std::int32_t(SIM_CDECL*)(sim::HostArr);
using ReadElement = HostStr(SIM_CDECL*)(sim::HostArr, std::int32_t);
using RegisterRecord = void(SIM_CDECL*)(void*);

// A Host with no plug-in: the test plays the plug-in.
class SimulatorTest : public HostTest {
 protected:
  // The options of the first Host. A test that needs others calls Restart(Alone(...)), and a
  // parameterized fixture overrides this instead, so its first Host already has the right version.
  sim::Options InitialOptions() override { return Alone(); }
  // Takes a copy and changes only loadPlugin, so a version or a data offset already chosen by the
  // caller survives.
  static sim::Options Alone(sim::Options options = {}) {
    options.loadPlugin = false;
    return options;
  }
  // The report of a Finish the test expects to find something.
  std::string Report() { return host->Finish(); }
};

// ---------------------------------------------------------------------------
// Declarations.

struct GoodDeclaration {
  // The five fields are the input followed by what the parser must return for it. parameterNames
  // and parameters run in parallel, one entry for each parameter.
  const char* text;
  const char* name;
  std::vector<std::string> parameterNames;
  std::vector<Type> parameters;
  Type result;
};

// The rows pin the optional parts. "Close" and "Close()" mean the same, and without a closing "as"
// the result is kVoid. The brackets in "stringArray() as string" turn the type into kStringArray
// and are not part of the parameter's name. Extra spaces, as in "Spaced( index  as  integer )",
// leave no trace in the names.
const GoodDeclaration kGoodDeclarations[] = {
    {"Close", "Close", {}, {}, Type::kVoid},
    {"Close()", "Close", {}, {}, Type::kVoid},
    {"Count as integer", "Count", {}, {}, Type::kInteger},
    {"Item(index as integer) as string", "Item", {"index"}, {Type::kInteger}, Type::kString},
    {"Split(searchin as string) as boolean",
     "Split",
     {"searchin"},
     {Type::kString},
     Type::kBoolean},
    {"Split(searchin as string, searchfor as string) as boolean",
     "Split",
     {"searchin", "searchfor"},
     {Type::kString, Type::kString},
     Type::kBoolean},
    {"StringArrayJoinQVX(stringArray() as string) as string",
     "StringArrayJoinQVX",
     {"stringArray"},
     {Type::kStringArray},
     Type::kString},
    {"StringArrayJoinWithDelimiterQVX(stringArray() as string, delimiter as string) as string",
     "StringArrayJoinWithDelimiterQVX",
     {"stringArray", "delimiter"},
     {Type::kStringArray, Type::kString},
     Type::kString},
    {"Mix(a as integer, flag as boolean, s as string)",
     "Mix",
     {"a", "flag", "s"},
     {Type::kInteger, Type::kBoolean, Type::kString},
     Type::kVoid},
    {"Spaced( index  as  integer )  as  string",
     "Spaced",
     {"index"},
     {Type::kInteger},
     Type::kString},
};

TEST(DeclarationParser, ReadsWellFormedDeclarations) {
  for (const GoodDeclaration& c : kGoodDeclarations) {
    SCOPED_TRACE(c.text);
    const auto d = sim::ParseDeclaration(c.text);
    // The fatal form is needed because the next lines dereference the optional, which is undefined
    // when it is empty.
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->parameterNames, c.parameterNames);
    EXPECT_EQ(d->parameters, c.parameters);
    EXPECT_EQ(d->result, c.result);
  }
}

TEST(DeclarationParser, RejectsMalformedDeclarations) {
  // Near misses rather than nonsense: "Item(indexas integer)" lacks one space, "Item(index as
  // integer,)" has one comma too many, and "as" alone puts a keyword where the name belongs. The
  // parser must answer each with an empty optional, not with a partly filled declaration.
  const char* const malformed[] = {
      "",
      "   ",
      "(index as integer)",
      "1Item(index as integer)",
      "Item(index as integer",
      "Item index as integer)",
      "Item(index integer)",
      "Item(indexas integer)",
      "Item(index asinteger)",
      "Item(index as Integer)",  // type names are lower case
      "Item(Index as integer)",  // parameter names begin in lower case
      "Item(index as integer) as",
      "Item(index as integer) as Integer",
      "Item(index as double)",
      "Item(index as integer) as string extra",
      "Item(index as integer,)",
      "Item(, index as integer)",
      "Item(a as integer, a as string)",  // a name twice
      "Join(list() as integer)",          // only string arrays
      "Join(list( as string)",
      "Item(index as integer) as string;",
      "Item(index as integer) as string()",
      "Close as",
      "as",
  };
  // EXPECT rather than ASSERT, so one run names every text that was wrongly accepted.
  for (const char* text : malformed) {
    EXPECT_FALSE(sim::ParseDeclaration(text).has_value()) << "accepted \"" << text << "\"";
  }
}

// ---------------------------------------------------------------------------
// The string record.

TEST(StringRecord, HasTheHostLayout) {
  // Four words in all, with the storage pointer in word 1 and the length in word 3. With 4-byte
  // words that is a 16-byte record with fields at 4 and 12. Code that reads the record by word
  // index depends on exactly this.
  EXPECT_EQ(sizeof(sim::StringRecord), 4 * kWord);
  EXPECT_EQ(offsetof(sim::StringRecord, storage), 1 * kWord);
  EXPECT_EQ(offsetof(sim::StringRecord, length), 3 * kWord);
  if (kWord == 4) {
    EXPECT_EQ(offsetof(sim::StringRecord, storage), 4u);
    EXPECT_EQ(offsetof(sim::StringRecord, length), 12u);
  }
}

TEST_F(SimulatorTest, TextBeginsOneByteAfterStorage) {
  // Both ways of making a string must give the same layout, because the plug-in's side cannot tell
  // one from the other.
  const HostStr kinds[] = {host->NewString("text"), host->NewGuardedString("text")};
  for (HostStr s : kinds) {
    // Read the words as the plug-in does: word 1 and word 3.
    const auto* words = reinterpret_cast<const std::uintptr_t*>(s);
    const char* storage = reinterpret_cast<const char*>(words[1]);
    // The word is taken as signed first and then narrowed to 32 bits, so a negative length would
    // stay negative whatever the word size.
    const auto length = static_cast<std::int32_t>(static_cast<std::intptr_t>(words[3]));
    ASSERT_EQ(length, 4);
    EXPECT_EQ(std::string(storage + 1, 4), "text");
    // The byte at storage itself is not text. A reader that forgot the + 1 would get this byte and
    // lose the last letter, so it must differ from the expected 't'.
    EXPECT_NE(storage[0], 't');
  }
}

TEST_F(SimulatorTest, GuardedStringEndsAtAPageBoundary) {
  const HostStr s = host->NewGuardedString("abc");
  // The end of the text falls on a page boundary: "abc" fills offsets 4093 to 4095 of its page,
  // and a read of a fourth byte lands on the next page.
  EXPECT_EQ(Address(s->storage + 1 + s->length) % kPage, 0u);
  EXPECT_EQ(host->Bytes(s), "abc");
}

TEST_F(SimulatorTest, FakeLengthStringClaimsMoreThanItBacks) {
  // The length claims 1,073,741,824 bytes. It lets a test see whether code looks at the length
  // before it touches the text.
  const HostStr s = host->NewFakeLengthString(1 << 30);
  EXPECT_EQ(s->length, 1 << 30);
  // Only a few bytes lie before the guard page.
  const std::uintptr_t backedEnd = (Address(s->storage + 1) + kPage - 1) / kPage * kPage;
  // backedEnd is the text's start rounded up to a page. A start at offset 4088 gives 8 backed
  // bytes, and a start exactly on a boundary gives 0, so both pass the limit of 64.
  EXPECT_LT(backedEnd - Address(s->storage + 1), 64u);
}

// ---------------------------------------------------------------------------
// The ledger.

TEST_F(SimulatorTest, TestStringsBalanceWithoutExplicitRelease) {
  // S makes a string whose one reference belongs to the test. b is given back by hand and a is
  // left alone: Finish drops the test's remaining references itself, so a dies there and is not
  // reported as a leak.
  const HostStr a = S("a");
  const HostStr b = S("b");
  EXPECT_EQ(host->RefCount(a), 1);
  host->Release(b);
  EXPECT_FALSE(host->IsLive(b));
  EXPECT_EQ(Report(), "");
  EXPECT_FALSE(host->IsLive(a));
}

TEST_F(SimulatorTest, ReportsAStringThePluginLeaked) {
  // Entry asks the Host's resolver for the name and casts the answer to the given function type. A
  // string built through it belongs to the plug-in, not to the test, so Finish does not release it
  // on the test's behalf.
  const auto build = Entry<BuildString>(*host, "REALBuildString");
  const HostStr s = build("leaky", 5);
  ASSERT_NE(s, nullptr);
  const std::string report = Report();
  EXPECT_NE(report.find("leaked"), std::string::npos) << report;
  EXPECT_NE(report.find("plug-in"), std::string::npos) << report;
  EXPECT_NE(report.find("\"leaky\""), std::string::npos) << report;
}

TEST_F(SimulatorTest, ReportsALockWithoutUnlock) {
  const HostStr s = S("held");
  Entry<StringFunction>(*host, "REALLockString")(s);
  // One reference is the test's and one is the plug-in's. Finish gives back only the first, so a
  // count of 1 remains and is reported as a leak.
  EXPECT_EQ(host->RefCount(s), 2);
  const std::string report = Report();
  EXPECT_NE(report.find("leaked"), std::string::npos) << report;
  EXPECT_NE(report.find("\"held\""), std::string::npos) << report;
}

// A Host kept for many checks in a row (a fuzzer's) drops what each Finish
// settled: dead strings and reported violations go, a string still
// referenced stays in the ledger, and the next round balances on its own.
TEST_F(SimulatorTest, DropFinishedForgetsOnlyWhatFinishSettled) {
  const auto lock = Entry<StringFunction>(*host, "REALLockString");
  const auto unlock = Entry<StringFunction>(*host, "REALUnlockString");
  const HostStr held = S("held");
  // held now has two references. The first Finish takes away the test's one, which is why exactly
  // 1 is left after DropFinished.
  lock(held);
  const HostStr gone = host->NewGuardedString("gone");
  // The array and its string die at Finish without help, so they give DropFinished something
  // settled to clear as well.
  host->NewStringArray({"in an array"});
  // A record of this function, not of the Host. Unlocking it leaves a violation that the first
  // report must show and DropFinished must clear.
  sim::StringRecord forged{};
  unlock(&forged);
  const std::string report = Report();
  EXPECT_NE(report.find("\"held\""), std::string::npos) << report;
  EXPECT_NE(report.find("never made"), std::string::npos) << report;
  host->DropFinished();
  EXPECT_TRUE(host->violations().empty());
  EXPECT_EQ(host->RefCount(held), 1);
  // gone died at Finish and its entry was dropped, so its count reads as 0.
  EXPECT_EQ(host->RefCount(gone), 0);
  const HostStr next = host->NewGuardedString("next");
  EXPECT_EQ(host->Bytes(next), "next");
  // Drops the reference left over from the first round. With it gone, the second Finish has
  // nothing to report, and next is balanced by Finish itself.
  unlock(held);
  EXPECT_EQ(Report(), "");
  host->DropFinished();
  EXPECT_FALSE(host->IsLive(held));
}

// A prune takes each dead string out of its shard's table on its own: the
// live strings that probed past it must still be found, by every entry.
TEST_F(SimulatorTest, ForgettingDeadStringsKeepsEveryLiveOne) {
  const auto build = Entry<BuildString>(*host, "REALBuildString");
  const auto lock = Entry<StringFunction>(*host, "REALLockString");
  const auto unlock = Entry<StringFunction>(*host, "REALUnlockString");
  const auto set = Entry<SetEncoding>(*host, "REALSetStringEncoding");
  std::vector<HostStr> live;
  std::vector<std::string> texts;
  int made = 0;
  // made keeps growing over the rounds, so no text occurs twice in the test. A lookup that ended
  // at the wrong string would therefore show up as a wrong text.
  const auto make = [&](int count) {
    for (int i = 0; i < count; ++i, ++made) {
      const std::string text = "item " + std::to_string(made);
      live.push_back(build(text.data(), static_cast<std::int32_t>(text.size())));
      texts.push_back(text);
    }
  };
  // Which strings die: runs of neighbours, every other one, and (last) all.
  const std::vector<int> everyNth = {3, 2, 1};
  // Round one makes 3000 strings, keeps indices 0, 3, 6 and so on (1000) and kills 2000. Round two
  // adds 3000 to those 1000 and keeps the 2000 with an even index. Round three has 5000 and kills
  // them all. Survivors of earlier prunes thus go through later ones too.
  for (const int nth : everyNth) {
    make(3000);
    std::vector<HostStr> kept;
    std::vector<std::string> keptTexts;
    std::size_t died = 0;
    for (std::size_t i = 0; i < live.size(); ++i) {
      // nth == 1 needs its own test: i % 1 is 0 for each index, so the second condition alone
      // would keep every string in the round that should kill them all.
      if (nth == 1 || i % static_cast<std::size_t>(nth) != 0) {
        // The reference from build is the only one, so a single unlock kills the string.
        unlock(live[i]);
        ++died;
      } else {
        kept.push_back(live[i]);
        keptTexts.push_back(texts[i]);
      }
    }
    // The count must match exactly. A higher one would mean that a live string was forgotten, a
    // lower one that a dead string stayed behind.
    EXPECT_EQ(sim::ForgetDeadStrings(), died) << "every " << nth;
    live = kept;
    texts = keptTexts;
    for (std::size_t i = 0; i < live.size(); ++i) {
      ASSERT_TRUE(host->IsLive(live[i])) << texts[i];
      EXPECT_EQ(host->Bytes(live[i]), texts[i]);
      // Each of the three entries has to find the string by its address. The lock and the unlock
      // cancel out, so the count must be back at 1, and a failed lookup would show as a violation
      // below.
      lock(live[i]);
      set(live[i], sim::kEncodingASCII);
      unlock(live[i]);
      EXPECT_EQ(host->RefCount(live[i]), 1) << texts[i];
    }
    EXPECT_TRUE(host->violations().empty()) << "every " << nth;
  }
  EXPECT_TRUE(live.empty());
  // With nothing left to forget, a further prune must do nothing and say so.
  EXPECT_EQ(sim::ForgetDeadStrings(), 0u);
}

TEST_F(SimulatorTest, ReportsADoubleReleaseByTheTest) {
  const HostStr s = S("twice");
  const auto lock = Entry<StringFunction>(*host, "REALLockString");
  const auto unlock = Entry<StringFunction>(*host, "REALUnlockString");
  lock(s);  // keeps it alive across both releases
  host->Release(s);
  // The test's only reference went with the line above, yet the lock still keeps the string alive.
  // That sets "double release" apart from "release after death" in the next test.
  host->Release(s);
  unlock(s);
  const std::string report = Report();
  EXPECT_NE(report.find("double release"), std::string::npos) << report;
}

TEST_F(SimulatorTest, ReportsAReleaseAfterDeath) {
  const HostStr s = S("gone");
  Entry<StringFunction>(*host, "REALUnlockString")(s);  // the plug-in drops the test's reference
  EXPECT_FALSE(host->IsLive(s));
  // The string's single reference was used up by the plug-in's unlock, so the test gives back
  // something that no longer exists.
  host->Release(s);
  const std::string report = Report();
  EXPECT_NE(report.find("release after death"), std::string::npos) << report;
}

TEST_F(SimulatorTest, ReportsAnUnlockBelowZero) {
  const HostStr s = S("once");
  const auto unlock = Entry<StringFunction>(*host, "REALUnlockString");
  unlock(s);
  // The two unlocks are two separate problems. The first kills a string the test still counts on,
  // the second hits a string that is already dead, and the report must name both.
  unlock(s);
  const std::string report = Report();
  EXPECT_NE(report.find("unlocked dead"), std::string::npos) << report;
  EXPECT_NE(report.find("died while the test still held"), std::string::npos) << report;
}

TEST_F(SimulatorTest, ReportsUseOfAStringTheHostNeverMade) {
  // The '?' stands in the byte before the text, so with length 1 the record describes "x". It is
  // well formed, and the only thing wrong with it is that the ledger does not know its address.
  const char text[] = "?x";
  const sim::StringRecord forged{0, text, 0, 1};
  Entry<StringFunction>(*host, "REALLockString")(&forged);
  Entry<StringFunction>(*host, "REALUnlockString")(&forged);
  Entry<SetEncoding>(*host, "REALSetStringEncoding")(&forged, sim::kEncodingASCII);
  // One violation for each entry: an unknown record must be noted each time and must not stop the
  // run.
  ASSERT_EQ(host->violations().size(), 3u);
  for (const std::string& v : host->violations()) {
    EXPECT_NE(v.find("never made"), std::string::npos) << v;
  }
  // Finish reports a problem once, as ReportsEachProblemOnce shows. Calling it here uses up the
  // violations this test provoked on purpose, and the same call ends other tests for the same
  // reason.
  Report();
}

TEST_F(SimulatorTest, ReportsEncodingEntriesOnADeadString) {
  const HostStr s = S("gone");
  host->Release(s);
  Entry<SetEncoding>(*host, "REALSetStringEncoding")(s, sim::kEncodingASCII);
  // The returned encoding does not matter here, only that the query on a dead string counts as a
  // violation of its own.
  Entry<GetEncoding>(*host, "REALGetStringEncoding")(s);
  EXPECT_EQ(host->violations().size(), 2u);
  Report();
}

TEST_F(SimulatorTest, OverwritesTheTextOfADeadString) {
  const HostStr s = S("secret");
  host->Release(s);
  // The record can still be read after death, but its text no longer says "secret". Code that goes
  // on using a released string thus gets visibly wrong bytes instead of the right ones by luck.
  EXPECT_NE(std::string(s->storage + 1, 6), "secret");
  EXPECT_EQ(host->Bytes(s), "secret");  // the ledger still knows what it was
}

TEST_F(SimulatorTest, NamesALongDeadStringByItsFirstBytesAndWholeLength) {
  // A dead string keeps only its first bytes: the message shows them and
  // the length the string had, not the length of what was kept.
  std::string text;
  // 100 letters are more than the 48 bytes the ledger keeps and more than the 40 a message shows,
  // so both limits are exercised.
  for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
  const HostStr s = S(text);
  host->Release(s);
  Entry<StringFunction>(*host, "REALLockString")(s);
  ASSERT_EQ(host->violations().size(), 1u);
  const std::string& v = host->violations()[0];
  // The closing quote directly after the 40th byte proves that the excerpt stops there, and "(100
  // bytes)" proves that the full length outlived the text.
  EXPECT_NE(v.find(text.substr(0, 40) + "\"... (100 bytes)"), std::string::npos) << v;
  EXPECT_EQ(host->Bytes(s), text.substr(0, 48));
  Report();
}

TEST_F(SimulatorTest, ReportsAWrittenRecord) {
  const HostStr s = S("abc");
  // Plays a plug-in that writes to a record it may only read. Finish notices because the record no
  // longer matches what the Host wrote there.
  const_cast<sim::StringRecord*>(s)->length = 2;
  const std::string report = Report();
  EXPECT_NE(report.find("written by someone other than the host"), std::string::npos) << report;
}

TEST_F(SimulatorTest, ReportsEachProblemOnce) {
  // The result is thrown away on purpose, which makes it a leak. The first Finish must report it
  // and the second must stay silent.
  Entry<BuildString>(*host, "REALBuildString")("x", 1);
  EXPECT_NE(Report(), "");
  EXPECT_EQ(Report(), "");
}

TEST_F(SimulatorTest, NilIsTheEmptyTextAndNeedsNoReference) {
  Entry<StringFunction>(*host, "REALLockString")(nullptr);
  Entry<StringFunction>(*host, "REALUnlockString")(nullptr);
  EXPECT_EQ(Entry<GetEncoding>(*host, "REALGetStringEncoding")(nullptr), 0);
  EXPECT_EQ(host->Bytes(nullptr), "");
  // Calls with nil are still counted, although they change no reference and raise no violation.
  EXPECT_EQ(host->LockCalls(), 1);
  EXPECT_EQ(host->UnlockCalls(), 1);
  EXPECT_TRUE(host->violations().empty());
}

// ---------------------------------------------------------------------------
// REALBuildString and the encodings.

TEST_F(SimulatorTest, BuildStringCopiesExactlyTheBytes) {
  const auto build = Entry<BuildString>(*host, "REALBuildString");
  // The zero byte must not end the copy, 'c' lies beyond the given length of 3 and must stay out,
  // and changing bytes[0] afterwards must not reach the string. The expected value passes its
  // length as well, since std::string would otherwise stop at the zero.
  char bytes[] = {'a', '\0', 'b', 'c'};
  const HostStr s = build(bytes, 3);
  bytes[0] = 'z';
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(host->Bytes(s), std::string("a\0b", 3));
  EXPECT_EQ(s->length, 3);
  EXPECT_EQ(std::string(s->storage + 1, 3), std::string("a\0b", 3));
  EXPECT_EQ(host->RefCount(s), 1);
  // A freshly built string has encoding 0 until someone sets another.
  EXPECT_EQ(host->Encoding(s), 0);
  Entry<SetEncoding>(*host, "REALSetStringEncoding")(s, sim::kEncodingASCII);
  EXPECT_EQ(Entry<GetEncoding>(*host, "REALGetStringEncoding")(s), sim::kEncodingASCII);
  EXPECT_EQ(host->BuiltStringCount(), 1);
  Entry<StringFunction>(*host, "REALUnlockString")(s);
}

TEST_F(SimulatorTest, FailsTheChosenBuildStringCall) {
  const auto build = Entry<BuildString>(*host, "REALBuildString");
  const auto unlock = Entry<StringFunction>(*host, "REALUnlockString");
  // Calls are counted from 1 and only the chosen one fails: the second gives nil and the third
  // works again. BuildStringCalls counts attempts, 3 here, while BuiltStringCount counts the 2
  // strings that came out.
  host->FailBuildStringCall(2);
  const HostStr first = build("1", 1);
  const HostStr second = build("2", 1);
  const HostStr third = build("3", 1);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(host->BuildStringCalls(), 3);
  EXPECT_EQ(host->BuiltStringCount(), 2);
  unlock(first);
  unlock(third);
}

TEST_F(SimulatorTest, ReportsABuildWithANegativeLength) {
  // A negative length gives nil and one violation, so there is no string to unlock afterwards.
  EXPECT_EQ(Entry<BuildString>(*host, "REALBuildString")("x", -1), nullptr);
  EXPECT_EQ(host->violations().size(), 1u);
  Report();
}

// ---------------------------------------------------------------------------
// Arrays.

TEST_F(SimulatorTest, ArrayIsTheOnlyOwnerOfItsStrings) {
  const sim::HostArr array = host->NewStringArray({"a", std::nullopt, "c"});
  const auto ubound = Entry<UBound>(*host, "RuntimeUBound");
  const auto read = Entry<ReadElement>(*host, "RuntimeDirectReadStringArray");
  const auto unlock = Entry<StringFunction>(*host, "REALUnlockString");
  // The upper bound is the last index, not the count, so three elements give 2. The missing one is
  // an ordinary nil element and counts as well.
  EXPECT_EQ(ubound(array), 2);
  const HostStr a = read(array, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(host->Bytes(a), "a");
  EXPECT_EQ(host->RefCount(a), 2);  // the array's and the reader's
  // Index 1 is nil because of its content, 3 and -1 because they lie outside 0 to 2. The caller
  // cannot tell these apart, and none is a violation, as the empty report below shows.
  EXPECT_EQ(read(array, 1), nullptr);
  EXPECT_EQ(read(array, 3), nullptr);
  EXPECT_EQ(read(array, -1), nullptr);
  unlock(a);
  EXPECT_EQ(host->RefCount(a), 1);
  EXPECT_EQ(Report(), "");
  EXPECT_FALSE(host->IsLive(a));  // the array died at Finish and let go
}

TEST_F(SimulatorTest, EmptyArrayHasUpperBoundMinusOne) {
  // The bound is the count minus one, so no elements give -1. Code that adds 1 to get a count, as
  // Elements does, relies on this.
  EXPECT_EQ(Entry<UBound>(*host, "RuntimeUBound")(host->NewArray({})), -1);
}

TEST_F(SimulatorTest, ReportsAnArrayElementReadButNeverUnlocked) {
  const sim::HostArr array = host->NewStringArray({"kept"});
  // Reading hands the caller a reference of its own. Dropping the result here leaves it open, so
  // the string outlives its array and is reported.
  Entry<ReadElement>(*host, "RuntimeDirectReadStringArray")(array, 0);
  const std::string report = Report();
  EXPECT_NE(report.find("\"kept\""), std::string::npos) << report;
}

TEST_F(SimulatorTest, NewArrayHoldsItsOwnReferences) {
  const HostStr s = S("x");
  host->NewArray({s, nullptr, s});
  // One reference from S and one for each of the two places in the array that hold s; the nil
  // between them adds none. After the test's release the array's two keep the string alive.
  EXPECT_EQ(host->RefCount(s), 3);
  host->Release(s);
  EXPECT_TRUE(host->IsLive(s));
}

TEST_F(SimulatorTest, ReadHookCanSwapAnElementBetweenReads) {
  const sim::HostArr array = host->NewStringArray({"short"});
  const HostStr longer = S("much longer");
  int reads = 0;
  // The hook runs before the element is fetched, so the swap made during the second read already
  // decides what that read returns. This imitates an array that changes between two looks at the
  // same index.
  host->SetReadHook([&](sim::HostArr a, std::int32_t index) {
    if (++reads == 2) host->SetElement(a, index, longer);
  });
  const auto read = Entry<ReadElement>(*host, "RuntimeDirectReadStringArray");
  const auto unlock = Entry<StringFunction>(*host, "REALUnlockString");
  const HostStr first = read(array, 0);
  EXPECT_EQ(host->Bytes(first), "short");
  const HostStr second = read(array, 0);
  EXPECT_EQ(host->Bytes(second), "much longer");
  // "short" went from 1 to 2 with the first read, and SetElement then took away the array's share.
  EXPECT_EQ(host->RefCount(first), 1);  // only the first reader holds it now
  unlock(first);
  EXPECT_FALSE(host->IsLive(first));
  unlock(second);
  // The hook refers to reads and longer, which end with this function while the Host lives on, so
  // it has to be removed first.
  host->SetReadHook(nullptr);
}

TEST_F(SimulatorTest, ReportsANilOrUnknownArray) {
  // Its address serves as an array handle the Host never gave out. It must be answered like nil,
  // with a violation instead of a crash.
  int notAnArray = 0;
  EXPECT_EQ(Entry<UBound>(*host, "RuntimeUBound")(nullptr), -1);
  EXPECT_EQ(Entry<ReadElement>(*host, "RuntimeDirectReadStringArray")(
                reinterpret_cast<sim::HostArr>(&notAnArray), 0),
            nullptr);
  EXPECT_EQ(host->violations().size(), 2u);
  Report();
}

// ---------------------------------------------------------------------------
// The resolver.

TEST_F(SimulatorTest, ResolverAnswersTheElevenEntriesAndCountsEveryAsk) {
  for (const char* name : sim::kEntryNames) EXPECT_NE(host->Resolve(name), nullptr) << name;
  // Differs from the real name only in the case of one letter. It gets nil and is counted under
  // its own spelling, so it does not add to the count of REALLockString.
  EXPECT_EQ(host->Resolve("REALLockstring"), nullptr);  // exact names only
  EXPECT_EQ(host->Resolve("NoSuchEntry"), nullptr);
  host->Resolve("REALLockString");
  // One ask comes from the loop over all names and one from the line above.
  EXPECT_EQ(host->AskCount("REALLockString"), 2);
  EXPECT_EQ(host->AskCount("NoSuchEntry"), 1);
  // Every entry once, REALLockString once more, and the two wrong names.
  EXPECT_EQ(host->TotalAsks(), std::ssize(sim::kEntryNames) + 3);
  host->ResetAskCounts();
  EXPECT_EQ(host->TotalAsks(), 0);
}

TEST_F(SimulatorTest, MissingEntriesAreAnsweredNil) {
  Restart(Alone(sim::HostWithNoEntries()));
  for (const char* name : sim::kEntryNames) EXPECT_EQ(host->Resolve(name), nullptr) << name;
  // An ask is counted even when the answer is nil.
  EXPECT_EQ(host->AskCount("RuntimeUBound"), 1);
}

TEST_F(SimulatorTest, VersionEntryAnswersTheOptionsVersion) {
  using Version = double(SIM_CDECL*)();
  Restart(Alone(sim::HostAtVersion(5.8)));
  // The number passes through unchanged, so exact comparison is right. NaN below needs isnan,
  // because it is not equal even to itself.
  EXPECT_EQ(Entry<Version>(*host, "REALGetRBVersion")(), 5.8);
  Restart(Alone(sim::HostAtVersion(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(Entry<Version>(*host, "REALGetRBVersion")()));
  Restart(Alone(sim::HostWithoutVersionEntry()));
  EXPECT_EQ(host->Resolve("REALGetRBVersion"), nullptr);
}

TEST_F(SimulatorTest, RecordsPluginVersions) {
  const auto announce = Entry<void(SIM_CDECL*)(std::int32_t)>(*host, "RegisterPluginVersion");
  announce(9);
  announce(7);
  // Announcements are kept in the order they came. They are neither sorted nor reduced to the
  // latest.
  EXPECT_EQ(host->pluginVersions(), (std::vector<std::int32_t>{9, 7}));
}

// ---------------------------------------------------------------------------
// A hand-made class, registered and called the way the plug-in's is.

// Its data: an int32 Count at 0 and a String Text at one word.
constexpr std::uintptr_t kCountOffset = 0;
// Text starts at a full word although Count takes only 4 bytes, since a pointer must be aligned.
// With 8-byte words, 4 bytes between them stay unused.
constexpr std::uintptr_t kTextOffset = kWord;
constexpr std::uintptr_t kDataSize = 2 * kWord;

// The functions below are plain C functions without access to the fixture, so they share their
// state through these globals. Register() must have set this pointer, and the record must still
// exist, before any of them looks for its data.
std::uintptr_t* registeredRecord = nullptr;  // word 4 is where the data lies
// These entries belong to one Host. Bind() fetches them again for the next one.
BuildString buildString = nullptr;
StringFunction unlockString = nullptr;
StringFunction lockString = nullptr;
int destructorCalls = 0;
unsigned char* lastInstance = nullptr;
bool lastFlag = false;

// The offset is read from the record on each call, because the Host chooses it and writes it there
// during registration.
unsigned char* Data(unsigned char* instance) { return instance + registeredRecord[4]; }

std::int32_t SIM_CDECL Bump(unsigned char* instance, std::int32_t by) {
  lastInstance = instance;
  std::int32_t count;
  // memcpy moves the bytes without treating raw instance memory as an int32 object, so neither
  // alignment nor aliasing has to be assumed.
  std::memcpy(&count, Data(instance) + kCountOffset, sizeof count);
  count += by;
  std::memcpy(Data(instance) + kCountOffset, &count, sizeof count);
  return count;
}

// The result depends on both arguments, and lastFlag keeps the first one by itself. Swapped or
// wrongly widened arguments would therefore show even where the result happens to be right.
bool SIM_CDECL Flag(unsigned char*, bool flag, std::int32_t twice) {
  lastFlag = flag;
  return twice == 2 ? !flag : flag;
}

// Declared to the Host as a boolean method. It returns a byte that is neither 0 nor 1, to see how
// the Host takes it.
unsigned char SIM_CDECL NotABoolean(unsigned char*) { return 2; }

// The 9 is the byte length of the text. The new string's reference passes to the caller, which has
// to release it.
HostStr SIM_CDECL Name(unsigned char*) { return buildString("hand-made", 9); }

void SIM_CDECL Nothing(unsigned char*) {}

void SIM_CDECL Destructor(unsigned char* instance) {
  ++destructorCalls;
  HostStr text;
  // Reads the pointer out of the instance and gives back the reference the property held. If Text
  // was never set it is nil, which REALUnlockString accepts.
  std::memcpy(&text, Data(instance) + kTextOffset, sizeof text);
  unlockString(text);
}

class HandMadeClass : public SimulatorTest {
 protected:
  void SetUp() override {
    // The base has to run first, because Bind asks the Host it creates.
    SimulatorTest::SetUp();
    Bind();
  }

  // Must run again after each Restart: the three entries were resolved from the former Host. It
  // also resets the call traces, so the counts belong to the current Host alone.
  void Bind() {
    buildString = Entry<BuildString>(*host, "REALBuildString");
    lockString = Entry<StringFunction>(*host, "REALLockString");
    unlockString = Entry<StringFunction>(*host, "REALUnlockString");
    destructorCalls = 0;
    lastInstance = nullptr;
  }

  // The class record and its tables, as a plug-in lays them out.
  void Build() {
    // 25 words, zeroed, of which only the used ones are filled. Word 0 is the version, 1 the name,
    // 3 the data size, 6 the destructor, 7 and 8 the property table and its count, 9 and 10 the
    // method table and its count. Word 4 stays 0 because the Host stores the data offset there.
    record.assign(25, 0);
    record[0] = 9;
    record[1] = Address("Thing");
    record[3] = kDataSize;
    record[6] = Address(reinterpret_cast<const void*>(&Destructor));
    // Ten words for each property, with the name in word 1, the type in word 2, all ones in words
    // 4 and 5 and the field offset in word 6. The second property starts at index 10, so its name,
    // type and offset are at 11, 12 and 16.
    properties = {
        0, Address("Count"), Address("Integer"), 0, kAllOnes, kAllOnes, kCountOffset, 0, 0, 0,
        0, Address("Text"),  Address("String"),  0, kAllOnes, kAllOnes, kTextOffset,  0, 0, 0};
    // Points into the vector's own buffer. Elements may be changed afterwards, but growing the
    // vector could move it and leave this word stale.
    record[7] = Address(properties.data());
    record[8] = 2;
    methods.clear();
    AddMethod(reinterpret_cast<const void*>(&Bump), "Bump(by as integer) as integer");
    AddMethod(reinterpret_cast<const void*>(&Flag),
              "Flag(flag as boolean, twice as integer) as boolean");
    AddMethod(reinterpret_cast<const void*>(&NotABoolean), "NotABoolean as boolean");
    AddMethod(reinterpret_cast<const void*>(&Name), "Name as string");
    AddMethod(reinterpret_cast<const void*>(&Nothing), "Nothing");
  }

  void AddMethod(const void* function, const char* declaration) {
    methods.insert(methods.end(), {Address(function), 0, Address(declaration)});
    // The wide layout has a fourth word, here 0, and the legacy one ends after the declaration.
    // The table must be uniform, so legacyTable may not change between Build and Register.
    if (!legacyTable) methods.push_back(0);
  }

  void Register() {
    // Taken here and not in Build, because adding methods can move the vector's buffer. Five
    // methods make 20 words by 4 or 15 words by 3, and both divisions give 5.
    record[9] = Address(methods.data());
    record[10] = methods.size() / (legacyTable ? 3 : 4);
    registeredRecord = record.data();
    Entry<RegisterRecord>(*host, "PluginRegisterClass")(record.data());
  }

  const sim::RegisteredClass& Registered() {
    static const sim::RegisteredClass none;
    const sim::RegisteredClass* c = host->FindClass("Thing");
    if (c == nullptr) ADD_FAILURE() << "Thing was not registered";
    return c ? *c : none;
  }

  // Must be set before Build, which lays out the method records by it.
  bool legacyTable = false;
  std::vector<std::uintptr_t> record;
  std::vector<std::uintptr_t> properties;
  std::vector<std::uintptr_t> methods;
};

TEST_F(HandMadeClass, WellFormedRecordRegistersCleanly) {
  Build();
  Register();
  // front() would be undefined on an empty list, but the message is evaluated only when the check
  // fails, and then the list is not empty.
  EXPECT_TRUE(host->violations().empty()) << host->violations().front();
  const sim::RegisteredClass& c = Registered();
  // The Host must have replaced the 0 from Build by a real offset that is a multiple of the word
  // size.
  EXPECT_NE(record[4], 0u);
  EXPECT_EQ(record[4] % kWord, 0u);
  EXPECT_EQ(c.instanceDataOffset, record[4]);
  EXPECT_EQ(c.methodRecordSize, 16u);
  EXPECT_EQ(c.methods.size(), 5u);
  ASSERT_EQ(c.properties.size(), 2u);
  EXPECT_EQ(c.properties[1].name, "Text");
  EXPECT_EQ(c.properties[1].fieldOffset, kTextOffset);
  EXPECT_EQ(host->registrations().size(), 1u);
  EXPECT_EQ(host->registrations()[0].name, "Thing");
}

struct TableCase {
  const char* name;
  sim::Options options;
  bool legacy;
};

// GoogleTest finds this overload by its argument type and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }

class MethodTableWidth : public HandMadeClass, public testing::WithParamInterface<TableCase> {
 protected:
  // The version has to be known when the first Host is made. Setting it here spares a Restart and
  // the Bind that would have to follow it.
  sim::Options InitialOptions() override { return Alone(GetParam().options); }
};

TEST_P(MethodTableWidth, FollowsTheHostVersion) {
  legacyTable = GetParam().legacy;
  Build();
  Register();
  EXPECT_TRUE(host->violations().empty()) << host->violations().front();
  // 12 to 16 is the relation of the three words of a legacy method record to the four of a wide
  // one.
  EXPECT_EQ(Registered().methodRecordSize, legacyTable ? 12u : 16u);
  EXPECT_EQ(Registered().methods.size(), 5u);
}

// 5.8 and 5.9 lie on the two sides of the switch between the layouts. A NaN version counts as new,
// while a host without the version entry counts as old. Test names may hold only letters, digits
// and underscores, hence "Version5_9" without a dot.
INSTANTIATE_TEST_SUITE_P(
    Simulator, MethodTableWidth,
    testing::Values(TableCase{"Version2019", sim::HostAtVersion(2019), false},
                    TableCase{"Version5_9", sim::HostAtVersion(5.9), false},
                    TableCase{"Version5_8", sim::HostAtVersion(5.8), true},
                    TableCase{"VersionNaN",
                              sim::HostAtVersion(std::numeric_limits<double>::quiet_NaN()), false},
                    TableCase{"NoVersionEntry", sim::HostWithoutVersionEntry(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandMadeClass, WideTableReadByAnOldHostIsReported) {
  Restart(Alone(sim::HostAtVersion(5.8)));
  Bind();
  Build();  // 4-word records for a host that reads 3
  // Reading three words at a time, the Host finds its second record at words 3 to 5: the 0 that
  // ends the first one, the address of Flag, and another 0. The function and the declaration are
  // then nil, so the mismatch is bound to be noticed.
  Register();
  EXPECT_FALSE(host->violations().empty());
  Report();
}

struct BrokenRecord {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*breakIt)(std::vector<std::uintptr_t>& record, std::vector<std::uintptr_t>& properties);
  const char* expected;  // part of the violation
};

// Each row spoils one word of a good record; r is the class record and p both property records in
// a row. "OutsideData" puts the string at the last data byte: with 4-byte words, offset 7 of 8 for
// a field 4 bytes long. "Misaligned" moves Count to offset 1, which is still inside the data, so
// only its alignment is wrong.
const BrokenRecord kBrokenRecords[] = {
    {"Version", [](auto& r, auto&) { r[0] = 8; }, "version"},
    {"NilName", [](auto& r, auto&) { r[1] = 0; }, "name"},
    {"Word2", [](auto& r, auto&) { r[2] = 1; }, "word 2"},
    {"NoData", [](auto& r, auto&) { r[3] = 0; }, "data size"},
    {"OffsetPreset", [](auto& r, auto&) { r[4] = 16; }, "on arrival"},
    {"Word5", [](auto& r, auto&) { r[5] = 1; }, "word 5"},
    {"Word11", [](auto& r, auto&) { r[11] = 1; }, "word 11"},
    {"Word24", [](auto& r, auto&) { r[24] = 1; }, "word 24"},
    {"PropertiesAtNil", [](auto& r, auto&) { r[7] = 0; }, "at nil"},
    {"InsaneCount", [](auto& r, auto&) { r[8] = 100000; }, "not sane"},
    {"PropertyType", [](auto&, auto& p) { p[2] = Address("Double"); }, "Double"},
    {"LowerCaseType", [](auto&, auto& p) { p[12] = Address("string"); }, "string"},
    {"Accessor", [](auto&, auto& p) { p[4] = 0; }, "accessor"},
    {"OutsideData", [](auto&, auto& p) { p[16] = kDataSize - 1; }, "outside"},
    {"Misaligned", [](auto&, auto& p) { p[6] = 1; }, "aligned"},
    {"Duplicate", [](auto&, auto& p) { p[11] = Address("Count"); }, "twice"},
    {"PropertyWord3", [](auto&, auto& p) { p[3] = 1; }, "word 3"},
};

void PrintTo(const BrokenRecord& c, std::ostream* out) { *out << c.name; }

class BrokenClassRecord : public HandMadeClass, public testing::WithParamInterface<BrokenRecord> {};

TEST_P(BrokenClassRecord, IsReported) {
  Build();
  // Has to happen between Build, which would overwrite the change, and Register, which makes the
  // Host read the tables.
  GetParam().breakIt(record, properties);
  Register();
  ASSERT_FALSE(host->violations().empty());
  // One spoiled word can break several rules: the offset in "OutsideData" is also misaligned. The
  // expected words are therefore looked for in all violations together, not in the first one.
  std::string all;
  for (const std::string& v : host->violations()) all += v + "\n";
  EXPECT_NE(all.find(GetParam().expected), std::string::npos) << all;
  EXPECT_NE(record[4], 0u);  // the host answers anyway
  Report();
}

INSTANTIATE_TEST_SUITE_P(Simulator, BrokenClassRecord, testing::ValuesIn(kBrokenRecords),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandMadeClass, ReportsABadMethodRecord) {
  Build();
  // The indices rely on records of four words: 2 is the declaration of the first method, and 4 + 1
  // is word 1 of the second.
  methods[2] = Address("Bump(by as integer");  // no closing parenthesis
  methods[4 + 1] = 7;                          // word 1 of the second record
  Register();
  std::string all;
  for (const std::string& v : host->violations()) all += v + "\n";
  EXPECT_NE(all.find("does not parse"), std::string::npos) << all;
  EXPECT_NE(all.find("method #1 word 1"), std::string::npos) << all;
  // The method whose declaration does not parse is left out. The one with the stray word is
  // reported but kept, so four of five remain.
  EXPECT_EQ(Registered().methods.size(), 4u);
  Report();
}

TEST_F(HandMadeClass, CallsWithTheDeclaredTypesAtTheDataOffset) {
  Build();
  Register();
  sim::Object& thing = host->New("Thing");
  EXPECT_EQ(thing.data(), thing.instance() + record[4]);
  // The data of a new instance is zeroed, so Count starts at 0 and Text at nil.
  EXPECT_EQ(thing.GetInteger("Count"), 0);
  EXPECT_EQ(thing.GetString("Text"), nullptr);

  // 0 + 41 gives 41, then 41 - 42 gives -1. SetInteger writes 7, and Bump by 0 reads that same 7,
  // which proves that the Host and the class use the same bytes for Count.
  const sim::Result bumped = thing.Call("Bump", {Arg::Integer(41)});
  EXPECT_EQ(lastInstance, thing.instance());
  EXPECT_EQ(bumped.type, Type::kInteger);
  EXPECT_EQ(bumped.integer, 41);
  EXPECT_EQ(thing.Call("Bump", {Arg::Integer(-42)}).integer, -1);
  EXPECT_EQ(thing.GetInteger("Count"), -1);
  thing.SetInteger("Count", 7);
  EXPECT_EQ(thing.Call("Bump", {Arg::Integer(0)}).integer, 7);

  EXPECT_TRUE(thing.Call("Flag", {Arg::Boolean(true), Arg::Integer(1)}).boolean);
  EXPECT_TRUE(lastFlag);
  // 2 inverts the flag, so false comes back as true. The result equals that of the call before,
  // and only lastFlag shows that a different argument arrived.
  EXPECT_TRUE(thing.Call("Flag", {Arg::Boolean(false), Arg::Integer(2)}).boolean);
  EXPECT_FALSE(lastFlag);
  EXPECT_EQ(thing.Call("Nothing").type, Type::kVoid);
  EXPECT_TRUE(host->violations().empty());
}

TEST_F(HandMadeClass, ReadsAndReleasesAStringResult) {
  Build();
  Register();
  sim::Object& thing = host->New("Thing");
  const sim::Result name = thing.Call("Name");
  EXPECT_FALSE(name.isNil);
  // The Result holds its own copy of the text and the encoding, so both can be read after the Host
  // has dropped the returned string.
  EXPECT_EQ(name.text, "hand-made");
  EXPECT_EQ(name.encoding, 0);
  EXPECT_EQ(host->BuiltStringCount(), 1);
  // The temporary was dropped: nothing is left to leak.
}

TEST_F(HandMadeClass, ReportsABooleanThatIsNeitherZeroNorOne) {
  Build();
  Register();
  // A byte of 2 still counts as true, but the Host notes the odd value along with it.
  EXPECT_TRUE(host->New("Thing").Call("NotABoolean").boolean);
  ASSERT_EQ(host->violations().size(), 1u);
  EXPECT_NE(host->violations()[0].find("boolean byte 2"), std::string::npos);
  Report();
}

TEST_F(HandMadeClass, StringPropertyHoldsAReference) {
  Build();
  Register();
  sim::Object& thing = host->New("Thing");
  const HostStr first = S("first");
  const HostStr second = S("second");
  thing.SetString("Text", first);
  EXPECT_EQ(thing.GetString("Text"), first);
  // The property took a reference of its own when it was set. GetString adds none, otherwise this
  // would be 3.
  EXPECT_EQ(host->RefCount(first), 2);
  thing.SetString("Text", second);
  // Setting a new value gives back the reference to the old one, so only the test's is left.
  EXPECT_EQ(host->RefCount(first), 1);
  EXPECT_EQ(host->RefCount(second), 2);
  host->Release(second);
  EXPECT_TRUE(host->IsLive(second));  // the instance's destructor lets it go
}

TEST_F(HandMadeClass, DestroyRunsTheDestructorOnce) {
  Build();
  Register();
  sim::Object& thing = host->New("Thing");
  sim::Object& other = host->New("Thing");
  thing.Destroy();
  // Destroying twice is allowed: the second call must not run the destructor again, since that
  // would unlock Text a second time.
  thing.Destroy();
  EXPECT_FALSE(thing.alive());
  EXPECT_EQ(destructorCalls, 1);
  EXPECT_TRUE(other.alive());
  EXPECT_EQ(Report(), "");  // destroys the other one
  EXPECT_EQ(destructorCalls, 2);
}

TEST_F(HandMadeClass, InstanceHeaderIsNotZero) {
  Build();
  Register();
  sim::Object& thing = host->New("Thing");
  // If there were no bytes before the data, the first loop below would run zero times and prove
  // nothing.
  ASSERT_GT(thing.data() - thing.instance(), 0);
  // The filled header exposes a class that ignores the offset: if it read its fields from the
  // start of the instance, it would not find the zeros it expects.
  for (unsigned char* p = thing.instance(); p < thing.data(); ++p) EXPECT_NE(*p, 0);
  for (std::uintptr_t i = 0; i < kDataSize; ++i) EXPECT_EQ(thing.data()[i], 0);
}

TEST_F(HandMadeClass, ReportsAWriteBeforeTheData) {
  Build();
  Register();
  sim::Object& thing = host->New("Thing");
  // The header holds no zero byte, as the test above checks, so storing a 0 is sure to change it.
  // The damage is found when the instance is destroyed.
  thing.instance()[0] = 0;
  thing.Destroy();
  ASSERT_EQ(host->violations().size(), 1u);
  EXPECT_NE(host->violations()[0].find("before its data"), std::string::npos);
  Report();
}

TEST_F(HandMadeClass, ChosenInstanceDataOffsetIsWritten) {
  sim::Options options = Alone();
  // An offset picked by the test shows that Bump takes it from the record. With a fixed offset of
  // its own, GetInteger would not find the 5.
  options.instanceDataOffset = 3 * kWord;
  Restart(options);
  Bind();
  Build();
  Register();
  EXPECT_EQ(record[4], 3 * kWord);
  sim::Object& thing = host->New("Thing");
  EXPECT_EQ(thing.Call("Bump", {Arg::Integer(5)}).integer, 5);
  EXPECT_EQ(thing.GetInteger("Count"), 5);
}

// A Host with a one-method class, called with a boolean where the
// declaration takes an integer.
void CallBumpWithABoolean() {
  sim::Options options;
  options.loadPlugin = false;
  sim::Host host(options);
  std::vector<std::uintptr_t> record(25, 0);
  // A wide method record, as a Host with default options reads it. It lives in this function
  // together with the class record, so both are still there during the call.
  const std::uintptr_t method[4] = {Address(reinterpret_cast<const void*>(&Bump)), 0,
                                    Address("Bump(by as integer) as integer"), 0};
  record[0] = 9;
  record[1] = Address("Thing");
  record[3] = kDataSize;
  record[9] = Address(method);
  record[10] = 1;
  registeredRecord = record.data();
  Entry<RegisterRecord>(host, "PluginRegisterClass")(record.data());
  // Call compares the argument types with the declaration first and ends the process, so Bump is
  // not reached.
  host.New("Thing").Call("Bump", {Arg::Boolean(true)});
}

TEST(HandMadeClassDeath, CallWithTheWrongArgumentTypesAborts) {
  // The threadsafe style starts the test program afresh for the child instead of carrying on in a
  // forked copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so its Host and its change to registeredRecord do not
  // touch the other tests. Arguments are counted from 1 in the message.
  EXPECT_DEATH(CallBumpWithABoolean(), "argument 1 is boolean");
}

// ---------------------------------------------------------------------------
// Global functions.

sim::Host* currentHost = nullptr;

std::int32_t SIM_CDECL Elements(sim::HostArr array) {
  // The upper bound plus one is the count: 2 + 1 for three elements and -1 + 1 for an empty array.
  return Entry<UBound>(*currentHost, "RuntimeUBound")(array) + 1;
}

// A returned string must carry a reference for the caller. The argument is only lent, so one is
// added before it goes back.
HostStr SIM_CDECL EchoLocked(HostStr s) {
  lockString(s);
  return s;
}

// Returns the lent argument without adding a reference, which breaks the rule EchoLocked keeps.
HostStr SIM_CDECL EchoUnlocked(HostStr s) { return s; }

class Globals : public HandMadeClass {
 protected:
  void SetUp() override {
    // The base binds lockString, which EchoLocked needs, and creates the Host that currentHost
    // points to.
    HandMadeClass::SetUp();
    currentHost = &*host;
  }
  void RegisterGlobal(const void* function, const char* declaration) {
    // The record itself lasts only for this call, but the function and the declaration text it
    // points to live on for as long as the program runs.
    const std::uintptr_t method[4] = {Address(function), 0, Address(declaration), 0};
    Entry<RegisterRecord>(*host, "PluginRegisterMethod")(const_cast<std::uintptr_t*>(method));
  }
};

TEST_F(Globals, AreRegisteredInOrderAndCalledByName) {
  RegisterGlobal(reinterpret_cast<const void*>(&Elements), "Elements(list() as string) as integer");
  RegisterGlobal(reinterpret_cast<const void*>(&EchoLocked), "Echo(s as string) as string");
  ASSERT_EQ(host->globalMethods().size(), 2u);
  EXPECT_EQ(host->registrations()[1].name, "Echo");
  EXPECT_EQ(host->FindGlobal("Echo")->declaration.parameters, std::vector<Type>{Type::kString});

  const sim::HostArr array = host->NewStringArray({"a", "b", "c"});
  EXPECT_EQ(host->CallGlobal("Elements", {Arg::Array(array)}).integer, 3);
  const HostStr s = S("echo", sim::kEncodingASCII);
  const sim::Result echoed = host->CallGlobal("Echo", {Arg::String(s)});
  EXPECT_EQ(echoed.text, "echo");
  EXPECT_EQ(echoed.encoding, sim::kEncodingASCII);
  // S gives 1, EchoLocked makes it 2, and the Host drops the result's reference once it has read
  // the text.
  EXPECT_EQ(host->RefCount(s), 1);  // the result's reference was dropped
  const sim::Result nil = host->CallGlobal("Echo", {Arg::String(nullptr)});
  // isNil is what tells a nil result from an empty string, as the text is empty for both.
  EXPECT_TRUE(nil.isNil);
  EXPECT_EQ(nil.text, "");
}

TEST_F(Globals, ReportsAResultWithoutItsOwnReference) {
  RegisterGlobal(reinterpret_cast<const void*>(&EchoUnlocked), "Echo(s as string) as string");
  const HostStr s = S("borrowed");
  host->Release(s);  // only the plug-in could hold it now, and it does not
  host->CallGlobal("Echo", {Arg::String(s)});
  // Exactly one: handing over the dead string as an argument adds no violation, but getting it
  // back as a result does.
  ASSERT_EQ(host->violations().size(), 1u);
  EXPECT_NE(host->violations()[0].find("returned dead"), std::string::npos);
  Report();
}

TEST_F(Globals, ReportsAnUnparsableDeclaration) {
  // "text" is not a known type name, so the function is reported and not registered at all, rather
  // than kept with a guessed type.
  RegisterGlobal(reinterpret_cast<const void*>(&EchoLocked), "Echo(s as text) as string");
  EXPECT_TRUE(host->globalMethods().empty());
  EXPECT_EQ(host->violations().size(), 1u);
  Report();
}

// ---------------------------------------------------------------------------
// Guarded buffers.

TEST(GuardedBuffer, GuardAfterEndsAtAPageBoundary) {
  // The sizes cover a part of a page, exactly one page, more than one page, and nothing. 5000
  // bytes need two pages and start at offset 3192 of the first. Even the empty buffer must have a
  // valid data() at a boundary.
  for (const std::string& bytes :
       {std::string("x"), std::string(4096, 'y'), std::string(5000, 'z'), std::string()}) {
    sim::GuardedBuffer buffer(bytes);
    ASSERT_EQ(buffer.size(), bytes.size());
    EXPECT_EQ(Address(buffer.data() + buffer.size()) % kPage, 0u);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), bytes);
  }
}

TEST(GuardedBuffer, GuardBeforeStartsAtAPageBoundary) {
  for (const std::string& bytes : {std::string("x"), std::string(5000, 'z'), std::string()}) {
    sim::GuardedBuffer buffer(bytes, sim::GuardedBuffer::Side::kGuardBefore);
    ASSERT_EQ(buffer.size(), bytes.size());
    // The bytes now begin the page, so a read one byte before them touches the guard.
    EXPECT_EQ(Address(buffer.data()) % kPage, 0u);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), bytes);
  }
}

// Reads one byte the way a plug-in would, without the compiler dropping it.
// On Windows the dying child ends through crash_exit_windows.cpp.
char ReadByte(const char* p) { return *static_cast<const volatile char*>(p); }

TEST(GuardedBufferDeath, ReadingOutsideTheBytesFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sim::GuardedBuffer after("abc");
  // The last real byte must be readable, otherwise the fault in the next line would prove nothing
  // about where the guard begins.
  EXPECT_EQ(ReadByte(after.data() + 2), 'c');
  // The empty pattern accepts any output, since what a crashing process prints differs between
  // platforms.
  EXPECT_DEATH(ReadByte(after.data() + 3), "");
  sim::GuardedBuffer before("abc", sim::GuardedBuffer::Side::kGuardBefore);
  EXPECT_EQ(ReadByte(before.data()), 'a');
  EXPECT_DEATH(ReadByte(before.data() - 1), "");
}

// A mapping given back is taken by the next buffer of its size, on either
// side: it reads as a fresh one (its old bytes gone) and keeps its guard.
TEST(GuardedBufferDeath, AReusedMappingReadsAsFreshAndStillFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto side :
       {sim::GuardedBuffer::Side::kGuardAfter, sim::GuardedBuffer::Side::kGuardBefore}) {
    // All four pairs of old and new side are tried, because the next buffer may need its guard on
    // the other side than the last one did.
    for (const auto previous :
         {sim::GuardedBuffer::Side::kGuardAfter, sim::GuardedBuffer::Side::kGuardBefore}) {
      { sim::GuardedBuffer old(std::string(3000, 'o'), previous); }
      // The braces above end the old buffer first, so its mapping is free by now. 3000 bytes and 3
      // bytes both fit in one page, which makes the mappings the same size.
      sim::GuardedBuffer buffer("new", side);
      ASSERT_EQ(std::string(buffer.data(), buffer.size()), "new");
      const bool after = side == sim::GuardedBuffer::Side::kGuardAfter;
      // With the guard after it, "new" ends the page and the page starts 4093 bytes before it;
      // otherwise "new" begins the page. rest is the other 4093 bytes in both cases, and an 'o'
      // left from the old buffer would show up there.
      const char* page = after ? buffer.data() + 3 - kPage : buffer.data();
      const std::string rest =
          after ? std::string(page, kPage - 3) : std::string(page + 3, kPage - 3);
      EXPECT_EQ(rest, std::string(kPage - 3, '\0'));
      EXPECT_DEATH(ReadByte(after ? buffer.data() + 3 : buffer.data() - 1), "");
    }
  }
}

// ---------------------------------------------------------------------------
// Loading.

TEST(PluginLoading, ReportsAPathThatDoesNotLoad) {
  sim::Options options;
  // A failed load must leave a usable Host: it says so through loaded() and loadError(), answers
  // nil for symbols and still finishes with an empty report.
  options.pluginPath = "/nonexistent/qvx-plugin-for-no-one";
  sim::Host host(options);
  EXPECT_FALSE(host.loaded());
  EXPECT_NE(host.loadError(), "");
  EXPECT_EQ(host.Symbol("REALPluginMain"), nullptr);
  EXPECT_EQ(host.Finish(), "");
}

TEST(PluginLoading, LoadsTheBuiltPluginWithoutCallingItsEntry) {
  sim::Options options;
  // Separates loading from the entry call. No ask may reach the resolver before CallEntry, and
  // some must after it.
  options.callEntry = false;
  sim::Host host(options);
  ASSERT_TRUE(host.loaded()) << host.loadError();
  EXPECT_NE(host.Symbol("REALPluginMain"), nullptr);
  EXPECT_EQ(host.TotalAsks(), 0);
  host.CallEntry();
  EXPECT_GT(host.TotalAsks(), 0);
  EXPECT_EQ(host.Finish(), "");
}

using sim::StillLoaded;

TEST(PluginLoading, HostUnloadsThePlugin) {
  // Declared outside the block, because the path has to be read while the Host exists and checked
  // after its destructor has run.
  std::string file;
  {
    sim::Host host;
    ASSERT_TRUE(host.loaded()) << host.loadError();
    file = host.pluginPath();
    EXPECT_TRUE(StillLoaded(file));
    EXPECT_EQ(host.Finish(), "");
  }
  // A library that cannot be unloaded would carry its static state into
  // the next test.
  EXPECT_FALSE(StillLoaded(file)) << file;
}

TEST(PluginLoading, EachHostLoadsAFreshCopy) {
  // The entry runs again for every Host: the plug-in's once-only state goes
  // with the unload, so the second copy asks the resolver exactly as often
  // as the first did (a copy that stayed loaded would answer from its cache).
  int asks[2] = {0, 0};
  // The reference writes straight into asks. Each round's Host ends with the loop body, so the
  // first is gone before the second loads.
  for (int& count : asks) {
    sim::Host host;
    ASSERT_TRUE(host.loaded()) << host.loadError();
    EXPECT_EQ(host.pluginVersions().size(), 1u);
    EXPECT_FALSE(host.registrations().empty());
    count = host.TotalAsks();
    EXPECT_EQ(host.Finish(), "");
  }
  EXPECT_EQ(asks[0], asks[1]);
}

}  // namespace
