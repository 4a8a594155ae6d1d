// The harvest benchmarks' structural check: real CPU and chipset harvest runs pass it with the
// figures their layouts imply, and each way a run can break the copy's structure (a read missing,
// doubled, past a region's end or out of place, a log line missing, a copy that differs, is short
// or is not published, a finding, a failed entry) fails it with a message that names the region
// and the rule. The chipset's regions overlap: a DWORD that k regions cover is read k times.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "CpuHarvest.h"
#include "Harvest.h"
#include "VekHarvest.h"
#include "sim/run/Run.h"

#include <Library/CpuCrashLogLib.h>
#include <Library/VekCrashLogLib.h>
#include <Uefi.h>

namespace tollvane::bench {
namespace {

struct BreakCase {
  const char *name;
  /// Breaks the run; Regions are the harvest's.
  std::function<void(sim::RunResult &, const std::vector<HarvestRegion> &)> breakRun;
  std::string failure;
};
void PrintTo(const BreakCase &Case, std::ostream *Out) { *Out << Case.name; }

/// One run of a family's harvest at 1x, shared by a suite's tests.
template <HarvestBuilder Build>
class HarvestRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harvest_ = new Harvest(Build(1));
    run_ = new sim::RunResult(sim::RunDriver(harvest_->config));
  }
  static void TearDownTestSuite() {
    delete harvest_;
    delete run_;
  }
  /// The check's failure on a copy of the run that Case broke.
  static std::string FailureOf(const BreakCase &Case) {
    sim::RunResult broken = *run_;
    Case.breakRun(broken, harvest_->regions);
    return CheckHarvest(*harvest_, broken).failure;
  }
  static inline Harvest *harvest_ = nullptr;
  static inline sim::RunResult *run_ = nullptr;
};
using HarvestCheckTest = HarvestRunTest<CpuHarvest>;
// The chipset harvest at 1x: six regions of 0x1000 DWORDs, 0x2000 bytes apart behind the table.
using VekHarvestCheckTest = HarvestRunTest<VekHarvest>;

/// What a run that passes shows, as its layout implies.
struct Layout {
  uint64_t bytes;
  unsigned copyWidth;
  uint64_t wholeUnits;  ///< each read once with a read of the copy width
  uint64_t oddDwords;   ///< each read once with a 32-bit read
  uint64_t otherReads;
  uint32_t logLines;  ///< per region
};
void ExpectLayout(const HarvestFigures &F, const Layout &L) {
  EXPECT_EQ(F.failure, "");
  EXPECT_EQ(F.bytes, L.bytes);
  EXPECT_EQ(F.copyWidth, L.copyWidth);
  EXPECT_EQ(F.wholeUnits, L.wholeUnits);
  EXPECT_EQ(F.unitReads, L.wholeUnits);
  EXPECT_EQ(F.oddDwords, L.oddDwords);
  EXPECT_EQ(F.tailReads, L.oddDwords);
  EXPECT_EQ(F.otherReads, L.otherReads);
  EXPECT_EQ(F.minLogLines, L.logLines);
  EXPECT_EQ(F.maxLogLines, L.logLines);
}

// 8 x 8 regions of 4088 bytes, odd entries 4 bytes shorter: every whole QWORD read once with a
// 64-bit read, each odd last DWORD once with a 32-bit read, each record's first DWORD once by the
// discovery, and six data lines per region.
TEST_F(HarvestCheckTest, ACpuHarvestPassesWithTheFiguresOfItsLayout) {
  const HarvestFigures f = CheckHarvest(*harvest_, *run_);
  ExpectLayout(f, {32 * 4088u + 32 * 4084u, 8, 32 * 511u + 32 * 510u, 32, 64, 6});
  EXPECT_EQ(f.traceEntries, run_->trace.size());
  EXPECT_GE(f.rangedEntries, 64u) << "each copy is one ranged entry";
  EXPECT_LE(f.entriesPerRegion, 3u) << "header read, ranged copy, odd last DWORD";
  EXPECT_EQ(harvest_->label, "8x8 regions of 4088 B (odd entries 4 B less), 512 KiB windows");
}

/// Calls Visit(Region, Address, Value) for every DWORD planted in every region of Harvest.
template <typename Visitor>
void ForEachPlantedDword(const Harvest &Harvest, Visitor &&Visit) {
  for (const HarvestRegion &region : Harvest.regions) {
    for (size_t offset = 0; offset + 4 <= region.planted.size(); offset += 4) {
      uint32_t value;
      std::memcpy(&value, region.planted.data() + offset, 4);
      Visit(region, region.address + offset, value);
    }
  }
}

