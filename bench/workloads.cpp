// The benchmark's workloads over the generated texts, whose bytes depend on
// nothing but the requested size; what each split must find comes from the
// reference model.
#include "bench/workloads.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "test_support/split_model.h"
#include "test_support/text_generators.h"

namespace bench {
namespace {

// Host strings keep their text one byte after the start of their storage,
// so the simulator's copies start one byte past an allocation. The texts
// here do too: every split, the plug-in's and the anchors', then reads with
// the same alignment.
Workload Make(std::string name, std::string_view text, std::string delimiter) {
  Workload w{std::move(name), text, std::move(delimiter), {}};
  w.expected = model::Boundaries(w.text, w.delimiter);
  return w;
}

}  // namespace

std::string_view WorkloadSet::Keep(std::string text) {
  texts_.push_back(std::make_unique<std::string>('\x01' + std::move(text)));
  return std::string_view(*texts_.back()).substr(1);
}

WorkloadSet::WorkloadSet(std::size_t textBytes, std::size_t sweepMaxBytes) {
  if (textBytes < 4096 || textBytes > 1024u * 1024 * 1024 || sweepMaxBytes > 1024u * 1024 * 1024) {
    std::fprintf(stderr, "split_bench: text size %zu or sweep size %zu is outside 4 KiB .. 1 GiB\n",
                 textBytes, sweepMaxBytes);
    std::exit(2);
  }
  // The marker starts with 'e', the commonest letter of the prose, so a scan
  // that stops at each candidate first byte stops often; its '-' and ':'
  // occur nowhere else.
  static constexpr std::string_view kMarker = "end-of-record:16";
  const std::string_view csv = Keep(texts::CsvText(textBytes, 1));
  const std::string_view prose = Keep(texts::Prose(textBytes, 3, kMarker, 64 * 1024));
  large_.push_back(Make("csv_comma", csv, ","));
  large_.push_back(Make("fields_comma", Keep(texts::Fields(textBytes, 4)), ","));
  large_.push_back(Make("dense_comma", Keep(texts::Dense(textBytes, 5)), ","));
  large_.push_back(Make("prose_comma_space", prose, ", "));
  large_.push_back(Make("lines_crlf", Keep(texts::CrlfLines(textBytes, 2)), "\r\n"));
  large_.push_back(Make("rare16", prose, std::string(kMarker)));
  // The CSV text holds no tab and no '|': scans from end to end that store
  // nothing.
  large_.push_back(Make("none_tab", csv, "\t"));
  large_.push_back(Make("none4", csv, "|\t|\t"));
  // Adversarial: every position starts a candidate. 'aaab' in a run of 'a'
  // has a first byte that matches everywhere and a last that never does;
  // 'abba' in 'abab...' matches its first and second bytes at every other
  // position; the 64-byte pattern matches its first 32 bytes and its last
  // byte at every position and fails in the middle.
  const std::string_view run = Keep(std::string(textBytes, 'a'));
  large_.push_back(Make("adv_aaab", run, "aaab"));
  large_.push_back(Make("adv_abba", Keep(texts::Repeated("ab", textBytes)), "abba"));
  large_.push_back(Make("adv_near64", run, std::string(32, 'a') + 'b' + std::string(31, 'a')));
  small_ = Make("small100_comma", csv.substr(0, 100), ",");
  // Split without a delimiter: the model's split builds no table then.
  perByte_ = Workload{"per_byte", csv, "", model::Split(std::string(csv), std::nullopt).boundaries};
  // The sweep's texts are prefixes of one CSV text of the largest size.
  if (sweepMaxBytes >= 1024) {
    const std::string_view longest = Keep(texts::CsvText(sweepMaxBytes, 1));
    for (std::size_t bytes = 1024; bytes <= sweepMaxBytes; bytes *= 4) {
      const std::size_t kib = bytes / 1024;
      const std::string name = kib < 1024 ? "size_" + std::to_string(kib) + "k"
                                          : "size_" + std::to_string(kib / 1024) + "m";
      sweep_.push_back(Make(name, longest.substr(0, bytes), ","));
    }
  }
}

}  // namespace bench
