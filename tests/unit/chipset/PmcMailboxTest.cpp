// PmcSendCommand: the exact register traffic of one mailbox transaction, its poll budget and
// wait, its statuses, and what it logs.
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"
#include "sim/machine/EmulatedMachine.h"

#include <Library/DebugLib.h>
#include <Library/VekCrashLogLib.h>

namespace tollvane::test {
namespace {

using Mode = sim::PmcCommandBehaviour::Mode;

constexpr uint64_t kBase = PMC_MMIO_BASE;
constexpr uint32_t kFill = 0xDEADBEEF;

bool MailboxOrMsr(const std::string &Kind) { return Kind.rfind("mmio-", 0) == 0 || Kind == "msr"; }

Access Write(uint64_t Offset, uint32_t Value) { return {"mmio-write32", kBase + Offset, Value, {}}; }
Access Read(uint64_t Offset, uint32_t Value) { return {"mmio-read32", kBase + Offset, Value, {}}; }
Access Msr(uint64_t Value) { return {"msr", MSR_PLATFORM_INFO, Value, {}}; }

/// The request part of a transaction: the four request DWORDs in order, then the command word.
std::vector<Access> Request(uint8_t SubCommand, const uint32_t (&WriteBuffer)[4]) {
  std::vector<Access> Out;
  for (uint32_t Index = 0; Index < 4; ++Index) {
    Out.push_back(Write(0x80 + 4 * Index, WriteBuffer[Index]));
  }
  Out.push_back(Write(0x00, (uint32_t{SubCommand} << 12) | 0x000400A6));
  return Out;
}

class PmcSendCommandTest : public FirmwareTest {
 protected:
  sim::PlatformConfig Config(uint8_t SubCommand, const sim::PmcCommandBehaviour &Behaviour) {
    sim::PlatformConfig C;
    C.pmc.commands[SubCommand] = Behaviour;
    return C;
  }

