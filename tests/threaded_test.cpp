// Many host threads at once, through the host simulator.
//
// Every test starts from a freshly loaded plug-in and releases its threads
// together (a start line), so the first calls of every entry race through the
// binding. Each worker splits texts of every kind (small, dense, sparse,
// and large ones whose table moves into a reservation) with instances of
// its own, reads items, clears, and joins arrays shared by all threads and
// arrays of its own; instances change threads between calls. The texts end
// at an inaccessible page, so a read past one faults. Every result is
// compared with the model, and every test ends with the balance check and,
// the plug-in's allocations counted on every thread, the allocation
// balance: a block made on any thread and never given back fails it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulator/host_simulator.h"
#include "test_support/split_model.h"
#include "test_support/start_line.h"
#include "tests/host_fixture.h"
#include "tests/threaded_workload.h"

namespace {

using model::Text;
using sim::Arg;

constexpr int kThreads = 8;
constexpr int kStepsPerThread = 1500;

// The entries a flow of splits, items and joins binds after the entry.
const char* const kBoundOnFirstUse[] = {
    "REALBuildString",  "REALSetStringEncoding", "REALGetStringEncoding",       "REALLockString",
    "REALUnlockString", "RuntimeUBound",         "RuntimeDirectReadStringArray"};

struct MixCase {
  const char* name;
  threaded::Mix mix;
};
void PrintTo(const MixCase& c, std::ostream* out) { *out << c.name; }

// A test whose plug-in has its allocations counted on every thread, from
// the start to the allocation balance at the end.
class AllocationCountedTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(host->InterceptAllocations(), "");
  }
  void TearDown() override {
    if (host && host->allocationsIntercepted()) {
      EXPECT_EQ(host->Finish(), "");
      EXPECT_EQ(host->AllocationBalance(), "");
    }
    HostTest::TearDown();
  }
};

class ThreadedMix : public AllocationCountedTest, public ::testing::WithParamInterface<MixCase> {
 protected:
  // Runs `threads` workers of `mix` from one start line; worker 0 runs
  // `firstMix` and, before the start line, `beforeStart` on its own thread.
  void Run(int threads, threaded::Mix mix, threaded::Mix firstMix = {},
           std::function<void()> beforeStart = nullptr) {
    const threaded::Pools pools = threaded::MakePools(*host, 7);
    threaded::Exchange exchange;
    for (int i = 0; i < 2; ++i) exchange.Add(threaded::Instance{&host->New("SplitQVX")});
    std::vector<threaded::Tally> tallies(static_cast<std::size_t>(threads));
    std::vector<std::unique_ptr<threaded::Worker>> workers;
    for (int t = 0; t < threads; ++t) {
      workers.push_back(std::make_unique<threaded::Worker>(
          *host, pools, exchange, tallies[static_cast<std::size_t>(t)], 100 + t,
          t == 0 && beforeStart ? firstMix : mix));
      workers.back()->MakeInstances(3);
    }
    threads::StartLine go(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        if (t == 0 && beforeStart) beforeStart();
        go.ArriveAndWait();
        threaded::Worker& worker = *workers[static_cast<std::size_t>(t)];
        for (int step = 0; step < kStepsPerThread; ++step) worker.Step();
      });
    }
    for (std::thread& thread : running) thread.join();
    for (int t = 0; t < threads; ++t) {
      const threaded::Tally& tally = tallies[static_cast<std::size_t>(t)];
      EXPECT_EQ(tally.operations.load(), static_cast<std::uint64_t>(kStepsPerThread));
      EXPECT_EQ(tally.mismatches.load(), 0u)
          << "thread " << t << ": " << workers[static_cast<std::size_t>(t)]->firstMismatch();
      injected += tally.failuresInjected.load();
    }
  }

  std::uint64_t injected = 0;
};

TEST_P(ThreadedMix, EveryResultMatchesTheModelAndEachEntryIsBoundByAFewRacers) {
  Run(kThreads, GetParam().mix);
  // Each entry was asked for by the threads that found its cell empty at
  // once, at most one ask each: a cell that did not keep its address would
  // be asked for on every call.
  for (const char* entry : kBoundOnFirstUse) {
    EXPECT_GE(host->AskCount(entry), 1) << entry;
    EXPECT_LE(host->AskCount(entry), kThreads) << entry;
  }
  std::set<std::string> known(std::begin(sim::kEntryNames), std::end(sim::kEntryNames));
  int asksOfKnownEntries = 0;
  for (const char* entry : sim::kEntryNames) asksOfKnownEntries += host->AskCount(entry);
  EXPECT_EQ(host->TotalAsks(), asksOfKnownEntries)
      << "an entry the host does not have was asked for";
}

INSTANTIATE_TEST_SUITE_P(
    Mixes, ThreadedMix,
    ::testing::Values(MixCase{"Mixed", {}},
                      MixCase{"HandedOverOften", {.largePercent = 3, .handOverEvery = 2}},
                      MixCase{"LargeTextsOften", {.largePercent = 25, .handOverEvery = 20}},
                      MixCase{"NeverHandedOver", {.largePercent = 5, .handOverEvery = 0}}),
    [](const ::testing::TestParamInfo<MixCase>& info) { return std::string(info.param.name); });

