// The workers of the threaded tests and the soak; see threaded_workload.h.
#include "tests/threaded_workload.h"

#include <algorithm>
#include <string>
#include <utility>

#include "test_support/text_generators.h"

namespace threaded {
namespace {

using sim::Arg;

// MakePools draws an index from 0 to 2 into this table in two places, so those bounds must change
// together with the number of entries.
constexpr std::int32_t kEncodings[] = {sim::kEncodingUTF8, sim::kEncodingASCII, 0x0201};
constexpr const char* kJoin = "StringArrayJoinQVX";
constexpr const char* kJoinWithDelimiter = "StringArrayJoinWithDelimiterQVX";

// A nil text comes out without quotes, so a message can tell it from the text "nil". A text past
// 40 bytes is cut there and its full size added, which keeps a mismatch in a text of several MiB
// readable.
std::string Quoted(const Text& t) {
  if (!t) return "nil";
  if (t->size() > 40) return "\"" + t->substr(0, 40) + "...\" (" + std::to_string(t->size()) + ")";
  return "\"" + *t + "\"";
}

}  // namespace

// Each random choice comes from one generator started from the seed, so a run can be repeated.
// Adding or moving a case shifts the draws, and so the texts and encodings, of what follows it.
Pools MakePools(sim::Host& host, std::uint64_t seed) {
  Pools pools;
  texts::Random random(seed);
  const auto add = [&](std::string name, Text text, Text delimiter, bool large) {
    SplitCase c;
    c.name = std::move(name);
    c.encoding = kEncodings[random.Between(0, 2)];
    c.text = std::move(text);
    c.delimiter = std::move(delimiter);
    if (c.text) c.textString = host.NewGuardedString(*c.text, c.encoding);
    if (c.delimiter) c.delimiterString = host.NewGuardedString(*c.delimiter, sim::kEncodingUTF8);
    // The model's answer is worked out once here, before a worker uses the pools; the workers then
    // only compare with it.
    c.split = model::Split(c.text, c.delimiter);
    (large ? pools.large : pools.small).push_back(pools.cases.size());
    // The index stored just above is the size before this push, so the two statements must keep
    // their order: the first case is stored as index 0. Indices also stay right when the vector
    // grows and moves its cases.
    pools.cases.push_back(std::move(c));
  };
  const char* smallDelimiters[] = {",", ";", " ", "ab", ", ", "a"};
  for (int i = 0; i < 40; ++i) {
    std::string text(static_cast<std::size_t>(random.Between(1, 60)), ' ');
    // The five characters include those of each small delimiter, so delimiters turn up side by
    // side, at either end of a text, or not at all.
    for (char& ch : text) ch = "ab,; "[random.Between(0, 4)];
    add("small", text, std::string(smallDelimiters[random.Between(0, 5)]), false);
  }
  add("nil text", std::nullopt, std::string(","), false);
  add("empty delimiter", std::string("a,b"), std::string(), false);
  add("nil delimiter", std::string("abc,d"), std::nullopt, false);
  // Dense: the table grows from its first block a few times.
  add("dense", texts::Dense(5000, seed + 1), std::string(","), false);
  add("dense two-byte", texts::Repeated("a, ", 9000), std::string(", "), false);
  // Sparse: few items in a long text.
  add("sparse", texts::Prose(40000, seed + 2, "-", 2000), std::string("-"), false);
  add("csv", texts::CsvText(64 * 1024, seed + 3), std::string(","), false);
  // Large: tables past 128 KiB, which move into a reservation.
  add("large dense", texts::Dense(192 * 1024, seed + 4), std::string(","), true);
  add("large csv", texts::CsvText(2 * 1024 * 1024, seed + 5), std::string(","), true);
  add("large fields", texts::Fields(768 * 1024, seed + 6), std::string(","), true);
  add("large lines", texts::CrlfLines(5 * 1024 * 1024, seed + 7), std::string("\r\n"), true);

  // An encoding is drawn for a nil element too, and CheckJoin hands it to the model along with the
  // others. The string handle is left as it was initialised.
  const auto element = [&](Text bytes) {
    JoinElement e;
    e.encoding = kEncodings[random.Between(0, 2)];
    e.bytes = std::move(bytes);
    if (e.bytes) e.string = host.NewGuardedString(*e.bytes, e.encoding);
    return e;
  };
  pools.joinElements.push_back(element(std::nullopt));
  pools.joinElements.push_back(element(std::string()));
  for (int i = 0; i < 30; ++i) {
    std::string bytes(static_cast<std::size_t>(random.Between(1, 24)), 'x');
    for (char& ch : bytes) ch = "xyz,- "[random.Between(0, 5)];
    pools.joinElements.push_back(element(bytes));
  }
  pools.joinElements.push_back(element(texts::CsvText(20000, seed + 8)));
  for (const char* d : {",", "--", " ", ", "})
    pools.joinDelimiters.push_back(element(std::string(d)));
  pools.joinDelimiters.push_back(element(std::nullopt));
  pools.joinDelimiters.push_back(element(std::string()));
  // An array has 0 to 8 elements, and one element may be drawn more than once, so empty arrays and
  // repeated strings are joined too.
  for (int a = 0; a < 16; ++a) {
    SharedArray shared;
    std::vector<sim::HostStr> strings;
    for (int i = random.Between(0, 8); i > 0; --i) {
      const auto index = static_cast<std::size_t>(
          random.Between(0, static_cast<int>(pools.joinElements.size()) - 1));
      // The array keeps pointers into joinElements, so that pool must be complete before this loop
      // starts: a later push_back could move the elements and leave the pointers dangling.
      shared.elements.push_back(&pools.joinElements[index]);
      strings.push_back(pools.joinElements[index].string);
    }
    shared.array = host.NewArray(strings);
    pools.arrays.push_back(std::move(shared));
  }
  return pools;
}

void Exchange::Add(Instance instance) {
  std::lock_guard<std::mutex> hold(mutex_);
  waiting_.push_back(instance);
}

// An exchange rather than a take: the worker keeps its number of instances, and an object is held
// by one side at a time. The split record travels with the object, so the next holder knows which
// items to expect. The lock also orders the former holder's calls before the new holder's.
void Exchange::Swap(Instance& instance, std::size_t pick) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (waiting_.empty()) return;
  // The modulo fits any pick to what is waiting: with 2 waiting, pick 7 takes the one at index 1.
  std::swap(instance, waiting_[pick % waiting_.size()]);
}

