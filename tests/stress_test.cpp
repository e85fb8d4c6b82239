// A million random operations through the host simulator, each checked
// against the reference model: splits with one and two arguments, items at
// random indices (inside, at and outside the bounds), Clear, Close, new
// instances, the host writing Count, Encoding, SearchInString and
// SearchForString between the split and the items, and both joins.
//
// Every text, delimiter and array element is a guarded string (its last
// byte borders an inaccessible page), drawn from a pool that includes nil,
// empty strings and texts long enough to grow the table. The run is cut
// into segments of a fresh Host each; every segment ends with both balance
// checks (string references, and every block the plug-in allocated).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "test_support/split_model.h"
#include "tests/host_fixture.h"

namespace {

using model::Text;
using sim::Arg;

constexpr int kOperations = 1'000'000;
constexpr int kOperationsPerHost = 100'000;
constexpr int kInstances = 3;
constexpr std::int32_t kEncodings[] = {sim::kEncodingUTF8, sim::kEncodingASCII, 0x0201, 0};

// A pool string: its bytes (nullopt for nil), its host string and encoding.
struct PoolString {
  Text bytes;
  sim::HostStr string = nullptr;
  std::int32_t encoding = 0;
};

// One instance and what the model says it holds.
struct Instance {
  sim::Object* object = nullptr;
  model::SplitState split;
  Text text;       // SearchInString's bytes now
  Text delimiter;  // SearchForString's bytes now
  std::int32_t count = 0;
  std::int32_t encoding = 0;
};

class StressTest : public HostTest {
 protected:
  void SetUp() override {}  // each segment makes its own Host
  void TearDown() override { EndSegment(); }

  void StartSegment(std::uint32_t seed) {
    EndSegment();
    sim::Options options;
    options.callEntry = false;
    Restart(options);
    ASSERT_EQ(host->InterceptAllocations(), "");
    host->CallEntry();
    random.seed(seed);
    MakePools();
    MakeArrays();
    for (Instance& instance : instances) instance = Instance{&host->New("SplitQVX")};
  }

  void EndSegment() {
    if (!host) return;
    EXPECT_EQ(host->Finish(), "");
    EXPECT_EQ(host->AllocationBalance(), "");
    host.reset();
  }

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

  std::string RandomBytes(int length, const char* alphabet) {
    const int letters = static_cast<int>(std::char_traits<char>::length(alphabet));
    std::string s(static_cast<std::size_t>(length), ' ');
    for (char& c : s) c = alphabet[Pick(0, letters - 1)];
    return s;
  }

  PoolString Guarded(Text bytes) {
    PoolString p;
    p.bytes = bytes;
    p.encoding = kEncodings[Pick(0, 3)];
    if (bytes) p.string = host->NewGuardedString(*bytes, p.encoding);
    return p;
  }

  void MakePools() {
    texts.clear();
    delimiters.clear();
    texts.push_back(Guarded(std::nullopt));
    texts.push_back(Guarded(std::string()));
    for (int i = 0; i < 40; ++i) texts.push_back(Guarded(RandomBytes(Pick(1, 40), "ab,; ")));
    // Dense texts that grow the table once or twice.
    for (int i = 0; i < 4; ++i) texts.push_back(Guarded(RandomBytes(Pick(2100, 5000), ",;a ")));
    texts.push_back(Guarded(std::string(3000, ',')));
    for (const char* d : {",", ";", " ", "a", ",,", "ab", "b;", "abc", ", "}) {
      delimiters.push_back(Guarded(std::string(d)));
    }
    delimiters.push_back(Guarded(std::string()));
    delimiters.push_back(Guarded(std::nullopt));
  }

  const PoolString& AnyText() { return texts[static_cast<std::size_t>(Pick(0, texts.size() - 1))]; }
  const PoolString& AnyDelimiter() {
    return delimiters[static_cast<std::size_t>(Pick(0, delimiters.size() - 1))];
  }

