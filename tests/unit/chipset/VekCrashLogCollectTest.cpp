// The chipset collector, through whole driver runs: page counts and zero tails of the copies,
// one 32-bit read per DWORD and twelve data lines, an allocation failure after earlier copies, a
// failed installation, the SSRAM function put back on every path after its set-up, the early
// returns that touch nothing, and a region past the SSRAM.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/chipset/VekCollectFixture.h"

#include <Library/DebugLib.h>

namespace tollvane::test {
namespace {

using namespace crashlog;

// Each copy gets whole pages of its own, zeroed past the record; every DWORD of a region is read
// once with a 32-bit read (its first DWORD once more, by the discovery), nothing past its end;
// only the first twelve DWORDs reach the log.
TEST_F(VekCollectTest, CopiesFillWholeZeroedPages) {
  sim::VekConfig V = Chipset();
  const struct {
    uint32_t region, dwords, pages;
  } Regions[] = {{0, 0x400, 1}, {1, 0x401, 2}, {2, 2, 1}, {3, 100, 1}, {5, 5, 1}};
  for (const auto &E : Regions) AddRegion(V, E.region, E.dwords, 0x00000301);
  Build(V);
  sim::RunResult R = Run();
  ASSERT_TRUE(Vek(R).installed);
  EXPECT_EQ(R.status, EFI_SUCCESS);
  for (const auto &E : Regions) {
    SCOPED_TRACE(E.region);
    const sim::RecordRegionEntry &Entry = Vek(R).entries.at(E.region);
    ASSERT_NE(Entry.bufferAddress, 0u);
    EXPECT_EQ(Entry.bufferSize, E.dwords * 4);
    EXPECT_EQ(Entry.record, "matches");
    auto Block = std::find_if(R.allocations.begin(), R.allocations.end(),
                              [&](const sim::Allocation &A) { return A.address == Entry.bufferAddress; });
    ASSERT_NE(Block, R.allocations.end());
    EXPECT_EQ(Block->pages, E.pages);
    EXPECT_EQ(Block->memoryType, static_cast<uint32_t>(EfiBootServicesData));
    const auto *Copy = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Entry.bufferAddress));
    EXPECT_TRUE(
        std::all_of(Copy + Entry.bufferSize, Copy + E.pages * kPage, [](uint8_t B) { return B == 0; }));
    const uint64_t Region = kBar + SsramRecord(E.region);
    std::vector<uint64_t> Reads;
    for (const Access &A :
         ExpandTrace(R.trace, [](const std::string &K) { return K.rfind("mmio-", 0) == 0; })) {
      if (A.address >= Region && A.address < Region + 0x2000) {
        EXPECT_EQ(A.kind, "mmio-read32") << A;
        Reads.push_back(A.address - Region);
      }
    }
    std::vector<uint64_t> Expected = {0};
    for (uint32_t Offset = 0; Offset < E.dwords * 4; Offset += 4) Expected.push_back(Offset);
    EXPECT_EQ(Reads, Expected);
    EXPECT_EQ(CountLogged("VEK CrashLog Region " + std::to_string(E.region) + " CrashData["),
              std::min<uint32_t>(E.dwords, 12));
  }
  EXPECT_EQ(Vek(R).entries.at(4).bufferAddress, 0u) << "no descriptor 4";
  EXPECT_TRUE(Logged("VekCrashLogRecRegs.RegionInfo[0x1]  Size : 0x1004 \n"));
  EXPECT_TRUE(Logged("VEK CrashLog Region 3 CrashData[0x      2c] = 0x5b03000b\n"));
  EXPECT_FALSE(Logged("VEK CrashLog Region 3 CrashData[0x      30] = 0x5b03000c\n"));
  EXPECT_TRUE(Logged("mVekCrashLogProt = 0x" + [&] {
    char Text[16];
    std::snprintf(Text, sizeof Text, "%X", static_cast<uint32_t>(Vek(R).interface));
    return std::string(Text);
  }() + ", sizeof (VEK_CRASHLOG_RECORD_REGION_PROTOCOL) : 0x60 \n"));
  for (const auto &F : R.findings) ADD_FAILURE() << F.kind << ": " << F.detail;
}

