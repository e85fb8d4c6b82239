// Item and join benchmarks.
//
// Item: after one split of the CSV text at ',', the registered Item method
// is called for every index in order (item_all) and for as many random
// indices (item_random), each returned string released at once, as the host
// drops a temporary. Against it, bare_build: one REALBuildString of the same
// bytes per item, released the same way, which is what handing out an item
// costs the host at the least. Item is the same work at every index, so
// random indices cost what indices in order cost, plus the cache misses of
// reading the table and the text out of order (bare_build misses on the
// text too).
//
// Joins: both registered join functions on one host string array, against
// reference_reads_memcpy, the least any join must do through the same
// entries: the bound, two reads of every element (to measure, to copy; each
// read's reference released), the bytes and delimiters copied into one
// buffer, one host string built. Beside them, memcpy_of_bytes: one memcpy
// of the joined bytes between two buffers the process already touched, the
// floor a join's copy stands on. The results are released with the clock
// stopped: the simulator overwrites a dead string's bytes, work no host does,
// which on a large result would hide the difference being measured.
//
// The simulator keeps every dead string until told to forget it, so the
// loops stop the clock every few thousand strings to forget them: the
// ledger, and with it every entry's lookup, stays the same size all run.
//
// After its loop every benchmark checks what it got once, and records a
// failure when it differs from the expected text.
#include "bench/item_join_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/benchmark_failure.h"
#include "bench/forced_path_session.h"
#include "bench/workloads.h"
#include "simulator/string_pruning.h"
#include "test_support/split_model.h"
#include "test_support/text_generators.h"

