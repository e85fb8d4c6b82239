// The host binding and the entry: what REALPluginMain asks for and registers,
// how each wrapper binds once and falls back when the host lacks its entry,
// and the 12-byte method table that hosts older than 5.9 read.
//
// Most tests load the built plug-in into the host simulator. The wrapper and
// ConvertMethodTable tests call the plug-in's objects linked into this test
// directly, against a hand-made resolver.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "simulator/windows_headers.h"
#else
#include <dlfcn.h>
#endif

#include "host/host_binding.h"
#include "host/host_records.h"
#include "host_fixture.h"
#include "plugin/registration.h"
#include "simulator/host_simulator.h"
#include "split/split_class.h"

// The plug-in's own functions, linked in.
using namespace qvx;

namespace {

using sim::Arg;
using sim::Registration;

constexpr const char* kJoin = "StringArrayJoinQVX";
constexpr const char* kJoinWithDelimiter = "StringArrayJoinWithDelimiterQVX";

// Registrations as one readable line each, so a mismatch shows the order.
std::vector<std::string> Describe(const std::vector<Registration>& registrations) {
  std::vector<std::string> lines;
  for (const Registration& r : registrations) {
    lines.push_back((r.kind == Registration::Kind::kClass ? "class " : "method ") + r.name);
  }
  return lines;
}

const std::vector<std::string> kEverythingRegistered = {
    "class SplitQVX", "method StringArrayJoinQVX", "method StringArrayJoinWithDelimiterQVX"};

// ---------------------------------------------------------------------------
// The entry, through the simulator.

using PluginEntry = HostTest;

TEST_F(PluginEntry, RegistersTheClassThenBothJoinsInOrder) {
  EXPECT_EQ(Describe(host->registrations()), kEverythingRegistered);
  std::vector<std::string> declarations;
  for (const sim::RegisteredMethod& m : host->globalMethods()) {
    declarations.push_back(m.declarationText);
  }
  EXPECT_EQ(declarations,
            (std::vector<std::string>{
                "StringArrayJoinQVX(stringArray() as string) as string",
                "StringArrayJoinWithDelimiterQVX(stringArray() as string, delimiter as string) "
                "as string"}));
}

TEST_F(PluginEntry, AnnouncesInterfaceVersion9Once) {
  EXPECT_EQ(host->pluginVersions(), std::vector<std::int32_t>{9});
  EXPECT_EQ(host->AskCount("RegisterPluginVersion"), 1);
}

TEST_F(PluginEntry, ResolverThatKnowsNothingRegistersNothing) {
  Restart(sim::HostWithNoEntries());
  ASSERT_TRUE(host->loaded()) << host->loadError();
  EXPECT_TRUE(host->registrations().empty());
  EXPECT_TRUE(host->pluginVersions().empty());
  EXPECT_EQ(host->FindClass("SplitQVX"), nullptr);
}

struct MissingRegistrarCase {
  const char* name;
  const char* missingEntry;
  std::vector<std::string> registered;
  friend void PrintTo(const MissingRegistrarCase& c, std::ostream* out) { *out << c.name; }
};

class MissingRegistrar : public HostTest,
                         public testing::WithParamInterface<MissingRegistrarCase> {};

TEST_P(MissingRegistrar, RegistersWhatTheHostCanTake) {
  sim::Options options;
  options.missingEntries = {GetParam().missingEntry};
  Restart(options);
  EXPECT_EQ(Describe(host->registrations()), GetParam().registered);
}

INSTANTIATE_TEST_SUITE_P(
    Entry, MissingRegistrar,
    testing::Values(MissingRegistrarCase{"NoClassRegistrar",
                                         "PluginRegisterClass",
                                         {"method StringArrayJoinQVX",
                                          "method StringArrayJoinWithDelimiterQVX"}},
                    MissingRegistrarCase{
                        "NoMethodRegistrar", "PluginRegisterMethod", {"class SplitQVX"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The class record, read by hosts of every version.

// The layout the host contract fixes, in words: the text and delimiter in
// words 1 and 2, Count and Encoding as two int32 after the fourth word.
constexpr std::uintptr_t kWord = sizeof(void*);

struct ExpectedProperty {
  std::string name;
  std::string typeName;
  std::uintptr_t offset;
};

TEST_F(PluginEntry, ClassRecordHasTheContractLayout) {
  const sim::RegisteredClass* split = host->FindClass("SplitQVX");
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->version, 9u);
  EXPECT_EQ(split->dataSize, 4 * kWord + 8);
  EXPECT_EQ(split->dataSize, sizeof(SplitData));
  EXPECT_NE(split->destructor, nullptr);

  const std::vector<ExpectedProperty> expected = {
      {"Count", "Integer", 4 * kWord},
      {"Encoding", "Integer", 4 * kWord + 4},
      {"SearchInString", "String", kWord},
      {"SearchForString", "String", 2 * kWord},
  };
  ASSERT_EQ(split->properties.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const sim::RegisteredProperty& p = split->properties[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(p.name, expected[i].name);
    EXPECT_EQ(p.typeName, expected[i].typeName);
    EXPECT_EQ(p.fieldOffset, expected[i].offset);
    EXPECT_EQ(p.readAccessor, kHostStandardAccessor);
    EXPECT_EQ(p.writeAccessor, kHostStandardAccessor);
  }
  // The header's struct must agree with what the host is told.
  EXPECT_EQ(offsetof(SplitData, Count), 4 * kWord);
  EXPECT_EQ(offsetof(SplitData, Encoding), 4 * kWord + 4);
  EXPECT_EQ(offsetof(SplitData, SearchInString), kWord);
  EXPECT_EQ(offsetof(SplitData, SearchForString), 2 * kWord);
}

struct VersionCase {
  const char* name;
  sim::Options options;
  std::size_t methodRecordSize;
  friend void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }
};

class HostVersion : public HostTest, public testing::WithParamInterface<VersionCase> {};

// A table converted wrongly (or not at all for an old host) shows as garbled
// declarations past the first record, or as a call landing in the wrong
// function, so every method is both read and called.
void ExpectEveryMethodReadAndCalled(sim::Host& host, std::size_t methodRecordSize) {
  EXPECT_EQ(Describe(host.registrations()), kEverythingRegistered);
  const sim::RegisteredClass* split = host.FindClass("SplitQVX");
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->methodRecordSize, methodRecordSize);
  std::vector<std::string> declarations;
  for (const sim::RegisteredMethod& m : split->methods) declarations.push_back(m.declarationText);
  ASSERT_EQ(declarations, (std::vector<std::string>{
                              "Close",
                              "Clear",
                              "Item(index as integer) as string",
                              "Split(searchin as string) as boolean",
                              "Split(searchin as string, searchfor as string) as boolean",
                          }));

  sim::Object& splitter = host.New("SplitQVX");
  EXPECT_TRUE(splitter.Call("Split", {Arg::String(host.NewString("x y"))}).boolean);
  EXPECT_EQ(splitter.Call("Item", {Arg::Integer(1)}).text, "x");
  EXPECT_TRUE(
      splitter
          .Call("Split", {Arg::String(host.NewString("a,b,c")), Arg::String(host.NewString(","))})
          .boolean);
  EXPECT_EQ(splitter.GetInteger("Count"), 3);
  EXPECT_EQ(splitter.Call("Item", {Arg::Integer(2)}).text, "b");
  splitter.Call("Clear");
  splitter.Call("Close");

  // The globals go over as 16-byte records whatever the host's version.
  sim::HostArr array = host.NewStringArray({"a", "b"});
  EXPECT_EQ(host.CallGlobal(kJoin, {Arg::Array(array)}).text, "a b");
  EXPECT_EQ(
      host.CallGlobal(kJoinWithDelimiter, {Arg::Array(array), Arg::String(host.NewString("-"))})
          .text,
      "a-b");
}

TEST_P(HostVersion, ReadsAndCallsEveryMethodAndJoin) {
  Restart(GetParam().options);
  ExpectEveryMethodReadAndCalled(*host, GetParam().methodRecordSize);
}

// Keeps the plug-in loaded between Hosts, so each Host's REALPluginMain
// runs again in the same load, on the same static records.
class PinnedPlugin {
 public:
  explicit PinnedPlugin(const std::string& file) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(file.c_str());
#else
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~PinnedPlugin() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
  }
  PinnedPlugin(const PinnedPlugin&) = delete;
  PinnedPlugin& operator=(const PinnedPlugin&) = delete;
  bool pinned() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// Hosts of different versions, one after another, in one load of the
// library: each must get the method table it reads, whatever an earlier
// one got. A host of 5.9 after one of 5.8 once got the 12-byte copy, read
// it as 16-byte records, and found garbage declarations.
TEST(PluginEntryAgain, EachHostGetsTheTableThatFitsItsVersion) {
  std::string file;
  {
    sim::Host probe;
    ASSERT_TRUE(probe.loaded()) << probe.loadError();
    file = probe.pluginPath();
    EXPECT_EQ(probe.Finish(), "");
  }
  const PinnedPlugin pin(file);
  ASSERT_TRUE(pin.pinned());
  const VersionCase kHosts[] = {
      {"5.8", sim::HostAtVersion(5.8), 12},   {"2019", sim::HostAtVersion(2019.0), 16},
      {"5.8 again", sim::HostAtVersion(5.8), 12},
      {"NaN", sim::HostAtVersion(std::numeric_limits<double>::quiet_NaN()), 16},
      {"5.9", sim::HostAtVersion(5.9), 16},
  };
  for (const VersionCase& c : kHosts) {
    SCOPED_TRACE(c.name);
    sim::Host host(c.options);
    ASSERT_TRUE(host.loaded()) << host.loadError();
    ExpectEveryMethodReadAndCalled(host, c.methodRecordSize);
    EXPECT_EQ(host.Finish(), "");
    // The host wrote instanceDataOffset at registration; a fresh load
    // would find it 0 again, and the next Host checks that it arrives so.
    if (const sim::RegisteredClass* split = host.FindClass("SplitQVX")) {
      static_cast<std::uintptr_t*>(const_cast<void*>(split->record))[4] = 0;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entry, HostVersion,
    testing::Values(VersionCase{"Version5_8", sim::HostAtVersion(5.8), 12},
                    VersionCase{"JustBelow5_9", sim::HostAtVersion(5.8999), 12},
                    VersionCase{"Version5_9", sim::HostAtVersion(5.9), 16},
                    VersionCase{"Version2023", sim::HostAtVersion(2023.0), 16},
                    // NaN is not less than 5.9: a plain comparison, no conversion.
                    VersionCase{"NaN", sim::HostAtVersion(std::numeric_limits<double>::quiet_NaN()),
                                16},
                    // No version entry reads as 0.0, an old host.
                    VersionCase{"NoVersionEntry", sim::HostWithoutVersionEntry(), 12}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Binding and fallbacks, through the simulator.

using EntryBinding = HostTest;

TEST_F(EntryBinding, FoundEntryIsAskedOnceHoweverOftenUsed) {
  // Split, Item and three calls of each join use every entry, most of them
  // many times over.
  sim::Object& splitter = host->New("SplitQVX");
  for (int i = 0; i < 2; ++i) {
    splitter.Call("Split", {Arg::String(host->NewString("a b c"))});
    EXPECT_EQ(splitter.Call("Item", {Arg::Integer(2)}).text, "b");
  }
  sim::HostArr array = host->NewStringArray({"a", "b", "c"});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(host->CallGlobal(kJoin, {Arg::Array(array)}).text, "a b c");
    EXPECT_EQ(
        host->CallGlobal(kJoinWithDelimiter, {Arg::Array(array), Arg::String(host->NewString(","))})
            .text,
        "a,b,c");
  }
  for (const char* entry : sim::kEntryNames) {
    EXPECT_EQ(host->AskCount(entry), 1) << entry;
  }
}

struct ReAskCase {
  const char* name;
  const char* missingEntry;
  friend void PrintTo(const ReAskCase& c, std::ostream* out) { *out << c.name; }
};

class MissingEntryReAsked : public HostTest, public testing::WithParamInterface<ReAskCase> {};

// Each delimiter join builds exactly one string, so each use of the missing
// entry is one join.
TEST_P(MissingEntryReAsked, OnEveryUse) {
  sim::Options options;
  options.missingEntries = {GetParam().missingEntry};
  Restart(options);
  sim::HostArr array = host->NewStringArray({"a", "b"});
  sim::HostStr comma = host->NewString(",");
  host->ResetAskCounts();
  for (int i = 0; i < 3; ++i) {
    host->CallGlobal(kJoinWithDelimiter, {Arg::Array(array), Arg::String(comma)});
  }
  EXPECT_EQ(host->AskCount(GetParam().missingEntry), 3);
}

INSTANTIATE_TEST_SUITE_P(Binding, MissingEntryReAsked,
                         testing::Values(ReAskCase{"SetStringEncoding", "REALSetStringEncoding"},
                                         ReAskCase{"BuildString", "REALBuildString"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FallbackCase {
  const char* name;
  const char* missingEntry;
  std::optional<std::string> expected;   // nullopt: nil
  std::optional<std::int32_t> encoding;  // checked when given
  // Without "REALUnlockString" the plug-in cannot drop the element
  // references it was handed, so the host itself must see them held.
  bool balanced = true;
  friend void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }
};

class MissingEntryFallback : public HostTest, public testing::WithParamInterface<FallbackCase> {};

TEST_P(MissingEntryFallback, JoinUsesTheWrappersFallback) {
  sim::Options options;
  options.missingEntries = {GetParam().missingEntry};
  Restart(options);
  sim::HostArr array = host->NewStringArray({"a", "b", "c"}, sim::kEncodingUTF8);
  const sim::Result r =
      host->CallGlobal(kJoinWithDelimiter, {Arg::Array(array), Arg::String(host->NewString(","))});
  if (GetParam().expected) {
    EXPECT_FALSE(r.isNil);
    EXPECT_EQ(r.text, *GetParam().expected);
  } else {
    EXPECT_TRUE(r.isNil) << "got '" << r.text << "'";
  }
  if (GetParam().encoding) EXPECT_EQ(r.encoding, *GetParam().encoding);
  if (!GetParam().balanced) {
    EXPECT_NE(host->Finish(), "") << "element references should still be held";
    host.reset();  // checked here instead of by the fixture
  }
}

INSTANTIATE_TEST_SUITE_P(
    Binding, MissingEntryFallback,
    testing::Values(FallbackCase{"NoBuildString", "REALBuildString", std::nullopt},
                    FallbackCase{"NoGetStringEncoding", "REALGetStringEncoding", "a,b,c", 0},
                    // UBound 0: exactly one element, index 0, is read.
                    FallbackCase{"NoUBound", "RuntimeUBound", "a"},
                    FallbackCase{"NoDirectRead", "RuntimeDirectReadStringArray", std::nullopt},
                    FallbackCase{"NoSetStringEncoding", "REALSetStringEncoding", "a,b,c"},
                    FallbackCase{"NoLockString", "REALLockString", "a,b,c", sim::kEncodingUTF8},
                    FallbackCase{"NoUnlockString", "REALUnlockString", "a,b,c", sim::kEncodingUTF8,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The wrappers and the resolver cell, linked in and driven by a hand-made
// resolver.

struct FakeHost {
  std::map<std::string, int> asks;
  std::map<std::string, void*> entries;
  double version = 0.0;
  int announced = 0;
};
FakeHost* fakeHost = nullptr;

void* HOST_CALL FakeResolve(const char* name) {
  ++fakeHost->asks[name];
  const auto it = fakeHost->entries.find(name);
  return it == fakeHost->entries.end() ? nullptr : it->second;
}
void* HOST_CALL ResolveNothing(const char*) { return nullptr; }
double HOST_CALL FakeVersion() { return fakeHost->version; }
std::int32_t HOST_CALL FakeUBound(HostStringArray) { return 41; }
void HOST_CALL FakeAnnounce(std::int32_t) { ++fakeHost->announced; }

template <typename Function>
void* Address(Function f) {
  return reinterpret_cast<void*>(f);
}

class LinkedBinding : public testing::Test {
 protected:
  void SetUp() override {
    fakeHost = &fake;
    StoreHostResolver(nullptr);
  }
  void TearDown() override {
    StoreHostResolver(nullptr);
    fakeHost = nullptr;
  }
  FakeHost fake;
};

TEST_F(LinkedBinding, WithoutResolverEveryWrapperFallsBack) {
  EXPECT_EQ(AskHostResolver("REALGetRBVersion"), nullptr);
  EXPECT_EQ(REALBuildString("ab", 2), nullptr);
  EXPECT_EQ(REALGetRBVersion(), 0.0);
  EXPECT_EQ(RuntimeUBound(nullptr), 0);
  EXPECT_EQ(REALGetStringEncoding(nullptr), 0);
  EXPECT_EQ(RuntimeDirectReadStringArray(nullptr, 0), nullptr);
  REALLockString(nullptr);
  REALUnlockString(nullptr);
  REALSetStringEncoding(nullptr, kEncodingASCII);
  const MethodRecord record{{}, nullptr, "Nothing", 0};
  PluginRegisterMethod(&record);
}

TEST_F(LinkedBinding, FoundEntryIsBoundOnFirstUse) {
  fake.entries = {{"REALGetRBVersion", Address(FakeVersion)},
                  {"RuntimeUBound", Address(FakeUBound)}};
  fake.version = 7.5;
  StoreHostResolver(FakeResolve);
  EXPECT_TRUE(fake.asks.empty()) << "storing the resolver asks nothing";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(REALGetRBVersion(), 7.5);
    EXPECT_EQ(RuntimeUBound(nullptr), 41);
  }
  EXPECT_EQ(fake.asks, (std::map<std::string, int>{{"REALGetRBVersion", 1}, {"RuntimeUBound", 1}}));
}

TEST_F(LinkedBinding, MissingEntryIsAskedOnEveryUse) {
  StoreHostResolver(FakeResolve);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(REALGetStringEncoding(nullptr), 0);
  EXPECT_EQ(fake.asks["REALGetStringEncoding"], 3);
}

TEST_F(LinkedBinding, NewResolverForgetsEntriesBoundThroughTheOld) {
  fake.entries = {{"REALGetRBVersion", Address(FakeVersion)}};
  fake.version = 7.5;
  StoreHostResolver(FakeResolve);
  EXPECT_EQ(REALGetRBVersion(), 7.5);
  StoreHostResolver(nullptr);
  EXPECT_EQ(REALGetRBVersion(), 0.0);
  StoreHostResolver(FakeResolve);
  EXPECT_EQ(REALGetRBVersion(), 7.5);
  StoreHostResolver(ResolveNothing);
  EXPECT_EQ(REALGetRBVersion(), 0.0);
  EXPECT_EQ(fake.asks["REALGetRBVersion"], 2) << "bound afresh after each new resolver";
}

TEST_F(LinkedBinding, AskHostResolverKeepsNoCache) {
  fake.entries = {{"RegisterPluginVersion", Address(FakeAnnounce)}};
  StoreHostResolver(FakeResolve);
  EXPECT_EQ(AskHostResolver("RegisterPluginVersion"), Address(FakeAnnounce));
  EXPECT_EQ(AskHostResolver("RegisterPluginVersion"), Address(FakeAnnounce));
  EXPECT_EQ(AskHostResolver("NoSuchEntry"), nullptr);
  EXPECT_EQ(fake.asks,
            (std::map<std::string, int>{{"RegisterPluginVersion", 2}, {"NoSuchEntry", 1}}));
}

// ---------------------------------------------------------------------------
// ConvertMethodTable, linked in.

// The copies are never freed by design; keeping them reachable tells the
// leak checker so.
void Keep(const void* copy) {
  static auto* const kept = new std::vector<const void*>;  // outlives the leak check
  kept->push_back(copy);
}

FunctionAddress WordAddress(const void* word) {
  FunctionAddress address;
  address.word = word;
  return address;
}

TEST(ConvertMethodTable, CopiesWordsZeroToTwoOfEveryRecordInOrder) {
  static const int functions[3] = {};
  static const int reserved[3] = {};
  const MethodRecord table[3] = {
      {WordAddress(&functions[0]), &reserved[0], "First", 0xA1},
      {WordAddress(&functions[1]), &reserved[1], "Second(x as integer)", 0xA2},
      {WordAddress(&functions[2]), nullptr, "Third as string", 0xA3},
  };
  const LegacyMethodRecord* legacy = ConvertMethodTable(table, 3);
  Keep(legacy);
  ASSERT_NE(legacy, nullptr);
  EXPECT_NE(static_cast<const void*>(legacy), static_cast<const void*>(table));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(legacy[i].function.word, table[i].function.word);
    EXPECT_EQ(legacy[i].reserved1, table[i].reserved1);
    EXPECT_EQ(legacy[i].declaration, table[i].declaration);
  }
}

TEST(ConvertMethodTable, ConvertsTheClassTable) {
  const LegacyMethodRecord* legacy = ConvertMethodTable(splitMethodTable, 5);
  Keep(legacy);
  ASSERT_NE(legacy, nullptr);
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(legacy[i].declaration, splitMethodTable[i].declaration);
  }
}

TEST(ConvertMethodTable, CountZeroDoesNotCrash) {
  const MethodRecord table[1] = {{WordAddress(nullptr), nullptr, "Unused", 0}};
  Keep(ConvertMethodTable(table, 0));
}

}  // namespace
