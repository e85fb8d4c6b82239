// Allocation failure at every allocation point of the shipped plug-in.
//
// The simulator replaces the loaded plug-in's import slots of the
// platform's allocator with counting wrappers (the IAT on Windows, the GOT
// on Linux, also in the ASan build), so these tests see and fail the very
// calls the shipped binary makes: the split table's first block and each
// growth, the join buffer, and the method-table copy for old hosts. Each
// operation is run once to count its allocations, then once per allocation
// in a fresh Host with that one failing (and once with it and every later
// one failing). After every failure the instance's state must be exactly
// the documented one, the next operation must work, every block must be
// given back and every string reference balanced.
//
// The same is done for the host's "REALBuildString" answering nil at each
// call that builds a string.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "memory/zero_filled_alloc.h"
#include "simulator/host_simulator.h"
#include "test_support/split_model.h"
#include "tests/host_fixture.h"

namespace {

using model::Text;
using sim::Arg;

constexpr std::int32_t kLatin1 = 0x0201;
constexpr const char* kJoin = "StringArrayJoinQVX";
constexpr const char* kJoinWithDelimiter = "StringArrayJoinWithDelimiterQVX";

// What a request may add to the bytes a table or buffer needs: the block's
// small header, and for a mapping the rounding up to whole pages.
constexpr std::size_t kRequestSlack = 4096 + 64;

// The calls in short: a run of one function as "6 calloc", a pair repeated
// as "5 (mmap-reserve, calloc)", the rest one by one, commas between.
std::string Runs(const std::vector<sim::AllocationCall>& calls) {
  std::vector<std::string> steps;
  for (std::size_t i = 0; i < calls.size();) {
    std::size_t end = i + 1;
    while (end < calls.size() && calls[end].function == calls[i].function) ++end;
    steps.push_back((end - i > 1 ? std::to_string(end - i) + " " : "") + calls[i].function);
    i = end;
  }
  std::string runs;
  for (std::size_t i = 0; i < steps.size();) {
    std::size_t pairs = 1;
    while (i + 2 * pairs + 1 < steps.size() && steps[i + 2 * pairs] == steps[i] &&
           steps[i + 2 * pairs + 1] == steps[i + 1]) {
      ++pairs;
    }
    if (!runs.empty()) runs += ", ";
    if (pairs > 1) {
      runs += std::to_string(pairs) + " (" + steps[i] + ", " + steps[i + 1] + ")";
      i += 2 * pairs;
    } else {
      runs += steps[i];
      ++i;
    }
  }
  return runs;
}

// The allocation calls each operation makes, as Runs() writes them, one row
// per operation: a change to the growth path changes its rows, and the
// failure message gives the new ones. The Linux column holds for the 32-bit,
// 64-bit and sanitized builds alike.
struct ExpectedCalls {
  const char* operation;
  const char* onLinux;
  const char* onWindows;
};

// clang-format off
const ExpectedCalls kExpectedCalls[] = {
    {"split OneItemBlock",      "calloc",    "GlobalAlloc"},
    {"split SmallBlock",        "calloc",    "GlobalAlloc"},
    {"split FirstBlockOnly",    "calloc",    "GlobalAlloc"},
    // Built in the block the instance holds: no call, or only the cut to
    // the size a fresh split would hold (Linux unmaps a mapping's tail
    // where the text still needs a mapping; Windows decommits, then moves
    // into a heap block when its reservation is more than twice the block).
    {"split InTheHeldBlock",    "",          ""},
    {"split SameTextAgain",     "",          ""},
    {"split LargeThenSmall",    "calloc",    "GlobalAlloc"},
    {"split LargeThenMid",      "",          "GlobalAlloc"},
    {"split LargeThenLarger",
     "mmap-reserve, 3 mprotect",
     "VirtualAlloc-reserve, 3 VirtualAlloc-commit"},
    {"split OneGrowth",         "2 calloc",  "2 GlobalAlloc"},
    {"split SeveralGrowths",    "6 calloc",  "6 GlobalAlloc"},
    {"split SpacesOneArgument", "3 calloc",  "3 GlobalAlloc"},
    {"split MappedGrowths",
     "6 calloc, mmap-reserve, 5 mprotect",
     "6 GlobalAlloc, VirtualAlloc-reserve, 7 VirtualAlloc-commit"},
    {"split DenseThenSparse",
     "6 calloc, mmap-reserve, 2 mprotect",
     "6 GlobalAlloc, VirtualAlloc-reserve, 4 VirtualAlloc-commit, GlobalAlloc"},
    // Moved on from a reservation it outgrew by a copy on both: on Linux
    // moved pages would lie in a mapping of their own.
    {"split SparseThenDense",
     "6 calloc, mmap-reserve, 3 mprotect, mmap-reserve, mprotect",
     "6 GlobalAlloc, VirtualAlloc-reserve, 5 VirtualAlloc-commit, VirtualAlloc-reserve, "
     "VirtualAlloc-commit"},
    // Every reservation failing: each growth past 128 KiB asks for one
    // first, then copies.
    {"split MappedGrowths while reservations fail",
     "6 calloc, 5 (mmap-reserve, calloc), mmap-reserve, mmap, mmap-reserve, mremap",
     "6 GlobalAlloc, 7 (VirtualAlloc-reserve, GlobalAlloc)"},
    {"split DenseThenSparse while reservations fail",
     "6 calloc, 4 (mmap-reserve, calloc)",
     "6 GlobalAlloc, 4 (VirtualAlloc-reserve, GlobalAlloc)"},
    {"split LargeThenLarger while reservations fail",
     "3 (mmap-reserve, mremap)",
     "3 (VirtualAlloc-reserve, GlobalAlloc)"},
    {"split SparseThenDense while reservations fail",
     "6 calloc, 5 (mmap-reserve, calloc), mmap-reserve, mmap",
     "6 GlobalAlloc, 6 (VirtualAlloc-reserve, GlobalAlloc)"},
    // A table that cannot grow from the block held: what its growth tries,
    // then the rebuild's first block (see HeldBlockGrowthFailure).
    {"split SmallThenGrowing while every allocation fails", "2 calloc", "2 GlobalAlloc"},
    {"split LargeThenLarger while every allocation fails",
     "mmap-reserve, mremap, 2 calloc",
     "VirtualAlloc-reserve, 2 GlobalAlloc"},
    {"split MappedThenLarger while every allocation fails",
     "mmap-reserve, mremap, mmap, calloc",
     "VirtualAlloc-reserve, 2 GlobalAlloc"},
    // Past 8 MiB a Linux join buffer is a mapping of its own.
    {"join Small",          "calloc", "GlobalAlloc"},
    {"join SmallWithSpace", "calloc", "GlobalAlloc"},
    {"join NilDelimiter",   "calloc", "GlobalAlloc"},
    {"join Large",          "mmap",   "GlobalAlloc"},
    // The method-table copy comes from the C heap on both.
    {"entry at host 5.8",   "calloc", "calloc"},
};
// clang-format on

void ExpectCalls(const std::string& operation, const std::vector<sim::AllocationCall>& calls) {
  const std::string actual = Runs(calls);
  for (const ExpectedCalls& row : kExpectedCalls) {
    if (operation != row.operation) continue;
#if defined(_WIN32)
    const std::string expected = row.onWindows;
#else
    const std::string expected = row.onLinux;
#endif
    EXPECT_EQ(actual, expected) << operation << ": its row in kExpectedCalls now reads \"" << actual
                                << "\"";
    return;
  }
  ADD_FAILURE() << "no row for \"" << operation << "\" in kExpectedCalls; its calls: \"" << actual
                << "\"";
}

Text ItemOf(sim::Object& split, std::int32_t index) {
  const sim::Result r = split.Call("Item", {Arg::Integer(index)});
  if (r.isNil) return std::nullopt;
  return r.text;
}

// A Host whose plug-in allocations are intercepted from before the entry.
class AllocationTest : public HostTest {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override {
    CheckBalance();
    HostTest::TearDown();
  }