namespace bench {
namespace {

// What is called by address: the plug-in's registered functions and the
// host's entries, with the C types their declarations give.
using ItemFunction = sim::HostStr(SIM_CDECL*)(unsigned char* instance, std::int32_t index);
using JoinFunction = sim::HostStr(SIM_CDECL*)(sim::HostArr array);
using JoinWithDelimiterFunction = sim::HostStr(SIM_CDECL*)(sim::HostArr array,
                                                           sim::HostStr delimiter);
using BuildStringEntry = sim::HostStr(SIM_CDECL*)(const char* bytes, std::int32_t length);
using UnlockStringEntry = void(SIM_CDECL*)(sim::HostStr s);
using UBoundEntry = std::int32_t(SIM_CDECL*)(sim::HostArr array);
using ReadArrayEntry = sim::HostStr(SIM_CDECL*)(sim::HostArr array, std::int32_t index);

constexpr const char* kItemDeclaration = "Item(index as integer) as string";
constexpr const char* kJoinDeclaration = "StringArrayJoinQVX(stringArray() as string) as string";
constexpr const char* kJoinWithDelimiterDeclaration =
    "StringArrayJoinWithDelimiterQVX(stringArray() as string, delimiter as string) as string";

constexpr std::size_t kLargestItemText = 4u << 20;
constexpr std::int32_t kSmallElements = 100000;
constexpr std::int32_t kLargeElements = 64;
constexpr std::size_t kLargestLargeElement = 1u << 20;
constexpr std::int64_t kStringsBetweenPrunes = 4096;

// Everything the benchmarks call, looked up once per session.
struct Calls {
  ItemFunction item = nullptr;
  JoinFunction join = nullptr;
  JoinWithDelimiterFunction joinWithDelimiter = nullptr;
  BuildStringEntry buildString = nullptr;
  UnlockStringEntry unlockString = nullptr;
  UBoundEntry ubound = nullptr;
  ReadArrayEntry readArray = nullptr;
};

// The address registered with `declaration`: the C types above are only
// right for exactly that declaration.
template <typename Function>
Function Registered(const sim::RegisteredMethod* method, const char* declaration) {
  if (method == nullptr || method->declarationText != declaration) {
    Die(std::string("the plug-in registered no ") + declaration);
  }
  return reinterpret_cast<Function>(const_cast<void*>(method->function));
}

template <typename Function>
Function Entry(sim::Host& host, const char* name) {
  void* const address = host.Resolve(name);
  if (address == nullptr) Die(std::string("the simulator has no entry ") + name);
  return reinterpret_cast<Function>(address);
}

Calls LookUp(sim::Host& host) {
  Calls calls;
  calls.item = Registered<ItemFunction>(SplitQVXMethod(host, kItemDeclaration), kItemDeclaration);
  calls.join = Registered<JoinFunction>(host.FindGlobal("StringArrayJoinQVX"), kJoinDeclaration);
  calls.joinWithDelimiter = Registered<JoinWithDelimiterFunction>(
      host.FindGlobal("StringArrayJoinWithDelimiterQVX"), kJoinWithDelimiterDeclaration);
  calls.buildString = Entry<BuildStringEntry>(host, "REALBuildString");
  calls.unlockString = Entry<UnlockStringEntry>(host, "REALUnlockString");
  calls.ubound = Entry<UBoundEntry>(host, "RuntimeUBound");
  calls.readArray = Entry<ReadArrayEntry>(host, "RuntimeDirectReadStringArray");
  return calls;
}

// The text of a host string as the host reads its record.
std::string_view TextOf(sim::HostStr s) {
  if (s == nullptr) return {};
  const auto length = static_cast<std::int32_t>(s->length);
  return length > 0 ? std::string_view(s->storage + 1, static_cast<std::size_t>(length))
                    : std::string_view();
}

// ---- the workloads ----

// Where an item's bytes are in the text, in the host's 32-bit lengths.
struct Span {
  std::int32_t start = 0;
  std::int32_t length = 0;
};

struct ItemText {
  std::string text;
  std::string delimiter = ",";
  std::vector<std::int32_t> boundaries;  // the reference model's
  std::int32_t count() const { return static_cast<std::int32_t>(boundaries.size()) - 1; }
  Span SpanOf(std::int32_t index) const {
    const model::ItemSpan span =
        model::SpanOf(boundaries, delimiter.size(), static_cast<std::int64_t>(text.size()), index);
    return {static_cast<std::int32_t>(span.start), static_cast<std::int32_t>(span.length)};
  }
};

// One row's calls: the indices in calling order and the item at each.
struct ItemRun {
  std::string name;
  const ItemText* text = nullptr;
  std::vector<std::int32_t> indices;  // 1-based
  std::vector<Span> spans;
  std::int64_t bytes = 0;  // of one pass over the indices
};

struct JoinWorkload {
  std::string name;
  std::vector<std::string> elements;
  std::int64_t elementBytes = 0;
  // Every join here puts one byte between elements.
  std::int64_t joinedBytes() const {
    return elementBytes + static_cast<std::int64_t>(elements.size()) - 1;
  }
};

struct Workloads {
  ItemText itemText;
  std::vector<ItemRun> itemRuns;
  std::vector<JoinWorkload> joins;
};

ItemRun MakeItemRun(std::string name, const ItemText& text, std::vector<std::int32_t> indices) {
  ItemRun run{std::move(name), &text, std::move(indices), {}, 0};
  for (const std::int32_t index : run.indices) {
    run.spans.push_back(text.SpanOf(index));
    run.bytes += run.spans.back().length;
  }
  return run;
}

JoinWorkload MakeJoin(std::string name, std::vector<std::string> elements) {
  JoinWorkload w{std::move(name), std::move(elements), 0};
  for (const std::string& e : w.elements) w.elementBytes += static_cast<std::int64_t>(e.size());
  return w;
}

std::unique_ptr<Workloads> MakeWorkloads(std::size_t textBytes) {
  auto made = std::make_unique<Workloads>();
  ItemText& items = made->itemText;
  items.text = texts::CsvText(std::min(textBytes, kLargestItemText), 1);
  items.boundaries = model::Boundaries(items.text, items.delimiter);
  const std::int32_t count = items.count();

  std::vector<std::int32_t> inOrder(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) inOrder[static_cast<std::size_t>(i)] = i + 1;
  texts::Random random(4);
  std::vector<std::int32_t> atRandom;
  for (std::int32_t i = 0; i < count; ++i) atRandom.push_back(random.Between(1, count));
  made->itemRuns.push_back(MakeItemRun("item_all", items, std::move(inOrder)));
  made->itemRuns.push_back(MakeItemRun("item_random", items, std::move(atRandom)));

  std::vector<std::string> small;
  for (std::int32_t i = 0; i < kSmallElements; ++i) {
    std::string e(static_cast<std::size_t>(random.Between(1, 16)), ' ');
    for (char& c : e) c = static_cast<char>('a' + random.Between(0, 25));
    small.push_back(std::move(e));
  }
  made->joins.push_back(MakeJoin("join_small", std::move(small)));

  // Each large element starts with its index, so elements out of order show.
  const std::size_t largeBytes =
      std::max<std::size_t>(16, std::min(textBytes / kLargeElements, kLargestLargeElement));
  std::vector<std::string> large;
  for (std::int32_t i = 0; i < kLargeElements; ++i) {
    std::string e(largeBytes, static_cast<char>('a' + i % 26));
    const std::string number = std::to_string(i) + ':';
    e.replace(0, number.size(), number);
    large.push_back(std::move(e));
  }
  made->joins.push_back(MakeJoin("join_large", std::move(large)));
  return made;
}

// ---- what a session keeps ----

// Made in one session's host and valid only there: the addresses, the
// join delimiter and the arrays.
struct SessionParts {
  int serial = 0;
  Calls calls;
  sim::HostStr comma = nullptr;  // held by the test until the host's Finish
  std::map<const JoinWorkload*, sim::HostArr> arrays;
};

SessionParts& PartsOf(ForcedPathSession& session) {
  static SessionParts parts;
  if (parts.serial != session.serial()) {
    parts = SessionParts{};
    parts.serial = session.serial();
    parts.calls = LookUp(session.host());
    parts.comma = session.host().NewString(",", sim::kEncodingASCII);
  }
  return parts;
}

// The array of `w`'s elements, made on first request in this session. It
// lives until the host's Finish, which releases its elements.
sim::HostArr ArrayOf(ForcedPathSession& session, const JoinWorkload& w) {
  sim::HostArr& array = PartsOf(session).arrays[&w];
  if (array == nullptr) {
    sim::Host& host = session.host();
    std::vector<sim::HostStr> strings;
    strings.reserve(w.elements.size());
    for (const std::string& e : w.elements)
      strings.push_back(host.NewString(e, sim::kEncodingASCII));
    array = host.NewArray(strings);
    // The array took a reference of its own: it is now the elements' only owner.
    for (const sim::HostStr s : strings) host.Release(s);
  }
  return array;
}

// ---- Item ----

// Counts the strings a loop made and every kStringsBetweenPrunes forgets
// the dead ones, with the clock stopped.
class Pruner {
 public:
  explicit Pruner(benchmark::State& state) : state_(state) {}
  void Made() {
    if (++made_ < kStringsBetweenPrunes) return;
    made_ = 0;
    state_.PauseTiming();
    sim::ForgetDeadStrings();
    state_.ResumeTiming();
  }