  void ExpectCount(const Instance& instance, const char* after) {
    ASSERT_EQ(instance.object->GetInteger("Count"), instance.count) << "after " << after;
  }

  void SplitTwo(Instance& instance) {
    const PoolString& text = AnyText();
    const PoolString& delimiter = AnyDelimiter();
    ASSERT_TRUE(
        instance.object->Call("Split", {Arg::String(text.string), Arg::String(delimiter.string)})
            .boolean);
    instance.split = model::Split(text.bytes, delimiter.bytes);
    instance.text = text.bytes;
    instance.delimiter = delimiter.bytes;
    instance.count = instance.split.count;
    instance.encoding = text.bytes ? text.encoding : 0;
    ExpectCount(instance, "a split");
  }

  void SplitOne(Instance& instance) {
    const PoolString& text = AnyText();
    ASSERT_TRUE(instance.object->Call("Split", {Arg::String(text.string)}).boolean);
    instance.split = model::Split(text.bytes, std::string(" "));
    instance.text = text.bytes;
    instance.delimiter = std::string(" ");
    instance.count = instance.split.count;
    instance.encoding = text.bytes ? text.encoding : 0;
    ExpectCount(instance, "a one-argument split");
  }

  void ReadItem(Instance& instance) {
    // Mostly inside the items, sometimes at and past the ends.
    // (Count as the host may have written it, kept within reach of the
    // split's own items.)
    const std::int32_t count = std::clamp(instance.count, 1, std::max(instance.split.count, 1) + 8);
    const std::int32_t index = Pick(0, 9) == 0 ? Pick(-2, count + 3) : Pick(1, count);
    const sim::Result r = instance.object->Call("Item", {Arg::Integer(index)});
    const Text expected =
        model::Item(instance.split, instance.text, instance.delimiter, instance.count, index);
    ASSERT_EQ(r.isNil ? Text() : Text(r.text), expected) << "item " << index;
    if (!r.isNil) ASSERT_EQ(r.encoding, instance.encoding) << "item " << index;
  }

  void Clear(Instance& instance, const char* method) {
    instance.object->Call(method);
    instance.split = {};
    instance.text = std::nullopt;
    instance.delimiter = std::nullopt;
    instance.count = 0;
    ExpectCount(instance, method);
  }

  void Renew(Instance& instance) {
    instance.object->Destroy();
    instance = Instance{&host->New("SplitQVX")};
  }

  void HostWrites(Instance& instance) {
    switch (Pick(0, 3)) {
      case 0:
        // Around the split's own count, and now and then far past anything.
        instance.count =
            Pick(0, 20) == 0 ? INT32_MAX : Pick(-3, std::max(instance.split.count, 0) + 5);
        instance.object->SetInteger("Count", instance.count);
        break;
      case 1:
        instance.encoding = kEncodings[Pick(0, 3)];
        instance.object->SetInteger("Encoding", instance.encoding);
        break;
      case 2: {
        const PoolString& text = AnyText();
        instance.object->SetString("SearchInString", text.string);
        instance.text = text.bytes;
        break;
      }
      default: {
        const PoolString& delimiter = AnyDelimiter();
        instance.object->SetString("SearchForString", delimiter.string);
        instance.delimiter = delimiter.bytes;
        break;
      }
    }
  }

  // A pool array: its host array and what the model says it holds.
  struct PoolArray {
    sim::HostArr array = nullptr;
    std::vector<const PoolString*> elements;
  };

  // Short texts only: the long ones would make every join a copy of pages.
  const PoolString& ShortText() { return texts[static_cast<std::size_t>(Pick(0, 41))]; }

  void MakeArrays() {
    // Few arrays, changed in place: the host looks arrays up one by one.
    arrays.clear();
    for (int a = 0; a < 32; ++a) {
      PoolArray p;
      std::vector<sim::HostStr> strings;
      for (int i = Pick(0, 6); i > 0; --i) {
        p.elements.push_back(&ShortText());
        strings.push_back(p.elements.back()->string);
      }
      p.array = host->NewArray(strings);
      arrays.push_back(p);
    }
  }