// The allocation for region 2 fails: regions 0, 1 and 3 are still copied and published, region 2
// is named, and the log is neither cleared nor re-armed, since CLEAR would mark region 2 consumed
// with no copy of it anywhere.
TEST_F(VekCollectTest, AllocationFailureKeepsTheLogAndCopiesTheRest) {
  sim::VekConfig V = Chipset();
  for (uint32_t Region : {0, 1, 2, 3}) AddRegion(V, Region, 8, 0x00000301);
  sim::PlatformConfig C;
  C.faults.failPageAllocation = 4;  // the interconnect host data takes the first
  Build(V, true, true, C);
  sim::RunResult R = Run();
  ASSERT_TRUE(Vek(R).installed);
  for (uint32_t Index : {0, 1, 3}) {
    EXPECT_NE(Vek(R).entries.at(Index).bufferAddress, 0u) << Index;
    EXPECT_EQ(Vek(R).entries.at(Index).record, "matches") << Index;
  }
  for (uint32_t Index : {2, 4, 5}) {
    EXPECT_EQ(Vek(R).entries.at(Index).bufferAddress, 0u) << Index;
    EXPECT_EQ(Vek(R).entries.at(Index).bufferSize, 0u) << Index;
  }
  EXPECT_EQ(LevelOf("Memory out of resource\n"), DEBUG_ERROR);
  EXPECT_EQ(LevelOf("VEK CrashLog Region 2 not copied: EFI_OUT_OF_RESOURCES\n"), DEBUG_ERROR);
  EXPECT_EQ(LevelOf("VEK CrashLog not cleared or re-armed: a record of it was not copied\n"), DEBUG_ERROR);
  EXPECT_EQ(CountLogged("VekCrashLogRecRegs.RegionInfo["), 4u) << "the loop goes on past the failure";
  EXPECT_EQ(SubCommands(R),
            (std::vector<uint8_t>{PMC_CRASHLOG_SUBCMD_DISCOVERY, PMC_CRASHLOG_SUBCMD_DISCOVERY}));
  EXPECT_TRUE(R.vek.state.recordsPresent);
  EXPECT_EQ(R.vek.state.clears + R.vek.state.reArms, 0u);
  EXPECT_TRUE(Logged("CrashLogCollectDataFromPmcSsram - end\n"));
  EXPECT_EQ(R.vek.after, R.vek.before);
}

// A failed installation of the chipset protocol: the copies are given back, and neither CLEAR nor
// REARM is sent, whatever the policy says.
TEST_F(VekCollectTest, FailedInstallationFreesTheCopiesAndKeepsTheLog) {
  sim::VekConfig V = Chipset();
  for (uint32_t Region : {0, 1}) AddRegion(V, Region, 8, 0x00000301);
  sim::PlatformConfig C;
  C.faults.failInstall = {"VekCrashLogRecordRegion"};
  Build(V, true, true, C);
  sim::RunResult R = Run();
  EXPECT_FALSE(Vek(R).installed);
  ExpectCopiesFreed(R, 2, &mVekCrashLogProt, sizeof mVekCrashLogProt);
  EXPECT_EQ(LevelOf("VEK CrashLog not cleared or re-armed: its copies are not published\n"), DEBUG_ERROR);
  EXPECT_EQ(SubCommands(R),
            (std::vector<uint8_t>{PMC_CRASHLOG_SUBCMD_DISCOVERY, PMC_CRASHLOG_SUBCMD_DISCOVERY}));
  EXPECT_TRUE(R.vek.state.recordsPresent);
  EXPECT_EQ(R.vek.state.clears + R.vek.state.reArms, 0u);
}

struct RestoreCase {
  const char *name;
  uint32_t bar0Low;
  uint16_t command;
  bool copied;
  bool clearFails;
};
void PrintTo(const RestoreCase &Case, std::ostream *Out) { *Out << Case.name; }

class VekRestoreTest : public VekCollectTest, public ::testing::WithParamInterface<RestoreCase> {};