 private:
  benchmark::State& state_;
  std::int64_t made_ = 0;
};

void ConcludeItems(benchmark::State& state, const ItemRun& run) {
  sim::ForgetDeadStrings();
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(run.indices.size()));
  state.SetBytesProcessed(state.iterations() * run.bytes);
}

void PluginItem(benchmark::State& state, const ItemRun& run, const std::string& path) {
  ForcedPathSession& session = SessionFor(path);
  const Calls& calls = PartsOf(session).calls;
  const std::string who = run.name + "/plugin_item";
  const auto [text, delimiter] = session.Strings(run.text->text, run.text->delimiter);
  unsigned char* const instance = session.instance();
  if (session.split()(instance, text, delimiter) != 1 || session.Count() != run.text->count()) {
    Fail(state, who + ": the split before the Item calls failed or found another count");
    return;
  }

  Pruner pruner(state);
  for (auto _ : state) {
    for (const std::int32_t index : run.indices) {
      if (const sim::HostStr item = calls.item(instance, index)) calls.unlockString(item);
      pruner.Made();
    }
  }

  for (std::size_t i = 0; i < run.indices.size(); ++i) {
    const sim::HostStr item = calls.item(instance, run.indices[i]);
    const Span want = run.spans[i];
    const bool same =
        TextOf(item) == std::string_view(run.text->text).substr(want.start, want.length) &&
        (item == nullptr || session.host().Encoding(item) == sim::kEncodingASCII);
    if (item != nullptr) calls.unlockString(item);
    if (!same) {
      Fail(state, who + ": Item(" + std::to_string(run.indices[i]) +
                      ") is not the text's item with its encoding");
      break;
    }
  }
  ConcludeItems(state, run);
}

// The same bytes of the same host text built into a host string per item.
void BareBuild(benchmark::State& state, const ItemRun& run, const std::string& path) {
  ForcedPathSession& session = SessionFor(path);
  const Calls& calls = PartsOf(session).calls;
  const char* const bytes =
      TextOf(session.Strings(run.text->text, run.text->delimiter).first).data();

  Pruner pruner(state);
  for (auto _ : state) {
    for (const Span& span : run.spans) {
      if (span.length > 0) calls.unlockString(calls.buildString(bytes + span.start, span.length));
      pruner.Made();
    }
  }

  for (const Span& span : run.spans) {
    if (span.length == 0) continue;
    const sim::HostStr built = calls.buildString(bytes + span.start, span.length);
    const bool same =
        TextOf(built) == std::string_view(run.text->text).substr(span.start, span.length);
    calls.unlockString(built);
    if (!same) {
      Fail(state, run.name + "/bare_build: a built string is not the text's item");
      break;
    }
  }
  ConcludeItems(state, run);
}

// ---- joins ----

enum class JoinMethod { kSpace, kDelimiter, kReference };

// The byte each method puts between elements.
char Between(JoinMethod method) { return method == JoinMethod::kDelimiter ? ',' : ' '; }

// The least a join must do: the bound, every element read to measure it and
// read again to copy it (each read's reference released), the bytes and
// delimiters into `buffer`, one host string built. Nil when the elements
// do not fit `buffer`.
sim::HostStr ReferenceJoin(const Calls& calls, sim::HostArr array, char delimiter,
                           std::vector<char>& buffer) {
  const std::int32_t last = calls.ubound(array);
  std::int64_t total = 0;
  for (std::int32_t i = 0; i <= last; ++i) {
    if (const sim::HostStr e = calls.readArray(array, i)) {
      total += TextOf(e).size();
      calls.unlockString(e);
    }
  }
  if (total + last > static_cast<std::int64_t>(buffer.size())) return nullptr;
  char* out = buffer.data();
  for (std::int32_t i = 0; i <= last; ++i) {
    if (const sim::HostStr e = calls.readArray(array, i)) {
      const std::string_view bytes = TextOf(e);
      std::memcpy(out, bytes.data(), bytes.size());
      out += bytes.size();
      calls.unlockString(e);
    }
    if (i < last) *out++ = delimiter;
  }
  return calls.buildString(buffer.data(), static_cast<std::int32_t>(out - buffer.data()));
}

sim::HostStr RunJoin(JoinMethod method, const SessionParts& parts, sim::HostArr array,
                     std::vector<char>& buffer) {
  switch (method) {
    case JoinMethod::kSpace:
      return parts.calls.join(array);
    case JoinMethod::kDelimiter:
      return parts.calls.joinWithDelimiter(array, parts.comma);
    case JoinMethod::kReference:
      return ReferenceJoin(parts.calls, array, Between(method), buffer);
  }
  return nullptr;
}

// Whether `joined` is every element of `w` with `delimiter` between them.
bool IsJoined(std::string_view joined, const JoinWorkload& w, char delimiter) {
  if (static_cast<std::int64_t>(joined.size()) != w.joinedBytes()) return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < w.elements.size(); ++i) {
    if (i > 0 && joined[at++] != delimiter) return false;
    if (joined.compare(at, w.elements[i].size(), w.elements[i]) != 0) return false;
    at += w.elements[i].size();
  }
  return true;
}

