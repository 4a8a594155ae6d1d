// Host cost of whole runs of the driver on the emulated platform. The mailbox time-out run is
// what fuzzing and scenario suites pay for every never-finishing command, so it has to stay
// well under 100 ms in a release build: 100002 status reads with a 10 us wait between each,
// which the driver spins out as millions of TSC reads and PAUSEs. The harvest families (see
// Harvest.h), the CPU's and the chipset's, copy crash records at 1x, 4x and 16x a base size;
// the summary after the table shows how their cost scales.
#include <iostream>
#include <memory>

#include <benchmark/benchmark.h>

#include "CpuHarvest.h"
#include "ScalingSummary.h"
#include "VekHarvest.h"

#include "sim/scenario/file/Scenario.h"
#include "sim/run/PlatformConfig.h"
#include "sim/run/Run.h"

namespace {

using tollvane::sim::PlatformConfig;
using tollvane::sim::PmcCommandBehaviour;

void Report(benchmark::State &State, const tollvane::sim::RunResult &Result) {
  State.counters["modelled_ms"] = static_cast<double>(Result.modelledNanoseconds) / 1e6;
  State.counters["trace_entries"] = static_cast<double>(Result.trace.size());
  uint64_t accesses = 0;
  for (const auto &[kind, count] : Result.accessCounts) {
    accesses += count;
  }
  State.counters["accesses"] = static_cast<double>(accesses);
}

// What `tollvane-sim run` runs when given no scenario: the embedded default (a copy of
// scenarios/default.yaml), loaded once; only the runs are timed.
void BM_DefaultRun(benchmark::State &State) {
  tollvane::scenario::Scenario loaded = tollvane::scenario::LoadScenarioText(
      tollvane::scenario::EmbeddedDefaultScenarioText(), tollvane::scenario::kEmbeddedDefaultName);
  loaded.platform.source.clear();  // as `tollvane-sim run` gives it
  tollvane::sim::RunResult result;
  for (auto _ : State) {
    result = tollvane::sim::RunDriver(loaded.platform);
    benchmark::DoNotOptimize(result.status);
  }
  Report(State, result);
}
BENCHMARK(BM_DefaultRun)->Unit(benchmark::kMillisecond);

// The policy asks for a crash log on every reset and the PMC never finishes that command.
void BM_MailboxTimeoutRun(benchmark::State &State) {
  PlatformConfig config;
  PmcCommandBehaviour stuck;
  stuck.mode = PmcCommandBehaviour::Mode::NeverDone;
  constexpr uint8_t kOnAllReset = 5;
  config.pmc.commands[kOnAllReset] = stuck;
  tollvane::sim::RunResult result;
  for (auto _ : State) {
    result = tollvane::sim::RunDriver(config);
    benchmark::DoNotOptimize(result.status);
  }
  Report(State, result);
}
BENCHMARK(BM_MailboxTimeoutRun)->Unit(benchmark::kMillisecond);

// The harvest families, each at every scale: whole runs, and the driver's entry alone.
using tollvane::bench::HarvestScales;
using tollvane::bench::HarvestTiming;
using tollvane::bench::RunHarvest;
BENCHMARK_CAPTURE(RunHarvest, Cpu, tollvane::bench::CpuHarvest, HarvestTiming::WholeRun)
    ->Apply(HarvestScales);
BENCHMARK_CAPTURE(RunHarvest, CpuEntry, tollvane::bench::CpuHarvest, HarvestTiming::Entry)
    ->Apply(HarvestScales);
BENCHMARK_CAPTURE(RunHarvest, Vek, tollvane::bench::VekHarvest, HarvestTiming::WholeRun)
    ->Apply(HarvestScales);
BENCHMARK_CAPTURE(RunHarvest, VekEntry, tollvane::bench::VekHarvest, HarvestTiming::Entry)
    ->Apply(HarvestScales);

}  // namespace

// The display reporter the command line asks for, then the harvest benchmarks' scaling summary
// (on the standard error stream when the display is not the console table, so that JSON or CSV
// output stays parseable). A broken harvest structure fails the program.
int main(int Argc, char **Argv) {
  benchmark::Initialize(&Argc, Argv);
  if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) {
    return 1;
  }
  std::unique_ptr<benchmark::BenchmarkReporter> display(benchmark::CreateDefaultDisplayReporter());
  tollvane::bench::ScalingSummary summary(*display);
  benchmark::RunSpecifiedBenchmarks(&summary);
  const bool console = dynamic_cast<benchmark::ConsoleReporter *>(display.get()) != nullptr;
  const bool ok = summary.Print(console ? std::cout : std::cerr);
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
