#include "tools/qvxhost/bench_texts.h"

#include "test_support/text_generators.h"

namespace qvxhost {
namespace {

// Starts with '\n', which ends every line of the prose: a memchr loop stops
// about every 70 bytes. Its '-' occurs nowhere else.
const char kBoundary[] = "\n--boundary-7f3a9c41--\n";

std::string MakeCsv(std::size_t bytes) { return texts::CsvText(bytes, 11); }
std::string MakeLines(std::size_t bytes) { return texts::CrlfLines(bytes, 12); }
std::string MakeRare(std::size_t bytes) { return texts::Prose(bytes, 13, kBoundary, 64 * 1024); }
std::string MakeNone(std::size_t bytes) { return texts::Prose(bytes, 14, "", 0); }

}  // namespace

const std::vector<BenchWorkload>& BenchWorkloads() {
  static const std::vector<BenchWorkload> workloads = {
      {"csv", "CSV rows, split at every comma", ",", MakeCsv},
      {"lines", "text lines, split at every CRLF", "\r\n", MakeLines},
      {"rare", "prose with a rare 23-byte boundary", kBoundary, MakeRare},
      {"none", "prose without the delimiter", "|", MakeNone},
  };
  return workloads;
}

}  // namespace qvxhost
