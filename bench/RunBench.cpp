// Host cost of whole runs of the driver on the emulated platform. The mailbox time-out run is
// what fuzzing and scenario suites pay for every never-finishing command, so it has to stay
// well under 100 ms in a release build: 100002 status reads with a 10 us wait between each,
// which the driver spins out as millions of TSC reads and PAUSEs.
#include <benchmark/benchmark.h>

#include "tollvane/sim/PlatformConfig.h"
#include "tollvane/sim/Run.h"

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

void BM_DefaultRun(benchmark::State &State) {
  const PlatformConfig config;
  tollvane::sim::RunResult result;
  for (auto _ : State) {
    result = tollvane::sim::RunDriver(config);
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

}  // namespace

BENCHMARK_MAIN();