  // Checks the current Host, then starts a new one at `version`.
  void Fresh(double version = 2019.0) {
    CheckBalance();
    sim::Options options = sim::HostAtVersion(version);
    options.callEntry = false;
    Restart(options);
    ASSERT_TRUE(host);
    ASSERT_EQ(host->InterceptAllocations(), "");
    host->CallEntry();
    // A host older than 5.9 keeps the method table copy for good.
    host->KeepLiveAllocations();
  }

  // Both balance checks: string references, then blocks.
  void CheckBalance() {
    if (!host || !host->allocationsIntercepted()) return;
    EXPECT_EQ(host->Finish(), "");
    EXPECT_EQ(host->AllocationBalance(), "");
  }

  // The allocation calls made since call number `from`.
  std::vector<sim::AllocationCall> CallsSince(int from) {
    const auto& log = host->allocationLog();
    return {log.begin() + from, log.end()};
  }
};

// ---------------------------------------------------------------------------
// Splits.

struct SplitCase {
  const char* name;
  std::string text;
  std::string delimiter;
  bool oneArgument = false;  // Split(text): the plug-in builds the space
  // What the instance split before, so the failing split must also let go
  // of what it replaces, or build in the block it holds; empty: nothing.
  std::string prior = "p,q";
  friend void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }
};

std::string Repeated(const std::string& piece, int times, const std::string& tail) {
  std::string s;
  s.reserve(piece.size() * static_cast<std::size_t>(times) + tail.size());
  for (int i = 0; i < times; ++i) s += piece;
  return s + tail;
}

// A prior split whose table is past the size an instance keeps whatever
// comes next (a 1.2 MB table).
const std::string kLargePrior = Repeated("x,", 300000, "end");

const SplitCase kSplitCases[] = {
    // Not longer than the delimiter: one item, a two-entry block.
    {"OneItemBlock", "ab", "abc", false, ""},
    // A text that cannot fill the first block: a small block of what it
    // can need.
    {"SmallBlock", "a,b,c", ",", false, ""},
    {"FirstBlockOnly", Repeated("x,", 600, "end"), ",", false, ""},
    // Small enough for the block the instance holds: no call at all.
    {"InTheHeldBlock", "a,b,c", ","},
    {"OneGrowth", Repeated("x,", 1500, "end"), ","},
    {"SeveralGrowths", Repeated("xy;;", 20000, "end"), ";;"},
    // A 20 MB table: heap blocks copied as they double up to 1 MiB, then one
    // reservation sized from the density so far (Linux: a mapping without
    // access, made writable as the table grows; Windows: reserved address
    // space, then commits). When that fails, heap blocks grown by copying,
    // past 8 MiB on Linux a mapping of its own, then moved.
    {"MappedGrowths", Repeated("x,", 2500000, "end"), ","},
    // The density falls: the reservation predicted from the dense start is
    // too large, and what the table never uses is given back (on Windows by
    // a move into a heap block of its size).
    {"DenseThenSparse", Repeated("x,", 270000, Repeated(std::string(99, 'y') + ",", 30000, "")),
     ","},
    // The density rises: the table outgrows its reservation and moves once
    // into one sized from the new density.
    {"SparseThenDense", Repeated("xxx,", 270000, std::string(1500000, ',')), ","},
    {"SpacesOneArgument", Repeated("word ", 3000, "end"), " ", true},
    // Built in the large block held, then cut to what a fresh split of the
    // text holds: a heap block, or (Linux) the mapping's tail unmapped
    // (Windows: pages decommitted, then a heap block of its size).
    {"LargeThenSmall", "a,b,c", ",", false, kLargePrior},
    {"LargeThenMid", Repeated("x,", 100000, "end"), ",", false, Repeated("x,", 1500000, "end")},
    // Grown from the block held, into a reservation.
    {"LargeThenLarger", Repeated("x,", 2500000, "end"), ",", false, kLargePrior},
    {"SameTextAgain", kLargePrior, ",", false, kLargePrior},
};

// The bytes of the table the instance holds before the split, when no
// split keeps it whatever it needs (else 0): a split that needs less cuts
// it to size with its last call, into a smaller block.
std::size_t HeldLargeTableBytes(const SplitCase& c) {
  const std::size_t bytes =
      c.prior.empty() ? 0 : static_cast<std::size_t>(model::Split(c.prior, ",").count) * 4;
  return bytes > 64 * 1024 ? bytes : 0;
}

// The calls that only spare the table its copies: when one fails, the
// table is copied into a new block instead (a reservation, pages made
// writable or committed inside one, a mapping moved).
bool IsGrowthWithoutCopy(const std::string& function) {
  return function == "mremap" || function == "mmap-reserve" || function == "mprotect" ||
         function == "VirtualAlloc-reserve" || function == "VirtualAlloc-commit";
}