  /// The transaction's accesses: everything on the mailbox and the MSR reads, TSC and PAUSE
  /// excluded (they are only counted).
  std::vector<Access> MailboxTraffic() { return ExpandTrace(Collect().trace, MailboxOrMsr); }
  uint64_t Count(const char *Kind) {
    auto Counts = Collect().accessCounts;
    auto It = Counts.find(Kind);
    return It == Counts.end() ? 0 : It->second;
  }
};

struct PollCase {
  const char *name;
  Mode mode;
  uint32_t busyPolls;
  bool error;
  EFI_STATUS expected;
  uint32_t waits;  ///< waits between the command write and the last status read
};

// Test names and failure messages show the case by its name.
void PrintTo(const PollCase &Case, std::ostream *Out) { *Out << Case.name; }

class PmcPollTest : public PmcSendCommandTest, public ::testing::WithParamInterface<PollCase> {};

// Each case: the full access sequence, the status, the read buffer and the log line that goes
// with the outcome. The status read shows what the PMC reports (busy bit 0, error bit 1).
TEST_P(PmcPollTest, AccessSequenceStatusAndReply) {
  const PollCase &Case = GetParam();
  sim::PmcCommandBehaviour Behaviour;
  Behaviour.mode = Case.mode;
  Behaviour.busyPolls = Case.busyPolls;
  Behaviour.error = Case.error;
  Behaviour.reply = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  Start(Config(PMC_CRASHLOG_SUBCMD_DISCOVERY, Behaviour));

  const uint32_t WriteBuffer[4] = {0, 0xA1, 0xB2, 0xC3};
  UINT32 ReadBuffer[4] = {kFill, kFill, kFill, kFill};
  EFI_STATUS Status = PmcSendCommand(PMC_MMIO_BASE, PMC_CRASHLOG_SUBCMD_DISCOVERY, WriteBuffer, ReadBuffer);
  EXPECT_EQ(Status, Case.expected);

  const uint32_t ErrorBit = Case.error ? PMC_IPC_STS_ERROR : 0;
  const uint64_t Ratio = 0x18;  // the default platform's MSR 0xCE
  std::vector<Access> Expected = Request(PMC_CRASHLOG_SUBCMD_DISCOVERY, WriteBuffer);
  for (uint32_t Wait = 0; Wait < Case.waits; ++Wait) {
    // While busy, the error bit may already be set only for a command that never ends.
    Expected.push_back(Read(0x04, PMC_IPC_STS_BUSY | (Case.mode == Mode::NeverDone ? ErrorBit : 0)));
    Expected.push_back(Msr(Ratio << 8));
  }
  const bool TimedOut = Case.mode == Mode::NeverDone;
  const uint32_t LastStatus = (TimedOut ? PMC_IPC_STS_BUSY : 0) | ErrorBit;
  Expected.push_back(Read(0x04, LastStatus));
  if (Status == EFI_SUCCESS) {
    for (uint32_t Index = 0; Index < 4; ++Index) {
      Expected.push_back(Read(0x90 + 4 * Index, Behaviour.reply[Index]));
    }
  }
  EXPECT_EQ(MailboxTraffic(), Expected);
  EXPECT_EQ(Count("msr"), Case.waits);
  if (Case.waits == 0) {
    EXPECT_EQ(Count("tsc"), 0u) << "a command done at once costs no wait";
  }

  std::vector<std::string> Log = LogTexts(Collect());
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(Log[0], "PmcSendCommand(): IPC_COMMAND=0xA6, IPC_SUB_CMD = 0x01, IPC_SIZE=0x04 \n");
  EXPECT_EQ(Log[1], "WBUF0=0x00000000, WBUF1=0x000000A1, WBUF2=0x000000B2, WBUF3=0x000000C3 \n");
  ASSERT_EQ(Log.size(), 3u);
  if (Status == EFI_SUCCESS) {
    EXPECT_EQ(std::vector<UINT32>(ReadBuffer, ReadBuffer + 4),
              std::vector<UINT32>(Behaviour.reply.begin(), Behaviour.reply.end()));
    EXPECT_EQ(Log[2], "RBUF0=0x11111111, RBUF1=0x22222222, RBUF2=0x33333333, RBUF3=0x44444444 \n");
  } else {
    EXPECT_EQ(std::vector<UINT32>(ReadBuffer, ReadBuffer + 4), std::vector<UINT32>(4, kFill))
        << "a failed command leaves the read buffer as it was";
    char Line[64];
    std::snprintf(Line, sizeof(Line), "PmcSendCommand() Error: IPC_STS=0x%08X\n", LastStatus);
    EXPECT_EQ(Log[2], Line);
    EXPECT_EQ(Collect().log[2].level, DEBUG_ERROR);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PmcPollTest,
    ::testing::Values(PollCase{"DoneAtOnce", Mode::Done, 0, false, EFI_SUCCESS, 0},
                      PollCase{"ErrorAtOnce", Mode::Done, 0, true, EFI_DEVICE_ERROR, 0},
                      PollCase{"BusyForThreePolls", Mode::BusyPolls, 3, false, EFI_SUCCESS, 3},
                      PollCase{"ErrorAfterBusy", Mode::BusyPolls, 2, true, EFI_DEVICE_ERROR, 2},
                      PollCase{"NeverDoneTimesOut", Mode::NeverDone, 0, false, EFI_TIMEOUT, 100001},
                      PollCase{"ErrorWinsOverTimeOut", Mode::NeverDone, 0, true, EFI_DEVICE_ERROR, 100001}),
    [](const ::testing::TestParamInfo<PollCase> &Info) { return std::string(Info.param.name); });

TEST_F(PmcSendCommandTest, NoReadBufferReadsNoReplyAndLogsNoReply) {
  Start(sim::PlatformConfig{});
  const uint32_t WriteBuffer[4] = {0, 0, 0, 0};
  EXPECT_EQ(PmcSendCommand(PMC_MMIO_BASE, PMC_CRASHLOG_SUBCMD_ON_ALL_RESET, WriteBuffer, nullptr),
            EFI_SUCCESS);
  std::vector<Access> Expected = Request(PMC_CRASHLOG_SUBCMD_ON_ALL_RESET, WriteBuffer);
  Expected.push_back(Read(0x04, 0));
  EXPECT_EQ(MailboxTraffic(), Expected);
  EXPECT_EQ(Collect().log.size(), 2u);
}

// A request whose WBUF0 is 2 writes nothing to the log on any path, while its register traffic
// is that of any other request.
TEST_F(PmcSendCommandTest, QuietRequestLogsNothingOnAnyPath) {
  for (bool Fails : {false, true}) {
    sim::PmcCommandBehaviour Behaviour;
    Behaviour.mode = Mode::BusyPolls;
    Behaviour.busyPolls = 1;
    Behaviour.error = Fails;
    Start(Config(PMC_CRASHLOG_SUBCMD_DISCOVERY, Behaviour));
    const uint32_t WriteBuffer[4] = {PMC_IPC_QUIET_WBUF0, 0, 0, 0};
    UINT32 ReadBuffer[4] = {};
    EXPECT_EQ(PmcSendCommand(PMC_MMIO_BASE, PMC_CRASHLOG_SUBCMD_DISCOVERY, WriteBuffer, ReadBuffer),
              Fails ? EFI_DEVICE_ERROR : EFI_SUCCESS);
    EXPECT_TRUE(Collect().log.empty()) << (Fails ? "error path" : "success path");

    std::vector<Access> Expected = Request(PMC_CRASHLOG_SUBCMD_DISCOVERY, WriteBuffer);
    Expected.push_back(Read(0x04, PMC_IPC_STS_BUSY));
    Expected.push_back(Msr(0x1800));
    Expected.push_back(Read(0x04, Fails ? PMC_IPC_STS_ERROR : 0));
    if (!Fails) {
      for (uint32_t Index = 0; Index < 4; ++Index) {
        Expected.push_back(Read(0x90 + 4 * Index, 0));
      }
    }
    EXPECT_EQ(MailboxTraffic(), Expected);
  }
}

// The wait between polls: the nominal ratio from MSR 0xCE bits 15:8, ratio x 1000 ticks, PAUSE
// while the counter has not passed start + length.
TEST_F(PmcSendCommandTest, WaitLastsRatioTimesThousandTicks) {
  sim::PmcCommandBehaviour Behaviour;
  Behaviour.mode = Mode::BusyPolls;
  Behaviour.busyPolls = 3;
  sim::PlatformConfig C = Config(PMC_CRASHLOG_SUBCMD_CLEAR, Behaviour);
  C.processor.msrs[0xCE] = 0xFFFF0000FFFF2AFFULL;  // ratio 0x2A; the other bits are not the ratio
  Start(C);
  const uint32_t WriteBuffer[4] = {0, 0, 0, 0};
  const uint64_t Before = Platform().Machine().Cpu().Ticks();
  EXPECT_EQ(PmcSendCommand(PMC_MMIO_BASE, PMC_CRASHLOG_SUBCMD_CLEAR, WriteBuffer, nullptr), EFI_SUCCESS);
  const uint64_t Elapsed = Platform().Machine().Cpu().Ticks() - Before;
  const uint64_t Length = 0x2A * 1000;
  EXPECT_GT(Elapsed, 3 * Length);
  // Each wait ends at the first counter reading past its end: at most one PAUSE and one read
  // beyond it, plus the mailbox accesses around the waits.
  EXPECT_LT(Elapsed, 3 * Length + 3 * 1000 + 20000);
  EXPECT_GT(Count("pause"), 0u);
}

TEST_F(PmcSendCommandTest, RatioZeroWaitsOnlyUntilTheCounterMoves) {
  sim::PmcCommandBehaviour Behaviour;
  Behaviour.mode = Mode::BusyPolls;
  Behaviour.busyPolls = 3;
  sim::PlatformConfig C = Config(PMC_CRASHLOG_SUBCMD_REARM, Behaviour);
  C.processor.msrs[0xCE] = 0;
  Start(C);
  const uint32_t WriteBuffer[4] = {0, 0, 0, 0};
  EXPECT_EQ(PmcSendCommand(PMC_MMIO_BASE, PMC_CRASHLOG_SUBCMD_REARM, WriteBuffer, nullptr), EFI_SUCCESS);
  // Each wait: the start reading, then one reading that is already past it.
  EXPECT_EQ(Count("tsc"), 6u);
  EXPECT_EQ(Count("pause"), 0u);
  EXPECT_EQ(Count("msr"), 3u);
}

}  // namespace
}  // namespace tollvane::test