// Every DWORD of a record differs from the others and from the DWORD at the same offset in any
// other record, so a copy of the wrong record or from a wrong offset cannot match.
TEST_F(HarvestCheckTest, RecordsDifferInEveryDword) {
  std::set<uint32_t> seen;
  size_t dwords = 0;
  ForEachPlantedDword(*harvest_, [&](const HarvestRegion &, uint64_t, uint32_t Value) {
    seen.insert(Value);
    ++dwords;
  });
  EXPECT_EQ(seen.size(), dwords);
}

// A family that copies in DWORDs and reads each region's first DWORD before (as the chipset's
// discovery does): that read coincides with the copy's first, so the first DWORD is read twice.
TEST(HarvestCheck, AnOtherReadAtAUnitOfTheCopyIsExpectedBesideIt) {
  Harvest h;
  HarvestRegion r;
  r.name = "region 0";
  r.address = 0x1000;
  r.planted = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  r.copyWidth = 4;
  r.otherReads = {RegionRead{4, 0}};
  r.logPrefix = "Region 0 Data";
  r.logLines = 1;
  r.protocol = "P";
  h.regions.push_back(r);
  sim::RunResult run;
  sim::TraceEntry header;
  header.kind = "mmio-read32";
  header.width = 32;
  header.address = 0x1000;
  sim::TraceEntry copy = header;
  copy.repeat = 3;
  copy.stride = 4;
  run.trace = {header, copy};
  run.log.push_back({0, "Region 0 Data[0] = 0x4030201\n", ""});
  sim::RecordRegionView view;
  view.name = "P";
  view.installed = true;
  view.entries.push_back({0, 0x2000, 12, 0, r.planted, "", ""});
  run.recordRegions.push_back(view);

  HarvestFigures f = CheckHarvest(h, run);
  EXPECT_EQ(f.failure, "");
  EXPECT_EQ(f.copyWidth, 4u);
  EXPECT_EQ(f.unitReads, 3u);
  EXPECT_EQ(f.wholeUnits, 3u);
  EXPECT_EQ(f.otherReads, 1u);
  EXPECT_EQ(f.tailReads, 0u);
  EXPECT_EQ(f.oddDwords, 0u);

  run.trace = {copy};
  EXPECT_EQ(CheckHarvest(h, run).failure, "region 0: 32-bit reads at offset 0x0: 1, not 2");
}

// The largest scale fills each window behind its table, and the trace does not grow with it.
TEST_F(HarvestCheckTest, TheLargestScaleFillsTheWindowWithTheSameTrace) {
  const Harvest large = CpuHarvest(16);
  const HarvestRegion &last = large.regions[7];
  const uint64_t end = last.address + last.planted.size() - 0xC0000000ULL;
  EXPECT_LE(end, sim::TrelmConfig::kWindowSize);
  EXPECT_GT(end + 8 * 16 * 8, sim::TrelmConfig::kWindowSize);
  const HarvestFigures f = CheckHarvest(large, sim::RunDriver(large.config));
  // Odd entries stay one DWORD short.
  ExpectLayout(f, {32 * 65408u + 32 * 65404u, 8, 32 * 8176u + 32 * 8175u, 32, 64, 6});
  EXPECT_EQ(f.traceEntries, run_->trace.size());
}

sim::RecordRegionEntry &RecordEntry(sim::RunResult &R, const std::string &Protocol, uint32_t Index) {
  for (auto &view : R.recordRegions) {
    if (view.name == Protocol) {
      return view.entries.at(Index);
    }
  }
  throw std::runtime_error("no view of " + Protocol);
}
sim::RecordRegionEntry &CpuEntry(sim::RunResult &R, uint32_t Index) {
  return RecordEntry(R, "CpuCrashLogRecordRegion", Index);
}
sim::RecordRegionEntry &VekEntry(sim::RunResult &R, uint32_t Index) {
  return RecordEntry(R, "VekCrashLogRecordRegion", Index);
}

class BrokenRunTest : public HarvestCheckTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BrokenRunTest, FailsNamingTheRegionAndTheRule) {
  EXPECT_EQ(FailureOf(GetParam()), GetParam().failure);
}

