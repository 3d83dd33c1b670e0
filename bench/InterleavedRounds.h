// Races in rounds: each round runs every case once, ours and the peers
// alternating, and the summary gives each case's median over the rounds.
// On a machine that other work shares, a slow spell then costs every
// contender a round alike, where back-to-back repetitions would put it all
// on one of them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace QuenlorBench {

constexpr int kRounds = 3;

struct RoundCase {
  std::string name;  // as Google Benchmark would name it: BM_Name/arg:value/...
  std::function<void(benchmark::State&)> run;
};

// Registers every case once per round, the rounds one after another; each
// run is one iteration, timed by the real clock or by hand (`manualTime`).
inline void RegisterInRounds(const std::vector<RoundCase>& cases, bool manualTime = false) {
  for (int round = 1; round <= kRounds; ++round) {
    for (const RoundCase& c : cases) {
      auto* benchmark = benchmark::RegisterBenchmark((c.name + "/round:" + std::to_string(round)).c_str(), c.run);
      benchmark->Iterations(1)->Unit(benchmark::kMillisecond);
      if (manualTime) {
        benchmark->UseManualTime();
      } else {
        benchmark->UseRealTime();
      }
    }
  }
}

// The console's lines for every run, then each case's medians: of every
// counter, and of the time.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    benchmark::ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const std::string name = CaseName(run.benchmark_name());
      if (runs_.find(name) == runs_.end()) order_.push_back(name);
      runs_[name].push_back(run);
    }
  }

  void Finalize() override {
    std::printf("\nMedians of %d interleaved rounds (rounds that ran):\n", kRounds);
    for (const std::string& name : order_) {
      const std::vector<Run>& runs = runs_[name];
      std::printf("%-60s rounds=%zu time_ms=%.1f", name.c_str(), runs.size(),
                  Median(runs, [](const Run& run) { return run.GetAdjustedRealTime(); }));
      std::map<std::string, bool> names;
      for (const Run& run : runs) {
        for (const auto& [counter, value] : run.counters) names[counter] = true;
      }
      for (const auto& [counter, present] : names) {
        std::printf(" %s=%.4g", counter.c_str(), Median(runs, [&counter = counter](const Run& run) {
                      const auto found = run.counters.find(counter);
                      return found != run.counters.end() ? found->second.value : 0.0;
                    }));
      }
      std::printf(" %s\n", runs.back().report_label.c_str());
    }
    std::fflush(stdout);
    benchmark::ConsoleReporter::Finalize();
  }

 private:
  static std::string CaseName(std::string name) {
    const std::size_t round = name.find("/round:");
    if (round == std::string::npos) return name;
    const std::size_t end = name.find('/', round + 1);
    return name.erase(round, end == std::string::npos ? std::string::npos : end - round);
  }

  template <typename Value>
  static double Median(const std::vector<Run>& runs, Value value) {
    std::vector<double> values;
    for (const Run& run : runs) values.push_back(value(run));
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  }

  std::vector<std::string> order_;
  std::map<std::string, std::vector<Run>> runs_;
};

// main() of a benchmark that races in rounds.
inline int RunInRounds(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace QuenlorBench