bool IsReservation(const std::string& function) {
  return function == "mmap-reserve" || function == "VirtualAlloc-reserve";
}

// A block a table is copied into when its growth without a copy fails.
bool IsCopyingBlock(const std::string& function) {
  return function == "calloc" || function == "mmap" || function == "GlobalAlloc";
}

// The table's last call gives back the part of a reservation it never uses
// (Windows: a heap block of its size, while the table is in a reservation),
// or cuts a large block held from before to the size the text needs (a
// heap block of that size): when it fails, the table stays where it is and
// the split stands.
bool IsShrinkToFit(const std::vector<sim::AllocationCall>& calls, std::size_t nth,
                   std::size_t heldLargeTableBytes) {
  if (nth != calls.size() || !IsCopyingBlock(calls[nth - 1].function)) return false;
  if (calls[nth - 1].bytes < heldLargeTableBytes) return true;
  if (calls[nth - 1].function != "GlobalAlloc") return false;
  for (std::size_t i = nth - 1; i-- > 0;) {
    const sim::AllocationCall& c = calls[i];
    if (IsReservation(c.function)) return !c.failed;
    if (IsCopyingBlock(c.function)) return false;
  }
  return false;
}

class SplitAllocationFailure : public AllocationTest,
                               public testing::WithParamInterface<SplitCase> {
 protected:
  struct Run {
    sim::Object* split;
    sim::HostStr text;
    sim::HostStr delimiter;  // nil for the one-argument split
    int callsBefore;
  };

  // A fresh Host with an instance that already holds an earlier split, so
  // the failing split must also let go of what it replaces.
  Run Prepare() {
    Fresh();
    const SplitCase& c = GetParam();
    Run run{};
    run.split = &host->New("SplitQVX");
    if (!c.prior.empty()) {
      EXPECT_TRUE(run.split->Call("Split", {Arg::String(S(c.prior)), Arg::String(S(","))}).boolean);
    }
    run.text = host->NewGuardedString(c.text, kLatin1);
    run.delimiter = c.oneArgument ? nullptr : host->NewGuardedString(c.delimiter);
    run.callsBefore = host->AllocationCalls();
    return run;
  }

  bool DoSplit(const Run& run) {
    if (GetParam().oneArgument) return run.split->Call("Split", {Arg::String(run.text)}).boolean;
    return run.split->Call("Split", {Arg::String(run.text), Arg::String(run.delimiter)}).boolean;
  }

  // The model's split of the case, worked out once per test and checked
  // after every split of it: for millions of items the model takes far
  // longer than the plug-in.
  const model::SplitState& Expected() {
    if (!expected_) expected_ = model::Split(GetParam().text, GetParam().delimiter);
    return *expected_;
  }

  // Count and a sample of items against the model.
  void ExpectItems(sim::Object& split) {
    const SplitCase& c = GetParam();
    const model::SplitState& expected = Expected();
    const std::int32_t count = expected.count;
    ASSERT_EQ(split.GetInteger("Count"), count);
    for (const std::int32_t i : {1, 2, count / 2, count - 1, count}) {
      if (i < 1 || i > count) continue;
      EXPECT_EQ(ItemOf(split, i), model::Item(expected, c.text, c.delimiter, count, i))
          << "item " << i;
    }
    EXPECT_EQ(ItemOf(split, count + 1), std::nullopt);
  }

  // The state a failed split leaves: no items and no table, but the new
  // text and delimiter stored and held, and the text's encoding.
  void ExpectFailedState(const Run& run) {
    sim::Object& split = *run.split;
    EXPECT_EQ(split.GetInteger("Count"), 0);
    EXPECT_EQ(split.GetString("SearchInString"), run.text);
    if (GetParam().oneArgument) {
      EXPECT_EQ(host->Bytes(split.GetString("SearchForString")), " ");
    } else {
      EXPECT_EQ(split.GetString("SearchForString"), run.delimiter);
      EXPECT_EQ(host->RefCount(run.delimiter), 2);  // the test's and the instance's
    }
    EXPECT_EQ(host->RefCount(run.text), 2);
    EXPECT_EQ(split.GetInteger("Encoding"), kLatin1);
    EXPECT_EQ(ItemOf(split, 1), std::nullopt);
    EXPECT_EQ(host->LiveAllocatedBytes(), 0u) << "a failed split keeps no block";
  }

  // After a failure: the same split again works, then Clear gives back all.
  void ExpectNextSplitWorks(const Run& run) {
    ASSERT_TRUE(DoSplit(run));
    ExpectItems(*run.split);
    run.split->Call("Clear");
    EXPECT_EQ(host->LiveAllocatedBytes(), 0u);
  }

  // A fresh split with allocation `nth` of `calls` failing (and every
  // reservation, `failingReservation`, when given): a failed growth without
  // a copy leaves a working split on copied blocks, a failed shrink to fit
  // a working split where it was, a failed growth of a table that started
  // in a large block held a working split built from nothing, any other
  // failure the failed state; the same split works afterwards either way.
  void FailInTurn(const std::vector<sim::AllocationCall>& calls, std::size_t nth,
                  const std::string& failingReservation) {
    const std::string& failed = calls[nth - 1].function;
    SCOPED_TRACE((failingReservation.empty() ? "" : "every " + failingReservation + " and ") +
                 "allocation " + std::to_string(nth) + " of " + std::to_string(calls.size()) +
                 " (" + failed + " of " + std::to_string(calls[nth - 1].bytes) + " bytes) fails");
    const Run run = Prepare();
    if (!failingReservation.empty()) host->FailAllocationsOf(failingReservation);
    host->FailAllocation(static_cast<int>(nth));
    const bool ok = DoSplit(run);
    host->StopFailingAllocations();
    if (IsGrowthWithoutCopy(failed)) {
      ASSERT_TRUE(ok);
      ExpectItems(*run.split);
      const std::vector<sim::AllocationCall> after = CallsSince(run.callsBefore + nth);
      ASSERT_FALSE(after.empty()) << "the table must come from somewhere";
      // A copy, or (Linux) a mapping all in use remapped to its new size.
      const std::string& next = after[0].function;
      EXPECT_TRUE(IsCopyingBlock(next) || next == "mremap") << next;
    } else if (IsShrinkToFit(calls, nth, HeldLargeTableBytes(GetParam()))) {
      ASSERT_TRUE(ok);
      ExpectItems(*run.split);
    } else if (HeldLargeTableBytes(GetParam()) > 0) {
      // A table that started in the held block and could not grow from it
      // is built again from nothing, and the calls that needs all succeed.
      ASSERT_TRUE(ok);
      ExpectItems(*run.split);
      const std::vector<sim::AllocationCall> after = CallsSince(run.callsBefore + nth);
      ASSERT_FALSE(after.empty()) << "the rebuild must take a first block";
      EXPECT_TRUE(IsCopyingBlock(after[0].function)) << after[0].function;
      EXPECT_LT(after[0].bytes, 4096 + kRequestSlack) << "the rebuild's first block";
    } else {
      ASSERT_FALSE(ok);
      ExpectFailedState(run);
    }
    ExpectNextSplitWorks(run);
  }

 private:
  std::optional<model::SplitState> expected_;
};

