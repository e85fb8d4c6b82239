// The benchmark's workloads over the shared generated texts, whose bytes
// depend on nothing but the requested size.
#include "bench/workloads.h"

#include <cstdio>
#include <cstdlib>

#include "tools/workloads/workload_texts.h"

namespace bench {
namespace {

// Host strings keep their text one byte after the start of their storage,
// so the simulator's copies start one byte past an allocation. The texts
// here do too: every split, the plug-in's and the anchors', then reads with
// the same alignment.
std::string WithStorageByte(std::string text) { return '\x01' + std::move(text); }
std::string_view Text(const std::string& stored) { return std::string_view(stored).substr(1); }

Workload Make(std::string name, std::string_view text, std::string delimiter) {
  Workload w{std::move(name), text, std::move(delimiter), {}};
  w.expected = ExpectedBoundaries(w.text, w.delimiter);
  return w;
}

}  // namespace

std::vector<std::int32_t> ExpectedBoundaries(std::string_view text, std::string_view delimiter) {
  std::vector<std::int32_t> boundaries{0};
  for (std::size_t at = text.find(delimiter); at != std::string_view::npos;
       at = text.find(delimiter, at + delimiter.size())) {
    boundaries.push_back(static_cast<std::int32_t>(at));
  }
  boundaries.push_back(static_cast<std::int32_t>(text.size()));
  return boundaries;
}

WorkloadSet::WorkloadSet(std::size_t textBytes) {
  if (textBytes < 4096 || textBytes > 1024u * 1024 * 1024) {
    std::fprintf(stderr, "split_bench: text size %zu is outside 4 KiB .. 1 GiB\n", textBytes);
    std::exit(2);
  }
  // The marker starts with 'e', the commonest letter of the prose, so a scan
  // that stops at each candidate first byte stops often; its '-' and ':'
  // occur nowhere else.
  static constexpr std::string_view kMarker = "end-of-record:16";
  csv_ = WithStorageByte(workloads::CsvText(textBytes, 1));
  lines_ = WithStorageByte(workloads::CrlfLines(textBytes, 2));
  prose_ = WithStorageByte(workloads::Prose(textBytes, 3, kMarker, 64 * 1024));
  shortLine_ = WithStorageByte(csv_.substr(1, 100));
  large_.push_back(Make("csv_comma", Text(csv_), ","));
  large_.push_back(Make("lines_crlf", Text(lines_), "\r\n"));
  large_.push_back(Make("rare16", Text(prose_), std::string(kMarker)));
  // The CSV text holds no tab: a scan from end to end that stores nothing.
  large_.push_back(Make("none_tab", Text(csv_), "\t"));
  small_ = Make("small100_comma", Text(shortLine_), ",");
}

}  // namespace bench