void Join(benchmark::State& state, const JoinWorkload& w, const std::string& path,
          JoinMethod method, const std::string& who) {
  ForcedPathSession& session = SessionFor(path);
  const sim::HostArr array = ArrayOf(session, w);
  const SessionParts& parts = PartsOf(session);
  std::vector<char> buffer(
      method == JoinMethod::kReference ? static_cast<std::size_t>(w.joinedBytes()) : 0);

  for (auto _ : state) {
    const sim::HostStr result = RunJoin(method, parts, array, buffer);
    state.PauseTiming();
    if (result != nullptr) parts.calls.unlockString(result);
    sim::ForgetDeadStrings();
    state.ResumeTiming();
  }

  const sim::HostStr result = RunJoin(method, parts, array, buffer);
  // The plug-in's result carries the last element's encoding; the bare
  // build of the reference none.
  const bool same =
      IsJoined(TextOf(result), w, Between(method)) &&
      (method == JoinMethod::kReference || session.host().Encoding(result) == sim::kEncodingASCII);
  if (result != nullptr) parts.calls.unlockString(result);
  sim::ForgetDeadStrings();
  if (!same) Fail(state, w.name + "/" + who + ": the result is not the joined elements");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.elements.size()));
  state.SetBytesProcessed(state.iterations() * w.joinedBytes());
}