TEST_P(SplitAllocationFailure, EachAllocationFailingInTurn) {
  Run baseline = Prepare();
  ASSERT_TRUE(DoSplit(baseline));
  ExpectItems(*baseline.split);
  const std::vector<sim::AllocationCall> calls = CallsSince(baseline.callsBefore);
  // Only a table rewritten where the instance's block already is needs no
  // call (and then it cannot fail).
  if (GetParam().prior.empty()) ASSERT_FALSE(calls.empty());
  ExpectCalls(std::string("split ") + GetParam().name, calls);
  for (std::size_t nth = 1; nth <= calls.size(); ++nth) FailInTurn(calls, nth, "");
  std::printf("alloc-failure: split %s: %zu allocation calls (%s), each failed in turn, survived\n",
              GetParam().name, calls.size(), Runs(calls).c_str());
}

// A table whose reservations all fail grows by copying: each allocation of
// that path failing in turn, as for a table that never reserves.
TEST_P(SplitAllocationFailure, EachAllocationFailingInTurnWhileReservationsFail) {
  Run baseline = Prepare();
  ASSERT_TRUE(DoSplit(baseline));
  const std::vector<sim::AllocationCall> reserving = CallsSince(baseline.callsBefore);
  const auto reservation = std::find_if(reserving.begin(), reserving.end(),
                                        [](const auto& c) { return IsReservation(c.function); });
  if (reservation == reserving.end()) GTEST_SKIP() << "this table reserves nothing";
  const std::string reserve = reservation->function;

  Run fallback = Prepare();
  host->FailAllocationsOf(reserve);
  ASSERT_TRUE(DoSplit(fallback));
  host->StopFailingAllocations();
  ExpectItems(*fallback.split);
  const std::vector<sim::AllocationCall> calls = CallsSince(fallback.callsBefore);
  ExpectCalls(std::string("split ") + GetParam().name + " while reservations fail", calls);
  for (std::size_t nth = 1; nth <= calls.size(); ++nth) {
    if (calls[nth - 1].function != reserve) FailInTurn(calls, nth, reserve);
  }
  std::printf(
      "alloc-failure: split %s while reservations fail: %zu allocation calls (%s), "
      "each failed in turn, survived\n",
      GetParam().name, calls.size(), Runs(calls).c_str());
}

TEST_P(SplitAllocationFailure, OutOfMemoryFromEachAllocationOn) {
  Run baseline = Prepare();
  ASSERT_TRUE(DoSplit(baseline));
  const std::vector<sim::AllocationCall> calls = CallsSince(baseline.callsBefore);
  for (std::size_t nth = 1; nth <= calls.size(); ++nth) {
    SCOPED_TRACE("every allocation from the " + std::to_string(nth) + "th on fails");
    const Run run = Prepare();
    host->FailAllocationsFrom(static_cast<int>(nth));
    const bool ok = DoSplit(run);
    host->StopFailingAllocations();
    if (IsShrinkToFit(calls, nth, HeldLargeTableBytes(GetParam()))) {
      ASSERT_TRUE(ok) << "only the shrink to fit failed";
      ExpectItems(*run.split);
    } else {
      ASSERT_FALSE(ok);
      ExpectFailedState(run);
    }
    ExpectNextSplitWorks(run);
  }
  std::printf("alloc-failure: split %s: out of memory from each of %zu calls on, survived\n",
              GetParam().name, calls.size());
}

// The table block sizes a split of `occurrences` one-byte delimiters in a
// text of `textBytes` bytes asks for. A text that cannot fill the first
// block (its most entries, one per byte plus the first and the last, and
// one to spare, in less than 4096 bytes) takes the power of two that holds
// them, at least 16 bytes. Else 4096 bytes (1024 entries), doubled each
// time the entry count reaches the limit, which starts at 1023 and doubles
// with the block.
std::vector<std::size_t> ExpectedTableBlocks(std::int64_t occurrences, std::size_t textBytes) {
  const std::size_t mostBytes = (textBytes + 3) * 4;
  std::size_t small = 16;
  while (small < mostBytes) small *= 2;
  if (small < 4096) return {small};
  std::vector<std::size_t> blocks{4096};
  std::int64_t limit = 1023;
  const std::int64_t entries = occurrences + 1;  // entry 0, then one per occurrence
  while (entries >= limit) {
    blocks.push_back(blocks.back() * 2);
    limit *= 2;
  }
  return blocks;
}

// Runs of fields: each run `bytes` bytes (rounded up to whole fields) of a
// field of `gap` bytes then a comma, over and over (gap 0: only commas).
std::string FieldRuns(const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
  std::string text;
  for (const auto& [bytes, gap] : runs) {
    const std::string field = std::string(gap, 'x') + ",";
    text.reserve(text.size() + bytes + field.size());
    for (std::size_t written = 0; written < bytes; written += field.size()) text += field;
  }
  return text;
}

// Texts of `steps` runs of `bytes` bytes in all, each run `growth` times
// as long as the one before, the gap halving from run to run: a density
// that rises step by step.
std::string RisingSteps(int steps, std::size_t bytes, std::size_t firstGap, double growth) {
  double sum = 0;
  for (int i = 0; i < steps; ++i) sum += std::pow(growth, i);
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t gap = firstGap;
  for (int i = 0; i < steps; ++i, gap /= 2) {
    runs.emplace_back(
        static_cast<std::size_t>(static_cast<double>(bytes) * std::pow(growth, i) / sum), gap);
  }
  return FieldRuns(runs);
}

