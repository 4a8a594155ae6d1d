// The chipset collector's clear and re-arm: the commands sent only after something was copied and
// as the inputs and the header say, a log left uncleared, nothing copied and so nothing sent, and
// the entry's result when the on-all-resets command times out after publishing.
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

struct CommandCase {
  const char *name;
  bool clear, reArm, headerReArm;
  std::vector<uint8_t> commands;  ///< after the two DISCOVERY commands
};
void PrintTo(const CommandCase &Case, std::ostream *Out) { *Out << Case.name; }

class VekCommandTest : public VekCollectTest, public ::testing::WithParamInterface<CommandCase> {};

// After the copies are published: the clear when Clear says so, then the re-arm when ReArm says
// so and the header read first supports it; the crash log shows what each did.
TEST_P(VekCommandTest, ClearAndReArmAsTheInputsAndTheHeaderSay) {
  const CommandCase &Case = GetParam();
  sim::VekConfig V = Chipset();
  if (!Case.headerReArm) V.header &= ~VEK_CRASHLOG_REARM_SUPPORTED;
  AddRegion(V, 0, 4, 0x00000301);
  Build(V, Case.clear, Case.reArm);
  sim::RunResult R = Run();
  std::vector<uint8_t> Expected = {PMC_CRASHLOG_SUBCMD_DISCOVERY, PMC_CRASHLOG_SUBCMD_DISCOVERY};
  Expected.insert(Expected.end(), Case.commands.begin(), Case.commands.end());
  EXPECT_EQ(SubCommands(R), Expected);
  for (const auto &T : R.pmc) EXPECT_EQ(T.writeBuffer, (std::array<uint32_t, 4>{}));
  EXPECT_EQ(Logged(" Clear Pmc CrashLog Status = EFI_SUCCESS\n"), Case.clear);
  EXPECT_EQ(Logged(" Clear CrashLog Status = EFI_SUCCESS\n"), Case.clear);
  const bool ReArmed =
      std::find(Case.commands.begin(), Case.commands.end(), PMC_CRASHLOG_SUBCMD_REARM) != Case.commands.end();
  EXPECT_EQ(Logged(" ReArm Pmc CrashLog Status = EFI_SUCCESS\n"), ReArmed);
  EXPECT_EQ(Logged(" Re-Arm CrashLog Status = EFI_SUCCESS\n"), ReArmed);
  EXPECT_EQ(R.vek.state.clears, Case.clear ? 1u : 0u);
  EXPECT_EQ(R.vek.state.recordsPresent, !Case.clear);
  EXPECT_EQ(R.vek.state.reArms, ReArmed ? 1u : 0u);
  EXPECT_EQ(R.vek.state.armed, ReArmed);
  // The protocol is installed before any command that changes the crash log is written.
  size_t Install = 0, FirstCommand = 0;
  for (size_t Index = 0; Index < R.trace.size(); ++Index) {
    const auto &E = R.trace[Index];
    if (E.kind == "bs:InstallProtocolInterface" && E.detail == "VekCrashLogRecordRegion") Install = Index;
    if (FirstCommand == 0 && E.kind == "mmio-write32" && E.address == PMC_MMIO_BASE &&
        (E.value == 0x440A6 || E.value == 0x460A6)) {
      FirstCommand = Index;
    }
  }
  EXPECT_NE(Install, 0u);
  if (!Case.commands.empty()) EXPECT_LT(Install, FirstCommand);
}

INSTANTIATE_TEST_SUITE_P(
    Collect, VekCommandTest,
    ::testing::Values(
        CommandCase{"Both", true, true, true, {PMC_CRASHLOG_SUBCMD_CLEAR, PMC_CRASHLOG_SUBCMD_REARM}},
        CommandCase{"HeaderWithoutReArm", true, true, false, {PMC_CRASHLOG_SUBCMD_CLEAR}},
        CommandCase{"ReArmOnly", false, true, true, {PMC_CRASHLOG_SUBCMD_REARM}},
        CommandCase{"ClearOnly", true, false, true, {PMC_CRASHLOG_SUBCMD_CLEAR}},
        CommandCase{"Neither", false, false, true, {}}),
    [](const ::testing::TestParamInfo<CommandCase> &Info) { return std::string(Info.param.name); });

// The log left as it is is reported whenever the policy asked for either command, and not when
// it asked for neither.
TEST_F(VekCollectTest, LogLeftUnclearedIsReportedWhenEitherCommandWasAsked) {
  const struct {
    bool clear, reArm, reported;
  } Cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.clear ? "clear" : "-") + (Case.reArm ? " re-arm" : " -"));
    sim::VekConfig V = Chipset();
    AddRegion(V, 0, 8, 0x00000301);
    AddRegion(V, 1, 8, 0x00000301);
    sim::PlatformConfig C;
    C.faults.failPageAllocation = 3;
    Build(V, Case.clear, Case.reArm, C);
    sim::RunResult R = Run();
    EXPECT_EQ(Logged("VEK CrashLog not cleared or re-armed: a record of it was not copied\n"), Case.reported);
    EXPECT_EQ(R.vek.state.clears + R.vek.state.reArms, 0u);
  }
}