/// The first entry of Kind at Address; with Ranged, the first ranged one (a copy).
std::vector<sim::TraceEntry>::iterator Find(sim::RunResult &R, const std::string &Kind, uint64_t Address,
                                            bool Ranged = false) {
  auto it = std::find_if(R.trace.begin(), R.trace.end(), [&](const sim::TraceEntry &E) {
    return E.kind == Kind && E.address == Address && (!Ranged || E.stride != 0);
  });
  if (it == R.trace.end()) {
    throw std::runtime_error("no " + Kind + " at " + sim::Hex(Address));
  }
  return it;
}

sim::TraceEntry Read(unsigned Width, uint64_t Address) {
  sim::TraceEntry e;
  e.kind = "mmio-read" + std::to_string(Width);
  e.width = Width;
  e.address = Address;
  return e;
}

// Region 1 (socket 0 entry 1) is 4084 bytes: 510 whole QWORDs, its last DWORD at 0xFF0.
INSTANTIATE_TEST_SUITE_P(
    Harvest, BrokenRunTest,
    ::testing::Values(
        BreakCase{"LastQwordNotRead",
                  [](sim::RunResult &R, const auto &Regions) { --Find(R, "mmio-read64", Regions[1].address)->repeat; },
                  "socket 0 entry 1: 64-bit reads at offset 0xFE8: 0, not 1"},
        BreakCase{"CopiesOfTwoRecordsSwapped",
                  [](sim::RunResult &R, const auto &) { std::swap(CpuEntry(R, 0).bytes, CpuEntry(R, 2).bytes); },
                  "socket 0 entry 0: the copy differs from the planted bytes"},
        BreakCase{"StrayReadsCounted",
                  [](sim::RunResult &R, const auto &Regions) {
                    R.trace.push_back(Read(32, Regions[3].address + 0x10));
                    R.trace.push_back(Read(32, Regions[3].address + 0x20));
                  },
                  "socket 0 entry 3: 32-bit read at offset 0x10 is no read of the copy (and 1 more)"},
        BreakCase{"QwordReadTwice",
                  [](sim::RunResult &R, const auto &Regions) { R.trace.push_back(Read(64, Regions[0].address + 8)); },
                  "socket 0 entry 0: 64-bit reads at offset 0x8: 2, not 1"},
        BreakCase{"OddLastDwordNotRead",
                  [](sim::RunResult &R, const auto &Regions) {
                    R.trace.erase(Find(R, "mmio-read32", Regions[1].address + 0xFF0));
                  },
                  "socket 0 entry 1: the odd last DWORD was read 0 times with a 32-bit read, not once"},
        BreakCase{"QwordReadRunsPastTheEnd",
                  [](sim::RunResult &R, const auto &Regions) {
                    R.trace.push_back(Read(64, Regions[1].address + 0xFF0));
                  },
                  "socket 0 entry 1: 64-bit read at offset 0xFF0 runs across the region's bounds"},
        BreakCase{"ReadRunsIntoTheRegion",
                  [](sim::RunResult &R, const auto &Regions) { R.trace.push_back(Read(64, Regions[2].address - 4)); },
                  "socket 0 entry 2: 64-bit read at offset -0x4 runs across the region's bounds"},
        BreakCase{"RecordHeaderNotRead",
                  [](sim::RunResult &R, const auto &Regions) {
                    R.trace.erase(Find(R, "mmio-read32", Regions[0].address));
                  },
                  "socket 0 entry 0: 32-bit read at offset 0x0 made 0 times, not once"},
        BreakCase{"ReadOutOfPlace",
                  [](sim::RunResult &R, const auto &Regions) { R.trace.push_back(Read(32, Regions[3].address + 0x10)); },
                  "socket 0 entry 3: 32-bit read at offset 0x10 is no read of the copy"},
        BreakCase{"DataLineMissing",
                  [](sim::RunResult &R, const auto &) {
                    R.log.erase(std::find_if(R.log.begin(), R.log.end(), [](const sim::LogLine &L) {
                      return L.text.rfind("CPU 7 Entry 6 CrashData[", 0) == 0;
                    }));
                  },
                  "socket 7 entry 6: 5 log lines \"CPU 7 Entry 6 CrashData[...\", not 6"},
        BreakCase{"CopyDiffers",
                  [](sim::RunResult &R, const auto &) {
                    CpuEntry(R, 9).bytes[100] ^= 1;
                  },
                  "socket 1 entry 1: the copy differs from the planted bytes"},
        BreakCase{"CopyShort",
                  [](sim::RunResult &R, const auto &) {
                    CpuEntry(R, 63).bufferSize = 0xFF0;
                  },
                  "socket 7 entry 7: published with BufferSize 0xFF0, not 0xFF4"},
        BreakCase{"ProtocolNotInstalled",
                  [](sim::RunResult &R, const auto &) {
                    for (auto &view : R.recordRegions) view.installed = view.name != "CpuCrashLogRecordRegion";
                  },
                  "socket 0 entry 0: CpuCrashLogRecordRegion is not installed"},
        BreakCase{"AFinding",
                  [](sim::RunResult &R, const auto &) {
                    R.findings.push_back({"trelm-window-end", "64-bit read runs past the end"});
                  },
                  "finding trelm-window-end: 64-bit read runs past the end"},
        BreakCase{"EntryFailed",
                  [](sim::RunResult &R, const auto &) {
                    R.status = EFI_DEVICE_ERROR;
                    R.statusName = "EFI_DEVICE_ERROR";
                  },
                  "the entry returned EFI_DEVICE_ERROR"}),
    [](const ::testing::TestParamInfo<BreakCase> &Info) { return std::string(Info.param.name); });

