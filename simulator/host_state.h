// The simulator's private state, shared by its source files: the string
// ledger, the arrays, what was registered, the objects and the counters.
//
// Bookkeeping lives here, beside the host's records, never inside them: the
// plug-in sees only the record words the host contract gives it.
//
// The entries may be called from many threads at once, as a real host's
// are: the ledger is split into shards with a lock each, the counters are
// atomic, and the arrays, the objects, the asks and the violations each have
// a lock of their own. Locks are taken in one order only (arrays, then a
// ledger shard, then the violations), never two shards at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "simulator/host_simulator.h"

namespace sim {

// Who made a string, for the leak report.
enum class Maker { kTest, kPlugin, kArray };

struct StringEntry {
  int serial = 0;  // creation order, so reports come out in a stable order
  Maker maker = Maker::kTest;
  std::unique_ptr<StringRecord> record;
  // The words as the simulator wrote them: the plug-in must never change them.
  StringRecord written{};
  // Plain strings: exactly length + 1 bytes, the text at +1, so an over-read
  // is caught by ASan.
  std::unique_ptr<char[]> buffer;
  // Guarded and fake-length strings: the text ends at an inaccessible page.
  std::unique_ptr<GuardedBuffer> guarded;
  // The bytes at creation (for a fake length: only the part that is backed).
  std::string bytes;
  int refs = 1;      // every reference, whoever holds it
  int testRefs = 0;  // of those, held by the test
  std::int32_t encoding = 0;
  bool dead = false;          // refcount reached 0; the memory stays until ~Host
  bool leakReported = false;  // a Finish already named it
};

struct ArrayRecord {
  int serial = 0;
  std::vector<HostStr> elements;  // each non-nil element holds one reference
  bool alive = true;
};

namespace detail {

// The string ledger, keyed by record address and split into shards by it, so
// that threads working on strings of their own seldom wait for each other.
// An entry is read or changed only inside With (or ForEach), under its
// shard's lock; the map's nodes never move, so an entry stays where it is
// until it is erased.
class StringLedger {
 public:
  // Adds `entry` under its record's address; returns the record.
  HostStr Insert(StringEntry entry);
  // Runs f(entry) under the lock of s's shard, with nil when the ledger does
  // not know s; returns what f returns.
  template <typename F>
  auto With(HostStr s, F&& f) {
    Shard& shard = ShardOf(s);
    std::lock_guard<std::mutex> hold(shard.mutex);
    const auto it = shard.entries.find(s);
    return f(it == shard.entries.end() ? static_cast<StringEntry*>(nullptr) : &it->second);
  }
  // Runs f(record, entry) for every entry, one shard locked at a time.
  template <typename F>
  void ForEach(F&& f) {
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> hold(shard.mutex);
      for (auto& [record, entry] : shard.entries) f(record, entry);
    }
  }
  // Counts one "REALLockString" or "REALUnlockString" call on s, in s's
  // shard: a counter of its own per shard, so that threads locking strings
  // of their own never write one shared word.
  enum class Call { kLock, kUnlock };
  void CountCall(HostStr s, Call call) {
    Shard& shard = ShardOf(s);
    std::lock_guard<std::mutex> hold(shard.mutex);
    ++(call == Call::kLock ? shard.lockCalls : shard.unlockCalls);
  }
  std::uint64_t Calls(Call call) {
    std::uint64_t total = 0;
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> hold(shard.mutex);
      total += call == Call::kLock ? shard.lockCalls : shard.unlockCalls;
    }
    return total;
  }
  // Erases every entry for which drop(entry) holds; returns how many.
  template <typename Drop>
  std::size_t EraseIf(Drop&& drop) {
    std::size_t erased = 0;
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> hold(shard.mutex);
      erased += std::erase_if(shard.entries, [&](auto& item) { return drop(item.second); });
    }
    return erased;
  }

 private:
  // 1024 shards, each on cache lines of its own: the strings of a few
  // threads seldom share one (16 strings fall into 16 shards almost nine
  // times in ten).
  static constexpr std::size_t kShardBits = 10;
  struct alignas(64) Shard {
    std::mutex mutex;
    std::map<const StringRecord*, StringEntry> entries;
    // Wide enough for a soak of hours, which makes billions of calls.
    std::uint64_t lockCalls = 0;
    std::uint64_t unlockCalls = 0;
  };
  Shard& ShardOf(HostStr s) {
    // Fibonacci hashing of the address: records of one size class lie a
    // fixed stride apart, and the multiply spreads any stride over the shards.
    const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s));
    return shards_[(a * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
  }
  std::array<Shard, std::size_t{1} << kShardBits> shards_;
};

// A loaded plug-in library.
struct PluginLibrary {
  void* handle = nullptr;
  std::string path;
};

struct HostState {
  Options options;
  PluginLibrary library;
  std::string loadError;

  std::mutex asksMutex;  // guards asks
  std::map<std::string, int> asks;
  std::vector<std::int32_t> pluginVersions;

  std::vector<Registration> registrations;
  std::vector<std::unique_ptr<RegisteredClass>> classes;
  std::vector<RegisteredMethod> globals;

