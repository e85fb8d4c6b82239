// Host strings and their ledger.
//
// A string is a record in the host's layout (storage one byte before the
// text, length in word 3) plus an entry in a side ledger keyed by the record
// address: references, encoding, who made it, whether it died. Records and
// their text are not freed while the Host lives unless ForgetDeadStrings
// prunes them, so a use after death is something the ledger reports, not a
// crash; the text of a dead string is overwritten so that a plug-in still
// reading it produces visibly wrong bytes.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

#include "simulator/host_state.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SIM_LEDGER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_LEDGER_ASAN 1
#endif
#endif
#if defined(SIM_LEDGER_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace sim {
namespace detail {
namespace {

// The host-private words carry a recognisable value; the byte at storage
// (before the text) too.
constexpr std::uintptr_t kPrivateWord = static_cast<std::uintptr_t>(0x5EC0DE5EC0DE5EC0ull);
constexpr char kStorageByte = '\x01';
constexpr unsigned char kDeadByte = 0xDD;
// How many bytes a fake-length string really has.
constexpr std::size_t kFakeBacking = 8;

const char* MakerName(Maker maker) {
  switch (maker) {
    case Maker::kTest:
      return "the test";
    case Maker::kPlugin:
      return "the plug-in (REALBuildString)";
    case Maker::kArray:
      return "the test, as an array element";
  }
  return "?";
}

// Under ASan, memory the pool holds for later is unreadable, and a block
// in use is readable exactly as far as its string reaches.
void Poison(const void* p, std::size_t bytes) {
#if defined(SIM_LEDGER_ASAN)
  ASAN_POISON_MEMORY_REGION(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}
void Unpoison(const void* p, std::size_t bytes) {
#if defined(SIM_LEDGER_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}

// On Linux, text blocks of this many bytes and more are aligned to 2 MiB and
// asked to be backed by huge pages: a fresh block of a large join's
// result then costs a few dozen page faults instead of one per 4 KiB, which
// cost more than the copy into it. They are the heap's like any other block
// and go back to it with their string.
constexpr std::size_t kHugeBlock = std::size_t{2} << 20;

#if defined(__linux__)
char* NewBlock(std::size_t capacity) {
  if (capacity < kHugeBlock) return new char[capacity];
  void* p = nullptr;
  if (posix_memalign(&p, kHugeBlock, capacity) != 0) throw std::bad_alloc();
  madvise(p, capacity & ~(kHugeBlock - 1), MADV_HUGEPAGE);
  return static_cast<char*>(p);
}

void DeleteBlock(char* block, std::size_t capacity) {
  if (capacity < kHugeBlock) {
    delete[] block;
  } else {
    std::free(block);
  }
}
#else
char* NewBlock(std::size_t capacity) { return new char[capacity]; }
void DeleteBlock(char* block, std::size_t) { delete[] block; }
#endif

// A text block's class: the power of two its bytes round up to (one byte
// more than the text, so that a read one byte past it finds a poisoned
// byte), 32 bytes at least.
std::size_t SizeClass(std::size_t bytes, std::size_t smallest) {
  return std::max<std::size_t>(static_cast<std::size_t>(std::bit_width(bytes)), smallest);
}

// Fills in the record of the entry just set up in `slot` and puts it in the
// ledger.
HostStr AddEntry(HostState& host, LedgerSlot* slot, const char* storage, std::intptr_t length) {
  StringEntry& entry = slot->entry;
  entry.serial = host.nextSerial.fetch_add(1, std::memory_order_relaxed);
  entry.slot = slot;
  entry.record = &slot->record;
  // Both copies written from the same registers: reading the record back
  // just after its words were stored one by one stalls on every load.
  StringRecord words{};
  words.word0 = kPrivateWord;
  words.storage = storage;
  words.word2 = kPrivateWord;
  words.length = length;
  slot->record = words;
  entry.written = words;
  return host.strings.Insert(slot);
}

void Die(StringEntry& entry) {
  // Keep the first bytes for the messages, then overwrite the text (the
  // record stays as it was): a plug-in reading a string it no longer holds
  // gets bytes nobody wrote.
  const std::size_t backed = entry.backed;
  if (backed > 0) {
    std::memcpy(entry.saved, entry.text, std::min(backed, StringEntry::kSavedInEntry));
    std::memset(const_cast<char*>(entry.text), kDeadByte, backed);
  }
  entry.dead = true;
}

}  // namespace

std::string Describe(HostStr s) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "string %p", static_cast<const void*>(s));
  return buffer;
}

std::string Shorten(std::string_view bytes, std::size_t size) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  out += "\"";
  if (size > kShown) out += "... (" + std::to_string(size) + " bytes)";
  return out;
}