// Items `indices` (1-based, ascending) of `text` split at ',', in one pass:
// the model's list of every item would be many times the table of a text
// of 40 M items.
std::vector<Text> CommaItems(const std::string& text, const std::vector<std::int32_t>& indices) {
  std::vector<Text> items;
  std::int32_t index = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size() && items.size() < indices.size(); ++i) {
    if (i < text.size() && text[i] != ',') continue;
    while (items.size() < indices.size() && indices[items.size()] == index) {
      items.push_back(i == start ? Text() : Text(text.substr(start, i - start)));
    }
    ++index;
    start = i + 1;
  }
  return items;
}

// A table whose density rises past its reservation moves into one sized
// from the recent density with room to spare, and a second time, its last,
// into one of what the rest of the text can need at the most: it moves on
// from its first reservation at most twice however the density rises, and
// is never copied into a heap block or a mapping of its own. The memory
// held is the final block's. (table_growth_test replays the same decisions
// for texts up to 2^31 bytes.)
TEST_F(AllocationTest, TableOutgrowingItsReservationMovesAtMostTwice) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"abrupt rise", Repeated("xxx,", 270000, std::string(1500000, ','))},
      {"long sparse run, then dense",
       Repeated(std::string(99, 'y') + ",", 100000, std::string(2000000, ','))},
      {"rising steps", RisingSteps(7, 7 * (2 << 20), 64, 1)},
      // A comma every 64 bytes, then every 8, then every byte.
      {"64, 8, then 1 byte a comma over 16 MiB",
       FieldRuns({{(16 << 20) / 3, 63}, {(16 << 20) / 3, 7}, {(16 << 20) / 3, 0}})},
      // A comma every 64 bytes, then every 32, down to every byte, each run
      // half as long again as the one before.
      {"rising steps over 44.9 MB", RisingSteps(11, 44900000, 63, 1.5)},
  };
  sim::Object& split = host->New("SplitQVX");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    split.Call("Clear");
    const int before = host->AllocationCalls();
    ASSERT_TRUE(split.Call("Split", {Arg::String(S(c.text)), Arg::String(S(","))}).boolean);
    const auto count = static_cast<std::int32_t>(std::count(c.text.begin(), c.text.end(), ',') + 1);
    ASSERT_EQ(split.GetInteger("Count"), count);
    const std::vector<std::int32_t> sampled = {1, count / 3, count / 2, count - 1, count};
    const std::vector<Text> expected = CommaItems(c.text, sampled);
    for (std::size_t j = 0; j < sampled.size(); ++j) {
      EXPECT_EQ(ItemOf(split, sampled[j]), expected[j]) << "item " << sampled[j];
    }
    const std::vector<sim::AllocationCall> calls = CallsSince(before);
    const auto first = std::find_if(calls.begin(), calls.end(),
                                    [](const auto& c) { return IsReservation(c.function); });
    ASSERT_NE(first, calls.end()) << Runs(calls);
    std::printf("alloc-failure: outgrowing its reservation, %s: %lld reservations (%s)\n", c.name,
                static_cast<long long>(std::count_if(
                    first, calls.end(), [](const auto& c) { return IsReservation(c.function); })),
                Runs(calls).c_str());
    // The first reservation, then at most two moves into new ones.
    EXPECT_LE(
        std::count_if(first, calls.end(), [](const auto& c) { return IsReservation(c.function); }),
        3)
        << Runs(calls);
    // A heap block of the table's size after the last move is the shrink
    // to fit of Windows, which copies a table that used less than half of
    // its reservation.
    const auto copies =
        std::count_if(first, calls.end(), [](const auto& c) { return IsCopyingBlock(c.function); });
    EXPECT_LE(copies, calls.back().function == "GlobalAlloc" ? 1 : 0) << Runs(calls);
    const std::size_t finalBlock =
        ExpectedTableBlocks(std::int64_t{count} - 1, c.text.size()).back();
    EXPECT_LE(host->LiveAllocatedBytes(), finalBlock + kRequestSlack);
    EXPECT_EQ(ItemOf(split, count + 1), std::nullopt);
  }
  split.Call("Clear");
  EXPECT_EQ(host->LiveAllocatedBytes(), 0u);
}

// ---------------------------------------------------------------------------
// A table that started in the block the instance holds and cannot grow from
// it: the growth needed the held block and the next one at once, which a
// fresh split never needs. The block goes back and the table is built once
// more from nothing, so the split fails only where a fresh one would.

struct HeldGrowthCase {
  const char* name;
  std::string prior;  // split first, at ','; its block is the one held
  std::string text;   // needs more than that block
  friend void PrintTo(const HeldGrowthCase& c, std::ostream* out) { *out << c.name; }
};

const HeldGrowthCase kHeldGrowthCases[] = {
    // An 8 KiB heap block held, grown by a copy into a heap block.
    {"SmallThenGrowing", Repeated("x,", 1500, "end"), Repeated("xy,", 20000, "end")},
    // A 2 MiB block held (a reservation cut to its table), grown into a
    // reservation, else by moving its pages or a copy.
    {"LargeThenLarger", kLargePrior, Repeated("x,", 2500000, "end")},
    // An 8 MiB block held, whose copy would be a mapping of its own (Linux).
    {"MappedThenLarger", Repeated("x,", 1050000, "end"), Repeated("x,", 2500000, "end")},
};

class HeldBlockGrowthFailure : public AllocationTest,
                               public testing::WithParamInterface<HeldGrowthCase> {
 protected:
  // A fresh Host with an instance that holds the prior split, its calls
  // from `failing` on that many failing (0: none), then the split. The
  // calls it made; `ok` its result.
  std::vector<sim::AllocationCall> SplitAfterPrior(int failing, bool failAll, bool& ok) {
    Fresh();
    const HeldGrowthCase& c = GetParam();
    split_ = &host->New("SplitQVX");
    EXPECT_TRUE(split_->Call("Split", {Arg::String(S(c.prior)), Arg::String(S(","))}).boolean);
    text_ = host->NewGuardedString(c.text, kLatin1);
    const int before = host->AllocationCalls();
    if (failAll) host->FailAllocationsFrom(1);
    for (int nth = 1; nth <= failing; ++nth) host->FailAllocation(nth);
    ok = split_->Call("Split", {Arg::String(text_), Arg::String(S(","))}).boolean;
    host->StopFailingAllocations();
    return CallsSince(before);
  }

  void ExpectItems() {
    const Text& text = GetParam().text;
    const model::SplitState expected = model::Split(text, ",");
    const std::int32_t count = expected.count;
    ASSERT_EQ(split_->GetInteger("Count"), count);
    for (const std::int32_t i : {1, 2, count / 2, count - 1, count}) {
      EXPECT_EQ(ItemOf(*split_, i), model::Item(expected, text, ",", count, i)) << "item " << i;
    }
    EXPECT_EQ(ItemOf(*split_, count + 1), std::nullopt);
  }

  sim::Object* split_ = nullptr;
  sim::HostStr text_ = nullptr;
};

