// The rows. The plug-in rows load the shipped library through the host
// simulator and call its registered Split as the host does; the scan rows
// link the plug-in's scans in; the anchors store the same boundaries into
// a table that grows as the plug-in's does, kept between splits as the
// plug-in's instance keeps its own, or started anew where the plug-in's
// instance is new or cleared.
#include "bench/rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>

#include "bench/anchors.h"
#include "bench/failures.h"
#include "bench/forced_path_session.h"
#include "bench/fresh_pages.h"
#include "bench/growing_table.h"
#include "memory/zero_filled_alloc.h"
#include "split/table_growth.h"
#include "test_support/split_model.h"

namespace bench {
namespace {

using qvx::SearchPathEntry;

struct AnchorInfo {
  const char* name;
  Anchor split;
};
constexpr AnchorInfo kAnchors[] = {
    {"byte_loop", SplitByteLoop},
    {"memchr_memcmp", SplitMemchr},
#if QVX_BENCH_HAVE_MEMMEM
    {"memmem", SplitMemmem},
#endif
    {"string_view_find", SplitStringViewFind},
#if QVX_BENCH_HAVE_ABSL
    {"absl_StrSplit", SplitAbsl},
#endif
};

std::int32_t Length(std::string_view s) { return static_cast<std::int32_t>(s.size()); }

// What the compiler must assume a timed call wrote: the tables it filled
// stay filled.
inline void Clobber() { asm volatile("" : : : "memory"); }

// "" when `got` holds the expected boundaries of `w`.
std::string Compare(const Workload& w, std::span<const std::int32_t> got) {
  const std::vector<std::int32_t>& want = w.expected;
  if (got.size() == want.size() && std::equal(got.begin(), got.end(), want.begin())) return "";
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  char detail[200];
  std::snprintf(detail, sizeof detail,
                "%zu entries where %zu were expected; first difference at entry %zu (%lld, not "
                "%lld)",
                got.size(), want.size(), at,
                at < got.size() ? static_cast<long long>(got[at]) : -1LL,
                at < want.size() ? static_cast<long long>(want[at]) : -1LL);
  return detail;
}

Runner ReadBound(const Workload& w) {
  return {[&w] {
            std::uint64_t folded = ReadAll(w.text);
            asm volatile("" : : "g"(folded) : "memory");  // the fold is used
          },
          [] { return std::string(); }};
}

// The one-pass bound of `w`: its text read once while its table's entries
// are written at its density into a table kept from call to call (its
// pages present, as the reused instance's are), 64-byte aligned.
Runner OnePassBound(const Workload& w, bool streamed) {
  const std::size_t entries = w.expected.size();
  auto storage = std::make_shared<std::vector<std::int32_t>>((entries + 15) / 16 * 16 + 16);
  auto* table = reinterpret_cast<std::int32_t*>(
      (reinterpret_cast<std::uintptr_t>(storage->data()) + 63) & ~std::uintptr_t{63});
  return {[&w, storage, table, entries, streamed] {
            std::uint64_t folded = ReadAndWrite(w.text, table, entries, streamed);
            asm volatile("" : : "g"(folded) : "memory");  // the fold and the table are used
          },
          [] { return std::string(); }};
}

// "" when `object`'s last split stored the boundaries of `w`. The table
// was read straight from the instance's data block; the host's own view of
// the instance (the Count property, Item) must agree with it.
std::string CheckSplit(const Workload& w, sim::Object& object) {
  const std::int32_t count = object.GetInteger("Count");
  if (count != CountOf(object)) {
    return "the Count property is " + std::to_string(count) + " but the data block says " +
           std::to_string(CountOf(object));
  }
  for (const std::int32_t index : {std::int32_t{1}, count}) {
    const std::string item = object.Call("Item", {sim::Arg::Integer(index)}).text;
    if (item != model::ItemBytes(w.text, w.expected, w.delimiter.size(), index)) {
      return "Item(" + std::to_string(index) + ") differs";
    }
  }
  return Compare(w, BoundariesOf(object));
}

// The plug-in as the host calls it: the registered address, the instance
// first. `throughSimulator` goes through the simulator's generic call
// instead (name lookup, argument checks), to show what that adds.
Runner PluginSplit(const Workload& w, const std::string& path, bool throughSimulator) {
  ForcedPathSession& session = SessionFor(path);
  const auto [text, delimiter] = session.Strings(w.text, w.delimiter);
  auto allTrue = std::make_shared<bool>(true);
  Runner runner;
  if (throughSimulator) {
    sim::Object* object = &session.object();
    runner.once = [object, text, delimiter, allTrue] {
      *allTrue &=
          object->Call("Split", {sim::Arg::String(text), sim::Arg::String(delimiter)}).boolean;
    };
  } else {
    const SplitFunction split = session.split();
    unsigned char* const instance = session.instance();
    runner.once = [split, instance, text, delimiter, allTrue] {
      *allTrue &= split(instance, text, delimiter) == 1;
    };
  }
  runner.check = [&w, &session, allTrue]() -> std::string {
    if (!*allTrue) return "Split returned false";
    return CheckSplit(w, session.object());
  };
  return runner;
}

using ClearFunction = void(SIM_CDECL*)(unsigned char* instance);

// The fresh patterns of a host program: each split in an instance that
// holds no table. `newInstance`: the host makes a SplitQVX, splits once and
// closes it (New and Destroy through the simulator, as a host's `New
// SplitQVX` in a loop); else one instance is cleared before each split.
Runner PluginFreshSplit(const Workload& w, bool newInstance) {
  ForcedPathSession& session = SessionFor("");
  const auto [text, delimiter] = session.Strings(w.text, w.delimiter);
  const SplitFunction split = session.split();
  auto allTrue = std::make_shared<bool>(true);
  Runner runner;
  if (newInstance) {
    sim::Host* host = &session.host();
    runner.once = [host, split, text, delimiter, allTrue] {
      sim::Object& object = host->New("SplitQVX");
      *allTrue &= split(object.instance(), text, delimiter) == 1;
      object.Destroy();
    };
    runner.check = [&w, host, split, text, delimiter, allTrue]() -> std::string {
      if (!*allTrue) return "Split returned false";
      sim::Object& object = host->New("SplitQVX");
      std::string problem = split(object.instance(), text, delimiter) == 1 ? CheckSplit(w, object)
                                                                           : "Split returned false";
      object.Destroy();
      return problem;
    };
    return runner;
  }
  const sim::RegisteredMethod* clearMethod = SplitQVXMethod(session.host(), "Clear");
  if (clearMethod == nullptr) Die("the plug-in registered no SplitQVX method Clear");
  const auto clear = reinterpret_cast<ClearFunction>(const_cast<void*>(clearMethod->function));
  unsigned char* const instance = session.instance();
  runner.once = [clear, split, instance, text, delimiter, allTrue] {
    clear(instance);
    *allTrue &= split(instance, text, delimiter) == 1;
  };
  runner.check = [&w, &session, allTrue]() -> std::string {
    if (!*allTrue) return "Split returned false";
    return CheckSplit(w, session.object());
  };
  return runner;
}

// The host entries a split with a delimiter makes, alone, in the plug-in's
// order: both strings locked, the previous ones unlocked (here the same
// two, so the references stay balanced), the text's encoding asked; and
// both lengths read from the records. What of a small split is the host's.
Runner HostCallsOnly(const Workload& w) {
  using StringEntry = void(SIM_CDECL*)(sim::HostStr);
  using EncodingEntry = std::int32_t(SIM_CDECL*)(sim::HostStr);
  ForcedPathSession& session = SessionFor("");
  const auto [text, delimiter] = session.Strings(w.text, w.delimiter);
  sim::Host& host = session.host();
  const auto lock = reinterpret_cast<StringEntry>(host.Resolve("REALLockString"));
  const auto unlock = reinterpret_cast<StringEntry>(host.Resolve("REALUnlockString"));
  const auto encoding = reinterpret_cast<EncodingEntry>(host.Resolve("REALGetStringEncoding"));
  if (!lock || !unlock || !encoding) Die("the simulator lacks a string entry");
  struct Seen {
    std::int32_t encoding = 0;
    std::intptr_t lengths = 0;
  };
  auto seen = std::make_shared<Seen>();
  return {[=] {
            lock(text);
            lock(delimiter);
            unlock(text);
            unlock(delimiter);
            seen->encoding = encoding(text);
            // Read as the plug-in reads them: a record without storage is empty.
            const sim::HostStr strings[] = {text, delimiter};
            std::intptr_t lengths = 0;
            for (const sim::HostStr s : strings) {
              asm volatile("" : : "r"(s) : "memory");  // each record is read anew
              lengths += s->storage != nullptr && s->length > 0 ? s->length : 0;
            }
            seen->lengths = lengths;
          },
          [&w, seen]() -> std::string {
            if (seen->encoding != sim::kEncodingASCII) return "the text's encoding is not ASCII";
            if (seen->lengths != static_cast<std::intptr_t>(w.text.size() + w.delimiter.size())) {
              return "the lengths read differ from the strings'";
            }
            return "";
          }};
}

// The host's part of a new instance per split alone: New SplitQVX and its
// close (the plug-in's destructor on an instance that holds nothing),
// through the simulator, without the split between them.
Runner HostNewCloseOnly() {
  sim::Host* host = &SessionFor("").host();
  auto allEmpty = std::make_shared<bool>(true);
  return {[host, allEmpty] {
            sim::Object& object = host->New("SplitQVX");
            *allEmpty &= CountOf(object) == 0;
            object.Destroy();
          },
          [allEmpty]() -> std::string {
            return *allEmpty ? "" : "a new instance had a non-zero Count";
          }};
}

// The plug-in's own allocator, linked in: the first table block a split of
// this text takes into an instance without a table (a small block for a
// text that cannot fill 4 KiB), its first entry written, and given back.
// What of a small split is its block.
Runner TableBlockOnly(const Workload& w) {
  auto allTaken = std::make_shared<bool>(true);
  const std::size_t small = qvx::SmallTableBytes(static_cast<std::int32_t>(w.text.size()),
                                                 static_cast<std::int32_t>(w.delimiter.size()));
  const std::size_t bytes = small ? small : qvx::kFirstTableBytes;
  return {[allTaken, bytes] {
            auto* block = static_cast<std::int32_t*>(qvx::ZeroFilledAlloc(bytes));
            if (block == nullptr) {
              *allTaken = false;
              return;
            }
            block[1] = 1;
            Clobber();
            qvx::ZeroFilledFree(block);
          },
          [allTaken]() -> std::string {
            return *allTaken ? "" : "a first table block could not be had";
          }};
}

// The split without a delimiter: every byte an item, no table, so its cost
// is that of the call, whatever the length.
Runner PluginPerByte(const Workload& w, const std::string& path) {
  ForcedPathSession& session = SessionFor(path);
  const sim::HostStr text = session.Strings(w.text, "").first;
  const SplitFunction split = session.split();
  unsigned char* const instance = session.instance();
  auto allTrue = std::make_shared<bool>(true);
  return {[split, instance, text, allTrue] { *allTrue &= split(instance, text, nullptr) == 1; },
          [&w, &session, allTrue]() -> std::string {
            if (!*allTrue) return "Split returned false";
            if (session.object().GetInteger("Count") != Length(w.text)) {
              return "Count is not the text length";
            }
            if (session.object().Call("Item", {sim::Arg::Integer(2)}).text != w.text.substr(1, 1)) {
              return "Item(2) is not the second byte";
            }
            return "";
          }};
}

// The plug-in's own scan, linked in, writing into a table allocated and
// touched beforehand: the search alone, without table growth or host calls.
Runner ScanOnly(const Workload& w, const SearchPathEntry& path) {
  // Zero-filled: its pages are present.
  auto table = std::make_shared<std::vector<std::int32_t>>(w.expected.size());
  auto stored = std::make_shared<std::int32_t>(0);
  return {[&w, &path, table, stored] {
            const std::int32_t n = Length(w.text);
            const std::int32_t m = Length(w.delimiter);
            const auto capacity = static_cast<std::int32_t>(table->size() - 1);
            std::int64_t resume = 0;
            *stored = path.scan(w.text.data(), 0, std::int64_t{n} - m, w.delimiter.data(), m,
                                table->data() + 1, capacity, &resume);
            (*table)[static_cast<std::size_t>(*stored) + 1] = n;
            Clobber();
          },
          [&w, table, stored] {
            return Compare(w, std::span<const std::int32_t>(table->data(),
                                                            static_cast<std::size_t>(*stored) + 2));
          }};
}

// The plug-in's scan writing into a block of the table's final size fresh
// from the OS, mapped before and unmapped after each split: the floor that
// any split returning a new table pays here, its first touch of every page.
Runner ScanFreshTable(const Workload& w, const SearchPathEntry& path) {
  // The plug-in's last block for this table (entry 0 and the occurrences).
  const std::size_t bytes = GrowingTable::FinalBytes(w.occurrences() + 1);
  // One split; `keep`, when given, receives its boundaries (the check's
  // split only: a copy in the timed ones would be a second pass).
  auto split = [&w, &path, bytes](std::vector<std::int32_t>* keep) {
    const std::int32_t n = Length(w.text);
    const std::int32_t m = Length(w.delimiter);
    auto* table = static_cast<std::int32_t*>(MapFreshPages(bytes));
    const auto capacity = static_cast<std::int32_t>(w.expected.size() - 1);
    std::int64_t resume = 0;
    const std::int32_t stored = path.scan(w.text.data(), 0, std::int64_t{n} - m, w.delimiter.data(),
                                          m, table + 1, capacity, &resume);
    table[stored + 1] = n;
    Clobber();
    if (keep != nullptr) keep->assign(table, table + stored + 2);
    UnmapFreshPages(table, bytes);
  };
  return {[split] { split(nullptr); },
          [&w, split] {
            std::vector<std::int32_t> boundaries;
            split(&boundaries);
            return Compare(w, boundaries);
          }};
}

// The plug-in's scan storing straight into the anchors' growing table
// (kept from split to split, grown by calloc, memcpy, free): the search plus
// table growth, without host calls.
Runner ScanGrowing(const Workload& w, const SearchPathEntry& path) {
  auto table = std::make_shared<GrowingTable>();
  return {[&w, &path, table] {
            const std::int32_t n = Length(w.text);
            const std::int32_t m = Length(w.delimiter);
            const std::int64_t lastCandidate = std::int64_t{n} - m;
            table->Start();
            std::int64_t from = 0;
            while (from <= lastCandidate) {
              const std::int32_t room = table->room();
              const std::int32_t stored =
                  path.scan(w.text.data(), from, lastCandidate, w.delimiter.data(), m,
                            table->next(), room, &from);
              table->Commit(stored);
              if (stored < room) break;  // the scan reached the end of the text
            }
            table->Finish(n);
            Clobber();
          },
          [&w, table] { return Compare(w, table->boundaries()); }};
}

// `between`: whether the anchor's table keeps its block from split to split
// (as the plug-in's instance does) or starts from a new one each time (as a
// new instance or Clear makes the plug-in do).
Runner AnchorSplit(const Workload& w, const AnchorInfo& anchor, GrowingTable::Between between) {
  auto table = std::make_shared<GrowingTable>(between);
  return {[&w, &anchor, table] {
            anchor.split(w.text, w.delimiter, *table);
            Clobber();
          },
          [&w, table] { return Compare(w, table->boundaries()); }};
}

}  // namespace

std::vector<const SearchPathEntry*> SupportedPaths(const char* note) {
  std::vector<const SearchPathEntry*> paths;
  for (auto p = std::rbegin(qvx::kSearchPaths); p != std::rend(qvx::kSearchPaths); ++p) {
    if (qvx::SearchPathSupported(p->path)) {
      paths.push_back(&*p);
    } else if (note != nullptr) {
      std::printf("%sthis processor cannot run the %s path; it is left out\n", note, p->name);
    }
  }
  return paths;
}

std::vector<const SearchPathEntry*> AllPaths() {
  std::vector<const SearchPathEntry*> paths;
  for (auto p = std::rbegin(qvx::kSearchPaths); p != std::rend(qvx::kSearchPaths); ++p) {
    paths.push_back(&*p);
  }
  return paths;
}

std::vector<Row> RowsFor(const Workload& w, WorkloadKind kind,
                         const std::vector<const SearchPathEntry*>& paths) {
  std::vector<Row> rows;
  const auto add = [&rows](std::string method, std::function<Runner()> prepare) {
    rows.push_back({std::move(method), false, std::move(prepare)});
  };
  const auto addPlugin = [&](const std::string& path) {
    const std::string method = path.empty() ? "plugin" : "plugin_" + path;
    if (kind == WorkloadKind::kPerByte) {
      add(method, [&w, path] { return PluginPerByte(w, path); });
    } else {
      add(method, [&w, path] { return PluginSplit(w, path, false); });
    }
    rows.back().forcedPath = !path.empty();
  };

  // Each anchor twice: its table kept from split to split (paired with
  // `plugin`) and started anew per split (paired with the fresh patterns).
  // The byte loop, never the fastest, is timed kept only.
  const auto addAnchor = [&](const AnchorInfo& a) {
    add(std::string("anchor_") + a.name,
        [&w, &a] { return AnchorSplit(w, a, GrowingTable::Between::kKeepBlock); });
  };
  const auto addFreshAnchor = [&](const AnchorInfo& a) {
    if (std::strcmp(a.name, "byte_loop") == 0) return;
    add(std::string("anchor_") + a.name + "_fresh",
        [&w, &a] { return AnchorSplit(w, a, GrowingTable::Between::kFreshBlock); });
  };
  const auto addFreshPlugin = [&] {
    add("plugin_clear", [&w] { return PluginFreshSplit(w, false); });
    add("plugin_new_instance", [&w] { return PluginFreshSplit(w, true); });
  };

  if (kind != WorkloadKind::kPerByte) {
    add("read_bound", [&w] { return ReadBound(w); });
    add("one_pass_bound", [&w] { return OnePassBound(w, false); });
    if (kind == WorkloadKind::kLarge) {
      add("one_pass_bound_streamed", [&w] { return OnePassBound(w, true); });
    }
  }
  addPlugin("");
  if (kind == WorkloadKind::kSweep) {
    addFreshPlugin();
    const auto sweepAnchor = [](const AnchorInfo& a) {
      return std::strcmp(a.name, "memchr_memcmp") == 0 || std::strcmp(a.name, "memmem") == 0;
    };
    for (const AnchorInfo& a : kAnchors) {
      if (sweepAnchor(a)) addAnchor(a);
    }
    for (const AnchorInfo& a : kAnchors) {
      if (sweepAnchor(a)) addFreshAnchor(a);
    }
    return rows;
  }
  for (const SearchPathEntry* p : paths) addPlugin(p->name);
  if (kind == WorkloadKind::kPerByte) return rows;
  addFreshPlugin();
  if (kind == WorkloadKind::kSmall) {
    add("plugin_sim_call", [&w] { return PluginSplit(w, "", true); });
    add("host_calls_only", [&w] { return HostCallsOnly(w); });
    add("host_new_close_only", [] { return HostNewCloseOnly(); });
    add("table_block_only", [&w] { return TableBlockOnly(w); });
  }
  for (const SearchPathEntry* p : paths) {
    add(std::string("scan_only_") + p->name, [&w, p] { return ScanOnly(w, *p); });
  }
  if (!paths.empty()) {
    const SearchPathEntry* best = paths.front();
    add(std::string("scan_growing_") + best->name, [&w, best] { return ScanGrowing(w, *best); });
    add("scan_fresh_table", [&w, best] { return ScanFreshTable(w, *best); });
  }
  for (const AnchorInfo& a : kAnchors) addAnchor(a);
  for (const AnchorInfo& a : kAnchors) addFreshAnchor(a);
  return rows;
}

}  // namespace bench
