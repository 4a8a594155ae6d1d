// Harvest benchmarks: whole driver runs that copy crash records of one shape at 1x, 4x and 16x a
// base size. A family (the CPU's records, the chipset's) describes, for a
// scale, the platform and every region the driver must copy; RunHarvest checks one run against
// that description before it takes any time, so a number is printed only for a run whose
// structure holds, and reports the counters the scaling summary compares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::bench {

/// The scales every family runs at, as multiples of its base region size.
inline constexpr int64_t kHarvestScales[] = {1, 4, 16};

/// A read the driver makes inside a region besides its copy (the discovery looks at a record's
/// first DWORD).
struct RegionRead {
  unsigned bytes = 4;
  uint32_t offset = 0;
};

/// One region a harvest must copy, and how the run must show it. Regions may overlap (the
/// chipset's descriptors can only state regions larger than the space between their offsets);
/// where they do, their planted bytes agree.
struct HarvestRegion {
  std::string name;  ///< for messages: "socket 3 entry 5"
  uint64_t address = 0;
  /// The bytes planted there, which the published copy must equal.
  std::vector<uint8_t> planted;
  /// Bytes per read of the copy: one read per whole unit; a last DWORD left over (a region of an
  /// odd number of DWORDs copied in QWORDs) is read with one 32-bit read.
  unsigned copyWidth = 8;
  std::vector<RegionRead> otherReads;
  /// The region's data lines in the log begin with this, and there are logLines of them.
  std::string logPrefix;
  uint32_t logLines = 0;
  /// The record-region protocol the copy is published in, and its entry there.
  std::string protocol;
  uint32_t protocolIndex = 0;
};

struct Harvest {
  std::string label;  ///< the shape, for the benchmark's label
  sim::PlatformConfig config;
  std::vector<HarvestRegion> regions;
};

/// Builds a family's harvest at a scale.
using HarvestBuilder = Harvest (*)(unsigned Scale);

/// What one run of a harvest showed, and the first rule it broke (empty: none).
struct HarvestFigures {
  uint64_t bytes = 0;          ///< bytes of all regions
  uint64_t wholeUnits = 0;     ///< whole copy units (QWORDs or DWORDs) of all regions
  uint64_t oddDwords = 0;      ///< regions with a DWORD left over
  unsigned copyWidth = 0;      ///< bytes per copy read (of the first region)
  uint64_t unitReads = 0;      ///< whole units read with a read of the copy width
  uint64_t tailReads = 0;      ///< 32-bit reads of a left-over last DWORD
  uint64_t otherReads = 0;     ///< further reads inside the regions (the expected other reads)
  uint64_t traceEntries = 0;   ///< entries of the folded trace
  uint64_t rangedEntries = 0;  ///< of which ranged (a run of sequential reads)
  /// The most trace entries that touch one region.
  uint64_t entriesPerRegion = 0;
  uint32_t minLogLines = 0, maxLogLines = 0;  ///< data lines per region
  std::string failure;
};

/// Checks Run against Harvest: the entry succeeded without findings; every region was read
/// exactly once per whole unit (a left-over DWORD once with a 32-bit read), besides its other
/// reads, and nothing else inside it or past its end; each region has its data lines; each copy
/// is published whole at its entry and equals what was planted. Regions may overlap: each copy
/// still reads each of its units once, so a unit the copies of k regions cover is read exactly k
/// times (besides the other reads there), and a read that some region expects is no stray in
/// another it lies in. The trace shows how often an address was read, not for which copy: one
/// copy reading a shared unit twice while another skips it is left to the comparison of the
/// copies with the planted bytes.
HarvestFigures CheckHarvest(const Harvest &Harvest, const sim::RunResult &Run);

/// What a harvest benchmark times.
enum class HarvestTiming {
  /// Whole runs, as a scenario run pays them: building the platform, the driver's entry, and
  /// the consumer reading and hashing the copies.
  WholeRun,
  /// The driver's entry alone (the platform is built and the result collected untimed).
  Entry,
};

/// The benchmark of a family at scale State.range(0): builds the harvest, checks one run
/// (SkipWithError when a rule is broken, so no time is reported for it), then times runs.
void RunHarvest(benchmark::State &State, HarvestBuilder Build, HarvestTiming Timing);

/// Adds the scales to a family's benchmark.
void HarvestScales(benchmark::internal::Benchmark *Benchmark);

}  // namespace tollvane::bench
