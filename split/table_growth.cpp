// The table's growth points and the sizes predicted from the density so far.
#include "split/table_growth.h"

#include "memory/zero_filled_alloc.h"

namespace qvx {

std::size_t LargestTableBytes(std::int32_t n, std::int32_t m) {
  const std::int64_t mostEntries = std::int64_t{m > 0 ? n / m : 0} + 1;
  std::size_t bytes = kFirstTableBytes;
  for (std::int32_t limit = kFirstTableLimit; limit <= mostEntries && CanDouble(bytes, limit);
       limit *= 2) {
    bytes *= 2;
  }
  return bytes;
}

std::uint64_t PredictedTableBytes(std::int64_t entries, std::int64_t scanned, std::int32_t n) {
  // Both factors are below 2^31: the product fits.
  const auto predictedEntries = static_cast<std::uint64_t>(entries) * n / scanned + 2;
  return predictedEntries * sizeof(std::int32_t);
}

std::size_t ReservationBytes(std::int64_t entries, std::int64_t scanned, std::int32_t n,
                             std::size_t largest) {
  // An eighth to spare: a 64 MiB text of CSV-like lines predicts its final
  // 28 MB after its first 2.4 MB within a few per cent, and its 32 MiB
  // block is the one reserved; a prediction close below a growth point
  // reserves the next.
  const std::uint64_t predicted = PredictedTableBytes(entries, scanned, n);
  const std::uint64_t wanted = predicted + predicted / 8;
  std::size_t bytes = kFirstTableBytes;
  while (bytes < wanted && bytes < largest) bytes *= 2;
  // The spare never carries a table predicted below a large page into a
  // reservation of one, which would give it large pages from its first
  // byte; should it outgrow its reservation after all, it moves once.
  if (bytes == kZeroFilledLargePageBytes && predicted <= kZeroFilledLargePageBytes / 2) {
    bytes /= 2;
  }
  return bytes < largest ? bytes : largest;
}

}  // namespace qvx
