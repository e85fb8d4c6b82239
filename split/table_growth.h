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
// the grown block: so a table moves at most twice however its density
// rises. Never more than `largest`.
inline constexpr std::size_t kRisingReserveFactor = 4;
std::size_t RisingReservationBytes(std::int64_t entries, std::int64_t scanned,
                                   std::int64_t recentEntries, std::int64_t recentScanned,
                                   std::int32_t n, std::size_t grownBytes, std::size_t largest);

// The block to reserve when the table grows at that point: the growth
// point that holds the prediction with an eighth to spare, never more than
// `largest` (the largest the text can need).
std::size_t ReservationBytes(std::int64_t entries, std::int64_t scanned, std::int32_t n,
                             std::size_t largest);

}  // namespace qvx
