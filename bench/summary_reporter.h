// The console output as usual, then one compact table: MB/s (10^6 bytes per
// second) of every benchmark, a row per method and a column per workload,
// plus the time per call for the small text.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // Prints the table to stdout; `workloads` gives the column order.
  void PrintTable(const std::vector<std::string>& workloads) const;

 private:
  struct Figure {
    double bytesPerSecond = 0;
    double nanosecondsPerCall = 0;
    bool failed = false;
  };
  // Keyed by method, then workload ("csv_comma/plugin_avx2" is workload
  // csv_comma, method plugin_avx2).
  std::map<std::string, std::map<std::string, Figure>> figures_;
  std::vector<std::string> methodOrder_;
};

}  // namespace bench
