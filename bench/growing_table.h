// The boundary table every anchor fills, grown exactly as the plug-in grows
// its own, so that the anchors pay the same allocation and copying costs:
// 1024 int32 entries (4096 bytes) first; when the entry count reaches the
// limit (one short of full) the table moves to a zero-filled block of twice
// the bytes (calloc, memcpy, free) and the limit doubles.
//
// Between splits it does one of two things, as a host program's instance
// does: keep its block (a cleared vector: the next table starts in it,
// grows from its size, and the entries the last table wrote past the new
// one are zeroed, so the block reads as a fresh one would), or give it back
// and start from a new 4096-byte block (a new instance per split).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

namespace bench {

class GrowingTable {
 public:
  enum class Between { kKeepBlock, kFreshBlock };

  explicit GrowingTable(Between between = Between::kKeepBlock) : between_(between) {}
  GrowingTable(const GrowingTable&) = delete;
  GrowingTable& operator=(const GrowingTable&) = delete;
  ~GrowingTable() { std::free(entries_); }

  // Starts a new table holding entry 0 (= 0): in the block it holds, or in
  // a new first block.
  void Start() {
    if (between_ == Between::kFreshBlock || entries_ == nullptr) {
      std::free(entries_);
      entries_ = nullptr;  // a failed Allocate leaves no stale block
      bytes_ = kFirstBytes;
      entries_ = Allocate(bytes_);
      limit_ = kFirstLimit;
      written_ = 0;
    }
    count_ = 1;
  }

  void Add(std::int32_t offset) {
    entries_[count_++] = offset;
    if (count_ == limit_) Grow();
  }

  // For a scan that stores straight into the table, as the plug-in's does:
  // room for `room()` entries at `next()`; Commit(stored) then counts them
  // and grows the table when the count reached the limit.
  std::int32_t* next() { return entries_ + count_; }
  std::int32_t room() const { return limit_ - count_; }
  void Commit(std::int32_t stored) {
    count_ += stored;
    if (count_ == limit_) Grow();
  }

  // The block a table of `entries` entries (entry 0, the occurrences) ends
  // in: the first, doubled each time the count reaches the limit.
  static std::size_t FinalBytes(std::int64_t entries) {
    std::size_t bytes = kFirstBytes;
    for (std::int64_t limit = kFirstLimit; entries >= limit; limit *= 2) bytes *= 2;
    return bytes;
  }

  // The closing entry: the text length. What an earlier table in this block
  // wrote past it reads zero again.
  void Finish(std::int32_t textLength) {
    entries_[count_] = textLength;
    const std::int32_t end = count_ + 1;
    if (written_ > end) {
      std::memset(entries_ + end, 0, static_cast<std::size_t>(written_ - end) * sizeof(*entries_));
    }
    written_ = end;
  }

  // Entry 0 through the closing entry.
  std::span<const std::int32_t> boundaries() const {
    return {entries_, static_cast<std::size_t>(count_) + 1};
  }
  // Occurrences stored so far.
  std::int64_t occurrences() const { return count_ - 1; }

 private:
  static constexpr std::size_t kFirstBytes = 4096;
  static constexpr std::int32_t kFirstLimit = 1023;

  static std::int32_t* Allocate(std::size_t bytes) {
    void* block = std::calloc(1, bytes);
    if (!block) throw std::bad_alloc();
    return static_cast<std::int32_t*>(block);
  }

  // Out of line: the growth is rare, the Add around it is hot. The block
  // grown out of holds nothing past the count that the new one must zero:
  // what was written there is copied, and the rest of the new block is
  // zero from calloc.
  [[gnu::noinline]] void Grow() {
    std::int32_t* grown = Allocate(bytes_ * 2);
    std::memcpy(grown, entries_, bytes_);
    std::free(entries_);
    entries_ = grown;
    bytes_ *= 2;
    limit_ *= 2;
  }

  Between between_;
  std::int32_t* entries_ = nullptr;
  std::size_t bytes_ = 0;
  std::int32_t limit_ = 0;
  std::int32_t count_ = 0;
  // Entries [0, written_) may be non-zero: what the last table wrote.
  std::int32_t written_ = 0;
};

}  // namespace bench