HostStr MakePlainString(HostState& host, std::string_view bytes, std::int32_t encoding,
                        Maker maker) {
  // Exactly length + 1 bytes readable: no terminator, so a reader that looks
  // for one (or reads past length) is caught by ASan. The bytes are copied
  // once, into the block the record points at. The entry is made in its
  // slot, which no other thread reaches before Insert.
  LedgerSlot* slot = host.strings.TakeSlot(bytes.size() + 1);
  StringEntry& entry = slot->entry;
  entry.maker = maker;
  entry.encoding = encoding;
  char* storage = entry.plain.data;
  storage[0] = kStorageByte;
  if (!bytes.empty()) std::memcpy(storage + 1, bytes.data(), bytes.size());
  entry.text = storage + 1;
  entry.backed = bytes.size();
  return AddEntry(host, slot, storage, static_cast<std::intptr_t>(bytes.size()));
}

HostStr MakeGuardedString(HostState& host, std::string_view bytes, std::int32_t encoding,
                          std::int32_t claimedLength) {
  std::string backing;
  backing.reserve(bytes.size() + 1);
  backing += kStorageByte;
  backing += bytes;
  auto guarded = std::make_unique<GuardedBuffer>(backing);
  LedgerSlot* slot = host.strings.TakeSlot(0);
  StringEntry& entry = slot->entry;
  entry.maker = Maker::kTest;
  entry.encoding = encoding;
  entry.guarded = std::move(guarded);
  const char* storage = entry.guarded->data();
  entry.text = storage + 1;
  entry.backed = bytes.size();
  return AddEntry(host, slot, storage, claimedLength);
}

StringLedger::~StringLedger() {
  for (Shard& shard : shards_) {
    for (const Cell& cell : shard.cells) {
      if (cell.key == nullptr) continue;
      TextBlock& block = cell.entry->plain;
      if (block.data != nullptr) {
        Unpoison(block.data, block.capacity);
        DeleteBlock(block.data, block.capacity);
      }
      delete cell.entry->slot;
    }
  }
  for (std::vector<char*>& blocks : freeText_) {
    for (char* block : blocks) {
      Unpoison(block, std::size_t{1} << static_cast<std::size_t>(&blocks - freeText_.data()));
      DeleteBlock(block, std::size_t{1} << static_cast<std::size_t>(&blocks - freeText_.data()));
    }
  }
  for (LedgerSlot* slot : freeSlots_) {
    Unpoison(&slot->record, sizeof(StringRecord));
    delete slot;
  }
}

TextBlock StringLedger::PopText(std::size_t bytes) {
  const std::size_t sizeClass = SizeClass(bytes, kSmallestClass);
  if (sizeClass > kLargestClass) return {};
  std::vector<char*>& blocks = freeText_[sizeClass];
  if (blocks.empty()) return {};
  const TextBlock block{blocks.back(), std::size_t{1} << sizeClass};
  blocks.pop_back();
  freeTextBytes_ -= block.capacity;
  return block;
}

namespace {

// A block for `bytes` (the pool's, or a new one from the heap: of its
// class's size, or for a text too large for the pool of at least one byte
// more rounded up to 16), readable exactly `bytes` far.
TextBlock Ready(TextBlock block, std::size_t bytes, std::size_t smallestClass,
                std::size_t largestClass) {
  if (block.data == nullptr) {
    const std::size_t sizeClass = SizeClass(bytes, smallestClass);
    const std::size_t capacity =
        sizeClass <= largestClass ? std::size_t{1} << sizeClass : (bytes + 16) & ~std::size_t{15};
    block = {NewBlock(capacity), capacity};
  }
  Unpoison(block.data, bytes);
  Poison(block.data + bytes, block.capacity - bytes);
  return block;
}

}  // namespace

LedgerSlot* StringLedger::TakeSlot(std::size_t textBytes) {
  const bool wantsText = textBytes > 0;
  LedgerSlot* slot = nullptr;
  TextBlock block;
  {
    std::lock_guard<SpinLock> hold(poolLock_);
    if (!freeSlots_.empty()) {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
    }
    if (wantsText) block = PopText(textBytes);
  }
  // What the pool lacked comes from the heap, outside its lock.
  if (slot == nullptr) {
    slot = new LedgerSlot;
  } else {
    Unpoison(&slot->record, sizeof(StringRecord));
    // What a new string does not set itself goes back to how a fresh entry
    // has it (Recycle already let go of the guarded buffer); the saved
    // bytes are written at death.
    StringEntry& entry = slot->entry;
    entry.refs = 1;
    entry.testRefs = 0;
    entry.dead = false;
    entry.leakReported = false;
    entry.plain = {};
  }
  // Written in the entry itself, not handed back: the caller reads it
  // from there at once.
  if (wantsText) slot->entry.plain = Ready(block, textBytes, kSmallestClass, kLargestClass);
  return slot;
}