Worker::Worker(sim::Host& host, const Pools& pools, Exchange& exchange, Tally& tally,
               std::uint64_t seed, Mix mix)
    : host_(host), pools_(pools), exchange_(exchange), tally_(tally), mix_(mix), random_(seed) {}

void Worker::MakeInstances(int count) {
  for (int i = 0; i < count; ++i) instances_.push_back(Instance{&host_.New("SplitQVX")});
}

void Worker::Mismatch(const std::string& what) {
  // fetch_add returns the count before the add, so only the mismatch that found 0 stores its text;
  // later ones are just counted.
  if (tally_.mismatches.fetch_add(1, std::memory_order_relaxed) == 0) firstMismatch_ = what;
}

// Looks only at the log entries added since Step set logMark_, so a failure from an earlier step
// cannot excuse a wrong result in this one. Without injection the answer is false, and a failed
// call counts as a mismatch.
bool Worker::FailedSinceMark() {
  if (!mix_.injectAllocationFailures) return false;
  const std::vector<sim::AllocationCall>& log = host_.allocationLog();
  return std::any_of(log.begin() + static_cast<std::ptrdiff_t>(logMark_), log.end(),
                     [](const sim::AllocationCall& call) { return call.failed; });
}

void Worker::Split(Instance& instance) {
  // The draw runs from 0 to 99, so largePercent 3 takes a large case on 0, 1 and 2, and 0 never
  // does.
  const std::vector<std::size_t>& from =
      Pick(0, 99) < mix_.largePercent ? pools_.large : pools_.small;
  SplitWith(instance, pools_.cases[from[static_cast<std::size_t>(Pick(0, from.size() - 1))]]);
}

