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

// The table doubled. Where the platform finds it pays, it grows into
// address space set aside for the block the density so far predicts
// (moved there once, and again only if the density rises past it). Nil
// when it cannot grow.
std::int32_t* DoubleTable(std::int32_t* table, std::size_t blockBytes, std::int64_t entries,
                          std::int64_t scanned, std::int32_t n, std::size_t largest) {
  const std::size_t grownBytes = blockBytes * 2;
  return static_cast<std::int32_t*>(
      ZeroFilledGrowReserving(table, grownBytes, ReservationBytes(entries, scanned, n, largest)));
}

// Entry 0 is 0, then every delimiter occurrence (non-overlapping, left to
// right), then the text length. Nil when a block cannot be had.
//
// The scan fills the table directly, up to the growth limit at a time, so
// each text byte is looked at once however dense the delimiters are.
std::int32_t* BuildTable(const char* text, std::int32_t n, const char* delimiter, std::int32_t m,
                         std::int32_t& entryCount) {
  std::size_t blockBytes = kFirstTableBytes;
  auto* table = static_cast<std::int32_t*>(ZeroFilledAlloc(blockBytes));
  if (!table) return nullptr;
  const std::size_t largest = LargestTableBytes(n, m);
  std::int32_t limit = kFirstTableLimit;
  std::int32_t k = 1;  // entry 0 is already 0
  // An empty delimiter occurs nowhere: the text is one item.
  const OccurrenceScan scan = m > 0 ? ActiveScan() : nullptr;
  const std::int64_t lastCandidate = std::int64_t{n} - m;
  std::int64_t from = 0;
  while (scan && from <= lastCandidate) {
    // Each occurrence restarts the search right after it: they never overlap.
    k += scan(text, from, lastCandidate, delimiter, m, table + k, limit - k, &from);
    if (k < limit) break;  // the scan reached the end of the text
    // The entry count reached the limit: the table doubles, even when no
    // further occurrence follows.
    std::int32_t* grown = CanDouble(blockBytes, limit)
                              ? DoubleTable(table, blockBytes, k, from, n, largest)
                              : nullptr;
    if (!grown) {
      ZeroFilledFree(table);
      return nullptr;
    }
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
  // Done growing: what the table was set aside and will never use goes back.
  return static_cast<std::int32_t*>(ZeroFilledShrinkToFit(table));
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
  FreeTable(data);

  const std::int32_t n = HostStringLength(text);
  const std::int32_t m = HostStringLength(delimiter);
  if (!delimiter) {
    data.Count = n;
    return true;
  }
  if (!text) {
    data.Count = 0;
    return true;
  }
  if (n <= m) {
    // The whole text is one item, also when it equals the delimiter.
    auto* table = static_cast<std::int32_t*>(ZeroFilledAlloc(2 * sizeof(std::int32_t)));
    if (!table) {
      data.Count = 0;
      return false;
    }
    table[1] = n;
    data.boundaries = table;
    data.Count = 1;
    return true;
  }
  std::int32_t entryCount = 0;
  data.boundaries = BuildTable(HostStringBytes(text), n, HostStringBytes(delimiter), m, entryCount);
  data.Count = data.boundaries ? entryCount : 0;
  return data.boundaries != nullptr;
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
