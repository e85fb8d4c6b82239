// Randomized splits, items, clears and joins on many threads at once, each
// result checked against the model: the work of the threaded tests and of
// the soak.
//
// The texts are made once, before any thread starts, with the model's split
// of each worked out ahead (a large text's split is too slow to redo per
// operation); every thread then reads the same host strings, so their
// reference counts are raced on as a host program's would be. Each string
// ends at an inaccessible page (a guarded string), so a read one byte past
// a text, a delimiter or a join element faults. Each worker
// owns its instances; through an Exchange it hands one to another thread
// between calls, the model's view of it travelling along.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simulator/host_simulator.h"
#include "test_support/split_model.h"

namespace threaded {

using model::Text;

// A text and a delimiter, their host strings (held by the test for the
// whole run) and the model's split of the one by the other.
struct SplitCase {
  std::string name;  // which kind of text, for a mismatch's message
  Text text;
  Text delimiter;
  sim::HostStr textString = nullptr;
  sim::HostStr delimiterString = nullptr;
  std::int32_t encoding = 0;
  model::SplitState split;
};

// Short strings for the joins, and arrays of them made once and read by
// every thread.
struct JoinElement {
  Text bytes;
  sim::HostStr string = nullptr;
  std::int32_t encoding = 0;
};
struct SharedArray {
  sim::HostArr array = nullptr;
  std::vector<const JoinElement*> elements;
};

// Everything the workers share; read-only once made.
struct Pools {
  std::vector<SplitCase> cases;
  std::vector<std::size_t> large;  // the cases whose table moves into a reservation
  std::vector<std::size_t> small;  // the others
  std::vector<JoinElement> joinElements;
  std::vector<JoinElement> joinDelimiters;
  std::vector<SharedArray> arrays;
};

// Makes the pools in `host`: dense, sparse, small and large texts (the
// large ones grow their table past a heap block into a reservation).
Pools MakePools(sim::Host& host, std::uint64_t seed);

// An instance and what the model says it holds.
struct Instance {
  sim::Object* object = nullptr;
  const SplitCase* split = nullptr;  // nil: nothing split (new, cleared, or a failed split)
  bool failedSplit = false;          // the last split reported failure
};

// Where workers leave an instance for another thread and take one back:
// it always holds the instances it was given at the start, so every hand-over
// is one out and one in. The instance changes threads between calls only
// (the lock here orders the one thread's last call before the next's first).
class Exchange {
 public:
  void Add(Instance instance);
  // Swaps `instance` with the waiting one that `pick` chooses.
  void Swap(Instance& instance, std::size_t pick);

 private:
  std::mutex mutex_;
  std::vector<Instance> waiting_;
};

// What a worker has done; read by other threads while it runs.
struct alignas(64) Tally {
  std::atomic<std::uint64_t> operations{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> failuresInjected{0};
};

// The mix of operations a worker runs.
struct Mix {
  // 0 to 100: how often a split takes a large text (it costs milliseconds).
  int largePercent = 3;
  // One operation in `handOverEvery` hands an instance to another thread.
  int handOverEvery = 50;
  // This worker fails one of its own allocation calls before each operation
  // (the Host must have intercepted on this worker's thread).
  bool injectAllocationFailures = false;
};

class Worker {
 public:
  Worker(sim::Host& host, const Pools& pools, Exchange& exchange, Tally& tally, std::uint64_t seed,
         Mix mix);
  // Makes this worker's instances; on the worker's own thread or before it.
  void MakeInstances(int count);
  // One random operation, checked.
  void Step();
  // Every case split on each instance it holds (the large ones last), its
  // items read, and joins of every shared array and of a few of its own:
  // afterwards each instance holds a table and this thread has made every
  // kind of block and string the steps make.
  void RunEveryCase();
  // The instances it holds now (they may have come from other threads).
  std::vector<Instance>& instances() { return instances_; }
  // The first mismatch seen, for the report.
  const std::string& firstMismatch() const { return firstMismatch_; }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  void Mismatch(const std::string& what);
  void Split(Instance& instance);
  void SplitWith(Instance& instance, const SplitCase& c);
  void ReadItems(Instance& instance);
  void Clear(Instance& instance);
  void JoinShared();
  void JoinShared(const SharedArray& shared);
  void JoinFresh();
  void CheckJoin(const sim::Result& r, const std::vector<const JoinElement*>& elements,
                 const Text& delimiter, bool allowFailure);
  bool FailedSinceMark();

  sim::Host& host_;
  const Pools& pools_;
  Exchange& exchange_;
  Tally& tally_;
  Mix mix_;
  std::mt19937_64 random_;
  std::vector<Instance> instances_;
  std::string firstMismatch_;
  std::size_t logMark_ = 0;  // allocation log entries before this operation
};

}  // namespace threaded