void Worker::SplitWith(Instance& instance, const SplitCase& c) {
  // For a single space the delimiter is left out about half the time; both forms are held to the
  // same model result.
  const bool oneArgument = c.delimiter == Text(" ") && Pick(0, 1) == 0;
  const sim::Result r =
      oneArgument ? instance.object->Call("Split", {Arg::String(c.textString)})
                  : instance.object->Call(
                        "Split", {Arg::String(c.textString), Arg::String(c.delimiterString)});
  const std::int32_t count = instance.object->GetInteger("Count");
  if (!r.boolean && FailedSinceMark()) {
    // A failed allocation the split needed leaves no items and says so;
    // one it can do without (a growth that copies instead, a cut to size)
    // leaves the whole split, checked below.
    instance.split = nullptr;
    instance.failedSplit = true;
    if (count != 0) {
      Mismatch(c.name + ": a split whose allocation failed left Count " + std::to_string(count));
    }
    return;
  }
  // Keeps a pointer to the case, not a copy, so the case must stay in place for as long as an
  // instance may be read against it.
  instance.split = &c;
  instance.failedSplit = false;
  // True is expected of each case, the nil and empty ones included.
  if (!r.boolean || count != c.split.count) {
    Mismatch(c.name + " split by " + Quoted(c.delimiter) + ": returned " +
             std::to_string(r.boolean) + " with Count " + std::to_string(count) + ", the model " +
             std::to_string(c.split.count));
  }
}

void Worker::ReadItems(Instance& instance) {
  const SplitCase* c = instance.split;
  const std::int32_t count = c ? c->split.count : 0;
  // With 4 items, one draw in eight ranges from -1 to 6 and the rest from 1 to 4. With none, max
  // keeps the usual range at 1 to 1, so item 1 is asked for and must be nil.
  for (int n = Pick(1, 6); n > 0; --n) {
    // Mostly inside the items, sometimes at and past the ends.
    const std::int32_t index = Pick(0, 7) == 0 ? Pick(-1, count + 2) : Pick(1, std::max(count, 1));
    const sim::Result r = instance.object->Call("Item", {Arg::Integer(index)});
    const Text got = r.isNil ? Text() : Text(r.text);
    const Text expected = c ? model::Item(c->split, c->text, c->delimiter, count, index) : Text();
    // Nil and an empty item compare as different. An item must carry the encoding of its text,
    // whatever the delimiter's is; a nil result has no encoding to check.
    if (got != expected || (!r.isNil && r.encoding != c->encoding)) {
      Mismatch((c ? c->name : std::string("no split")) + ": item " + std::to_string(index) +
               " was " + Quoted(got) + " (encoding " + std::to_string(r.encoding) +
               "), the model " + Quoted(expected));
    }
  }
}

void Worker::Clear(Instance& instance) {
  instance.object->Call("Clear");
  instance.split = nullptr;
  instance.failedSplit = false;
  if (instance.object->GetInteger("Count") != 0) Mismatch("Count after Clear is not 0");
}

void Worker::CheckJoin(const sim::Result& r, const std::vector<const JoinElement*>& elements,
                       const Text& delimiter, bool allowFailure) {
  std::vector<Text> texts;
  std::vector<std::int32_t> encodings;
  for (const JoinElement* e : elements) {
    texts.push_back(e->bytes);
    encodings.push_back(e->encoding);
  }
  const Text got = r.isNil ? Text() : Text(r.text);
  // A step makes at most one join, so a failure since the mark belongs to this one, and the result
  // must then be nil.
  if (allowFailure && FailedSinceMark()) {
    if (got) Mismatch("a join whose allocation failed returned " + Quoted(got));
    return;
  }
  const Text expected = model::Join(texts, delimiter);
  if (got != expected) {
    Mismatch("join of " + std::to_string(elements.size()) + " by " + Quoted(delimiter) + " gave " +
             Quoted(got) + ", the model " + Quoted(expected));
  } else if (!r.isNil && r.encoding != model::JoinEncoding(texts, encodings)) {
    Mismatch("join encoding " + std::to_string(r.encoding));
  }
}

void Worker::JoinShared() {
  JoinShared(pools_.arrays[static_cast<std::size_t>(Pick(0, pools_.arrays.size() - 1))]);
}

void Worker::JoinShared(const SharedArray& shared) {
  // One call in three goes to the entry without a delimiter, which must join as if given a single
  // space.
  if (Pick(0, 2) == 0) {
    const sim::Result r = host_.CallGlobal(kJoin, {Arg::Array(shared.array)});
    CheckJoin(r, shared.elements, Text(" "), true);
    return;
  }
  const JoinElement& d =
      pools_.joinDelimiters[static_cast<std::size_t>(Pick(0, pools_.joinDelimiters.size() - 1))];
  const sim::Result r =
      host_.CallGlobal(kJoinWithDelimiter, {Arg::Array(shared.array), Arg::String(d.string)});
  CheckJoin(r, shared.elements, d.bytes, true);
}