  std::mutex violationsMutex;  // guards violations
  std::vector<std::string> violations;
  std::size_t violationsReported = 0;  // how many a Finish already returned

  StringLedger strings;
  std::atomic<int> nextSerial{1};
  std::atomic<int> builtStrings{0};
  std::atomic<int> buildCalls{0};
  std::mutex failingMutex;                        // guards failingBuildCalls
  std::set<int> failingBuildCalls;                // absolute call numbers that answer nil
  std::atomic<std::size_t> failingBuildCount{0};  // its size, read without the lock

  std::mutex arraysMutex;  // guards arrays, nextArraySerial and every array's elements
  std::map<const ArrayRecord*, std::unique_ptr<ArrayRecord>> arrays;
  int nextArraySerial = 1;
  std::function<void(HostArr, std::int32_t)> readHook;  // set before any thread calls

  std::mutex objectsMutex;  // guards objects and blocks
  std::vector<std::unique_ptr<Object>> objects;
  std::vector<std::unique_ptr<unsigned char[]>> blocks;  // instance memory

  bool finished = false;
};

// The Host whose resolver and entries are live (one at a time).
HostState* CurrentHost();
void SetCurrentHost(HostState* host);

// Records a contract breach.
void Violation(HostState& host, std::string what);
// Prints `what` and aborts: for misuse that leaves no sensible way on.
[[noreturn]] void Fatal(const std::string& what);

// Text helpers for messages.
std::string Describe(HostStr s);              // "string 0x1234"
std::string Shorten(std::string_view bytes);  // quoted, escaped, cut to a readable length

// The ledger.
HostStr MakePlainString(HostState& host, std::string_view bytes, std::int32_t encoding,
                        Maker maker);
HostStr MakeGuardedString(HostState& host, std::string_view bytes, std::int32_t encoding,
                          std::int32_t claimedLength);
// Who did something, for a violation's message: up to five pieces, joined
// only when a message is made (most calls make none, and joining them for
// every call cost a fuzzer an allocation a call).
struct Who {
  template <typename... Pieces>
  requires(sizeof...(Pieces) >= 1 && sizeof...(Pieces) <= 5 &&
           (std::is_convertible_v<const Pieces&, std::string_view> && ...))
      Who(const Pieces&... pieces)
      : pieces_{std::string_view(pieces)...}, count_(sizeof...(Pieces)) {}
  std::string str() const {
    std::string out;
    for (std::size_t i = 0; i < count_; ++i) out += pieces_[i];
    return out;
  }

 private:
  std::string_view pieces_[5];
  std::size_t count_;
};

// The host's own +1/-1 (not counted as entry calls). `who` names the caller
// in a violation. Nil is the empty text and needs no reference.
void LockString(HostState& host, HostStr s, const Who& who);
void UnlockString(HostState& host, HostStr s, const Who& who);
// The same on an entry already found, its shard locked by the caller.
void UnlockEntry(HostState& host, HostStr s, StringEntry& entry, const Who& who);
// The text as the host reads it: storage + 1, length bytes (never past what
// is backed).
std::string ReadText(const StringEntry& entry);
// Reports leaked strings and records written by someone else.
void ReportStrings(HostState& host, std::vector<std::string>& lines);
// Drops every reference the test still holds.
void DropTestReferences(HostState& host);

// Arrays.
ArrayRecord* FindArray(HostState& host, HostArr array);
void FreeArrays(HostState& host);  // unlocks every element of every live array
std::int32_t UBoundEntry(HostState& host, HostArr array);
HostStr ReadArrayEntry(HostState& host, HostArr array, std::int32_t index);

// Registration reading.
double EffectiveVersion(const HostState& host);
void ReadClassRecord(HostState& host, std::uintptr_t* record);
void ReadGlobalMethodRecord(HostState& host, const std::uintptr_t* record);

// The loader.
std::string ChoosePluginPath(const Options& options);
bool LoadPlugin(const std::string& path, PluginLibrary& library, std::string& error);
void* PluginSymbol(const PluginLibrary& library, const char* name);
void UnloadPlugin(PluginLibrary& library);

// The resolver the plug-in gets, and its answer for one name (counted).
using Resolver = void*(SIM_CDECL*)(const char* name);
Resolver ResolverFunction();
void* ResolveEntry(HostState& host, const char* name);

// Calls: runs `function` with the declaration's C types and reads the result
// the way the host does (a string result is read, then released).
// `owner` is the class ("" for a global function), for messages.
Result Invoke(HostState& host, const RegisteredMethod& method, unsigned char* instance,
              std::span<const Arg> args, std::string_view owner, std::string_view name);
// The method of `methods` named `name` taking `count` parameters, or a fatal
// message naming `owner`.
const RegisteredMethod& PickMethod(const std::vector<RegisteredMethod>& methods,
                                   const std::string& name, std::size_t count,
                                   const std::string& owner);

}  // namespace detail

// Host's private state is the shared state: its members and Object's reach
// it as detail::HostState, which the other source files can name.
struct Host::State : detail::HostState {};

}  // namespace sim
