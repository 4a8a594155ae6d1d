/*
 * Runs a harvest once untimed, compares its trace, log and published copies with what the regions
 * expect, and only then times further runs. RunHarvest drives this: it builds the harvest, hands
 * the first run to CheckHarvest and gives up with an error if a rule is broken. The three checks
 * share one HarvestFigures, adding their counts to it and keeping only the first failure, so their
 * order decides which message is shown. The figures of the checked run, not of the timed ones,
 * become the counters that the scaling summary reads by name.
 */
#include "Harvest.h"

#include <algorithm>
#include <unordered_map>

#include "sim/run/Platform.h"
#include "sim/run/Run.h"
#include "sim/run/TraceWalk.h"

#include <Driver/Dxe/Tollvane/Tollvane.h>

namespace tollvane::bench {

namespace {

std::string Hex(uint64_t Value) { return sim::Hex(Value); }

/// The reads of one shape (address and width) that the regions expect, and how many the run made.
/// Overlapping regions expect their shared reads together: a DWORD that the copies of k regions
/// cover is read k times.
struct ReadCount {
  uint32_t units = 0;   ///< regions whose copy reads a whole unit here
  uint32_t tails = 0;   ///< regions whose copy reads an odd last DWORD here
  uint32_t others = 0;  ///< expected other reads here
  uint32_t reads = 0;   ///< reads the run made
  uint32_t Expected() const { return units + tails + others; }
};

/// Reads of one width at one address share a key (a read has at most 8 bytes).
uint64_t ReadKey(uint64_t Address, unsigned Bytes) { return Address << 4 | Bytes; }

bool IsRead(const std::string &Kind) { return Kind == "mmio-read32" || Kind == "mmio-read64"; }

// Integer division drops the remainder: 28 planted bytes at a copy width of 8 give 28 / 8 * 8 =
// 24. copyWidth must not be 0.
uint64_t WholeBytes(const HarvestRegion &Region) {
  return Region.planted.size() / Region.copyWidth * Region.copyWidth;
}

/// Every read the regions expect, by shape.
std::unordered_map<uint64_t, ReadCount> ExpectedReads(const Harvest &Harvest) {
  // For 28 planted bytes at width 8 this counts units at offsets 0, 8 and 16 and one tail at 24.
  // The regions add to one map, so two regions that overlap on a unit leave units == 2 under its
  // key.
  std::unordered_map<uint64_t, ReadCount> counts;
  for (const HarvestRegion &region : Harvest.regions) {
    const uint64_t whole = WholeBytes(region);
    for (uint64_t offset = 0; offset < whole; offset += region.copyWidth) {
      ++counts[ReadKey(region.address + offset, region.copyWidth)].units;
    }
    // At a copy width of 4 the remainder can never be 4, so there are no tails; a unit and another
    // 32-bit read at one address then share a key.
    if (region.planted.size() - whole == 4) {
      ++counts[ReadKey(region.address + whole, 4)].tails;
    }
    for (const RegionRead &other : region.otherReads) {
      ++counts[ReadKey(region.address + other.offset, other.bytes)].others;
    }
  }
  return counts;
}

/// A read no region expects, of Bytes at Offset from Region's start (inside it or running into it).
std::string Stray(const HarvestRegion &Region, int64_t Offset, unsigned Bytes) {
  // Signed, because a read can start before the region. In a region of 28 bytes, 8 bytes at offset
  // -4 or at offset 24 cross the bounds, while an unexpected 4 bytes at offset 8 lie inside.
  const auto size = static_cast<int64_t>(Region.planted.size());
  std::string read = std::to_string(Bytes * 8) + "-bit read at offset ";
  if (Offset < 0) {
    read += '-';
  }
  read += Hex(static_cast<uint64_t>(Offset < 0 ? -Offset : Offset));
  return read + (Offset < 0 || Offset + Bytes > size ? " runs across the region's bounds"
                                                     : " is no read of the copy");
}

std::string Times(uint32_t Count) { return Count == 1 ? "once" : std::to_string(Count) + " times"; }

// Works in three passes: count the trace entries that touch each region, match each single read
// with the expected shapes, then compare region by region. The figures are filled in even when a
// failure is already set; only messages and the unit comparison depend on it.
void CheckReads(const Harvest &Harvest, const sim::RunResult &Run, HarvestFigures &Figures) {
  const size_t n = Harvest.regions.size();
  auto touches = [&](size_t Region, uint64_t Begin, uint64_t End) {
    const HarvestRegion &region = Harvest.regions[Region];
    return Begin < region.address + region.planted.size() && End > region.address;
  };
  std::unordered_map<uint64_t, ReadCount> counts = ExpectedReads(Harvest);
  std::vector<std::vector<std::string>> strays(n);
  std::vector<uint64_t> entries(n, 0);
  for (const sim::TraceEntry &entry : Run.trace) {
    if (IsRead(entry.kind)) {
      // The end of the last read of a folded entry: stride 8, repeat 6 and width 64 span 8 * 5 + 8
      // = 48 bytes. The max keeps a repeat of 0 from wrapping around.
      const uint64_t end =
          entry.address + entry.stride * (std::max<uint64_t>(entry.repeat, 1) - 1) + entry.width / 8;
      for (size_t i = 0; i < n; ++i) {
        entries[i] += touches(i, entry.address, end) ? 1 : 0;
      }
    }
  }
  sim::ForEachAccess(Run.trace, [&](const sim::TraceEntry &Entry, uint64_t Address, uint64_t) {
    if (!IsRead(Entry.kind)) {
      return;
    }
    const unsigned bytes = Entry.width / 8;
    auto expected = counts.find(ReadKey(Address, bytes));
    if (expected != counts.end()) {
      ++expected->second.reads;
      return;
    }
    // An unexpected read that touches no region is dropped here; one that touches several
    // overlapping regions is noted for each of them.
    for (size_t i = 0; i < n; ++i) {
      if (touches(i, Address, Address + bytes)) {
        const auto offset = static_cast<int64_t>(Address - Harvest.regions[i].address);
        strays[i].push_back(Stray(Harvest.regions[i], offset, bytes));
      }
    }
  });

  // On a run that passes, the reads of each shape split into the copies' and the others.
  for (const auto &[key, count] : counts) {
    // Reads of a shape go to units first, then to tails, and the rest are others. At a copy width
    // of 4, a first DWORD with units 1 and others 1 that was read twice gives one unit read and
    // one other read.
    const uint32_t units = std::min(count.reads, count.units);
    const uint32_t tails = std::min(count.reads - units, count.tails);
    Figures.unitReads += units;
    Figures.tailReads += tails;
    Figures.otherReads += count.reads - units - tails;
  }

  for (size_t i = 0; i < n; ++i) {
    const HarvestRegion &region = Harvest.regions[i];
    Figures.entriesPerRegion = std::max(Figures.entriesPerRegion, entries[i]);
    const uint64_t whole = WholeBytes(region);
    const bool odd = region.planted.size() != whole;
    Figures.oddDwords += odd ? 1 : 0;
    Figures.wholeUnits += whole / region.copyWidth;
    auto fail = [&](const std::string &What) {
      if (Figures.failure.empty()) {
        Figures.failure = region.name + ": " + What;
      }
    };
    // at() throws for a shape that ExpectedReads did not enter. At width 8 planted sizes therefore
    // have to be multiples of 4: a remainder of 2 would set odd without a tail having been
    // counted.
    auto count = [&](uint64_t Offset, unsigned Bytes) -> const ReadCount & {
      return counts.at(ReadKey(region.address + Offset, Bytes));
    };
    for (uint64_t offset = 0; offset < whole && Figures.failure.empty(); offset += region.copyWidth) {
      const ReadCount &c = count(offset, region.copyWidth);
      if (c.reads != c.Expected()) {
        fail(std::to_string(region.copyWidth * 8) + "-bit reads at offset " + Hex(offset) + ": " +
             std::to_string(c.reads) + ", not " + std::to_string(c.Expected()) +
             (c.units > 1 ? " (the copies of " + std::to_string(c.units) + " regions cover it)" : ""));
      }
    }
    if (odd && count(whole, 4).reads != count(whole, 4).Expected()) {
      fail("the odd last DWORD was read " + std::to_string(count(whole, 4).reads) +
           " times with a 32-bit read, not " + Times(count(whole, 4).Expected()));
    }
    for (const RegionRead &other : region.otherReads) {
      // One at a unit or an odd last DWORD is counted with it.
      const ReadCount &c = count(other.offset, other.bytes);
      if (c.units == 0 && c.tails == 0 && c.reads != c.Expected()) {
        fail(std::to_string(other.bytes * 8) + "-bit read at offset " + Hex(other.offset) + " made " +
             std::to_string(c.reads) + " times, not " + Times(c.Expected()));
      }
    }
    if (!strays[i].empty()) {
      fail(strays[i].front() +
           (strays[i].size() > 1 ? " (and " + std::to_string(strays[i].size() - 1) + " more)" : ""));
    }
  }
}

void CheckLog(const Harvest &Harvest, const sim::RunResult &Run, HarvestFigures &Figures) {
  for (size_t i = 0; i < Harvest.regions.size(); ++i) {
    const HarvestRegion &region = Harvest.regions[i];
    const auto lines =
        static_cast<uint32_t>(std::count_if(Run.log.begin(), Run.log.end(), [&](const sim::LogLine &L) {
          return L.text.rfind(region.logPrefix, 0) == 0;
        }));
    // The first region seeds the minimum; the field's initial 0 would otherwise win every
    // comparison.
    Figures.minLogLines = i == 0 ? lines : std::min(Figures.minLogLines, lines);
    Figures.maxLogLines = std::max(Figures.maxLogLines, lines);
    if (lines != region.logLines && Figures.failure.empty()) {
      Figures.failure = region.name + ": " + std::to_string(lines) + " log lines \"" + region.logPrefix +
                        "...\", not " + std::to_string(region.logLines);
    }
  }
}

void CheckCopies(const Harvest &Harvest, const sim::RunResult &Run, HarvestFigures &Figures) {
  for (const HarvestRegion &region : Harvest.regions) {
    auto fail = [&](const std::string &What) {
      if (Figures.failure.empty()) {
        Figures.failure = region.name + ": " + What;
      }
    };
    // Each step guards the next: the view is used only when found and installed, and indexed only
    // when protocolIndex is in range, hence the continue after each of these failures.
    auto view = std::find_if(Run.recordRegions.begin(), Run.recordRegions.end(),
                             [&](const sim::RecordRegionView &V) { return V.name == region.protocol; });
    if (view == Run.recordRegions.end() || !view->installed) {
      fail(region.protocol + " is not installed");
      continue;
    }
    if (region.protocolIndex >= view->entries.size()) {
      fail(region.protocol + " has no entry " + std::to_string(region.protocolIndex));
      continue;
    }
    const sim::RecordRegionEntry &entry = view->entries[region.protocolIndex];
    if (entry.bufferSize != region.planted.size()) {
      fail("published with BufferSize " + Hex(entry.bufferSize) + ", not " + Hex(region.planted.size()));
    } else if (entry.bytes != region.planted) {
      fail(entry.bytes.empty() ? "the copy cannot be read" : "the copy differs from the planted bytes");
    }
  }
}

}  // namespace

HarvestFigures CheckHarvest(const Harvest &Harvest, const sim::RunResult &Run) {
  HarvestFigures figures;
  for (const HarvestRegion &region : Harvest.regions) {
    figures.bytes += region.planted.size();
  }
  figures.copyWidth = Harvest.regions.empty() ? 0 : Harvest.regions.front().copyWidth;
  figures.traceEntries = Run.trace.size();
  figures.rangedEntries = static_cast<uint64_t>(std::count_if(
      Run.trace.begin(), Run.trace.end(), [](const sim::TraceEntry &E) { return E.stride != 0; }));
  // The status comes before the findings, and both before the checks, so mismatches that merely
  // follow from a failed entry do not hide it. The checks still run, because they fill in the
  // figures.
  if (Run.status != 0) {
    figures.failure = "the entry returned " + Run.statusName;
  } else if (!Run.findings.empty()) {
    figures.failure = "finding " + Run.findings.front().kind + ": " + Run.findings.front().detail;
  }
  CheckReads(Harvest, Run, figures);
  CheckLog(Harvest, Run, figures);
  CheckCopies(Harvest, Run, figures);
  return figures;
}

namespace {

/// One run of Harvest; with Entry timing, only the driver's entry runs under the clock.
sim::RunResult TimedRun(benchmark::State &State, const Harvest &Harvest, HarvestTiming Timing) {
  if (Timing == HarvestTiming::WholeRun) {
    return sim::RunDriver(Harvest.config);
  }
  State.PauseTiming();
  // Declared outside the block so that it outlives platform, whose destruction then falls in the
  // paused stretch.
  sim::RunResult result;
  {
    sim::Platform platform(Harvest.config);
    State.ResumeTiming();
    const EFI_STATUS status = TollvaneModuleEntryPoint(platform.ImageHandle(), platform.SystemTable());
    State.PauseTiming();
    result = platform.Finish(status);
  }
  State.ResumeTiming();
  return result;
}

// The text has to begin with kBroken of ScalingSummary.cpp. ReportRuns skips an error with another
// prefix, so the failure would be missing from the summary and would not make main return 1.
std::string Broken(unsigned Scale, const std::string &What) {
  return "STRUCTURE BROKEN at " + std::to_string(Scale) + "x: " + What;
}

}  // namespace

void RunHarvest(benchmark::State &State, HarvestBuilder Build, HarvestTiming Timing) {
  const auto scale = static_cast<unsigned>(State.range(0));
  // Building and checking come before the State loop, so they cost no measured time. The library
  // may call this function several times while it settles on an iteration count, and each call
  // builds and checks anew.
  const Harvest harvest = Build(scale);
  const sim::RunResult checked = sim::RunDriver(harvest.config);
  const HarvestFigures figures = CheckHarvest(harvest, checked);
  if (!figures.failure.empty()) {
    State.SkipWithError(Broken(scale, figures.failure).c_str());
    return;
  }
  uint64_t traceEntries = 0;
  for (auto _ : State) {
    const sim::RunResult result = TimedRun(State, harvest, Timing);
    traceEntries = result.trace.size();
    benchmark::DoNotOptimize(result.status);
  }
  // Looks at the last timed run alone. A different length means that the counters below, taken
  // from the checked run, would not describe what was timed.
  if (traceEntries != figures.traceEntries) {
    State.SkipWithError(Broken(scale, "a timed run's trace has " + std::to_string(traceEntries) +
                                          " entries, the checked run's " +
                                          std::to_string(figures.traceEntries))
                            .c_str());
    return;
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * figures.bytes));
  State.SetLabel(harvest.label);
  auto &c = State.counters;
  // ScalingSummary looks counters up by these names: it leaves out a run without scale and reads
  // other missing ones as 0. A renamed counter needs the same change there.
  c["scale"] = scale;
  c["regions"] = static_cast<double>(harvest.regions.size());
  c["bytes"] = static_cast<double>(figures.bytes);
  c["copy_width"] = figures.copyWidth;
  c["whole_units"] = static_cast<double>(figures.wholeUnits);
  c["unit_reads"] = static_cast<double>(figures.unitReads);
  c["odd_dwords"] = static_cast<double>(figures.oddDwords);
  c["tail_reads32"] = static_cast<double>(figures.tailReads);
  c["other_reads"] = static_cast<double>(figures.otherReads);
  c["trace_entries"] = static_cast<double>(figures.traceEntries);
  c["ranged_entries"] = static_cast<double>(figures.rangedEntries);
  c["entries_per_region"] = static_cast<double>(figures.entriesPerRegion);
  c["log_lines_per_region"] = figures.minLogLines;
  // What the boot pays for on the modelled hardware (the same in every run), in milliseconds.
  const sim::TimeBreakdown &time = checked.time;
  // 1 ms is 1e9 ps, so 2500000000 ps become 2.5.
  const auto ms = [](uint64_t Picoseconds) { return static_cast<double>(Picoseconds) / 1e9; };
  c["modelled_ms"] = ms(time.Modelled());
  c["mmio_read_ms"] = ms(time.mmioReads);
  c["mmio_write_ms"] = ms(time.mmioWrites);
  c["config_ms"] = ms(time.configuration);
  c["wait_ms"] = ms(time.waits);
  c["boot_services_ms"] = ms(time.bootServices);
  c["console_ms"] = ms(time.console);
  c["console_bytes"] = static_cast<double>(time.consoleBytes);
}

void HarvestScales(benchmark::internal::Benchmark *Benchmark) {
  for (int64_t scale : kHarvestScales) {
    Benchmark->Arg(scale);
  }
  Benchmark->Unit(benchmark::kMillisecond);
}

}  // namespace tollvane::bench
