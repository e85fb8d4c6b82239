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

// The bytes the table of a text of `n` bytes at an `m`-byte delimiter
// starts in: its small block, or the first growth point.
std::size_t FirstTableBytes(std::int32_t n, std::int32_t m) {
  const std::size_t small = SmallTableBytes(n, m);
  return small ? small : kFirstTableBytes;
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
// right), then the text length, written into `table` (a block of at least
// FirstTableBytes) as it grows. Nil when a growth cannot be had; the table
// is gone then, and `refused` says whether the growth was past what any
// table may reach (CanDouble), which no other start changes.
//
// The scan fills the table directly, up to the growth limit at a time, so
// each text byte is looked at once however dense the delimiters are.
std::int32_t* FillTable(std::int32_t* table, const char* text, std::int32_t n,
                        const char* delimiter, std::int32_t m, std::int32_t& entryCount,
                        bool& refused) {
  std::size_t blockBytes = ZeroFilledBlockSize(table);
  std::int32_t limit = TableLimit(blockBytes);
  std::int32_t k = 1;  // entry 0 is 0 in every table
  // An empty delimiter occurs nowhere: the text is one item.
  const OccurrenceScan scan = m > 0 ? ActiveScan() : nullptr;
  const std::int64_t lastCandidate = std::int64_t{n} - m;
  std::int64_t from = 0;
  TableGrowth growth(n, m);
  while (scan && from <= lastCandidate) {
    // Each occurrence restarts the search right after it: they never overlap.
    k += scan(text, from, lastCandidate, delimiter, m, table + k, limit - k, &from);
    if (k < limit) break;  // the scan reached the end of the text
    // The entry count reached the limit: the table doubles, even when no
    // further occurrence follows.
    refused = !CanDouble(blockBytes, limit);
    std::int32_t* grown = nullptr;
    if (!refused) {
      const std::size_t grownBytes = blockBytes * 2;
      // Where the platform finds it pays, the table grows into address
      // space set aside for the block the density so far predicts (see
      // TableGrowth for how often it moves on).
      const std::size_t reserve = growth.Reserve(k, from, grownBytes, ZeroFilledRoomBytes(table));
      grown = static_cast<std::int32_t*>(ZeroFilledGrowReserving(table, grownBytes, reserve));
    }
    if (!grown) {
      ZeroFilledFree(table);
      return nullptr;
    }
    growth.Grown(k, from,
                 grown != table && ZeroFilledRoomBytes(grown) != ZeroFilledBlockSize(grown));
    table = grown;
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

// The table of a text, in the block the instance holds when it is large
// enough to start in (a growth point, or a small block the text cannot
// fill), else in a new one; what the old table wrote there is zeroed when
// the new one is done (ZeroFilledMarkWritten). Nil when a block cannot be
// had; `held` is gone either way.
//
// A table that started in the held block and cannot grow from it is given
// back and built once more from nothing: its growth needed the held block
// and the next one at once, which a fresh split never needs (in a 32-bit
// address space whose one large hole holds the block, only one of the two
// fits). So a split fails only where a fresh one would.
std::int32_t* BuildTable(std::int32_t* held, const char* text, std::int32_t n,
                         const char* delimiter, std::int32_t m, std::int32_t& entryCount) {
  const std::size_t firstBytes = FirstTableBytes(n, m);
  bool refused = false;
  if (held && ZeroFilledBlockSize(held) >= firstBytes) {
    std::int32_t* table = FillTable(held, text, n, delimiter, m, entryCount, refused);
    if (table || refused) return table;
  } else {
    ZeroFilledFree(held);
  }
  auto* fresh = static_cast<std::int32_t*>(ZeroFilledAlloc(firstBytes));
  return fresh ? FillTable(fresh, text, n, delimiter, m, entryCount, refused) : nullptr;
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
  // when there is one to build (see BuildTable).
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
