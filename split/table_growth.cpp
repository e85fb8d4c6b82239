// The table's growth points and the sizes predicted from the density so far.
#include "split/table_growth.h"

#include "memory/zero_filled_alloc.h"

namespace qvx {
namespace {

// The growth point the doubling reaches once the entry count is
// `entries`, as far as CanDouble allows.
std::size_t GrowthPointFor(std::int64_t entries) {
  std::size_t bytes = kFirstTableBytes;
  for (std::int32_t limit = kFirstTableLimit; limit <= entries && CanDouble(bytes, limit);
       limit *= 2) {
    bytes *= 2;
  }
  return bytes;
}

// `bytes` doubled until it holds `wanted`, but never past `largest`.
std::size_t DoubledToHold(std::size_t bytes, std::uint64_t wanted, std::size_t largest) {
  while (bytes < wanted && bytes < largest) bytes *= 2;
  return bytes;
}

}  // namespace

std::size_t LargestTableBytes(std::int32_t n, std::int32_t m) {
  return GrowthPointFor(std::int64_t{m > 0 ? n / m : 0} + 1);
}

std::size_t SmallTableBytes(std::int32_t n, std::int32_t m) {
  // Entry 0, at most n / m occurrences, the text length, and one spare so
  // that the entry count never reaches the limit.
  const std::int64_t mostEntries = std::int64_t{m > 0 ? n / m : 0} + 3;
  const std::uint64_t needed = static_cast<std::uint64_t>(mostEntries) * sizeof(std::int32_t);
  std::size_t bytes = kSmallestTableBytes;
  while (bytes < needed && bytes < kFirstTableBytes) bytes *= 2;
  return bytes < kFirstTableBytes ? bytes : 0;
}

std::int32_t TableLimit(std::size_t blockBytes) {
  if (blockBytes < kFirstTableBytes) {
    return static_cast<std::int32_t>(blockBytes / sizeof(std::int32_t)) - 1;
  }
  std::int32_t limit = kFirstTableLimit;
  for (std::size_t bytes = kFirstTableBytes; bytes < blockBytes; bytes *= 2) limit *= 2;
  return limit;
}

std::size_t FreshTableBytes(std::int32_t n, std::int32_t m, std::int32_t entryCount) {
  if (const std::size_t small = SmallTableBytes(n, m)) return small;
  return GrowthPointFor(entryCount);
}

std::uint64_t PredictedTableBytes(std::int64_t entries, std::int64_t scanned, std::int32_t n) {
  // Both factors are below 2^31: the product fits.
  const auto predictedEntries = static_cast<std::uint64_t>(entries) * n / scanned + 2;
  return predictedEntries * sizeof(std::int32_t);
}

std::size_t ReservationBytes(std::int64_t entries, std::int64_t scanned, std::int32_t n,
                             std::size_t largest) {
  // An eighth to spare: a prediction a little below what the table ends up
  // needing (the text so far a little sparser than the rest) still reserves
  // the block the table ends in, so that it does not move again; the spare
  // costs address space only, since a reservation's pages are made writable
  // as the table grows. A prediction close below a growth point reserves
  // the next.
  const std::uint64_t predicted = PredictedTableBytes(entries, scanned, n);
  const std::uint64_t wanted = predicted + predicted / 8;
  std::size_t bytes = DoubledToHold(kFirstTableBytes, wanted, largest);
  // The spare never carries a table predicted below a large page into a
  // reservation of one, which would give it large pages from its first
  // byte; should it outgrow its reservation after all, it moves once.
  if (bytes == kZeroFilledLargePageBytes && predicted <= kZeroFilledLargePageBytes / 2) {
    bytes /= 2;
  }
  return bytes < largest ? bytes : largest;
}

std::size_t RisingReservationBytes(std::int64_t entries, std::int64_t scanned,
                                   std::int64_t recentEntries, std::int64_t recentScanned,
                                   std::int32_t n, std::size_t grownBytes, std::size_t largest) {
  std::size_t bytes = ReservationBytes(entries, scanned, n, largest);
  if (recentScanned > 0 && scanned < n) {
    // The rest of the text at the recent density; both factors are below
    // 2^31, so the product fits.
    const std::uint64_t rest = static_cast<std::uint64_t>(recentEntries) *
                               static_cast<std::uint64_t>(n - scanned) /
                               static_cast<std::uint64_t>(recentScanned);
    const std::uint64_t predicted = (static_cast<std::uint64_t>(entries) + rest + 2) * 4;
    const std::uint64_t wanted = predicted + predicted / 8;
    bytes = DoubledToHold(bytes, wanted, largest);
  }
  const std::uint64_t margin = std::uint64_t{grownBytes} * kRisingReserveFactor;
  bytes = DoubledToHold(bytes, margin, largest);
  return bytes < largest ? bytes : largest;
}

std::size_t MostTableBytes(std::int64_t entries, std::int64_t scanned, std::int32_t n,
                           std::int32_t m) {
  // Occurrences never overlap: at most one per m bytes of the rest.
  const std::int64_t rest = m > 0 && scanned < n ? (std::int64_t{n} - scanned) / m : 0;
  const std::size_t most = GrowthPointFor(entries + rest);
  const std::size_t largest = LargestTableBytes(n, m);
  return most < largest ? most : largest;
}

TableGrowth::TableGrowth(std::int32_t n, std::int32_t m)
    : n_(n), m_(m), largest_(LargestTableBytes(n, m)) {}

std::size_t TableGrowth::Reserve(std::int64_t entries, std::int64_t scanned, std::size_t grownBytes,
                                 std::size_t room) const {
  if (reservations_ == 0) return ReservationBytes(entries, scanned, n_, largest_);
  // In what the rest can need at the most: no move by choice, and none
  // needed.
  if (reservations_ >= 3) return grownBytes;
  const std::size_t rising =
      RisingReservationBytes(entries, scanned, entries - entriesAtGrowth_,
                             scanned - scannedAtGrowth_, n_, grownBytes, largest_);
  if (reservations_ == 1 || !ZeroFilledGrowthMoves(room, grownBytes, rising)) return rising;
  // It moves a second time: the last.
  const std::size_t most = MostTableBytes(entries, scanned, n_, m_);
  return most > rising ? most : rising;
}

void TableGrowth::Grown(std::int64_t entries, std::int64_t scanned, bool moved) {
  if (moved) ++reservations_;
  entriesAtGrowth_ = entries;
  scannedAtGrowth_ = scanned;
}

}  // namespace qvx