// One memcpy of the joined bytes, from one buffer written before the loop
// into another.
void MemcpyOfBytes(benchmark::State& state, const JoinWorkload& w) {
  const auto bytes = static_cast<std::size_t>(w.joinedBytes());
  std::vector<char> from(bytes, 'j');
  std::vector<char> to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  if (bytes > 0 && to[bytes - 1] != 'j') Fail(state, w.name + "/memcpy_of_bytes: nothing copied");
  state.SetBytesProcessed(state.iterations() * w.joinedBytes());
}

std::unique_ptr<Workloads> made;

template <typename Body>
void Add(const std::string& name, Body body) {
  benchmark::RegisterBenchmark(name.c_str(), body)->Unit(benchmark::kMillisecond);
}

}  // namespace

void RegisterItemAndJoinBenchmarks(std::size_t textBytes, const std::string& searchPath,
                                   std::vector<std::string>& workloads) {
  if (!made) made = MakeWorkloads(textBytes);
  for (const ItemRun& run : made->itemRuns) {
    Add(run.name + "/plugin_item",
        [&run, searchPath](benchmark::State& s) { PluginItem(s, run, searchPath); });
    Add(run.name + "/bare_build",
        [&run, searchPath](benchmark::State& s) { BareBuild(s, run, searchPath); });
    workloads.push_back(run.name);
  }
  struct JoinRow {
    const char* method;
    JoinMethod join;
  };
  static constexpr JoinRow kJoinRows[] = {
      {"plugin_join_space", JoinMethod::kSpace},
      {"plugin_join_delimiter", JoinMethod::kDelimiter},
      {"reference_reads_memcpy", JoinMethod::kReference},
  };
  for (const JoinWorkload& w : made->joins) {
    for (const JoinRow& row : kJoinRows) {
      Add(w.name + "/" + row.method, [&w, &row, searchPath](benchmark::State& s) {
        Join(s, w, searchPath, row.join, row.method);
      });
    }
    Add(w.name + "/memcpy_of_bytes", [&w](benchmark::State& s) { MemcpyOfBytes(s, w); });
    workloads.push_back(w.name);
  }
}

}  // namespace bench
