// The simulator's private state, shared by its source files: the string
// ledger, the arrays, what was registered, the objects and the counters.
//
// Bookkeeping lives here, beside the host's records, never inside them: the
// plug-in sees only the record words the host contract gives it.
//
// The entries may be called from many threads at once, as a real host's
// are: the ledger is split into shards with a lock each, the calls are
// counted under their shard's lock, and the arrays, the objects, the asks
// and the violations each have a lock of their own. Locks are taken in one
// order only (arrays, then a ledger shard, then the ledger's pool or the
// violations), never two shards at once.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "simulator/host_simulator.h"

namespace sim {

// Who made a string, for the leak report.
enum class Maker { kTest, kPlugin, kArray };

// The lock of a ledger shard and of the arrays: held for a few dozen
// instructions, so a waiter spins on it, reading the word and pausing the
// core between looks, twice as long after each look up to kLongestPause
// pauses (a crowd of waiters polling one line slows its holder, and one
// that steps back lets the holder take it again for its next call with
// the line still in its cache), until kSpinPauses pauses are spent; then it
// gives its core up between spins, so that a holder the system put off its
// core gets it back. A thread that finds it free takes it with one atomic
// exchange, and lets it go with a plain store: no waiter ever sleeps on the
// word, so an unlock has no one to wake and needs no atomic
// read-modify-write, which on x86 costs as much as the rest of a call (a
// string item made, read and released takes four locks).
class SpinLock {
 public:
  void lock() {
    int seen = 0;
    if (state_.compare_exchange_strong(seen, 1, std::memory_order_acquire)) return;
    if (Spin(kSpinPauses)) return;
    for (;;) {
      std::this_thread::yield();
      if (Spin(kLongestPause)) return;
    }
  }
  void unlock() { state_.store(0, std::memory_order_release); }

 private:
  // A pause is 10-30 ns on the processors this runs on: a waiter looks
  // again within 40 us at the latest and spins 2 ms at most before it
  // first yields, many times what a holder holds (eight threads on one
  // string wait in turn).
  static constexpr unsigned kLongestPause = 1024;
  static constexpr unsigned kSpinPauses = 64 * 1024;
  static void Pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
  // Looks at the word until `budget` pauses are spent; true when one of the
  // looks took the lock.
  bool Spin(unsigned budget) {
    for (unsigned pauses = 1, spent = 0; spent < budget; spent += pauses) {
      for (unsigned p = 0; p < pauses; ++p) Pause();
      if (pauses < kLongestPause) pauses *= 2;
      int seen = state_.load(std::memory_order_relaxed);
      if (seen == 0 && state_.compare_exchange_weak(seen, 1, std::memory_order_acquire)) {
        return true;
      }
    }
    return false;
  }
  std::atomic<int> state_{0};  // 0 free, 1 held
};

// A block of text memory from the ledger's pool: `capacity` bytes, of which
// the string uses the first length + 1 (the rest is poisoned under ASan, so
// a read past the text is caught as it was with a block of exactly that
// size).
struct TextBlock {
  char* data = nullptr;
  std::size_t capacity = 0;
};

namespace detail {
struct LedgerSlot;
}

struct StringEntry {
  detail::LedgerSlot* slot = nullptr;  // where the record and this entry live
  int serial = 0;                      // creation order, so reports come out in a stable order
  Maker maker = Maker::kTest;
  StringRecord* record = nullptr;  // from the ledger's pool, which owns it
  // The words as the simulator wrote them: the plug-in must never change them.
  StringRecord written{};
  // Plain strings: the pooled block, the storage byte then the text.
  TextBlock plain;
  // Guarded and fake-length strings: the text ends at an inaccessible page.
  std::unique_ptr<GuardedBuffer> guarded;
  // Where the simulator put the text, and how many bytes of it are backed
  // (for a fake length: fewer than the length claims).
  const char* text = nullptr;
  std::size_t backed = 0;
  int refs = 1;      // every reference, whoever holds it
  int testRefs = 0;  // of those, held by the test
  std::int32_t encoding = 0;
  bool dead = false;          // refcount reached 0; the memory stays until pruned or ~Host
  bool leakReported = false;  // a Finish already named it
  // A dead string's first bytes as they were, copied before they were
  // overwritten: what a message shows of it (Shorten shows 40), kept in the
  // entry so that a death costs no block. Last, and written only at death:
  // a string made touches the lines before it alone.
  static constexpr std::size_t kSavedInEntry = 48;
  char saved[kSavedInEntry];
};

// The bytes the string was made with; of a dead string (whose text was
// overwritten) at most its first StringEntry::kSavedInEntry.
inline std::string_view Original(const StringEntry& entry) {
  if (!entry.dead) return {entry.text, entry.backed};
  return {entry.saved, std::min(entry.backed, StringEntry::kSavedInEntry)};
}

struct ArrayRecord {
  int serial = 0;
  std::vector<HostStr> elements;  // each non-nil element holds one reference
  bool alive = true;
};

namespace detail {

// A string's record and its entry side by side, in the ledger's chunks:
// the entry is on the lines the plug-in just read the record from.
struct LedgerSlot {
  StringRecord record{};
  StringEntry entry;
};

// The string ledger, keyed by record address and split into shards by it, so
// that threads working on strings of their own seldom wait for each other.
// An entry is read or changed only inside With (or ForEach), under its
// shard's lock. A shard finds an entry by address in a table of its own
// (open addressing, so a look-up reads one line of it), and the entry
// itself lies beside its record, which never moves.
//
// Slots (a record and its entry) and text blocks come from a pool of the
// ledger's own, under a lock of its own (taken after a shard's, never
// before one): a string made after dead ones were pruned reuses their
// memory, so the steady state asks the heap for nothing. Each slot and
// each block is a heap block of its own, and the pool keeps only a bounded
// number of free ones (kMostFreeSlots, kMostFreeTextBytes): beyond that a
// pruned string's memory goes back to the C library, so a run's heap
// follows what it holds, not the most it ever held. Text blocks come in
// powers of two up to kLargestPooled, any free block of a class serving any
// text of it; larger texts are the heap's alone.
class StringLedger {
 public:
  StringLedger() = default;
  StringLedger(const StringLedger&) = delete;
  StringLedger& operator=(const StringLedger&) = delete;
  ~StringLedger();

