#include "Harvest.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "tollvane/sim/Platform.h"
#include "tollvane/sim/Run.h"
#include "tollvane/sim/TraceWalk.h"

#include <Driver/Dxe/Tollvane/Tollvane.h>

namespace tollvane::bench {

namespace {

std::string Hex(uint64_t Value) { return sim::Hex(Value); }

/// What the trace showed inside one region.
struct RegionReads {
  std::vector<uint32_t> units;  ///< reads of the copy width, per whole unit
  uint32_t tail = 0;            ///< 32-bit reads of a left-over last DWORD
  std::vector<uint32_t> other;  ///< per expected other read not at a unit
  std::vector<std::string> strays;
  uint64_t entries = 0;
  const sim::TraceEntry *lastEntry = nullptr;
};

bool IsRead(const std::string &Kind) { return Kind == "mmio-read32" || Kind == "mmio-read64"; }

/// An expected other read that coincides with a unit read of the copy is counted with the unit.
bool AtUnit(const HarvestRegion &Region, const RegionRead &Read) {
  const uint32_t whole = static_cast<uint32_t>(Region.planted.size()) / Region.copyWidth * Region.copyWidth;
  return Read.bytes == Region.copyWidth && Read.offset % Region.copyWidth == 0 && Read.offset < whole;
}

/// Classifies one read of Bytes at Offset from the region's start (inside it or running into it).
void Classify(const HarvestRegion &Region, RegionReads &Reads, int64_t Offset, unsigned Bytes) {
  const int64_t size = static_cast<int64_t>(Region.planted.size());
  const int64_t whole = size / Region.copyWidth * Region.copyWidth;
  auto stray = [&](const char *What) {
    std::string read = std::to_string(Bytes * 8) + "-bit read at offset ";
    if (Offset < 0) {
      read += '-';
    }
    read += Hex(static_cast<uint64_t>(Offset < 0 ? -Offset : Offset));
    Reads.strays.push_back(read + What);
  };
  if (Offset < 0 || Offset + Bytes > size) {
    stray(" runs across the region's bounds");
    return;
  }
  if (Bytes == Region.copyWidth && Offset % Region.copyWidth == 0 && Offset < whole) {
    ++Reads.units[static_cast<size_t>(Offset / Region.copyWidth)];
    return;
  }
  if (Bytes == 4 && Offset == whole && size - whole == 4) {
    ++Reads.tail;
    return;
  }
  for (size_t i = 0; i < Region.otherReads.size(); ++i) {
    const RegionRead &other = Region.otherReads[i];
    if (!AtUnit(Region, other) && other.bytes == Bytes && other.offset == Offset) {
      ++Reads.other[i];
      return;
    }
  }
  stray(" is no read of the copy");
}

void CheckReads(const Harvest &Harvest, const sim::RunResult &Run, HarvestFigures &Figures) {
  std::vector<RegionReads> reads(Harvest.regions.size());
  std::map<uint64_t, size_t> byAddress;
  for (size_t i = 0; i < Harvest.regions.size(); ++i) {
    const HarvestRegion &region = Harvest.regions[i];
    reads[i].units.assign(region.planted.size() / region.copyWidth, 0);
    reads[i].other.assign(region.otherReads.size(), 0);
    byAddress[region.address] = i;
  }
  sim::ForEachAccess(Run.trace, [&](const sim::TraceEntry &Entry, uint64_t Address, uint64_t) {
    if (!IsRead(Entry.kind)) {
      return;
    }
    const unsigned bytes = Entry.width / 8;
    // The region holding the read's first byte, and one whose start the read runs into.
    auto after = byAddress.upper_bound(Address);
    std::vector<size_t> touched;
    if (after != byAddress.begin()) {
      const size_t i = std::prev(after)->second;
      if (Address - Harvest.regions[i].address < Harvest.regions[i].planted.size()) {
        touched.push_back(i);
      }
    }
    if (after != byAddress.end() && after->first < Address + bytes) {
      touched.push_back(after->second);
    }
    for (size_t i : touched) {
      const HarvestRegion &region = Harvest.regions[i];
      Classify(region, reads[i], static_cast<int64_t>(Address) - static_cast<int64_t>(region.address), bytes);
      if (reads[i].lastEntry != &Entry) {
        reads[i].lastEntry = &Entry;
        ++reads[i].entries;
      }
    }
  });

  for (size_t i = 0; i < Harvest.regions.size(); ++i) {
    const HarvestRegion &region = Harvest.regions[i];
    const RegionReads &r = reads[i];
    Figures.entriesPerRegion = std::max(Figures.entriesPerRegion, r.entries);
    const bool odd = region.planted.size() % region.copyWidth != 0;
    Figures.oddDwords += odd ? 1 : 0;
    Figures.wholeUnits += r.units.size();
    Figures.tailReads += r.tail;
    auto fail = [&](const std::string &What) {
      if (Figures.failure.empty()) {
        Figures.failure = region.name + ": " + What;
      }
    };
    for (size_t unit = 0; unit < r.units.size(); ++unit) {
      const uint32_t offset = static_cast<uint32_t>(unit * region.copyWidth);
      const auto alsoExpected =
          std::count_if(region.otherReads.begin(), region.otherReads.end(),
                        [&](const RegionRead &O) { return AtUnit(region, O) && O.offset == offset; });
      const uint32_t expected = 1 + static_cast<uint32_t>(alsoExpected);
      // The expected other reads at a unit count as other reads.
      Figures.unitReads += std::min(r.units[unit], 1U);
      Figures.otherReads += r.units[unit] - std::min(r.units[unit], 1U);
      if (r.units[unit] != expected) {
        fail(std::to_string(region.copyWidth * 8) + "-bit reads at offset " + Hex(offset) + ": " +
             std::to_string(r.units[unit]) + ", not " + std::to_string(expected));
      }
    }
    if (r.tail != (odd ? 1U : 0U)) {
      fail("the odd last DWORD was read " + std::to_string(r.tail) + " times with a 32-bit read, not once");
    }
    for (size_t o = 0; o < region.otherReads.size(); ++o) {
      if (AtUnit(region, region.otherReads[o])) {
        continue;
      }
      Figures.otherReads += r.other[o];
      if (r.other[o] != 1) {
        fail(std::to_string(region.otherReads[o].bytes * 8) + "-bit read at offset " +
             Hex(region.otherReads[o].offset) + " made " + std::to_string(r.other[o]) + " times, not once");
      }
    }
    if (!r.strays.empty()) {
      fail(r.strays.front() +
           (r.strays.size() > 1 ? " (and " + std::to_string(r.strays.size() - 1) + " more)" : ""));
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

std::string Broken(unsigned Scale, const std::string &What) {
  return "STRUCTURE BROKEN at " + std::to_string(Scale) + "x: " + What;
}

}  // namespace

void RunHarvest(benchmark::State &State, HarvestBuilder Build, HarvestTiming Timing) {
  const auto scale = static_cast<unsigned>(State.range(0));
  const Harvest harvest = Build(scale);
  const HarvestFigures figures = CheckHarvest(harvest, sim::RunDriver(harvest.config));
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
}

void HarvestScales(benchmark::internal::Benchmark *Benchmark) {
  for (int64_t scale : kHarvestScales) {
    Benchmark->Arg(scale);
  }
  Benchmark->Unit(benchmark::kMillisecond);
}

}  // namespace tollvane::bench
