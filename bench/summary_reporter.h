// The console output as usual, then two Markdown tables with a row per
// workload and a column per method: MB/s (10^6 bytes per second; for the
// per-call workloads, ns per call), and each method's speed as a ratio to
// the plug-in's.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // Prints both tables to stdout; `workloads` gives the row order,
  // `reference` the method the ratios divide by (in rows without it, the
  // row's first plug-in method).
  void PrintTables(const std::vector<std::string>& workloads, const std::string& reference) const;

 private:
  struct Figure {
    double bytesPerSecond = 0;
    double nanosecondsPerCall = 0;
    bool failed = false;
  };
  // Keyed by method, then workload ("csv_comma/plugin_avx2" is workload
  // csv_comma, method plugin_avx2).
  std::map<std::string, std::map<std::string, Figure>> figures_;
  // The cell of `method` on `workload`, or nil when it did not run.
  const Figure* Find(const std::string& method, const std::string& workload) const;
  std::vector<std::string> methodOrder_;
};

}  // namespace bench
