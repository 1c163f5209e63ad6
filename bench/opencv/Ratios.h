// The main program of the comparison benchmarks: the usual table, then for
// each pair of our kernel and OpenCV's the ratio of their fastest real
// times (ours over theirs) beside its target. Every benchmark runs three
// times and reports the fastest, mean and median run, so that a machine busy
// with other work spoils fewer of the figures.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace grbench {

// Two benchmarks to set side by side, named up to their thread count (the
// part before "/threads:").
struct Comparison {
  std::string Label;
  std::string Ours;
  std::string Theirs;
  double Target;  // the largest ratio allowed
};

// Three repetitions, aggregates only, with the fastest run among them.
inline benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* b) {
  return b->Repetitions(3)->ReportAggregatesOnly(true)->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Comparison> comparisons)
      : ConsoleReporter(OO_Tabular), Comparisons(std::move(comparisons)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
      const std::string name = run.run_name.function_name + "/" + run.run_name.args;
      const double seconds = run.GetAdjustedRealTime() / Scale(run.time_unit);
      auto found = Fastest.find(name);
      if (found == Fastest.end() || seconds < found->second) Fastest[name] = seconds;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %8s %12s %12s %8s %7s\n", "ours / OpenCV (fastest runs)", "threads", "ours ms", "OpenCV ms",
                "ratio", "target");
    for (const Comparison& c : Comparisons) {
      for (const char* threads : {"1", "8"}) {
        const std::string suffix = std::string("/threads:") + threads;
        auto ours = Fastest.find(c.Ours + suffix), theirs = Fastest.find(c.Theirs + suffix);
        if (ours == Fastest.end() || theirs == Fastest.end()) continue;
        const double ratio = ours->second / theirs->second;
        std::printf("%-44s %8s %12.1f %12.1f %8.2f %6.1f%s\n", c.Label.c_str(), threads, ours->second * 1e3,
                    theirs->second * 1e3, ratio, c.Target, ratio <= c.Target ? "" : "  over");
      }
    }
  }

 private:
  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e9;
      case benchmark::kMicrosecond: return 1e6;
      case benchmark::kMillisecond: return 1e3;
      default: return 1.0;
    }
  }

  std::vector<Comparison> Comparisons;
  std::map<std::string, double> Fastest;
};

inline int RunWithRatios(int argc, char** argv, std::vector<Comparison> comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(comparisons));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace grbench