void StringLedger::GiveBack(TextBlock& block) {
  if (block.data == nullptr) return;
  const std::size_t sizeClass = static_cast<std::size_t>(std::bit_width(block.capacity)) - 1;
  std::vector<char*>* blocks = nullptr;
  if (sizeClass <= kLargestClass && block.capacity == std::size_t{1} << sizeClass) {
    blocks = &freeText_[sizeClass];
    const std::size_t classBytes = blocks->size() * block.capacity;
    if (classBytes + block.capacity > kMostFreeClassBytes ||
        freeTextBytes_ + block.capacity > kMostFreeTextBytes) {
      blocks = nullptr;
    }
  }
  if (blocks == nullptr) {
    Unpoison(block.data, block.capacity);
    DeleteBlock(block.data, block.capacity);
  } else {
    Poison(block.data, block.capacity);
    blocks->push_back(block.data);
    freeTextBytes_ += block.capacity;
  }
  block = {};
}

void StringLedger::Recycle(StringEntry& entry) {
  GiveBack(entry.plain);
  entry.guarded.reset();
  if (entry.slot != nullptr) PoolSlot(entry.slot);
}

void StringLedger::PoolSlot(LedgerSlot* slot) {
  if (freeSlots_.size() < kMostFreeSlots) {
    Poison(&slot->record, sizeof(StringRecord));
    freeSlots_.push_back(slot);
  } else {
    delete slot;  // and with it `entry`
  }
}

void StringLedger::Rebuild(Shard& shard, const std::vector<Cell>& kept) {
  // Half used at most after the next doubling, an eighth at least now: a
  // table that a prune emptied is not made anew after every prune.
  std::size_t size = shard.cells.size();
  while (size > 16 && kept.size() * 8 < size) size /= 2;
  if (size != shard.cells.size()) {
    std::vector<Cell>(size).swap(shard.cells);
  } else {
    std::fill(shard.cells.begin(), shard.cells.end(), Cell{});
  }
  shard.used = 0;
  for (const Cell& cell : kept) Put(shard, cell.key, cell.entry);
  shard.live.store(static_cast<std::uint32_t>(kept.size()), std::memory_order_relaxed);
}

void StringLedger::Put(Shard& shard, HostStr s, StringEntry* entry) {
  if ((shard.used + 1) * 2 > shard.cells.size()) {
    std::vector<Cell> old = std::move(shard.cells);
    shard.cells.assign(std::max<std::size_t>(16, old.size() * 2), Cell{});
    shard.used = 0;
    for (const Cell& cell : old) {
      if (cell.key != nullptr) Put(shard, cell.key, cell.entry);
    }
  }
  const std::size_t size = shard.cells.size();
  for (std::size_t i = CellOf(s, size);; i = (i + 1) & (size - 1)) {
    Cell& cell = shard.cells[i];
    if (cell.key == s) {
      cell.entry = entry;
      return;
    }
    if (cell.key == nullptr) {
      cell = {s, entry};
      ++shard.used;
      return;
    }
  }
}

void StringLedger::Erase(Shard& shard, HostStr s) {
  const std::size_t mask = shard.cells.size() - 1;
  std::size_t hole = CellOf(s, shard.cells.size());
  while (shard.cells[hole].key != s) hole = (hole + 1) & mask;
  for (std::size_t j = (hole + 1) & mask; shard.cells[j].key != nullptr; j = (j + 1) & mask) {
    // The cell at j stays when its home lies cyclically in (hole, j].
    const std::size_t home = CellOf(shard.cells[j].key, shard.cells.size());
    const bool stays = hole < j ? hole < home && home <= j : hole < home || home <= j;
    if (stays) continue;
    shard.cells[hole] = shard.cells[j];
    hole = j;
  }
  shard.cells[hole] = Cell{};
  --shard.used;
}

