#include "bench/summary_reporter.h"

#include <algorithm>
#include <cstdio>

namespace bench {

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // With repetitions, the median stands for the benchmark.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Aggregate && !median) continue;
    const std::string& name = run.run_name.function_name;
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    const std::string workload = name.substr(0, slash);
    const std::string method = name.substr(slash + 1);
    if (std::find(methodOrder_.begin(), methodOrder_.end(), method) == methodOrder_.end()) {
      methodOrder_.push_back(method);
    }
    Figure figure;
    figure.failed = run.error_occurred;
    const auto bytes = run.counters.find("bytes_per_second");
    if (bytes != run.counters.end()) figure.bytesPerSecond = bytes->second.value;
    figure.nanosecondsPerCall =
        run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    figures_[method][workload] = figure;
  }
}

void SummaryReporter::PrintTable(const std::vector<std::string>& workloads) const {
  std::printf("\nMB/s (10^6 bytes per second of text split); ns per call for small texts\n");
  std::printf("%-26s", "method");
  for (const std::string& w : workloads) std::printf(" %16s", w.c_str());
  std::printf("\n");
  for (const std::string& method : methodOrder_) {
    const auto& row = figures_.at(method);
    std::printf("%-26s", method.c_str());
    for (const std::string& w : workloads) {
      const auto cell = row.find(w);
      if (cell == row.end()) {
        std::printf(" %16s", "-");
      } else if (cell->second.failed) {
        std::printf(" %16s", "FAILED");
      } else if (w.rfind("small", 0) == 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f ns", cell->second.nanosecondsPerCall);
        std::printf(" %16s", text);
      } else {
        std::printf(" %16.0f", cell->second.bytesPerSecond / 1e6);
      }
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace bench
