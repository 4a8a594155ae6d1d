// The module entry: the start-up sequence's reports, and the driver entry's policy lookup,
// chipset commands and result.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"
#include "sim/run/Platform.h"
#include "sim/run/Run.h"

#include <Driver/Dxe/Tollvane/Tollvane.h>
#include <Host/HostSeam.h>
#include <Library/DebugLib.h>
#include <Library/VekCrashLogLib.h>

namespace tollvane::test {
namespace {

using Mode = sim::PmcCommandBehaviour::Mode;

constexpr const char *kStatusCheck = "!(((INTN)(RETURN_STATUS)(Status)) < 0)";
constexpr const char *kEntryFile = "firmware/Driver/Dxe/Tollvane/Tollvane.cpp";

std::vector<std::string> Texts(const sim::RunResult &R) {
  std::vector<std::string> Out;
  for (const auto &Line : R.log) {
    Out.push_back(Line.text);
  }
  return Out;
}

std::vector<std::string> Reports(const sim::RunResult &R) {
  std::vector<std::string> Out;
  for (const auto &A : R.assertions) {
    Out.push_back(A.file + ": " + A.expression);
  }
  return Out;
}

// Every failing start-up step is reported, in step order, and the driver entry still runs.
TEST(DriverEntry, StartupReportsEachMissingSourceAndGoesOn) {
  sim::PlatformConfig C;
  C.staticPointerTable.present = false;
  C.systemInfo.present = false;
  C.configHobPresent = false;
  sim::RunResult R = sim::RunDriver(C);
  const std::string Entry = std::string(kEntryFile) + ": ";
  EXPECT_EQ(Reports(R),
            (std::vector<std::string>{
                "firmware/Library/SysHostPointerLib/SysHostPointerLib.cpp: HobPtr != ((void *) 0)",
                Entry + kStatusCheck,
                std::string("firmware/Library/SystemInfoLib/SystemInfoLib.cpp: ") + kStatusCheck,
                Entry + kStatusCheck,
                Entry + "Config != ((void *) 0)",
                Entry + kStatusCheck,
            }));
  std::vector<std::string> Log = Texts(R);
  ASSERT_GE(Log.size(), 7u);
  EXPECT_EQ(
      std::vector<std::string>(Log.begin(), Log.begin() + 7),
      (std::vector<std::string>{
          "\nASSERT_RETURN_ERROR (Status = EFI_NOT_FOUND)\n",
          "InitSystemInfo: system information unavailable, EFI_NOT_FOUND: no socket's crash log is read\n",
          "\nASSERT_EFI_ERROR (Status = EFI_NOT_FOUND)\n", "\nASSERT_EFI_ERROR (Status = EFI_NOT_FOUND)\n",
          "ERROR: RAS RC config HOB does not exist!", "\nASSERT_EFI_ERROR (Status = EFI_NOT_FOUND)\n",
          "TollvaneEntryPoint \n"}));
  EXPECT_EQ(R.log[1].level, DEBUG_ERROR);
  EXPECT_EQ(R.log[4].level, DEBUG_ERROR);
  EXPECT_EQ(R.status, EFI_SUCCESS) << "the policy is there: the entry runs its chipset steps";
  EXPECT_EQ(R.pmc.size(), 2u) << "ON_ALL_RESET, then the chipset collector's DISCOVERY";
}

TEST(DriverEntry, WithoutPolicyOnlyTheEntryMessagesAndUnsupported) {
  sim::PlatformConfig C;
  C.policy.present = false;
  sim::RunResult R = sim::RunDriver(C);
  EXPECT_EQ(R.status, EFI_UNSUPPORTED);
  std::vector<std::string> Log = Texts(R);
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(Log.end() - 2, Log.end()),
            (std::vector<std::string>{"TollvaneEntryPoint \n", "Failed to get RAS RC Policy!\n"}));
  ASSERT_GE(Log.size(), 4u);
  EXPECT_EQ(Log[Log.size() - 4], "ERROR: RAS RC policy HOB does not exist!");
  EXPECT_TRUE(R.pmc.empty());
  EXPECT_EQ(R.accessCounts.count("mmio-write32"), 0u);
}

struct ChipsetCase {
  const char *name;
  uint8_t vekEnable;
  uint8_t onAllReset;
  Mode mode;
  bool error;
  std::vector<uint8_t> subCommands;
  EFI_STATUS result;
  std::vector<std::string>
      log;  ///< the entry's messages after "TollvaneEntryPoint \n", PMC request lines excluded
};

// Test names and failure messages show the case by its name.
void PrintTo(const ChipsetCase &Case, std::ostream *Out) { *Out << Case.name; }

class ChipsetCommandTest : public ::testing::TestWithParam<ChipsetCase> {};

// The disable command's status is only printed; the on-all-resets command's status is the
// entry's result (nothing is published). No socket is present, so the only other messages are
// the CPU collector's first and last, after both chipset commands, and with the chipset crash
// log on those of the chipset collector, whose DISCOVERY finds no feature (a header of 0).
TEST_P(ChipsetCommandTest, CommandsStatusesAndMessages) {
  const ChipsetCase &Case = GetParam();
  sim::PlatformConfig C;
  C.systemInfo.socketPresentBitmap = 0;
  C.policy.bytes[0x0F] = Case.vekEnable;
  C.policy.bytes[0x10] = Case.onAllReset;
  sim::PmcCommandBehaviour Behaviour;
  Behaviour.mode = Case.mode;
  Behaviour.error = Case.error;
  C.pmc.commands[PMC_CRASHLOG_SUBCMD_DISABLE] = Behaviour;
  C.pmc.commands[PMC_CRASHLOG_SUBCMD_ON_ALL_RESET] = Behaviour;
  sim::RunResult R = sim::RunDriver(C);

  std::vector<uint8_t> Sent;
  for (const auto &T : R.pmc) {
    Sent.push_back(T.subCommand);
    EXPECT_EQ(T.writeBuffer, (std::array<uint32_t, 4>{})) << "the write buffer is zeroed before each command";
  }
  EXPECT_EQ(Sent, Case.subCommands);
  EXPECT_EQ(R.status, Case.result);

  std::vector<std::string> Entry;
  bool InEntry = false;
  for (const auto &Text : Texts(R)) {
    if (Text == "TollvaneEntryPoint \n") {
      InEntry = true;
    } else if (InEntry && Text.rfind("PmcSendCommand(): ", 0) != 0 && Text.rfind("WBUF0=", 0) != 0) {
      Entry.push_back(Text);
    }
  }
  std::vector<std::string> Expected = Case.log;
  Expected.push_back("CpuCrashLogCollectDataFromTrelmSRAM - start\n");
  Expected.push_back("CpuCrashLogCollectDataFromTrelmSRAM - end\n");
  if (Case.vekEnable != 0) {
    for (const char *Line : {"CrashLogCollectDataFromPmcSsram - start\n",
                             "RBUF0=0x00000000, RBUF1=0x00000000, RBUF2=0x00000000, RBUF3=0x00000000 \n",
                             "VEK CrashLog Discovery Value = 0x0, Status = EFI_SUCCESS, CrashlogCapability = "
                             "0, CrashLogDisabled = 0\n",
                             "VEK CrashLog feature is not supported\n"}) {
      Expected.push_back(Line);
    }
  }
  EXPECT_EQ(Entry, Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Policy, ChipsetCommandTest,
    ::testing::Values(ChipsetCase{"OffSendsDisableAndIgnoresOnAllReset",
                                  0,
                                  1,
                                  Mode::Done,
                                  false,
                                  {2},
                                  EFI_SUCCESS,
                                  {"VekCrashLogEnableDisable EFI_SUCCESS\n"}},
                      ChipsetCase{"FailedDisableIsOnlyPrinted",
                                  0,
                                  0,
                                  Mode::Done,
                                  true,
                                  {2},
                                  EFI_SUCCESS,
                                  {"PmcSendCommand() Error: IPC_STS=0x00000002\n",
                                   "VekCrashLogEnableDisable EFI_DEVICE_ERROR\n"}},
                      ChipsetCase{"OnWithoutOnAllResetSendsOnlyTheCollectorsDiscovery",
                                  1,
                                  0,
                                  Mode::Done,
                                  false,
                                  {1},
                                  EFI_SUCCESS,
                                  {"VekCrashLogEnableDisable EFI_SUCCESS\n"}},
                      ChipsetCase{"OnAllReset",
                                  2,
                                  0xFF,
                                  Mode::Done,
                                  false,
                                  {5, 1},
                                  EFI_SUCCESS,
                                  {"VekCrashLogEnableDisable EFI_SUCCESS\n", "Vek CrashLog on Host Reset\n",
                                   " PMC IPC to collect CrashLog on every reset  Status = EFI_SUCCESS\n",
                                   "VekCrashLogOnAllReset EFI_SUCCESS\n"}},
                      ChipsetCase{"OnAllResetTimesOut",
                                  1,
                                  1,
                                  Mode::NeverDone,
                                  false,
                                  {5, 1},
                                  EFI_TIMEOUT,
                                  {"VekCrashLogEnableDisable EFI_SUCCESS\n", "Vek CrashLog on Host Reset\n",
                                   "PmcSendCommand() Error: IPC_STS=0x00000001\n",
                                   " PMC IPC to collect CrashLog on every reset  Status = EFI_TIMEOUT\n",
                                   "VekCrashLogOnAllReset EFI_TIMEOUT\n"}}),
    [](const ::testing::TestParamInfo<ChipsetCase> &Info) { return std::string(Info.param.name); });

class PublishedResultTest : public FirmwareTest {};

// Once a record-region protocol is published, a failed on-all-resets command no longer becomes
// the entry's result: an error would unload the image under the installed instances.
TEST_F(PublishedResultTest, FailedOnAllResetAfterPublishingReturnsSuccess) {
  sim::PlatformConfig C;
  C.pmc.commands[PMC_CRASHLOG_SUBCMD_ON_ALL_RESET].error = true;
  Start(C);
  mRecordRegionsPublished = TRUE;
  EXPECT_EQ(TollvaneModuleEntryPoint(Platform().ImageHandle(), Platform().SystemTable()), EFI_SUCCESS);
  std::vector<std::string> Log = LogTexts(Collect());
  EXPECT_NE(std::find(Log.begin(), Log.end(), "VekCrashLogOnAllReset EFI_DEVICE_ERROR\n"), Log.end());

  Start(C);
  EXPECT_EQ(TollvaneModuleEntryPoint(Platform().ImageHandle(), Platform().SystemTable()), EFI_DEVICE_ERROR);
}

// A null image handle is reported (the report already reaches the debug print protocol through
// the system table) and the start-up goes on.
TEST_F(PublishedResultTest, NullImageHandleIsReportedAndTheEntryRuns) {
  Start(sim::PlatformConfig{});
  EXPECT_EQ(TollvaneModuleEntryPoint(nullptr, Platform().SystemTable()), EFI_SUCCESS);
  sim::RunResult R = Collect();
  ASSERT_FALSE(R.assertions.empty());
  EXPECT_EQ(R.assertions[0].expression, "gImageHandle != ((void *) 0)");
  EXPECT_EQ(R.assertions.size(), 1u);
  EXPECT_EQ(R.pmc.size(), 2u) << "ON_ALL_RESET, then the chipset collector's DISCOVERY";
}

// On a fresh load the first report comes before gBS is captured: it reaches the debug print
// protocol through the system table's own boot services.
TEST(DriverEntry, ReportBeforeTheTablesAreCapturedUsesTheSystemTable) {
  sim::Platform Platform{sim::PlatformConfig{}};
  ASSERT_EQ(gBS, nullptr);
  EXPECT_EQ(TollvaneModuleEntryPoint(nullptr, Platform.SystemTable()), EFI_SUCCESS);
  sim::RunResult R = Platform.Collect(EFI_SUCCESS);
  ASSERT_FALSE(R.assertions.empty());
  EXPECT_EQ(R.assertions[0].expression, "gImageHandle != ((void *) 0)");
}

// Each missing table is reported. At a real load no report can go out without the tables; a
// debug print protocol already known shows the reports the start-up makes.
TEST_F(PublishedResultTest, EachMissingTableIsReported) {
  Start(sim::PlatformConfig{});
  ASSERT_NE(LocateDebugPrintProtocol(), nullptr);
  EXPECT_EQ(TollvaneModuleEntryPoint(Platform().ImageHandle(), nullptr), EFI_UNSUPPORTED);
  std::vector<std::string> Reports = Expressions(Collect());
  ASSERT_GE(Reports.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(Reports.begin(), Reports.begin() + 3),
            (std::vector<std::string>{"gST != ((void *) 0)", "gBS != ((void *) 0)", "gRT != ((void *) 0)"}));

  Start(sim::PlatformConfig{});
  Platform().SystemTable()->RuntimeServices = nullptr;
  EXPECT_EQ(TollvaneModuleEntryPoint(Platform().ImageHandle(), Platform().SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"gRT != ((void *) 0)"});
}

// The start-up computes the level mask afresh, whatever an earlier computation left; and the
// entry clears the watcher table before any socket fills it.
TEST_F(PublishedResultTest, StartUpComputesTheMaskAndClearsTheWatcherTable) {
  Start(sim::PlatformConfig{});
  mDebugLevelMask = 0;
  mDebugLevelMaskValid = TRUE;
  mCpuWatcherCfgBlk[0] = 0x1000;
  mCpuWatcherCfgBlk[MAX_SOCKET - 1] = 0x2000;
  EXPECT_EQ(TollvaneModuleEntryPoint(Platform().ImageHandle(), Platform().SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(mDebugLevelMask, 0x80000146u);
  EXPECT_FALSE(Collect().log.empty());
  for (UINT64 Block : mCpuWatcherCfgBlk) {
    EXPECT_EQ(Block, 0u);
  }
}

// Without a system table nothing can be reached: every step finds nothing, none of them
// dereferences the missing tables, and the entry ends without a policy.
TEST(DriverEntry, NullSystemTableDoesNotStopTheStartUp) {
  host::ResetModuleData();
  EXPECT_EQ(TollvaneModuleEntryPoint(nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(gBS, nullptr);
  EXPECT_EQ(gRT, nullptr);
  host::ResetModuleData();
}

}  // namespace
}  // namespace tollvane::test
