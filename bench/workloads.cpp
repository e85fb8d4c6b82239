// The benchmark's workloads over the generated texts, whose bytes depend on
// nothing but the requested size, and one real file; what each split must
// find comes from the reference model.
#include "bench/workloads.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "bench/large_pages.h"
#include "simulator/native_path.h"
#include "test_support/split_model.h"
#include "test_support/text_generators.h"

#ifndef QVX_BENCH_UNICODE_DATA
#define QVX_BENCH_UNICODE_DATA "/usr/share/unicode/UnicodeData.txt"
#endif

namespace bench {
namespace {

Workload Make(std::string name, std::string_view text, std::string delimiter) {
  Workload w{std::move(name), text, std::move(delimiter), {}};
  w.expected = model::Boundaries(w.text, w.delimiter);
  return w;
}

std::string SweepName(std::size_t bytes) {
  const std::size_t kib = bytes / 1024;
  return kib < 1024 ? "size_" + std::to_string(kib) + "k"
                    : "size_" + std::to_string(kib / 1024) + "m";
}

}  // namespace

std::string UnicodeDataFile() {
  const char* chosen = std::getenv("QVX_UNICODE_DATA");
  std::ifstream in(sim::NativePath(chosen ? chosen : QVX_BENCH_UNICODE_DATA), std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Host strings keep their text one byte after the start of their storage,
// so the simulator's copies start one byte past an allocation. The texts
// here do too: every split, the plug-in's and the anchors', then reads with
// the same alignment.
std::string_view WorkloadSet::Text(const std::string& key,
                                   const std::function<std::string()>& make) {
  if (const auto it = made_.find(key); it != made_.end()) return it->second;
  texts_.push_back(std::make_unique<std::string>('\x01' + make()));
  OnLargePages(texts_.back()->data(), texts_.back()->size());
  return made_.emplace(key, std::string_view(*texts_.back()).substr(1)).first->second;
}

bool WorkloadSet::Wanted(const std::string& name, WorkloadKind kind) {
  names_.emplace_back(name, kind);
  return only_.empty() || only_ == name;
}

WorkloadSet::WorkloadSet(std::size_t textBytes, std::size_t sweepMaxBytes, std::string_view only)
    : only_(only) {
  if (textBytes < 4096 || textBytes > 1024u * 1024 * 1024 || sweepMaxBytes > 1024u * 1024 * 1024) {
    std::fprintf(stderr, "bench: text size %zu or sweep size %zu is outside 4 KiB .. 1 GiB\n",
                 textBytes, sweepMaxBytes);
    std::exit(2);
  }
  // The marker starts with 'e', the commonest letter of the prose, so a scan
  // that stops at each candidate first byte stops often; its '-' and ':'
  // occur nowhere else.
  static constexpr std::string_view kMarker = "end-of-record:16";
  const auto csv = [&] { return Text("csv", [&] { return texts::CsvText(textBytes, 1); }); };
  const auto prose = [&] {
    return Text("prose", [&] { return texts::Prose(textBytes, 3, kMarker, 64 * 1024); });
  };
  const auto run = [&] { return Text("run", [&] { return std::string(textBytes, 'a'); }); };
  const auto large = [&](const std::string& name, auto text, std::string delimiter) {
    if (Wanted(name, WorkloadKind::kLarge)) large_.push_back(Make(name, text(), delimiter));
  };
  large("csv_comma", csv, ",");
  large(
      "fields_comma", [&] { return Text("fields", [&] { return texts::Fields(textBytes, 4); }); },
      ",");
  large(
      "dense_comma", [&] { return Text("dense", [&] { return texts::Dense(textBytes, 5); }); },
      ",");
  large("prose_comma_space", prose, ", ");
  large(
      "lines_crlf", [&] { return Text("lines", [&] { return texts::CrlfLines(textBytes, 2); }); },
      "\r\n");
  large("rare16", prose, std::string(kMarker));
  // The CSV text holds no tab and no '|': scans from end to end that store
  // nothing.
  large("none_tab", csv, "\t");
  large("none4", csv, "|\t|\t");
  // Adversarial: every position starts a candidate. 'aaab' in a run of 'a'
  // has a first byte that matches everywhere and a last that never does;
  // 'abba' in 'abab...' matches its first and second bytes at every other
  // position; the 64-byte pattern matches its first 32 bytes and its last
  // byte at every position and fails in the middle.
  large("adv_aaab", run, "aaab");
  large(
      "adv_abba", [&] { return Text("abab", [&] { return texts::Repeated("ab", textBytes); }); },
      "abba");
  large("adv_near64", run, std::string(32, 'a') + 'b' + std::string(31, 'a'));
  // A real file: the Unicode character database, fifteen ';'-separated
  // fields per line, many of them empty, repeated to the text size. Left
  // out, with a note, where the file is missing.
  if (Wanted("unicode_data", WorkloadKind::kLarge)) {
    const std::string file = UnicodeDataFile();
    if (file.empty()) {
      std::fprintf(stderr,
                   "note: no Unicode character database (install unicode-data); "
                   "unicode_data is left out\n");
    } else {
      large_.push_back(Make(
          "unicode_data", Text("unicode", [&] { return texts::Repeated(file, textBytes); }), ";"));
    }
  }
  // Short texts, the CSV text's first bytes: the fixed cost per call, and
  // the last part of a scan at each register width and between them.
  for (const std::size_t bytes : {16u, 32u, 48u, 64u, 100u}) {
    const std::string name = "small" + std::to_string(bytes) + "_comma";
    if (Wanted(name, WorkloadKind::kSmall))
      small_.push_back(Make(name, csv().substr(0, bytes), ","));
  }
  // Split without a delimiter: the model's split builds no table then.
  if (Wanted("per_byte", WorkloadKind::kPerByte)) {
    perByte_ = std::make_unique<Workload>(Workload{"per_byte", csv(), "", {}});
  }
  // The generator writes the same bytes whatever the size it stops at, so
  // each size of the sweep is a prefix of the CSV text of the largest.
  for (std::size_t bytes = 1024; sweepMaxBytes >= 1024 && bytes <= sweepMaxBytes; bytes *= 4) {
    if (!Wanted(SweepName(bytes), WorkloadKind::kSweep)) continue;
    const std::size_t longest = only.empty() ? sweepMaxBytes : bytes;
    const std::string_view text =
        Text("sweep", [&] { return texts::CsvText(longest, 1); }).substr(0, bytes);
    sweep_.push_back(Make(SweepName(bytes), text, ","));
  }
}

}  // namespace bench