// Every path after the set-up ends in the restore: decode off, the default BAR removed only when
// the collector programmed it, then the saved command register written back, after the mailbox
// commands; the function's registers end as they began.
TEST_P(VekRestoreTest, FunctionPutBackOnEveryPath) {
  const RestoreCase &Case = GetParam();
  sim::VekConfig V = Chipset();
  V.bar0Low = Case.bar0Low;
  V.command = Case.command;
  AddRegion(V, 0, 4, Case.copied ? 0x00000301 : 0x80000301);
  sim::PlatformConfig C;
  C.pmc.commands[PMC_CRASHLOG_SUBCMD_CLEAR].error = Case.clearFails;
  Build(V, true, true, C);
  sim::RunResult R = Run();
  EXPECT_EQ(R.vek.after, R.vek.before);
  const bool Empty = (Case.bar0Low & ~0xFU) == 0;
  const uint64_t Base = Empty ? kBar : (Case.bar0Low & ~0xFU);
  std::vector<Access> Writes;
  for (const Access &A : FunctionAccesses(R)) {
    if (A.kind.rfind("pci-write", 0) == 0) Writes.push_back(A);
  }
  std::vector<std::pair<uint64_t, uint64_t>> Got, Expected;
  for (const Access &A : Writes) Got.emplace_back(A.address, A.value);
  if (Empty) {
    Expected.emplace_back(PMC_SSRAM_BAR0_LOW, PMC_SSRAM_DEFAULT_BAR);
    Expected.emplace_back(PMC_SSRAM_BAR0_HIGH, 0);
  }
  Expected.emplace_back(PMC_SSRAM_COMMAND, Case.command | PMC_SSRAM_COMMAND_MEMORY_SPACE);
  Expected.emplace_back(PMC_SSRAM_COMMAND, (Case.command | PMC_SSRAM_COMMAND_MEMORY_SPACE) & 0xFFFC);
  if (Empty) Expected.emplace_back(PMC_SSRAM_BAR0_LOW, 0);
  Expected.emplace_back(PMC_SSRAM_COMMAND, Case.command);
  EXPECT_EQ(Got, Expected);
  EXPECT_EQ(Vek(R).installed, Case.copied);
  if (Case.copied) {
    EXPECT_EQ(Vek(R).entries.at(0).bufferAddress != 0, true);
    EXPECT_EQ(Logged(" Clear Pmc CrashLog Status = EFI_DEVICE_ERROR\n"), Case.clearFails);
    EXPECT_TRUE(Logged(" Re-Arm CrashLog Status = EFI_SUCCESS\n")) << "a failed clear stops nothing";
  }
  // The SSRAM was read where the BAR pointed, and nothing was read after decode went off.
  for (const auto &F : R.findings) ADD_FAILURE() << F.kind << ": " << F.detail;
  EXPECT_TRUE(Logged("VekCrashLogDiscovery - CrashLogAddr " + [&] {
    char Text[24];
    std::snprintf(Text, sizeof Text, "%llx", static_cast<unsigned long long>(Base + SsramRecord(0)));
    return std::string(Text);
  }() + " \n"));
  EXPECT_TRUE(Logged("ClearPmcSsramMmioBar SavedStsCmd = 0x" + [&] {
    char Text[8];
    std::snprintf(Text, sizeof Text, "%x", Case.command);
    return std::string(Text);
  }() + "!\n"));
  EXPECT_EQ(log_.back(), "CrashLogCollectDataFromPmcSsram - end\n");
}

INSTANTIATE_TEST_SUITE_P(
    Collect, VekRestoreTest,
    ::testing::Values(RestoreCase{"EmptyBarCopied", 0x4, 0x0, true, false},
                      RestoreCase{"EmptyBarNothingCopied", 0xC, 0x0004, false, false},
                      RestoreCase{"ProgrammedBarCopied", 0xFE700004, 0x0006, true, false},
                      RestoreCase{"ProgrammedBarNothingCopied", 0xFE700004, 0x0001, false, false},
                      RestoreCase{"ClearFails", 0x4, 0x0004, true, true}),
    [](const ::testing::TestParamInfo<RestoreCase> &Info) { return std::string(Info.param.name); });

struct EarlyCase {
  const char *name;
  void (*setUp)(sim::VekConfig &, sim::PlatformConfig &);
  std::vector<std::string> log;  ///< the collector's messages, the mailbox's own lines excluded
  size_t functionAccesses;       ///< PCI accesses of the SSRAM function
};
void PrintTo(const EarlyCase &Case, std::ostream *Out) { *Out << Case.name; }

class VekEarlyReturnTest : public VekCollectTest, public ::testing::WithParamInterface<EarlyCase> {};

// A failed header read, a header without the feature or with it disabled, and an absent SSRAM
// function return at once: nothing is changed, no restore, no end message.
TEST_P(VekEarlyReturnTest, ChangesNothing) {
  const EarlyCase &Case = GetParam();
  sim::VekConfig V = Chipset();
  AddRegion(V, 0, 4, 0x00000301);
  sim::PlatformConfig C;
  Case.setUp(V, C);
  Build(V, true, true, C);
  sim::RunResult R = Run();
  std::vector<std::string> Collector;
  bool In = false;
  for (const auto &Text : log_) {
    In = In || Text == "CrashLogCollectDataFromPmcSsram - start\n";
    if (In && Text.rfind("PmcSendCommand", 0) != 0 && Text.rfind("WBUF0", 0) != 0 &&
        Text.rfind("RBUF0", 0) != 0) {
      Collector.push_back(Text);
    }
  }
  EXPECT_EQ(Collector, Case.log);
  EXPECT_EQ(FunctionAccesses(R).size(), Case.functionAccesses);
  EXPECT_EQ(SubCommands(R), std::vector<uint8_t>{PMC_CRASHLOG_SUBCMD_DISCOVERY});
  EXPECT_FALSE(Vek(R).installed);
  EXPECT_EQ(R.vek.after, R.vek.before);
}