std::size_t StringLedger::ForgetDead() {
  // What the pool takes back is gathered shard by shard, the entries read
  // while they are in a cache, and given to it together, under one hold of
  // its lock, after every shard's is let go: the entries taken out of the
  // tables are no one's but this call's.
  struct Forgotten {
    LedgerSlot* slot;
    TextBlock block;
  };
  std::vector<Forgotten> forgotten;
  std::vector<Cell> kept;
  for (Shard& shard : shards_) {
    if (shard.deaths.load(std::memory_order_relaxed) == 0) continue;
    std::lock_guard<SpinLock> hold(shard.lock);
    std::size_t still = 0;  // deaths kept for later: the test still holds them
    for (StringEntry* entry : shard.died) {
      if (!entry->dead || entry->refs != 0 || entry->testRefs != 0) {
        shard.died[still++] = entry;
        continue;
      }
      Erase(shard, entry->record);
      entry->guarded.reset();
      forgotten.push_back({entry->slot, entry->plain});
      entry->plain = {};
    }
    const std::size_t gone = shard.died.size() - still;
    shard.died.resize(still);
    shard.deaths.store(static_cast<std::uint32_t>(still), std::memory_order_relaxed);
    shard.live.store(static_cast<std::uint32_t>(shard.live.load(std::memory_order_relaxed) - gone),
                     std::memory_order_relaxed);
    // A table that is mostly empty now is made smaller.
    if (shard.cells.size() > 16 && shard.used * 8 < shard.cells.size()) {
      kept.clear();
      for (const Cell& cell : shard.cells) {
        if (cell.key != nullptr) kept.push_back(cell);
      }
      Rebuild(shard, kept);
    }
  }
  if (!forgotten.empty()) {
    std::lock_guard<SpinLock> pool(poolLock_);
    for (Forgotten& f : forgotten) {
      GiveBack(f.block);
      PoolSlot(f.slot);
    }
  }
  return forgotten.size();
}

HostStr StringLedger::Insert(LedgerSlot* slot) {
  const StringRecord* key = &slot->record;
  Shard& shard = ShardOf(key);
  std::lock_guard<SpinLock> hold(shard.lock);
  Put(shard, key, &slot->entry);
  shard.live.store(shard.live.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return key;
}

void LockFound(HostState& host, HostStr s, StringEntry* entry, const Who& who) {
  if (entry == nullptr) {
    Violation(host, who.str() + " locked " + Describe(s) + ", which the host never made");
    return;
  }
  if (entry->dead) {
    Violation(host, who.str() + " locked dead " + Describe(s) + " " + ShortenOriginal(*entry) +
                        " (used after its last release)");
    return;
  }
  ++entry->refs;
}

void LockString(HostState& host, HostStr s, const Who& who) {
  if (s == nullptr) return;
  host.strings.With(s, [&](StringEntry* entry) {
    // The common case in line (an array element read per call of a join).
    if (entry != nullptr && !entry->dead) [[likely]] {
      ++entry->refs;
      return;
    }
    LockFound(host, s, entry, who);
  });
}

void UnlockEntry(HostState& host, HostStr s, StringEntry& entry, const Who& who) {
  if (entry.dead) {
    Violation(host, who.str() + " unlocked dead " + Describe(s) + " " + ShortenOriginal(entry) +
                        " (released more often than locked)");
    return;
  }
  if (--entry.refs == 0) {
    Die(entry);
    host.strings.NoteDeath(s, &entry);
  }
}

void UnlockFound(HostState& host, HostStr s, StringEntry* entry, const Who& who) {
  if (entry == nullptr) {
    Violation(host, who.str() + " unlocked " + Describe(s) + ", which the host never made");
    return;
  }
  UnlockEntry(host, s, *entry, who);
}

void UnlockString(HostState& host, HostStr s, const Who& who) {
  if (s == nullptr) return;
  host.strings.With(s, [&](StringEntry* entry) { UnlockFound(host, s, entry, who); });
}

void ReadText(const StringEntry& entry, std::string& out) {
  const StringRecord& r = *entry.record;
  // In 64-bit builds only the low 32 bits of the length word count.
  const auto length = static_cast<std::int32_t>(r.length);
  if (length <= 0) {
    out.clear();
    return;
  }
  const std::size_t readable =
      std::min<std::size_t>(static_cast<std::size_t>(length), entry.backed);
  out.assign(r.storage + 1, readable);
}

void DropTestReferences(HostState& host) {
  host.strings.ForEach([&](const StringRecord* record, StringEntry& entry) {
    if (entry.testRefs > 0 && entry.dead) {
      // Someone released the test's reference for it.
      Violation(host, Describe(record) + " " + ShortenOriginal(entry) +
                          " died while the test still held a reference (released more often "
                          "than locked)");
    }
    while (entry.testRefs > 0 && !entry.dead) {
      --entry.testRefs;
      UnlockEntry(host, record, entry, "the host (dropping the test's reference)");
    }
    entry.testRefs = 0;
  });
}

void ReportStrings(HostState& host, std::vector<std::string>& lines) {
  // Called with no other thread in the host: the entries are read after
  // their shards' locks are let go.
  std::vector<StringEntry*> order;
  host.strings.ForEach([&](const StringRecord*, StringEntry& entry) { order.push_back(&entry); });
  std::sort(order.begin(), order.end(),
            [](const StringEntry* a, const StringEntry* b) { return a->serial < b->serial; });
  for (StringEntry* entry : order) {
    const StringRecord& now = *entry->record;
    const StringRecord& was = entry->written;
    if (now.word0 != was.word0 || now.storage != was.storage || now.word2 != was.word2 ||
        now.length != was.length) {
      lines.push_back("record of " + Describe(entry->record) + " " + ShortenOriginal(*entry) +
                      " was written by someone other than the host");
      entry->written = now;  // say it once
    }
    if (entry->refs != 0 && !entry->leakReported) {
      entry->leakReported = true;
      lines.push_back("leaked: " + Describe(entry->record) + " made by " + MakerName(entry->maker) +
                      ", " + std::to_string(entry->refs) + " reference(s) left, bytes " +
                      ShortenOriginal(*entry));
    }
  }
}

}  // namespace detail