struct NothingCase {
  const char *name;
  void (*setUp)(sim::VekConfig &, sim::PlatformConfig &);
  const char *message;  ///< a message the path writes
};
void PrintTo(const NothingCase &Case, std::ostream *Out) { *Out << Case.name; }

class VekNothingCopiedTest : public VekCollectTest, public ::testing::WithParamInterface<NothingCase> {};

// When nothing was copied nothing is published, cleared or re-armed, whatever the inputs say;
// the SSRAM function is still put back and the end message written.
TEST_P(VekNothingCopiedTest, NoProtocolNoClearNoReArm) {
  const NothingCase &Case = GetParam();
  sim::VekConfig V = Chipset();
  sim::PlatformConfig C;
  Case.setUp(V, C);
  Build(V, true, true, C);
  sim::RunResult R = Run();
  EXPECT_FALSE(Vek(R).installed);
  EXPECT_EQ(CountLogged("mVekCrashLogProt"), 0u);
  EXPECT_EQ(SubCommands(R),
            (std::vector<uint8_t>{PMC_CRASHLOG_SUBCMD_DISCOVERY, PMC_CRASHLOG_SUBCMD_DISCOVERY}));
  EXPECT_TRUE(Logged(Case.message)) << Case.message;
  EXPECT_TRUE(Logged("ClearPmcSsramMmioBar SavedStsCmd = 0x0!\n"));
  EXPECT_TRUE(Logged("CrashLogCollectDataFromPmcSsram - end\n"));
  EXPECT_EQ(R.vek.after, R.vek.before);
  EXPECT_EQ(R.vek.state.clears + R.vek.state.reArms, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Collect, VekNothingCopiedTest,
    ::testing::Values(NothingCase{"EveryRecordConsumed",
                                  [](sim::VekConfig &V, sim::PlatformConfig &) {
                                    AddRegion(V, 0, 4, 0x80000301);
                                    AddRegion(V, 1, 4, 0x80000101);
                                  },
                                  "Crash Record 1 Already consumed!\n"},
                      NothingCase{"OnlyRegionsAllocationFails",
                                  [](sim::VekConfig &V, sim::PlatformConfig &C) {
                                    AddRegion(V, 0, 4, 0x00000301);
                                    C.faults.failPageAllocation = 2;
                                  },
                                  "VEK CrashLog Region 0 not copied: EFI_OUT_OF_RESOURCES\n"},
                      NothingCase{"OnlyRegionOfSizeZero",
                                  [](sim::VekConfig &V, sim::PlatformConfig &) { AddRegion(V, 0, 0, 0x301); },
                                  "VekCrashLogRecRegs->RegionInfo[0x0].Fields.SizeInDword = 0x0\n"},
                      NothingCase{"NoRegions", [](sim::VekConfig &, sim::PlatformConfig &) {},
                                  "VekCrashLogDiscovery - PmcSsramBar = 0xfe600000\n"}),
    [](const ::testing::TestParamInfo<NothingCase> &Info) { return std::string(Info.param.name); });

// ---- the entry: both collectors, and the on-all-resets command timing out after them ----

class VekEntryResultTest : public VekCollectTest, public ::testing::WithParamInterface<bool> {};

// Once either collector published, a timed-out on-all-resets command no longer becomes the
// entry's result: the image (and the protocol instances in it) must stay loaded. With nothing
// published the time-out is the result.
TEST_P(VekEntryResultTest, OnAllResetTimeOut) {
  const bool Publish = GetParam();
  sim::PlatformConfig C;
  AddSocket(C, 0, Function(0, 1));
  C.vek = Chipset();
  AddRegion(C.vek, 0, 8, Publish ? 0x00000301 : 0x80000301);
  C.pmc.commands[PMC_CRASHLOG_SUBCMD_ON_ALL_RESET].mode = sim::PmcCommandBehaviour::Mode::NeverDone;
  Start(C);
  Window W(Platform(), 0);
  if (Publish) {
    W.Entry(0, EntryFlags(), 0x10, RecordOffset(0));
    W.Record(RecordOffset(0), 0x10, 0x300);
  }
  sim::RunResult R = Run();
  EXPECT_TRUE(Logged("VekCrashLogOnAllReset EFI_TIMEOUT\n"));
  EXPECT_EQ(R.status, Publish ? EFI_SUCCESS : EFI_TIMEOUT);
  EXPECT_EQ(R.recordRegions.at(0).installed, Publish);
  EXPECT_EQ(Vek(R).installed, Publish);
  if (Publish) {
    EXPECT_NE(R.recordRegions.at(0).entries.at(0).bufferAddress, 0u);
    EXPECT_EQ(Vek(R).entries.at(0).record, "matches");
  }
  for (const auto &F : R.findings) {
    EXPECT_NE(F.kind, "record-region") << F.detail;
  }
}

INSTANTIATE_TEST_SUITE_P(Entry, VekEntryResultTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &Info) {
                           return std::string(Info.param ? "BothPublished" : "NothingPublished");
                         });

}  // namespace
}  // namespace tollvane::test