INSTANTIATE_TEST_SUITE_P(
    Collect, VekEarlyReturnTest,
    ::testing::Values(
        EarlyCase{"HeaderReadFails",
                  [](sim::VekConfig &, sim::PlatformConfig &C) {
                    C.pmc.commands[PMC_CRASHLOG_SUBCMD_DISCOVERY].error = true;
                  },
                  {"CrashLogCollectDataFromPmcSsram - start\n", "Fail to get VEK CrashLog Header!\n",
                   "VEK CrashLog Discovery Value = 0x0, Status = EFI_DEVICE_ERROR, CrashlogCapability = 0, "
                   "CrashLogDisabled = 0\n",
                   "VEK CrashLog feature is not supported\n"},
                  0},
        EarlyCase{"CapableButDisabled",
                  [](sim::VekConfig &V, sim::PlatformConfig &) { V.header |= VEK_CRASHLOG_DISABLED; },
                  {"CrashLogCollectDataFromPmcSsram - start\n",
                   "VEK CrashLog Discovery Value = 0x80000081, Status = EFI_SUCCESS, CrashlogCapability = 1, "
                   "CrashLogDisabled = 1\n",
                   "VEK CrashLog feature is not supported\n"},
                  0},
        EarlyCase{"NoCapability",
                  [](sim::VekConfig &V, sim::PlatformConfig &) { V.header &= ~VEK_CRASHLOG_CAPABILITY; },
                  {"CrashLogCollectDataFromPmcSsram - start\n",
                   "VEK CrashLog Discovery Value = 0x80, Status = EFI_SUCCESS, CrashlogCapability = 0, "
                   "CrashLogDisabled = 0\n",
                   "VEK CrashLog feature is not supported\n"},
                  0},
        EarlyCase{"FunctionAbsent",
                  [](sim::VekConfig &V, sim::PlatformConfig &) { V.present = false; },
                  {"CrashLogCollectDataFromPmcSsram - start\n",
                   "VEK CrashLog Discovery Value = 0x81, Status = EFI_SUCCESS, CrashlogCapability = 1, "
                   "CrashLogDisabled = 0\n",
                   "PMC SSRAM PCI device is disabled\n"},
                  1}),
    [](const ::testing::TestParamInfo<EarlyCase> &Info) { return std::string(Info.param.name); });

// A descriptor whose region runs past the SSRAM is read as it says: the copy holds what the SSRAM
// decodes and all ones beyond, and every read past the end is a finding.
TEST_F(VekCollectTest, RegionPastTheSsramIsReadAndReported) {
  sim::VekConfig V = Chipset();
  V.numOfRegions = 1;
  V.descriptors = {0xFFF0 | (8U << VEK_CRASHLOG_REGION_SIZE_SHIFT)};
  V.raw[0xFFF0] = 0x00000301;
  V.raw[0xFFFC] = 0x1234;
  Build(V);
  sim::RunResult R = Run();
  ASSERT_TRUE(Vek(R).installed);
  const sim::RecordRegionEntry &Entry = Vek(R).entries.at(0);
  ASSERT_EQ(Entry.bufferSize, 32u);
  const auto *Copy = reinterpret_cast<const uint32_t *>(static_cast<uintptr_t>(Entry.bufferAddress));
  EXPECT_EQ(Copy[0], 0x301u);
  EXPECT_EQ(Copy[3], 0x1234u);
  for (int Index = 4; Index < 8; ++Index) EXPECT_EQ(Copy[Index], 0xFFFFFFFFu) << Index;
  bool PastTheEnd = false;
  for (const auto &F : R.findings) {
    if (F.kind == "ssram-window-end") {
      PastTheEnd = true;
      EXPECT_NE(F.detail.find("(4 times)"), std::string::npos) << F.detail;
    }
  }
  EXPECT_TRUE(PastTheEnd);
  EXPECT_EQ(Entry.record, "unplanted") << "a raw DWORD is no planted record";
}

}  // namespace
}  // namespace tollvane::test
