/*
 * Collects benchmark results as they are reported and later prints them as two Markdown tables.
 * ReportRuns passes each batch of runs on to the console, then files one figure per method and
 * workload; PrintTables reads those figures back through Find. Columns follow the order in which
 * methods were first reported, rows the caller's list of workloads. PrintTables therefore belongs
 * after the benchmarks have run, since it shows just what has been collected by then.
 */
#include "bench/summary_reporter.h"

#include <algorithm>
#include <cstdio>

namespace bench {

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // With repetitions, the median stands for the benchmark.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // Other aggregates (mean, standard deviation) are dropped, while plain runs pass. A later run
    // of the same cell overwrites the earlier one, so a median reported after its repetitions is
    // the figure that stays.
    if (run.run_type == Run::RT_Aggregate && !median) continue;
    const std::string& name = run.run_name.function_name;
    // Splits at the first slash: "csv_comma/plugin_avx2" gives workload csv_comma and method
    // plugin_avx2. A name without a slash has no cell and stays out of the tables.
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    const std::string workload = name.substr(0, slash);
    const std::string method = name.substr(slash + 1);
    // The map sorts its keys, so this vector keeps the order of first appearance for the columns.
    if (std::find(methodOrder_.begin(), methodOrder_.end(), method) == methodOrder_.end()) {
      methodOrder_.push_back(method);
    }
    Figure figure;
    figure.failed = run.error_occurred;
    const auto bytes = run.counters.find("bytes_per_second");
    if (bytes != run.counters.end()) figure.bytesPerSecond = bytes->second.value;
    // The adjusted time is in the run's own unit; dividing by the units per second gives seconds.
    // So 0.002 ms / 1e3 * 1e9 is 2000 ns.
    figure.nanosecondsPerCall =
        run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    figures_[method][workload] = figure;
  }
}

namespace {

// Texts so short, or splits so cheap, that the time per call says more
// than MB/s.
bool PerCall(const std::string& workload) {
  return workload.starts_with("small") || workload == "per_byte";
}

}  // namespace

const SummaryReporter::Figure* SummaryReporter::Find(const std::string& method,
                                                     const std::string& workload) const {
  const auto row = figures_.find(method);
  if (row == figures_.end()) return nullptr;
  const auto cell = row->second.find(workload);
  return cell == row->second.end() ? nullptr : &cell->second;
}

void SummaryReporter::PrintTables(const std::vector<std::string>& workloads,
                                  const std::string& reference) const {
  const auto header = [&] {
    std::printf("| workload |");
    for (const std::string& method : methodOrder_) std::printf(" %s |", method.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < methodOrder_.size(); ++i) std::printf("---:|");
    std::printf("\n");
  };

  // Workloads that a filter left out get no row.
  std::vector<std::string> rows;
  for (const std::string& w : workloads) {
    for (const std::string& method : methodOrder_) {
      // A failed run has a cell too, so its workload keeps its row.
      if (Find(method, w) != nullptr) {
        rows.push_back(w);
        break;
      }
    }
  }

  std::printf("\nMB/s (10^6 bytes of text per second); ns per call for %s\n\n",
              "small100_comma and per_byte");
  header();
  for (const std::string& w : rows) {
    std::printf("| %s |", w.c_str());
    for (const std::string& method : methodOrder_) {
      const Figure* f = Find(method, w);
      if (f == nullptr) {
        std::printf(" - |");
      } else if (f->failed) {
        std::printf(" FAILED |");
      } else if (PerCall(w)) {
        std::printf(" %.0f ns |", f->nanosecondsPerCall);
      } else {
        std::printf(" %.0f |", f->bytesPerSecond / 1e6);
      }
    }
    std::printf("\n");
  }

  if (!reference.empty()) {
    std::printf("\nspeed relative to %s (above 1: faster than the plug-in)\n\n", reference.c_str());
    header();
    for (const std::string& w : rows) {
      std::printf("| %s |", w.c_str());
      // Rows without the reference (items, joins) compare with their own
      // first plug-in row.
      const Figure* base = Find(reference, w);
      // Runs only while no base is found, and a failed plug-in cell still counts as the base,
      // which turns the whole row into dashes.
      for (std::size_t i = 0; base == nullptr && i < methodOrder_.size(); ++i) {
        if (methodOrder_[i].starts_with("plugin_")) base = Find(methodOrder_[i], w);
      }
      for (const std::string& method : methodOrder_) {
        const Figure* f = Find(method, w);
        if (f == nullptr || base == nullptr || f->failed || base->failed) {
          std::printf(" - |");
        } else if (PerCall(w)) {
          // Times divide the other way round from rates, so that above 1 means faster in both: 50
          // ns for the base against 100 ns here gives 0.50.
          std::printf(" %.2f |", base->nanosecondsPerCall / f->nanosecondsPerCall);
        } else {
          std::printf(" %.2f |", f->bytesPerSecond / base->bytesPerSecond);
        }
      }
      std::printf("\n");
    }
  }
  std::fflush(stdout);
}

}  // namespace bench
