// How a split's table grows: its first block, the points at which it
// doubles, the largest block a text can need, and what the density of
// delimiters so far predicts for the rest.
//
// The table holds 32-bit entries: entry 0, one per delimiter occurrence,
// then the text length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx {

// The first table has room for 1024 entries; it grows (doubles) once the
// entry count reaches the limit, one entry short of full. Every block is
// kFirstTableBytes times a power of two: those are the growth points.
inline constexpr std::size_t kFirstTableBytes = 4096;
inline constexpr std::int32_t kFirstTableLimit = 1023;

// A text that can never fill the first block (a short line, say) starts in
// a block of what it can need instead: the power of two that holds its
// most entries and one spare, at least kSmallestTableBytes. 0 when the
// text could fill the first block, which it then starts in. An empty
// delimiter needs the two entries of one item.
inline constexpr std::size_t kSmallestTableBytes = 16;
std::size_t SmallTableBytes(std::int32_t n, std::int32_t m);

// The growth limit of a block of `blockBytes` bytes: one entry short of
// full for a small block, and for the growth points kFirstTableLimit
// doubled with the block.
std::int32_t TableLimit(std::size_t blockBytes);

// The block a split of a text of `n` bytes at an `m`-byte delimiter that
// found `entryCount` items ends in when it starts from nothing: its small
// block, or the growth point the doubling reaches.
std::size_t FreshTableBytes(std::int32_t n, std::int32_t m, std::int32_t entryCount);

// Whether a table of `blockBytes` bytes whose limit is `limit` may double.
// Past these the limit could not be formed, or the block would pass half
// the address space, which no block may: the growth is refused, as a
// failed allocation.
inline bool CanDouble(std::size_t blockBytes, std::int32_t limit) {
  return blockBytes <= SIZE_MAX / 4 && limit <= INT32_MAX / 2;
}

// The block the table of a text of `n` bytes at an `m`-byte delimiter can
// grow to: at most n / m occurrences follow entry 0, and the table doubles
// whenever the entry count reaches the limit, as far as CanDouble allows.
std::size_t LargestTableBytes(std::int32_t n, std::int32_t m);

// The bytes of table the whole text of `n` bytes needs if it goes on as
// far as it went: `entries` entries for its first `scanned` bytes
// (scanned > 0). Exact in 64 bits, also for texts whose prediction is past
// the 32-bit address space.
std::uint64_t PredictedTableBytes(std::int64_t entries, std::int64_t scanned, std::int32_t n);

// The block to reserve when a table that already sits in a reservation
// grows: should it move again, its density has risen past the prediction
// and may rise again. The growth point that holds the rest of the text at
// the density since the last growth (`recentEntries` in `recentScanned`
// bytes), with an eighth to spare, and at least kRisingReserveFactor times
// the grown block. Recomputed at each growth, it may call for a move again
// at the next: TableGrowth bounds the moves. Never more than `largest`.
inline constexpr std::size_t kRisingReserveFactor = 4;
std::size_t RisingReservationBytes(std::int64_t entries, std::int64_t scanned,
                                   std::int64_t recentEntries, std::int64_t recentScanned,
                                   std::int32_t n, std::size_t grownBytes, std::size_t largest);

// The block the table of a text of `n` bytes at an `m`-byte delimiter
// ends in at the most, with `entries` entries for its first `scanned`
// bytes: every m bytes of the rest an occurrence. Never more than
// LargestTableBytes.
std::size_t MostTableBytes(std::int64_t entries, std::int64_t scanned, std::int32_t n,
                           std::int32_t m);

// The reservations one split's table asks for as it grows, so that it
// moves on from its first reservation at most twice, however its density
// rises. Its first reservation holds what the density so far predicts
// (ReservationBytes). A table whose density rises past that moves into
// one sized from the density since its last growth (RisingReservationBytes)
// when it outgrows its reservation, or early, while it is small, when that
// density predicts much more (ZeroFilledGrowthMoves). A move after that
// one is its last: it reserves what the rest of the text can need at the
// most (MostTableBytes), which no density outgrows, and the table never
// moves by choice again. Address space only: the memory is taken as the
// table grows, and the rest given back when it is done.
//
// Pure arithmetic on what the split tells it, so that the decisions can be
// replayed for any text, also past what a test process can hold.
class TableGrowth {
 public:
  TableGrowth(std::int32_t n, std::int32_t m);
  // The `reserve` for ZeroFilledGrowReserving when the table, with
  // `entries` entries for its first `scanned` bytes, grows to `grownBytes`
  // from a block that can grow to `room` bytes where it is
  // (ZeroFilledRoomBytes).
  std::size_t Reserve(std::int64_t entries, std::int64_t scanned, std::size_t grownBytes,
                      std::size_t room) const;
  // The table grew at that point; `moved`: into a new reservation.
  void Grown(std::int64_t entries, std::int64_t scanned, bool moved);
  // The reservations the table moved into so far.
  int reservations() const { return reservations_; }

 private:
  std::int32_t n_;
  std::int32_t m_;
  std::size_t largest_;
  int reservations_ = 0;
  std::int64_t entriesAtGrowth_ = 0;
  std::int64_t scannedAtGrowth_ = 0;
};

// The block to reserve when the table grows at that point: the growth
// point that holds the prediction with an eighth to spare, never more than
// `largest` (the largest the text can need).
std::size_t ReservationBytes(std::int64_t entries, std::int64_t scanned, std::int32_t n,
                             std::size_t largest);

}  // namespace qvx