// Each region's copy reads each of its DWORDs once, and the discovery its first DWORD: 6 x 0x1000
// 32-bit reads of the copies, 6 other reads, twelve data lines per region; one ranged entry per
// copy.
TEST_F(VekHarvestCheckTest, AChipsetHarvestPassesWithTheFiguresOfItsLayout) {
  const HarvestFigures f = CheckHarvest(*harvest_, *run_);
  ExpectLayout(f, {6 * 0x4000u, 4, 6 * 0x1000u, 0, 6, 12});
  EXPECT_EQ(f.rangedEntries, 6u);
  EXPECT_EQ(f.entriesPerRegion, 5u) << "region 1: two first-DWORD reads, the copies of regions 0, 1 and 2";
  EXPECT_EQ(harvest_->label,
            "6 regions of 0x1000 DWORDs (16384 B), 0x2000 B apart, overlapping, 512 KiB SSRAM; Nx 0x1000 "
            "DWORDs, at most 0xFFFF (a descriptor's largest)");
}

// The SSRAM holds one content: where regions overlap their records agree, every DWORD's value
// belongs to its offset alone, and every region begins with a written, unconsumed record header
// of a supported type.
TEST_F(VekHarvestCheckTest, RecordsAreSlicesOfOneContent) {
  std::map<uint64_t, uint32_t> byAddress;
  std::set<uint32_t> values;
  size_t shared = 0;
  ForEachPlantedDword(*harvest_, [&](const HarvestRegion &Region, uint64_t Address, uint32_t Value) {
    const auto [at, inserted] = byAddress.emplace(Address, Value);
    EXPECT_EQ(at->second, Value) << sim::Hex(Address);
    shared += inserted ? 0 : 1;
    values.insert(Value);
    if (Address == Region.address) {
      EXPECT_NE(Value, 0u) << Region.name;
      EXPECT_EQ(Value & CRASHLOG_RECORD_CONSUMED, 0u) << Region.name;
      EXPECT_TRUE(CrashLogRecordHeadTypeSupported(CrashLogRecordHeadType(Value))) << Region.name;
    }
  });
  EXPECT_EQ(values.size(), byAddress.size());
  EXPECT_EQ(shared, 5 * 0x800u) << "each region after the first shares its first half";
}

// At 16x the descriptors state the largest regions they can: 0xFFFF DWORDs each, every region
// overlapping every other, all inside the SSRAM; the run passes with the trace of 1x.
TEST_F(VekHarvestCheckTest, TheLargestScaleStatesTheLargestRegions) {
  const Harvest large = VekHarvest(16);
  ASSERT_EQ(large.config.vek.descriptors.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const uint32_t descriptor = large.config.vek.descriptors[i];
    EXPECT_EQ(descriptor >> VEK_CRASHLOG_REGION_SIZE_SHIFT, 0xFFFFu);
    EXPECT_EQ(large.regions[i].address,
              PMC_SSRAM_DEFAULT_BAR + (descriptor & VEK_CRASHLOG_REGION_OFFSET_MASK));
    EXPECT_EQ(large.regions[i].planted.size(), 0xFFFFu * 4);
  }
  const HarvestRegion &last = large.regions.back();
  EXPECT_LT(last.address, large.regions.front().address + large.regions.front().planted.size());
  EXPECT_LE(last.address + last.planted.size() - PMC_SSRAM_DEFAULT_BAR, large.config.vek.windowSize);
  const HarvestFigures f = CheckHarvest(large, sim::RunDriver(large.config));
  ExpectLayout(f, {6 * 0xFFFFu * 4, 4, 6 * 0xFFFFu, 0, 6, 12});
  EXPECT_EQ(f.entriesPerRegion, 12u) << "region 0: every first-DWORD read and every copy";
  EXPECT_EQ(f.traceEntries, run_->trace.size());
  EXPECT_EQ(large.label.rfind("6 regions of 0xFFFF DWORDs (262140 B), ", 0), 0u) << large.label;
}