TEST_P(HeldBlockGrowthFailure, BuildsOnceFromNothingAsAFreshSplitDoes) {
  const HeldGrowthCase& c = GetParam();
  // The calls of a fresh split of the text, for the rebuild to match.
  Fresh();
  sim::Object& fresh = host->New("SplitQVX");
  const int freshBefore = host->AllocationCalls();
  ASSERT_TRUE(fresh.Call("Split", {Arg::String(S(c.text)), Arg::String(S(","))}).boolean);
  const std::string freshCalls = Runs(CallsSince(freshBefore));

  // Every call failing: the growth from the held block tries what it can,
  // then the rebuild asks for the first block, and the split fails as a
  // fresh one does, keeping no block.
  bool ok = true;
  const std::vector<sim::AllocationCall> all = SplitAfterPrior(0, true, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(split_->GetInteger("Count"), 0);
  EXPECT_EQ(host->LiveAllocatedBytes(), 0u) << "a failed split keeps no block";
  ExpectCalls(std::string("split ") + c.name + " while every allocation fails", all);
  ASSERT_GE(all.size(), 2u);
  // The rebuild's first block, 4 KiB.
  EXPECT_TRUE(IsCopyingBlock(all.back().function)) << Runs(all);
  EXPECT_GE(all.back().bytes, 4096u);
  EXPECT_LT(all.back().bytes, 4096 + kRequestSlack);
  const auto growthCalls = static_cast<int>(all.size()) - 1;

  // The first one, two, ... of the held growth's calls failing, up to all
  // of them: the split succeeds every time; when the held growth is
  // refused whole, by the calls of a fresh split.
  for (int failing = 1; failing <= growthCalls; ++failing) {
    SCOPED_TRACE("the first " + std::to_string(failing) + " of the growth's " +
                 std::to_string(growthCalls) + " calls fail");
    const std::vector<sim::AllocationCall> calls = SplitAfterPrior(failing, false, ok);
    ASSERT_TRUE(ok) << Runs(calls);
    ExpectItems();
    if (failing == growthCalls) {
      const std::vector<sim::AllocationCall> rebuild(calls.begin() + failing, calls.end());
      EXPECT_EQ(Runs(rebuild), freshCalls) << "built once from nothing";
    }
    split_->Call("Clear");
    EXPECT_EQ(host->LiveAllocatedBytes(), 0u);
  }
  std::printf(
      "alloc-failure: split %s from the held block: its growth's %d calls (%s) failing, "
      "built from nothing (%s)\n",
      c.name, growthCalls, Runs({all.begin(), all.end() - 1}).c_str(), freshCalls.c_str());
}

INSTANTIATE_TEST_SUITE_P(Splits, HeldBlockGrowthFailure, testing::ValuesIn(kHeldGrowthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The other way round: a table that fits the block held needs no memory,
// so with the allocator refusing every call a reused instance still
// splits, where a fresh or cleared one cannot (docs/API.md says so).
TEST_F(AllocationTest, SplitThatFitsTheHeldBlockSucceedsWhereAFreshOneFails) {
  struct Case {
    const char* name;
    std::string prior;
    std::string text;
  };
  const Case cases[] = {
      {"small block", "p,q", "a,b,c"},
      // Its cut to the fresh size refused, it keeps its larger block.
      {"large block", Repeated("x,", 1500000, "end"), Repeated("x,", 100000, "end")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    sim::Object& split = host->New("SplitQVX");
    ASSERT_TRUE(split.Call("Split", {Arg::String(S(c.prior)), Arg::String(S(","))}).boolean);
    const sim::HostStr text = S(c.text);
    const sim::HostStr comma = S(",");
    host->FailAllocationsFrom(1);
    EXPECT_TRUE(split.Call("Split", {Arg::String(text), Arg::String(comma)}).boolean);
    const model::SplitState expected = model::Split(c.text, ",");
    const std::int32_t count = expected.count;
    EXPECT_EQ(split.GetInteger("Count"), count);
    for (const std::int32_t i : {1, count / 2, count}) {
      EXPECT_EQ(ItemOf(split, i), model::Item(expected, c.text, ",", count, i)) << "item " << i;
    }
    split.Call("Clear");
    EXPECT_FALSE(split.Call("Split", {Arg::String(text), Arg::String(comma)}).boolean);
    EXPECT_EQ(split.GetInteger("Count"), 0);
    host->StopFailingAllocations();
    split.Call("Clear");
    EXPECT_EQ(host->LiveAllocatedBytes(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Splits, SplitAllocationFailure, testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The table's growth: the sizes asked for, and the memory held.

TEST_F(AllocationTest, TableGrowsByDoublingAtTheLimit) {
  sim::Object& split = host->New("SplitQVX");
  for (const int occurrences :
       {0, 1, 1020, 1021, 1022, 1023, 2044, 2045, 2046, 4090, 4091, 4092, 100000, 300000})
    // A text that ends with a delimiter: the occurrence that reaches the
    // limit is the last, and the table grows all the same.
    for (const char* tail : {"end", ""}) {
      SCOPED_TRACE(std::to_string(occurrences) + " occurrences, then '" + tail + "'");
      const std::string text = Repeated("x,", occurrences, tail);
      if (text.size() <= 1) continue;  // not longer than the delimiter: no table
      split.Call("Clear");             // so the peak starts from nothing held
      const int before = host->AllocationCalls();
      host->ResetAllocationPeak();
      ASSERT_TRUE(split.Call("Split", {Arg::String(S(text)), Arg::String(S(","))}).boolean);
      const std::int32_t count = split.GetInteger("Count");
      ASSERT_EQ(count, occurrences + 1);

      const std::vector<std::size_t> blocks = ExpectedTableBlocks(occurrences, text.size());
      // The block each call makes: its size, or for pages made writable or
      // committed inside a reservation all of them so far. A reservation
      // holds at least the block it is made for, at most the largest the
      // text can need (Linux maps a large page more, to align it).
      std::vector<std::size_t> made;
      std::size_t committed = 0;
      for (const sim::AllocationCall& c : CallsSince(before)) {
        if (IsReservation(c.function)) {
          ASSERT_LT(made.size(), blocks.size());
          EXPECT_GE(c.bytes, blocks[made.size()]);
          EXPECT_LE(
              c.bytes,
              ExpectedTableBlocks(static_cast<std::int64_t>(text.size()), text.size()).back() +
                  (2u << 20) + kRequestSlack);
          committed = 0;
          continue;
        }
        if (c.function == "VirtualAlloc-commit" || c.function == "mprotect") {
          committed += c.bytes;
          ASSERT_LT(made.size(), blocks.size());
          // With large pages (Linux) a reservation is made writable to a
          // large page's end at once: that call makes every block that fits
          // there with its header, and the growths inside it make no call.
          if (committed >= qvx::kZeroFilledLargePageBytes &&
              committed >= blocks[made.size()] + kRequestSlack) {
            while (made.size() < blocks.size() && blocks[made.size()] < committed) {
              made.push_back(blocks[made.size()]);
            }
            continue;
          }
          made.push_back(committed);
        } else {
          made.push_back(c.bytes);
        }
      }
      ASSERT_EQ(made.size(), blocks.size());
      for (std::size_t j = 0; j < blocks.size(); ++j) {
        EXPECT_GE(made[j], blocks[j]) << "block " << j;
        EXPECT_LT(made[j], blocks[j] + kRequestSlack) << "block " << j;
      }

      // Never more than twice the entries held (the limit leaves one spare
      // entry in 1024 of every block), plus during a growth the one block
      // being copied from, half the size of the new one.
      const std::size_t entryBytes = (static_cast<std::size_t>(count) + 1) * 4;
      const std::size_t bound = std::max<std::size_t>(4096, entryBytes * 2 * 1024 / 1023 + 8);
      EXPECT_LE(host->LiveAllocatedBytes(), bound + kRequestSlack);
      EXPECT_LE(host->PeakAllocatedBytes(), bound + bound / 2 + 2 * kRequestSlack);
      EXPECT_EQ(ItemOf(split, count), *tail ? Text(tail) : Text());
      if (count > 1) EXPECT_EQ(ItemOf(split, count - 1), "x");
    }
  split.Call("Clear");
  EXPECT_EQ(host->LiveAllocatedBytes(), 0u);
}

// ---------------------------------------------------------------------------
// Joins.

struct JoinCase {
  const char* name;
  std::vector<Text> elements;
  Text delimiter;
  bool withSpace = false;  // StringArrayJoinQVX
  friend void PrintTo(const JoinCase& c, std::ostream* out) { *out << c.name; }
};

const JoinCase kJoinCases[] = {
    {"Small", {"a", std::nullopt, "", "bc"}, ","},
    {"SmallWithSpace", {"a", "b", std::nullopt, "c"}, std::nullopt, true},
    {"NilDelimiter", {"ab", "cd"}, std::nullopt},
    // Past 8 MiB of buffer: on Linux a mapping of its own.
    {"Large", {std::string(6000000, 'x'), std::nullopt, std::string(3000000, 'y')}, "--"},
};

class JoinAllocationFailure : public AllocationTest, public testing::WithParamInterface<JoinCase> {
 protected:
  sim::Result DoJoin() {
    const JoinCase& c = GetParam();
    std::vector<sim::HostStr> elements;
    for (const Text& e : c.elements) elements.push_back(e ? host->NewGuardedString(*e) : nullptr);
    sim::HostArr array = host->NewArray(elements);
    for (sim::HostStr e : elements) host->Release(e);  // the array is their owner
    if (c.withSpace) return host->CallGlobal(kJoin, {Arg::Array(array)});
    sim::HostStr delimiter = c.delimiter ? host->NewGuardedString(*c.delimiter) : nullptr;
    return host->CallGlobal(kJoinWithDelimiter, {Arg::Array(array), Arg::String(delimiter)});
  }
  Text Expected() {
    const JoinCase& c = GetParam();
    return model::Join(c.elements, c.withSpace ? Text(" ") : c.delimiter);
  }
};

TEST_P(JoinAllocationFailure, BufferFailingGivesNilAndReleasesEveryElement) {
  const int before = host->AllocationCalls();
  const sim::Result joined = DoJoin();
  ASSERT_FALSE(joined.isNil);
  EXPECT_EQ(joined.text, Expected());
  const std::vector<sim::AllocationCall> calls = CallsSince(before);
  // One buffer, sized for the elements and a delimiter after each.
  const JoinCase& c = GetParam();
  ExpectCalls(std::string("join ") + c.name, calls);
  ASSERT_EQ(calls.size(), 1u);
  std::size_t needed = 0;
  for (const Text& e : c.elements) needed += (e ? e->size() : 0);
  const std::size_t m = c.withSpace ? 1 : (c.delimiter ? c.delimiter->size() : 0);
  needed += c.elements.size() * m;
  EXPECT_GE(calls[0].bytes, needed);
  EXPECT_LT(calls[0].bytes, needed + kRequestSlack);
  EXPECT_EQ(host->LiveAllocatedBytes(), 0u);

  Fresh();
  host->FailAllocation(1);
  EXPECT_TRUE(DoJoin().isNil);
  EXPECT_EQ(host->LiveAllocatedBytes(), 0u);
  EXPECT_EQ(host->Finish(), "") << "every element read must be released";
  const sim::Result again = DoJoin();
  EXPECT_EQ(again.isNil ? Text() : Text(again.text), Expected());
  std::printf("alloc-failure: join %s: 1 allocation call (%s of %zu bytes) failed, survived\n",
              c.name, calls[0].function.c_str(), calls[0].bytes);
}

INSTANTIATE_TEST_SUITE_P(Joins, JoinAllocationFailure, testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The entry: the method table copy for hosts older than 5.9.

std::vector<std::string> Registered(const sim::Host& host) {
  std::vector<std::string> names;
  for (const sim::Registration& r : host.registrations()) names.push_back(r.name);
  return names;
}

TEST_F(AllocationTest, EntryAllocatesNothingForCurrentHosts) {
  EXPECT_EQ(host->AllocationCalls(), 0);
  EXPECT_NE(host->FindClass("SplitQVX"), nullptr);
}

TEST_F(AllocationTest, MethodTableCopyFailingRegistersNoClassButBothJoins) {
  Fresh(5.8);
  ExpectCalls("entry at host 5.8", host->allocationLog());
  ASSERT_EQ(host->AllocationCalls(), 1);
  const sim::AllocationCall copy = host->allocationLog()[0];
  // Exactly the five 3-word records it copies, zero-filled: a record more
  // would hand the host uninitialised heap after the table.
  EXPECT_EQ(copy.function, "calloc");
  EXPECT_EQ(copy.bytes, 5 * 3 * sizeof(void*));
  ASSERT_NE(host->FindClass("SplitQVX"), nullptr);
  EXPECT_EQ(host->FindClass("SplitQVX")->methodRecordSize, 12u);

  CheckBalance();
  sim::Options options = sim::HostAtVersion(5.8);
  options.callEntry = false;
  Restart(options);
  ASSERT_EQ(host->InterceptAllocations(), "");
  host->FailAllocation(1);
  host->CallEntry();
  EXPECT_EQ(host->FindClass("SplitQVX"), nullptr);
  EXPECT_EQ(Registered(*host),
            (std::vector<std::string>{"StringArrayJoinQVX", "StringArrayJoinWithDelimiterQVX"}));
  EXPECT_EQ(host->AllocationBalance(), "");
  // The joins work all the same.
  const sim::Result joined = host->CallGlobal(
      kJoinWithDelimiter, {Arg::Array(host->NewStringArray({"a", "b"})), Arg::String(S("+"))});
  EXPECT_EQ(joined.text, "a+b");
  std::printf("alloc-failure: entry at host 5.8: 1 allocation call (calloc) failed, survived\n");
}

// ---------------------------------------------------------------------------
// The host's "REALBuildString" answering nil, at each call an operation makes.

struct BuildCase {
  const char* name;
  // Sets up and runs the operation; returns its result as text (nullopt
  // for nil or false).
  std::function<Text(sim::Host&, sim::Object&)> operation;
  // What the operation must give when its nth build call fails; 0 calls
  // means the operation builds no string at all.
  std::vector<Text> whenCallFails;
  // Checks the instance after the failure (may be empty).
  std::function<void(sim::Host&, sim::Object&)> afterFailure;
  friend void PrintTo(const BuildCase& c, std::ostream* out) { *out << c.name; }
};

Text ResultText(const sim::Result& r) { return r.isNil ? Text() : Text(r.text); }

// The instance before each operation: "p,q" split at ",", Latin-1.
void PriorSplit(sim::Host& host, sim::Object& split) {
  ASSERT_TRUE(split
                  .Call("Split", {Arg::String(host.NewString("p,q", kLatin1)),
                                  Arg::String(host.NewString(","))})
                  .boolean);
}

void ExpectPriorSplitIntact(sim::Host& host, sim::Object& split) {
  EXPECT_EQ(split.GetInteger("Count"), 2);
  EXPECT_EQ(host.Bytes(split.GetString("SearchInString")), "p,q");
  EXPECT_EQ(host.Bytes(split.GetString("SearchForString")), ",");
  EXPECT_EQ(split.GetInteger("Encoding"), kLatin1);
  EXPECT_EQ(ItemOf(split, 1), "p");
  EXPECT_EQ(ItemOf(split, 2), "q");
}

const BuildCase kBuildCases[] = {
    {"OneArgumentSplit",
     [](sim::Host& host, sim::Object& split) -> Text {
       const bool ok = split.Call("Split", {Arg::String(host.NewString("a b"))}).boolean;
       return ok ? Text("true") : std::nullopt;
     },
     // The space cannot be built: false, nothing changed.
     {std::nullopt},
     ExpectPriorSplitIntact},
    {"TwoArgumentSplit",
     [](sim::Host& host, sim::Object& split) -> Text {
       const bool ok = split
                           .Call("Split", {Arg::String(host.NewString("a b")),
                                           Arg::String(host.NewString(" "))})
                           .boolean;
       return ok ? Text("true") : std::nullopt;
     },
     {},
     {}},
    {"Item",
     [](sim::Host&, sim::Object& split) -> Text { return ItemOf(split, 2); },
     {std::nullopt},
     [](sim::Host& host, sim::Object& split) {
       ExpectPriorSplitIntact(host, split);  // the next item works
     }},
    {"JoinWithSpace",
     [](sim::Host& host, sim::Object&) -> Text {
       return ResultText(
           host.CallGlobal(kJoin, {Arg::Array(host.NewStringArray({"a", "b", "c"}))}));
     },
     // The space, then the result.
     {Text("abc"), std::nullopt},
     {}},
    {"JoinWithDelimiter",
     [](sim::Host& host, sim::Object&) -> Text {
       return ResultText(host.CallGlobal(
           kJoinWithDelimiter,
           {Arg::Array(host.NewStringArray({"a", "b"})), Arg::String(host.NewString("--"))}));
     },
     {std::nullopt},
     {}},
};

class BuildStringFailure : public AllocationTest, public testing::WithParamInterface<BuildCase> {};

TEST_P(BuildStringFailure, EachBuildCallFailingInTurn) {
  const BuildCase& c = GetParam();
  sim::Object* split = &host->New("SplitQVX");
  PriorSplit(*host, *split);
  const int before = host->BuildStringCalls();
  const Text normal = c.operation(*host, *split);
  ASSERT_EQ(static_cast<std::size_t>(host->BuildStringCalls() - before), c.whenCallFails.size());

  for (std::size_t nth = 1; nth <= c.whenCallFails.size(); ++nth) {
    SCOPED_TRACE("build call " + std::to_string(nth) + " fails");
    Fresh();
    split = &host->New("SplitQVX");
    PriorSplit(*host, *split);
    host->FailBuildStringCall(static_cast<int>(nth));
    EXPECT_EQ(c.operation(*host, *split), c.whenCallFails[nth - 1]);
    if (c.afterFailure) c.afterFailure(*host, *split);
    // The next operation works normally.
    EXPECT_EQ(c.operation(*host, *split), normal);
  }
  std::printf("build-failure: %s: %zu REALBuildString calls, each answered nil in turn, survived\n",
              c.name, c.whenCallFails.size());
}

INSTANTIATE_TEST_SUITE_P(Operations, BuildStringFailure, testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
