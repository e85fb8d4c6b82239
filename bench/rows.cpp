// The rows. The plug-in rows load the shipped library through the host
// simulator and call its registered Split as the host does; the scan rows
// link the plug-in's scans in; the anchors store the same boundaries into
// a table that grows as the plug-in's does.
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
    // The table was read straight from the instance's data block; the
    // host's own view of the instance (the Count property, Item) must agree
    // with it.
    const std::int32_t count = session.object().GetInteger("Count");
    if (count != session.Count()) {
      return "the Count property is " + std::to_string(count) + " but the data block says " +
             std::to_string(session.Count());
    }
    for (const std::int32_t index : {std::int32_t{1}, count}) {
      const std::string item = session.object().Call("Item", {sim::Arg::Integer(index)}).text;
      if (item != model::ItemBytes(w.text, w.expected, w.delimiter.size(), index)) {
        return "Item(" + std::to_string(index) + ") differs";
      }
    }
    return Compare(w, session.Boundaries());
  };
  return runner;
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
// (calloc, memcpy, free): the search plus table growth, without host calls.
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

Runner AnchorSplit(const Workload& w, const AnchorInfo& anchor) {
  auto table = std::make_shared<GrowingTable>();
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
    } else {
      std::printf("%sthis processor cannot run the %s path; it is left out\n", note, p->name);
    }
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

  if (kind != WorkloadKind::kPerByte) add("read_bound", [&w] { return ReadBound(w); });
  addPlugin("");
  if (kind == WorkloadKind::kSweep) {
    for (const AnchorInfo& a : kAnchors) {
      if (std::strcmp(a.name, "memchr_memcmp") == 0 || std::strcmp(a.name, "memmem") == 0) {
        add(std::string("anchor_") + a.name, [&w, &a] { return AnchorSplit(w, a); });
      }
    }
    return rows;
  }
  for (const SearchPathEntry* p : paths) addPlugin(p->name);
  if (kind == WorkloadKind::kPerByte) return rows;
  if (kind == WorkloadKind::kSmall) {
    add("plugin_sim_call", [&w] { return PluginSplit(w, "", true); });
  }
  for (const SearchPathEntry* p : paths) {
    add(std::string("scan_only_") + p->name, [&w, p] { return ScanOnly(w, *p); });
  }
  if (!paths.empty()) {
    const SearchPathEntry* best = paths.front();
    add(std::string("scan_growing_") + best->name, [&w, best] { return ScanGrowing(w, *best); });
    add("scan_fresh_table", [&w, best] { return ScanFreshTable(w, *best); });
  }
  for (const AnchorInfo& a : kAnchors) {
    add(std::string("anchor_") + a.name, [&w, &a] { return AnchorSplit(w, a); });
  }
  return rows;
}

}  // namespace bench