void Worker::JoinFresh() {
  // An array of this thread's own, freed right after: arrays come and go
  // while other threads read theirs.
  std::vector<const JoinElement*> elements;
  std::vector<sim::HostStr> strings;
  for (int i = Pick(0, 10); i > 0; --i) {
    elements.push_back(
        &pools_.joinElements[static_cast<std::size_t>(Pick(0, pools_.joinElements.size() - 1))]);
    strings.push_back(elements.back()->string);
  }
  const sim::HostArr array = host_.NewArray(strings);
  const JoinElement& d =
      pools_.joinDelimiters[static_cast<std::size_t>(Pick(0, pools_.joinDelimiters.size() - 1))];
  const sim::Result r =
      host_.CallGlobal(kJoinWithDelimiter, {Arg::Array(array), Arg::String(d.string)});
  // Freed before the check, which needs only the result and the pool's elements.
  host_.FreeArray(array);
  CheckJoin(r, elements, d.bytes, true);
}

// The order matters: mark the log, arm the failure, act, disarm, and only then hand an instance
// over.
void Worker::Step() {
  if (mix_.injectAllocationFailures) {
    logMark_ = host_.allocationLog().size();
    // One of the next 1 to 6 allocation calls is to fail. A step that makes fewer meets no failure
    // and must match the model in full; failuresInjected counts the armings, not the failures met.
    host_.FailAllocation(Pick(1, 6));
    tally_.failuresInjected.fetch_add(1, std::memory_order_relaxed);
  }
  // Of 100 rolls, 15 split, 27 read, 3 clear, 25 join a shared array, 10 join a fresh one and 20
  // split and read. A worker without instances turns the first 45 into shared joins and does
  // nothing on the last 20.
  const int roll = Pick(0, 99);
  if (roll < 45 && !instances_.empty()) {
    Instance& instance = instances_[static_cast<std::size_t>(Pick(0, instances_.size() - 1))];
    if (roll < 15) {
      Split(instance);
    } else if (roll < 42) {
      ReadItems(instance);
    } else {
      Clear(instance);
    }
  } else if (roll < 70) {
    JoinShared();
  } else if (roll < 80) {
    JoinFresh();
  } else if (!instances_.empty()) {
    // A split and its items in a row, as most host programs do.
    Instance& instance = instances_[static_cast<std::size_t>(Pick(0, instances_.size() - 1))];
    Split(instance);
    ReadItems(instance);
  }
  if (mix_.injectAllocationFailures) host_.StopFailingAllocations();
  // handOverEvery 2 swaps after about every second step. Zero turns swapping off, and is tested
  // first so that no draw is made from the empty range 1 to 0.
  if (mix_.handOverEvery > 0 && !instances_.empty() && Pick(1, mix_.handOverEvery) == 1) {
    Instance& instance = instances_[static_cast<std::size_t>(Pick(0, instances_.size() - 1))];
    // The pick is drawn wide because the number waiting is known only under the exchange's lock,
    // where Swap reduces it.
    exchange_.Swap(instance, static_cast<std::size_t>(Pick(0, 1 << 20)));
  }
  tally_.operations.fetch_add(1, std::memory_order_relaxed);
}

void Worker::RunEveryCase() {
  // The large cases by the size of their table, so that each instance ends
  // holding the largest.
  std::vector<std::size_t> order = pools_.small;
  std::vector<std::size_t> large = pools_.large;
  std::sort(large.begin(), large.end(), [&](std::size_t a, std::size_t b) {
    return pools_.cases[a].split.count < pools_.cases[b].split.count;
  });
  order.insert(order.end(), large.begin(), large.end());
  std::uint64_t operations = 0;
  for (Instance& instance : instances_) {
    for (const std::size_t index : order) {
      SplitWith(instance, pools_.cases[index]);
      ReadItems(instance);
      // The split and the reading count as one operation each. Two instances over the 51 cases of
      // MakePools make 204, and the 16 shared and 8 fresh joins bring the total to 228.
      operations += 2;
    }
  }
  for (const SharedArray& shared : pools_.arrays) {
    JoinShared(shared);
    ++operations;
  }
  for (int i = 0; i < 8; ++i) {
    JoinFresh();
    ++operations;
  }
  // Added in one go, so the tally does not move until the whole run is done.
  tally_.operations.fetch_add(operations, std::memory_order_relaxed);
}

}  // namespace threaded