using detail::HostState;

namespace {

// Marks a string just made as holding the test's one reference.
HostStr HeldByTest(HostState& host, HostStr s) {
  host.strings.With(s, [](StringEntry* entry) { entry->testRefs = 1; });
  return s;
}

}  // namespace

HostStr Host::NewString(std::string_view bytes, std::int32_t encoding) {
  return HeldByTest(*state_, detail::MakePlainString(*state_, bytes, encoding, Maker::kTest));
}

HostStr Host::NewGuardedString(std::string_view bytes, std::int32_t encoding) {
  return HeldByTest(*state_, detail::MakeGuardedString(*state_, bytes, encoding,
                                                       static_cast<std::int32_t>(bytes.size())));
}

HostStr Host::NewFakeLengthString(std::int32_t length, std::int32_t encoding) {
  const std::string backed(std::min<std::size_t>(detail::kFakeBacking,
                                                 length > 0 ? static_cast<std::size_t>(length) : 0),
                           'f');
  return HeldByTest(*state_, detail::MakeGuardedString(*state_, backed, encoding, length));
}

void Host::Release(HostStr s) {
  if (s == nullptr) return;
  HostState& host = *state_;
  host.strings.With(s, [&](StringEntry* entry) {
    if (entry == nullptr) {
      detail::Violation(host,
                        "the test released " + detail::Describe(s) + ", which the host never made");
      return;
    }
    if (entry->dead) {
      detail::Violation(host, "the test released dead " + detail::Describe(s) + " " +
                                  detail::ShortenOriginal(*entry) + " (release after death)");
      return;
    }
    if (entry->testRefs == 0) {
      detail::Violation(host, "the test released " + detail::Describe(s) + " " +
                                  detail::ShortenOriginal(*entry) +
                                  " without holding a reference (double release)");
      return;
    }
    --entry->testRefs;
    detail::UnlockEntry(host, s, *entry, "the test");
  });
}

std::string Host::Bytes(HostStr s) const {
  if (s == nullptr) return "";
  HostState& host = *state_;
  return host.strings.With(s, [&](const StringEntry* entry) -> std::string {
    if (entry == nullptr) {
      detail::Violation(
          host, "Bytes() asked about " + detail::Describe(s) + ", which the host never made");
      return "";
    }
    return std::string(Original(*entry));
  });
}

std::int32_t Host::Encoding(HostStr s) const {
  if (s == nullptr) return 0;
  HostState& host = *state_;
  return host.strings.With(s, [&](const StringEntry* entry) -> std::int32_t {
    if (entry == nullptr) {
      detail::Violation(
          host, "Encoding() asked about " + detail::Describe(s) + ", which the host never made");
      return 0;
    }
    return entry->encoding;
  });
}

int Host::RefCount(HostStr s) const {
  if (s == nullptr) return 0;
  return state_->strings.With(s, [](const StringEntry* entry) { return entry ? entry->refs : 0; });
}

bool Host::IsLive(HostStr s) const {
  if (s == nullptr) return false;
  return state_->strings.With(
      s, [](const StringEntry* entry) { return entry != nullptr && !entry->dead; });
}

std::size_t Host::HeldStringCount() const {
  std::size_t held = 0;
  state_->strings.ForEach([&](const StringRecord*, const StringEntry& entry) {
    if (entry.refs > 0) ++held;
  });
  return held;
}

int Host::BuiltStringCount() const { return state_->builtStrings.load(std::memory_order_relaxed); }

}  // namespace sim
