// The SplitQVX class: its methods, then the tables the host reads.
#include "split/split_class.h"

#include <cstring>
#include <iterator>

#include "memory/zero_filled_alloc.h"
#include "split/search_paths.h"
#include "split/table_growth.h"

namespace qvx {

namespace {

SplitData& DataOf(HostInstance instance) {
  return *reinterpret_cast<SplitData*>(instance + splitClassRecord.instanceDataOffset);
}

void FreeTable(SplitData& data) {
  ZeroFilledFree(data.boundaries);
  data.boundaries = nullptr;
}

// Blocks at most this large are kept for the next split whatever it needs:
// a table is rewritten where its pages already are.
constexpr std::size_t kAlwaysKeptTableBytes = 64 * 1024;

// The block the next table starts in: the one the instance holds when it
// is large enough to start in (a growth point, or a small block the text
// cannot fill), else a new one. What the old table wrote there is zeroed
// when the new one is done (ZeroFilledMarkWritten). Nil when a block
// cannot be had.
std::int32_t* FirstTable(std::int32_t* held, std::int32_t n, std::int32_t m) {
  const std::size_t small = SmallTableBytes(n, m);
  const std::size_t needed = small ? small : kFirstTableBytes;
  if (held && ZeroFilledBlockSize(held) >= needed) return held;
  ZeroFilledFree(held);
  return static_cast<std::int32_t*>(ZeroFilledAlloc(needed));
}

// The table, done: a block much larger than a fresh split of the same text
// would hold is cut to that size, then the address space it was set aside
// and will never use goes back, and what the previous table wrote past its
// entries is zeroed.
std::int32_t* FinishTable(std::int32_t* table, std::size_t freshBytes, std::int32_t entryCount) {
  const std::size_t blockBytes = ZeroFilledBlockSize(table);
  if (blockBytes > kAlwaysKeptTableBytes && blockBytes > 2 * freshBytes) {
    table = static_cast<std::int32_t*>(ZeroFilledShrink(table, freshBytes));
  }
  table = static_cast<std::int32_t*>(ZeroFilledShrinkToFit(table));
  ZeroFilledMarkWritten(table, (static_cast<std::size_t>(entryCount) + 1) * sizeof(*table));
  return table;
}

// Entry 0 is 0, then every delimiter occurrence (non-overlapping, left to
// right), then the text length, in `held` when it will do (see
// FirstTable). Nil when a block cannot be had; `held` is gone either way.
//
// The scan fills the table directly, up to the growth limit at a time, so
// each text byte is looked at once however dense the delimiters are.
std::int32_t* BuildTable(std::int32_t* held, const char* text, std::int32_t n,
                         const char* delimiter, std::int32_t m, std::int32_t& entryCount) {
  std::int32_t* table = FirstTable(held, n, m);
  if (!table) return nullptr;
  std::size_t blockBytes = ZeroFilledBlockSize(table);
  const std::size_t largest = LargestTableBytes(n, m);
  std::int32_t limit = TableLimit(blockBytes);
  std::int32_t k = 1;  // entry 0 is 0 in every table
  // An empty delimiter occurs nowhere: the text is one item.
  const OccurrenceScan scan = m > 0 ? ActiveScan() : nullptr;
  const std::int64_t lastCandidate = std::int64_t{n} - m;
  std::int64_t from = 0;
  std::int64_t entriesAtGrowth = 0;
  std::int64_t scannedAtGrowth = 0;
  bool reserved = false;  // moved into a reservation by this split
  while (scan && from <= lastCandidate) {
    // Each occurrence restarts the search right after it: they never overlap.
    k += scan(text, from, lastCandidate, delimiter, m, table + k, limit - k, &from);
    if (k < limit) break;  // the scan reached the end of the text
    // The entry count reached the limit: the table doubles, even when no
    // further occurrence follows.
    std::int32_t* grown = nullptr;
    if (CanDouble(blockBytes, limit)) {
      const std::size_t grownBytes = blockBytes * 2;
      // Where the platform finds it pays, the table grows into address
      // space set aside for the block the density so far predicts: moved
      // there once, and again only if the density rises past it.
      const std::size_t reserve =
          reserved ? RisingReservationBytes(k, from, k - entriesAtGrowth, from - scannedAtGrowth, n,
                                            grownBytes, largest)
                   : ReservationBytes(k, from, n, largest);
      grown = static_cast<std::int32_t*>(ZeroFilledGrowReserving(table, grownBytes, reserve));
    }
    if (!grown) {
      ZeroFilledFree(table);
      return nullptr;
    }
    if (grown != table && ZeroFilledRoomBytes(grown) != ZeroFilledBlockSize(grown)) {
      reserved = true;
    }
    table = grown;
    entriesAtGrowth = k;
    scannedAtGrowth = from;
    // The density so far predicts how much of the new half the scan will
    // write: its pages are taken in one call where the platform can.
    const std::uint64_t predictedBytes = PredictedTableBytes(k, from, n);
    if (predictedBytes > blockBytes) {
      const std::uint64_t ahead = predictedBytes - blockBytes;
      ZeroFilledPrepare(table, blockBytes,
                        ahead < blockBytes ? static_cast<std::size_t>(ahead) : blockBytes);
    }
    blockBytes *= 2;
    limit *= 2;
  }
  table[k] = n;
  entryCount = k;
  return FinishTable(table, FreshTableBytes(n, m, k), k);
}

}  // namespace

// Splits at one-byte spaces (US-ASCII). False, with nothing changed, when
// the host cannot build the space.
HostBoolean HOST_CALL Split(HostInstance instance, HostString text) {
  const HostString space = BuildEncodedString(" ", 1, kEncodingASCII);
  if (!space) return false;
  const HostBoolean result = SplitWithDelimiter(instance, text, space);
  REALUnlockString(space);  // the instance holds its own lock
  return result;
}

// Splits `text` at every occurrence of `delimiter` and keeps both strings
// locked. A nil delimiter makes each byte an item; a nil text gives no
// items. False only when a table block cannot be had: then Count is 0,
// there is no table, and the new strings are still held.
HostBoolean HOST_CALL SplitWithDelimiter(HostInstance instance, HostString text,
                                         HostString delimiter) {
  SplitData& data = DataOf(instance);
  // Lock before unlocking: passing the strings already held stays safe.
  if (text) REALLockString(text);
  if (delimiter) REALLockString(delimiter);
  if (data.SearchInString) REALUnlockString(data.SearchInString);
  if (data.SearchForString) REALUnlockString(data.SearchForString);
  data.SearchInString = text;
  data.SearchForString = delimiter;
  data.Encoding = text ? REALGetStringEncoding(text) : 0;
  // The table block the instance holds is where the next table is built,
  // when there is one to build (see FirstTable).
  std::int32_t* held = data.boundaries;
  data.boundaries = nullptr;
  data.Count = 0;

  const std::int32_t n = HostStringLength(text);
  const std::int32_t m = HostStringLength(delimiter);
  if (!delimiter || !text) {
    ZeroFilledFree(held);
    data.Count = delimiter ? 0 : n;
    return true;
  }
  std::int32_t* table = nullptr;
  std::int32_t entryCount = 1;
  if (n <= m) {
    // The whole text is one item, also when it equals the delimiter.
    table = held ? held : static_cast<std::int32_t*>(ZeroFilledAlloc(2 * sizeof(std::int32_t)));
    if (table) {
      table[1] = n;
      table = FinishTable(table, 2 * sizeof(std::int32_t), entryCount);
    }
  } else {
    table = BuildTable(held, HostStringBytes(text), n, HostStringBytes(delimiter), m, entryCount);
  }
  if (!table) return false;
  data.boundaries = table;
  data.Count = entryCount;
  return true;
}

// Item `index` (1-based) as a new string with the split's encoding; nil for
// an empty item or an index outside 1..Count.
//
// The host may have written Count, SearchInString or SearchForString since
// the split, so every read is bounded by what is there now: table entries by
// the size of the block that was built, bytes by the current text's length
// and the current delimiter's length.
HostString HOST_CALL Item(HostInstance instance, std::int32_t index) {
  const SplitData& data = DataOf(instance);
  if (index < 1 || index > data.Count || !data.SearchInString) return nullptr;
  const std::int64_t n = HostStringLength(data.SearchInString);
  const char* bytes = HostStringBytes(data.SearchInString);

  if (!data.SearchForString) {
    if (index > n) return nullptr;
    return BuildEncodedString(bytes + index - 1, 1, data.Encoding);
  }

  const std::int32_t* table = data.boundaries;
  const auto entries = static_cast<std::int64_t>(ZeroFilledBlockSize(table) / sizeof(*table));
  if (index > entries - 1) return nullptr;
  std::int64_t start = table[index - 1];
  const std::int64_t end = table[index];
  if (index > 1) start += HostStringLength(data.SearchForString);
  if (start < 0 || end > n || start >= end) return nullptr;  // empty items are nil too
  return BuildEncodedString(bytes + start, static_cast<std::int32_t>(end - start), data.Encoding);
}

// Releases both strings and the table; Encoding keeps its value. Harmless
// on an empty instance.
void HOST_CALL Clear(HostInstance instance) {
  SplitData& data = DataOf(instance);
  if (data.SearchInString) REALUnlockString(data.SearchInString);
  if (data.SearchForString) REALUnlockString(data.SearchForString);
  data.SearchInString = nullptr;
  data.SearchForString = nullptr;
  data.Count = 0;
  FreeTable(data);
}

// Also the destructor: the host calls it once when an instance dies.
void HOST_CALL Close(HostInstance instance) { Clear(instance); }

// The tables the host reads at registration.

constinit const MethodRecord splitMethodTable[] = {
    {.function = Close, .declaration = "Close"},
    {.function = Clear, .declaration = "Clear"},
    {.function = Item, .declaration = "Item(index as integer) as string"},
    {.function = Split, .declaration = "Split(searchin as string) as boolean"},
    {.function = SplitWithDelimiter,
     .declaration = "Split(searchin as string, searchfor as string) as boolean"},
};

namespace {

constinit const PropertyRecord splitProperties[] = {
    {.name = "Count", .typeName = "Integer", .fieldOffset = offsetof(SplitData, Count)},
    {.name = "Encoding", .typeName = "Integer", .fieldOffset = offsetof(SplitData, Encoding)},
    {.name = "SearchInString",
     .typeName = "String",
     .fieldOffset = offsetof(SplitData, SearchInString)},
    {.name = "SearchForString",
     .typeName = "String",
     .fieldOffset = offsetof(SplitData, SearchForString)},
};

}  // namespace

constinit ClassRecord splitClassRecord = {
    .name = "SplitQVX",
    .dataSize = sizeof(SplitData),
    .destructor = Close,
    .properties = splitProperties,
    .propertyCount = std::size(splitProperties),
    .methods = splitMethodTable,
    .methodCount = std::size(splitMethodTable),
};

}  // namespace qvx