class BrokenVekRunTest : public VekHarvestCheckTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BrokenVekRunTest, FailsNamingTheRegionAndTheRule) {
  EXPECT_EQ(FailureOf(GetParam()), GetParam().failure);
}

// Region i lies at 0x2000 + i * 0x2000 and is 0x4000 bytes: its second half is the next region's
// first; region 0's first half and region 5's second are its own.
INSTANTIATE_TEST_SUITE_P(
    Vek, BrokenVekRunTest,
    ::testing::Values(
        BreakCase{"ARegionCopiedTwice",
                  [](sim::RunResult &R, const auto &Regions) {
                    auto copy = Find(R, "mmio-read32", Regions[2].address, true);
                    R.trace.insert(copy, *copy);
                  },
                  "region 1: 32-bit reads at offset 0x2000: 4, not 3 (the copies of 2 regions cover it)"},
        BreakCase{"ARegionCopiedTwiceWhereNoOtherLies",
                  [](sim::RunResult &R, const auto &Regions) {
                    auto copy = Find(R, "mmio-read32", Regions[0].address, true);
                    R.trace.insert(copy, *copy);
                  },
                  "region 0: 32-bit reads at offset 0x0: 3, not 2"},
        BreakCase{"ASharedDwordSkipped",
                  [](sim::RunResult &R, const auto &Regions) {
                    --Find(R, "mmio-read32", Regions[3].address, true)->repeat;
                  },
                  "region 3: 32-bit reads at offset 0x3FFC: 1, not 2 (the copies of 2 regions cover it)"},
        BreakCase{"ADwordOfOneRegionSkipped",
                  [](sim::RunResult &R, const auto &Regions) {
                    --Find(R, "mmio-read32", Regions[5].address, true)->repeat;
                  },
                  "region 5: 32-bit reads at offset 0x3FFC: 0, not 1"},
        BreakCase{"TheDiscoveryReadOfAnOverlappedRegionMissing",
                  [](sim::RunResult &R, const auto &Regions) {
                    R.trace.erase(Find(R, "mmio-read32", Regions[4].address));
                  },
                  "region 3: 32-bit reads at offset 0x2000: 2, not 3 (the copies of 2 regions cover it)"},
        BreakCase{
            "AStrayReadInTheOverlap",
            [](sim::RunResult &R, const auto &Regions) { R.trace.push_back(Read(64, Regions[2].address)); },
            "region 1: 64-bit read at offset 0x2000 is no read of the copy"},
        BreakCase{
            "AWiderReadAtARegionsStart",
            [](sim::RunResult &R, const auto &Regions) { R.trace.push_back(Read(64, Regions[0].address)); },
            "region 0: 64-bit read at offset 0x0 is no read of the copy"},
        BreakCase{"AWiderReadOfARegionsLastDwords",
                  [](sim::RunResult &R, const auto &Regions) {
                    R.trace.push_back(Read(64, Regions[5].address + 0x3FF8));
                  },
                  "region 5: 64-bit read at offset 0x3FF8 is no read of the copy"},
        BreakCase{"AReadRunsPastTheLastRegion",
                  [](sim::RunResult &R, const auto &Regions) {
                    R.trace.push_back(Read(64, Regions[5].address + 0x3FFC));
                  },
                  "region 5: 64-bit read at offset 0x3FFC runs across the region's bounds"},
        BreakCase{
            "CopiesOfTwoOverlappingRegionsSwapped",
            [](sim::RunResult &R, const auto &) { std::swap(VekEntry(R, 1).bytes, VekEntry(R, 2).bytes); },
            "region 1: the copy differs from the planted bytes"},
        BreakCase{"DataLineMissing",
                  [](sim::RunResult &R, const auto &) {
                    R.log.erase(std::find_if(R.log.begin(), R.log.end(), [](const sim::LogLine &L) {
                      return L.text.rfind("VEK CrashLog Region 5 CrashData[", 0) == 0;
                    }));
                  },
                  "region 5: 11 log lines \"VEK CrashLog Region 5 CrashData[...\", not 12"}),
    [](const ::testing::TestParamInfo<BreakCase> &Info) { return std::string(Info.param.name); });

}  // namespace
}  // namespace tollvane::bench
