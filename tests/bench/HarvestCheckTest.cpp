// The harvest benchmarks' structural check: a real CPU harvest run passes it with the figures the
// layout implies, and each way a run can break the copy's structure (a read missing, doubled,
// past a region's end or out of place, a log line missing, a copy that differs, is short or is
// not published, a finding, a failed entry) fails it with a message that names the region and
// the rule.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "CpuHarvest.h"
#include "Harvest.h"
#include "tollvane/sim/Run.h"

#include <Uefi.h>

namespace tollvane::bench {
namespace {

class HarvestCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harvest_ = new Harvest(CpuHarvest(1));
    run_ = new sim::RunResult(sim::RunDriver(harvest_->config));
  }
  static void TearDownTestSuite() {
    delete harvest_;
    delete run_;
  }
  static Harvest *harvest_;
  static sim::RunResult *run_;
};
Harvest *HarvestCheckTest::harvest_ = nullptr;
sim::RunResult *HarvestCheckTest::run_ = nullptr;

// 8 x 8 regions of 4088 bytes, odd entries 4 bytes shorter: every whole QWORD read once with a
// 64-bit read, each odd last DWORD once with a 32-bit read, each record's first DWORD once by the
// discovery, and six data lines per region.
TEST_F(HarvestCheckTest, ACpuHarvestPassesWithTheFiguresOfItsLayout) {
  const HarvestFigures f = CheckHarvest(*harvest_, *run_);
  EXPECT_EQ(f.failure, "");
  EXPECT_EQ(f.bytes, 32 * 4088u + 32 * 4084u);
  EXPECT_EQ(f.copyWidth, 8u);
  EXPECT_EQ(f.wholeUnits, 32 * 511u + 32 * 510u);
  EXPECT_EQ(f.unitReads, f.wholeUnits);
  EXPECT_EQ(f.oddDwords, 32u);
  EXPECT_EQ(f.tailReads, 32u);
  EXPECT_EQ(f.otherReads, 64u);
  EXPECT_EQ(f.minLogLines, 6u);
  EXPECT_EQ(f.maxLogLines, 6u);
  EXPECT_EQ(f.traceEntries, run_->trace.size());
  EXPECT_GE(f.rangedEntries, 64u) << "each copy is one ranged entry";
  EXPECT_LE(f.entriesPerRegion, 3u) << "header read, ranged copy, odd last DWORD";
  EXPECT_EQ(harvest_->label, "8x8 regions of 4088 B (odd entries 4 B less), 512 KiB windows");
}

// Every DWORD of a record differs from the others and from the DWORD at the same offset in any
// other record, so a copy of the wrong record or from a wrong offset cannot match.
TEST_F(HarvestCheckTest, RecordsDifferInEveryDword) {
  std::set<uint32_t> seen;
  size_t dwords = 0;
  for (const HarvestRegion &region : harvest_->regions) {
    for (size_t offset = 0; offset < region.planted.size(); offset += 4) {
      uint32_t value;
      std::memcpy(&value, region.planted.data() + offset, 4);
      seen.insert(value);
      ++dwords;
    }
  }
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
  EXPECT_EQ(f.failure, "");
  EXPECT_EQ(f.bytes, 32 * 65408u + 32 * 65404u) << "odd entries stay one DWORD short";
  EXPECT_EQ(f.traceEntries, run_->trace.size());
}

sim::RecordRegionEntry &CpuEntry(sim::RunResult &R, uint32_t Index) {
  for (auto &view : R.recordRegions) {
    if (view.name == "CpuCrashLogRecordRegion") {
      return view.entries.at(Index);
    }
  }
  throw std::runtime_error("no CPU view");
}

struct BreakCase {
  const char *name;
  /// Breaks the run; Regions are the harvest's.
  std::function<void(sim::RunResult &, const std::vector<HarvestRegion> &)> breakRun;
  std::string failure;
};
void PrintTo(const BreakCase &Case, std::ostream *Out) { *Out << Case.name; }

class BrokenRunTest : public HarvestCheckTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BrokenRunTest, FailsNamingTheRegionAndTheRule) {
  sim::RunResult broken = *run_;
  GetParam().breakRun(broken, harvest_->regions);
  EXPECT_EQ(CheckHarvest(*harvest_, broken).failure, GetParam().failure);
}

std::vector<sim::TraceEntry>::iterator Find(sim::RunResult &R, const std::string &Kind, uint64_t Address) {
  auto it = std::find_if(R.trace.begin(), R.trace.end(),
                         [&](const sim::TraceEntry &E) { return E.kind == Kind && E.address == Address; });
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

}  // namespace
}  // namespace tollvane::bench