class ThreadedFailures : public ThreadedMix {};

// One thread has its allocations fail, one call in its next few each time,
// while seven others split and join: the failing thread (which intercepts
// again, so that its calls are the numbered ones) sees failed splits and
// nil joins exactly when one of its calls failed, the others never do, and
// every block comes back.
TEST_F(ThreadedFailures, AllocationFailuresOnOneThreadLeaveTheOthersWhole) {
  std::string intercepted = "not run";
  threaded::Mix failing{.largePercent = 20, .handOverEvery = 0, .injectAllocationFailures = true};
  Run(kThreads, threaded::Mix{}, failing, [&] { intercepted = host->InterceptAllocations(); });
  ASSERT_EQ(intercepted, "");
  EXPECT_EQ(injected, static_cast<std::uint64_t>(kStepsPerThread));
  int failed = 0;
  for (const sim::AllocationCall& call : host->allocationLog()) failed += call.failed ? 1 : 0;
  EXPECT_GT(failed, 0) << "no allocation of the failing thread was made to fail";
  EXPECT_GT(host->AllocationCallsOnEveryThread(), static_cast<std::uint64_t>(failed) * 2)
      << "the other threads' calls were not counted";
}

// The workers' checks themselves: with the model's view of every text made
// wrong by one item, a worker sees mismatches and says which, rather than
// passing whatever the plug-in does.
class WorkerChecks : public HostTest {};

TEST_F(WorkerChecks, AWorkerReportsWhereThePlugInAndTheModelDiffer) {
  threaded::Pools pools = threaded::MakePools(*host, 7);
  for (threaded::SplitCase& c : pools.cases) ++c.split.count;
  threaded::Exchange exchange;
  threaded::Tally tally;
  threaded::Worker worker(*host, pools, exchange, tally, 1, threaded::Mix{.handOverEvery = 0});
  worker.MakeInstances(2);
  for (int step = 0; step < 200; ++step) worker.Step();
  EXPECT_GT(tally.mismatches.load(), 0u);
  EXPECT_NE(worker.firstMismatch().find("the model"), std::string::npos) << worker.firstMismatch();
}

// Runs `step` on a thread of its own and waits for it: the next step then
// runs on another thread, after this one's calls are done.
void OnNewThread(const std::function<void()>& step) { std::thread(step).join(); }

struct HandOverCase {
  const char* name;
  std::string text;
  std::string delimiter;
};
void PrintTo(const HandOverCase& c, std::ostream* out) { *out << c.name; }

class HandOver : public AllocationCountedTest,
                 public ::testing::WithParamInterface<HandOverCase> {};

// One instance on four threads in turn: split on one, items on the next,
// a second split and a join on a third, Clear and items on a fourth.
TEST_P(HandOver, AnInstanceKeepsItsSplitAcrossThreads) {
  const HandOverCase& c = GetParam();
  sim::Object& split = host->New("SplitQVX");
  const sim::HostStr text = host->NewGuardedString(c.text);
  const sim::HostStr delimiter = host->NewGuardedString(c.delimiter);
  const model::Items expected = model::AllItems(c.text, c.delimiter);
  const auto count = static_cast<std::int32_t>(expected.size());
  const auto expectItems = [&] {
    ASSERT_EQ(split.GetInteger("Count"), count);
    for (const std::int32_t i : {1, 2, count / 2, count - 1, count, count + 1}) {
      if (i < 1) continue;
      const sim::Result r = split.Call("Item", {Arg::Integer(i)});
      const Text want = i <= count ? expected[static_cast<std::size_t>(i - 1)] : Text();
      EXPECT_EQ(r.isNil ? Text() : Text(r.text), want) << "item " << i;
    }
  };
  OnNewThread([&] {
    EXPECT_TRUE(split.Call("Split", {Arg::String(text), Arg::String(delimiter)}).boolean);
  });
  OnNewThread(expectItems);
  OnNewThread([&] {
    EXPECT_TRUE(split.Call("Split", {Arg::String(text), Arg::String(delimiter)}).boolean);
    const sim::HostArr array = host->NewStringArray({std::string("p"), std::nullopt, c.delimiter});
    const sim::Result joined = host->CallGlobal("StringArrayJoinWithDelimiterQVX",
                                                {Arg::Array(array), Arg::String(delimiter)});
    EXPECT_EQ(joined.text, "p" + c.delimiter + c.delimiter + c.delimiter);
  });
  OnNewThread(expectItems);
  OnNewThread([&] {
    split.Call("Clear");
    EXPECT_EQ(split.GetInteger("Count"), 0);
    EXPECT_TRUE(split.Call("Item", {Arg::Integer(1)}).isNil);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HandOver,
    ::testing::Values(HandOverCase{"Small", "a,b,,c", ","},
                      HandOverCase{"GrowsOnHeap", std::string(20000, ','), ","},
                      HandOverCase{"MovesIntoAReservation", std::string(400000, ';'), ";"},
                      HandOverCase{"TwoByteDelimiter", std::string(300000, 'x') + "--y--", "--"}),
    [](const ::testing::TestParamInfo<HandOverCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