  void Join() {
    PoolArray& pool = arrays[static_cast<std::size_t>(Pick(0, arrays.size() - 1))];
    if (!pool.elements.empty() && Pick(0, 2) == 0) {
      const auto index = static_cast<std::size_t>(Pick(0, pool.elements.size() - 1));
      pool.elements[index] = &ShortText();
      host->SetElement(pool.array, static_cast<std::int32_t>(index), pool.elements[index]->string);
    }
    std::vector<Text> elements;
    std::vector<std::int32_t> encodings;
    for (const PoolString* e : pool.elements) {
      elements.push_back(e->bytes);
      encodings.push_back(e->encoding);
    }
    const bool withSpace = Pick(0, 2) == 0;
    const PoolString& delimiter = AnyDelimiter();
    const sim::Result r =
        withSpace ? host->CallGlobal("StringArrayJoinQVX", {Arg::Array(pool.array)})
                  : host->CallGlobal("StringArrayJoinWithDelimiterQVX",
                                     {Arg::Array(pool.array), Arg::String(delimiter.string)});
    const Text expected = model::Join(elements, withSpace ? Text(" ") : delimiter.bytes);
    ASSERT_EQ(r.isNil ? Text() : Text(r.text), expected);
    if (!r.isNil) ASSERT_EQ(r.encoding, model::JoinEncoding(elements, encodings));
  }

  // How many of each operation ran, for the summary line.
  enum Kind { kSplitTwo, kSplitOne, kItem, kClear, kClose, kHostWrite, kJoin, kKinds };

  void Step() {
    Instance& instance = instances[static_cast<std::size_t>(Pick(0, kInstances - 1))];
    const int roll = Pick(0, 99);
    if (roll < 20) {
      ++ran[kSplitTwo];
      SplitTwo(instance);
    } else if (roll < 26) {
      ++ran[kSplitOne];
      SplitOne(instance);
    } else if (roll < 70) {
      ++ran[kItem];
      ReadItem(instance);
    } else if (roll < 72) {
      ++ran[kClear];
      Clear(instance, "Clear");
    } else if (roll < 74) {
      ++ran[kClose];
      Clear(instance, "Close");
      if (Pick(0, 1) == 0) Renew(instance);
    } else if (roll < 86) {
      ++ran[kHostWrite];
      HostWrites(instance);
    } else {
      ++ran[kJoin];
      Join();
    }
  }

  long ran[kKinds] = {};

  std::mt19937 random;
  std::vector<PoolString> texts;
  std::vector<PoolString> delimiters;
  std::vector<PoolArray> arrays;
  Instance instances[kInstances];
};

TEST_F(StressTest, AMillionRandomOperationsAgreeWithTheModel) {
  int done = 0;
  for (std::uint32_t segment = 0; done < kOperations; ++segment) {
    const std::uint32_t seed = 20260101 + segment;
    StartSegment(seed);
    SCOPED_TRACE("segment seed " + std::to_string(seed));
    for (int i = 0; i < kOperationsPerHost && done < kOperations; ++i, ++done) {
      ASSERT_NO_FATAL_FAILURE(Step()) << "operation " << i << " of the segment";
    }
  }
  EndSegment();
  std::printf(
      "stress: %d operations (%ld two-argument splits, %ld one-argument splits, %ld items, %ld "
      "Clear, %ld Close, %ld host writes, %ld joins) in %u Hosts: every result as the model "
      "says, every reference and block given back\n",
      done, ran[kSplitTwo], ran[kSplitOne], ran[kItem], ran[kClear], ran[kClose], ran[kHostWrite],
      ran[kJoin], static_cast<unsigned>((done + kOperationsPerHost - 1) / kOperationsPerHost));
}

}  // namespace