  // A record and a fresh entry beside it for a new string (the entry is
  // the caller's alone until Insert), and (for textBytes > 0) in its
  // `plain` a block of at least textBytes bytes of which exactly textBytes
  // are accessible.
  LedgerSlot* TakeSlot(std::size_t textBytes);
  // Puts the entry made in `slot` in the ledger, under its record's
  // address; returns the record.
  HostStr Insert(LedgerSlot* slot);
  // Runs f(entry) under the lock of s's shard, with nil when the ledger does
  // not know s; returns what f returns.
  template <typename F>
  auto With(HostStr s, F&& f) {
    Shard& shard = ShardOf(s);
    std::lock_guard<SpinLock> hold(shard.lock);
    return f(Find(shard, s));
  }
  // Counts one "REALLockString" or "REALUnlockString" call on s and runs
  // f(entry) as With does, under the one lock: the counter is the shard's
  // own, so threads locking strings of their own never write one shared
  // word, and a call takes one lock.
  enum class Call { kLock, kUnlock };
  template <typename F>
  auto WithCounted(HostStr s, Call call, F&& f) {
    Shard& shard = ShardOf(s);
    std::lock_guard<SpinLock> hold(shard.lock);
    ++(call == Call::kLock ? shard.lockCalls : shard.unlockCalls);
    return f(Find(shard, s));
  }
  // Counts a call on nil, which has no shard.
  void CountNil(Call call) {
    (call == Call::kLock ? nilLockCalls_ : nilUnlockCalls_).fetch_add(1, std::memory_order_relaxed);
  }
  // Runs f(record, entry) for every entry, one shard locked at a time (a
  // shard with none is passed by without its lock: a check between tests
  // visits only the few shards still in use).
  template <typename F>
  void ForEach(F&& f) {
    for (Shard& shard : shards_) {
      if (shard.live.load(std::memory_order_relaxed) == 0) continue;
      std::lock_guard<SpinLock> hold(shard.lock);
      for (const Cell& cell : shard.cells) {
        if (cell.key != nullptr) f(cell.key, *cell.entry);
      }
    }
  }
  std::uint64_t Calls(Call call) {
    std::uint64_t total =
        (call == Call::kLock ? nilLockCalls_ : nilUnlockCalls_).load(std::memory_order_relaxed);
    for (Shard& shard : shards_) {
      std::lock_guard<SpinLock> hold(shard.lock);
      total += call == Call::kLock ? shard.lockCalls : shard.unlockCalls;
    }
    return total;
  }
  // Forgets every entry for which drop(entry) holds, its memory going back
  // to the pool (or the heap); returns how many.
  template <typename Drop>
  std::size_t EraseIf(Drop&& drop) {
    std::size_t erased = 0;
    std::vector<Cell> kept;  // one buffer for every shard's rebuild
    for (Shard& shard : shards_) {
      if (shard.live.load(std::memory_order_relaxed) == 0) continue;
      std::lock_guard<SpinLock> hold(shard.lock);
      kept.clear();
      // The pool's lock is taken once for the shard, when it has something
      // to take back.
      bool pooling = false;
      for (const Cell& cell : shard.cells) {
        if (cell.key == nullptr) continue;
        if (!drop(*cell.entry)) {
          kept.push_back(cell);
          continue;
        }
        if (!pooling) poolLock_.lock();
        pooling = true;
        Recycle(*cell.entry);
      }
      if (pooling) poolLock_.unlock();
      if (!pooling) continue;
      erased += shard.used - kept.size();
      Rebuild(shard, kept);
      // The deaths still to be forgotten are those of the entries kept.
      shard.died.clear();
      for (const Cell& cell : kept) {
        if (cell.entry->dead) shard.died.push_back(cell.entry);
      }
      shard.deaths.store(static_cast<std::uint32_t>(shard.died.size()), std::memory_order_relaxed);
    }
    return erased;
  }
  // Notes that the entry of s just died; the caller holds s's shard's lock.
  void NoteDeath(HostStr s, StringEntry* entry) {
    Shard& shard = ShardOf(s);
    shard.died.push_back(entry);
    shard.deaths.store(shard.deaths.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  // Forgets every dead entry that no one holds a reference to (the test's
  // included), its memory going back to the pool (or the heap); returns how
  // many. Only the deaths noted since the last call are visited, not every
  // entry: a prune costs what died, however many live.
  std::size_t ForgetDead();

 private:
  // Gives an entry's slot and block back to the pool (or the heap); the
  // caller holds poolLock_.
  void Recycle(StringEntry& entry);
  void GiveBack(TextBlock& block);  // the caller holds poolLock_
  void PoolSlot(LedgerSlot* slot);  // the caller holds poolLock_
  // A free block of the class of `bytes`, nil when the pool has none (or
  // the text is too large for it); the caller holds poolLock_.
  TextBlock PopText(std::size_t bytes);

  // 1024 shards, each on cache lines of its own: the strings of a few
  // threads seldom share one (16 strings fall into 16 shards almost nine
  // times in ten).
  static constexpr std::size_t kShardBits = 10;
  static constexpr std::uintptr_t kShardMultiplier = static_cast<std::uintptr_t>(
      sizeof(std::uintptr_t) == 8 ? 0x9E3779B97F4A7C15ull : 0x9E3779B9u);
  static constexpr std::uintptr_t kCellMultiplier = static_cast<std::uintptr_t>(
      sizeof(std::uintptr_t) == 8 ? 0xD6E8FEB86659FD93ull : 0x85EBCA6Bu);
  struct Cell {
    const StringRecord* key = nullptr;  // nil: empty
    StringEntry* entry = nullptr;
  };
  struct alignas(64) Shard {
    SpinLock lock;
    // Wide enough for a soak of hours, which makes billions of calls. A
    // 32-bit build pays two adds for each, under a lock already held.
    std::uint64_t lockCalls = 0;
    std::uint64_t unlockCalls = 0;
    // Entries in the table: written under the lock, read without it by
    // the walks over every shard.
    std::atomic<std::uint32_t> live{0};
    std::size_t used = 0;     // cells with a key
    std::vector<Cell> cells;  // a power of two of them, at most half used
    // The entries that died since ForgetDead last looked (NoteDeath), and
    // how many (read without the lock, so that a prune passes a shard with
    // none by).
    std::vector<StringEntry*> died;
    std::atomic<std::uint32_t> deaths{0};
  };
  static std::size_t CellOf(HostStr s, std::size_t cells) {
    // Another multiply than the shard's (the shard's bits are all alike
    // here), rotated so that the well-mixed high bits come low.
    const auto a = reinterpret_cast<std::uintptr_t>(s);
    constexpr unsigned kHalf = sizeof(std::uintptr_t) * 4;
    return static_cast<std::size_t>(std::rotr(a * kCellMultiplier, kHalf)) & (cells - 1);
  }
  static StringEntry* Find(Shard& shard, HostStr s) {
    const std::size_t size = shard.cells.size();
    if (size == 0) return nullptr;
    for (std::size_t i = CellOf(s, size);; i = (i + 1) & (size - 1)) {
      const Cell& cell = shard.cells[i];
      if (cell.key == s) return cell.entry;
      if (cell.key == nullptr) return nullptr;
    }
  }
  static void Put(Shard& shard, HostStr s, StringEntry* entry);
  // Takes s out of the shard's table (it is there), shifting back the
  // cells after it that probed past its cell.
  static void Erase(Shard& shard, HostStr s);
  // Refills the shard's table with `kept` alone, in a smaller table when
  // the old one is mostly empty.
  static void Rebuild(Shard& shard, const std::vector<Cell>& kept);
  Shard& ShardOf(HostStr s) {
    // Fibonacci hashing of the address: records lie a fixed stride apart
    // more often than not, and the multiply spreads any stride over the
    // shards. In the address's own width: a 64-bit multiply costs a 32-bit
    // build three.
    const auto a = reinterpret_cast<std::uintptr_t>(s);
    return shards_[(a * kShardMultiplier) >> (sizeof(std::uintptr_t) * 8 - kShardBits)];
  }

  // The pool: free slots, and free text blocks by class (class k: blocks
  // of 2^k bytes, kSmallestClass up to kLargestClass), each list last in,
  // first out (the block most recently used is the one still in a cache).
  // A pruned string whose slot or block would take the pool beyond its
  // bound gives it to the heap instead.
  static constexpr std::size_t kMostFreeSlots = 8192;
  static constexpr std::size_t kSmallestClass = 5;  // 32 bytes
  static constexpr std::size_t kLargestClass = 16;  // 64 KiB: kLargestPooled
  static constexpr std::size_t kMostFreeTextBytes = std::size_t{2} << 20;
  static constexpr std::size_t kMostFreeClassBytes = std::size_t{512} << 10;
  SpinLock poolLock_;
  std::vector<LedgerSlot*> freeSlots_;
  std::array<std::vector<char*>, kLargestClass + 1> freeText_;
  std::size_t freeTextBytes_ = 0;

  std::atomic<std::uint64_t> nilLockCalls_{0};
  std::atomic<std::uint64_t> nilUnlockCalls_{0};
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
  // How often each name was asked of the resolver. Every entry the host
  // has is in it from the start, so that the plug-in's first ask of one (in
  // its first call, which the benchmark times) allocates nothing.
  std::map<std::string, int, std::less<>> asks = [] {
    std::map<std::string, int, std::less<>> known;
    for (const char* name : kEntryNames) known.emplace(name, 0);
    return known;
  }();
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

  SpinLock arraysLock;  // guards arrays, nextArraySerial and every array's elements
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
std::string Describe(HostStr s);  // "string 0x1234"
// Quoted, escaped, cut to a readable length; `size` is what the cut says
// the whole was (bytes.size() when not given).
std::string Shorten(std::string_view bytes, std::size_t size);
inline std::string Shorten(std::string_view bytes) { return Shorten(bytes, bytes.size()); }
// The same of the bytes a string was made with (also once it died).
inline std::string ShortenOriginal(const StringEntry& entry) {
  return Shorten(Original(entry), entry.backed);
}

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
      : count_(sizeof...(Pieces)) {
    // Only the pieces given are written: an entry call makes a Who on
    // every call, and clearing five views cost a 32-bit build more than the
    // call's look-up.
    std::size_t i = 0;
    ((void)::new (&pieces_.views[i++]) std::string_view(pieces), ...);
  }
  std::string str() const {
    std::string out;
    for (std::size_t i = 0; i < count_; ++i) out += pieces_.views[i];
    return out;
  }

 private:
  union Pieces {
    Pieces() {}
    std::string_view views[5];
  } pieces_;
  std::size_t count_;
};

// The host's own +1/-1 (not counted as entry calls). `who` names the caller
// in a violation. Nil is the empty text and needs no reference.
void LockString(HostState& host, HostStr s, const Who& who);
void UnlockString(HostState& host, HostStr s, const Who& who);
// The same on the entry of s as the ledger found it (nil when it does not
// know s), its shard locked by the caller.
void LockFound(HostState& host, HostStr s, StringEntry* entry, const Who& who);
void UnlockFound(HostState& host, HostStr s, StringEntry* entry, const Who& who);
void UnlockEntry(HostState& host, HostStr s, StringEntry& entry, const Who& who);
// The text as the host reads it: storage + 1, length bytes (never past what
// is backed), into `out` (whose memory is reused).
void ReadText(const StringEntry& entry, std::string& out);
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
// The same into `result`, whose text's memory is reused.
void Invoke(HostState& host, const RegisteredMethod& method, unsigned char* instance,
            std::span<const Arg> args, std::string_view owner, std::string_view name,
            Result& result);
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
