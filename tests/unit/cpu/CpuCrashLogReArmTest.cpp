// The CPU collector's clear and re-arm: the watcher block's bits deciding collection, clear and
// re-arm; each writing the block as it reads with its own bits; each socket's re-arm test from a
// zeroed header; and, without a block, the re-arm through CrashlogCtrl.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/cpu/CpuCollectFixture.h"

#include <Library/ArvexLib.h>
#include <Library/DebugLib.h>

namespace tollvane::test {
namespace {

using namespace crashlog;

struct GateCase {
  const char *name;
  uint64_t data0;
  bool collected;
  uint64_t after;  ///< Data64[0] after the run
};
void PrintTo(const GateCase &Case, std::ostream *Out) { *Out << Case.name; }

class WatcherGateTest : public CollectTest, public ::testing::WithParamInterface<GateCase> {};

// Bits 9 and 10 both clear: nothing of the socket is collected. Bit 10 alone: collected, but
// neither cleared nor re-armed. Bit 9: cleared (bits 30 and 20) and re-armed (bit 28) through
// the block. The window is opened and closed in every case.
TEST_P(WatcherGateTest, BlockDecidesCollectionClearAndReArm) {
  const GateCase &Case = GetParam();
  sim::PlatformConfig C;
  sim::TrelmConfig T = Function(0, 1, 1);
  AddSocket(C, 0, T);
  C.policy.bytes[0x08] = 1;
  Build(C);
  W(0).Watcher(Case.data0);
  W(0).Entry(0, EntryFlags(), 0x10, RecordOffset(0));
  W(0).Record(RecordOffset(0), 0x10, 0x300);
  sim::RunResult R = Run();
  EXPECT_EQ(Cpu(R).installed, Case.collected);
  EXPECT_EQ(Cpu(R).installed && Cpu(R).entries.at(0).bufferSize == 0x40, Case.collected);
  // The enable step of the entry's configuration passes; compare what the collector left.
  EXPECT_EQ(W(0).Get64(kWatcherBlockOffset) & ~(WATCHER_CFG_OPTION_BIT23 | WATCHER_CFG_DISABLE), Case.after);
  const bool Controlled = (Case.data0 & WATCHER_CFG_IN_CHARGE) != 0;
  EXPECT_EQ(Logged(" CpuCrashLogClear for CPU 0 done!\n"), Controlled);
  EXPECT_EQ(Logged(" Re-Arm CrashLog for CPU 0 done!\n"), Controlled);
  // Configured, then collected; a socket in the host's charge is opened once more for its clear
  // and re-arm, after the copies are published.
  EXPECT_EQ(CountLogged("ClearTrelmPmonCrashlogBar SavedStsCmd"), Controlled ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Collect, WatcherGateTest,
                         ::testing::Values(GateCase{"NeitherBitNotCollected", 0x0, false, 0x0},
                                           GateCase{"Bit10CollectedOnly", 0x400, true, 0x400},
                                           GateCase{"Bit9ClearedAndReArmed", 0x200, true,
                                                    0x200 | WATCHER_CFG_CLEAR_MASK | WATCHER_CFG_REARM}),
                         [](const ::testing::TestParamInfo<GateCase> &Info) {
                           return std::string(Info.param.name);
                         });

// The clear and the re-arm each write the block as it reads now with their own bits set: the
// re-arm write carries no clear bits, and without a clear before it the re-arm still reads the
// block first.
TEST_F(CollectTest, ClearAndReArmEachWriteTheBlockAsReadWithTheirOwnBits) {
  for (const bool Clear : {true, false}) {
    SCOPED_TRACE(Clear ? "clear and re-arm" : "re-arm only");
    sim::PlatformConfig C;
    sim::TrelmConfig T = Function(0, 1, 1);
    T.watcherBlock = kWatcherBlockOffset;  // the function acts on the block's command bits
    AddSocket(C, 0, T);
    Build(C, Clear, true);
    W(0).Watcher(0x600, 0x0123456789ABCDEFULL);
    W(0).Entry(0, EntryFlags(), 0x10, RecordOffset(0));
    W(0).Record(RecordOffset(0), 0x10, 0x300);
    Run();
    std::vector<uint64_t> BlockWrites;
    for (const auto &[Address, Value] : Writes()) {
      if (Address == WindowBase(0) + kWatcherBlockOffset) {
        BlockWrites.push_back(Value);
      }
    }
    // The block as the function holds it after the run: the command bits read back clear.
    const uint64_t Held = W(0).Get64(kWatcherBlockOffset);
    const std::vector<uint64_t> Collector(BlockWrites.end() - (Clear ? 2 : 1), BlockWrites.end());
    if (Clear) {
      EXPECT_EQ(Collector, (std::vector<uint64_t>{Held | WATCHER_CFG_CLEAR_MASK, Held | WATCHER_CFG_REARM}));
    } else {
      EXPECT_EQ(Collector, (std::vector<uint64_t>{Held | WATCHER_CFG_REARM}));
    }
  }
}

// Each socket's re-arm test starts from a zeroed discovery header: a socket whose regions all
// have size 0 reads no header, so the previous socket's ReArmSupported does not re-arm it.
TEST_F(CollectTest, EachSocketsReArmTestStartsFromAZeroHeader) {
  sim::PlatformConfig C;
  AddSocket(C, 0, Function(0, 1));
  AddSocket(C, 1, Function(1, 1));
  Build(C);
  W(0).Entry(0, EntryFlags(3, true, true), 0x10, RecordOffset(0));
  W(0).Record(RecordOffset(0), 0x10, 0x300);
  W(1).Entry(0, EntryFlags(3, true, true), 0, RecordOffset(0));
  Run();
  EXPECT_TRUE(Logged(" Re-Arm CrashLog for CPU 0 done!\n"));
  EXPECT_TRUE(Logged("Socket 0x1 CPU CrashLog Entry 0 is not present \n"));
  EXPECT_FALSE(Logged(" Re-Arm CrashLog for CPU 1 done!\n"));
}

struct ReArmCase {
  const char *name;
  bool clear, reArm;
  bool lastEntryReArmSupported;  ///< the re-arm test reads the last discovery entry read
  uint32_t ctrl;
  std::vector<uint32_t> ctrlWrites;  ///< the enable's, then the collector's
  bool reArmMessage;
};
void PrintTo(const ReArmCase &Case, std::ostream *Out) { *Out << Case.name; }

class RegisterReArmTest : public CollectTest, public ::testing::WithParamInterface<ReArmCase> {};

// Without a block the clear writes nothing (only its message); the re-arm sets CrashlogCtrl bit 7
// when the discovery entry supports it and bit 1 says the log can be controlled.
TEST_P(RegisterReArmTest, ThroughCrashlogCtrl) {
  const ReArmCase &Case = GetParam();
  sim::PlatformConfig C;
  sim::TrelmConfig T = Function(0, 2);
  T.crashlogCtrl = Case.ctrl;
  AddSocket(C, 0, T);
  Build(C, Case.clear, Case.reArm);
  W(0).Entry(0, EntryFlags(3, true, !Case.lastEntryReArmSupported), 0x10, RecordOffset(0));
  W(0).Entry(1, EntryFlags(3, true, Case.lastEntryReArmSupported), 0x10, RecordOffset(1));
  sim::RunResult R = Run();
  // Every CrashlogCtrl write of the run: the configuration's enable (when the log can be
  // controlled), then the collector's.
  std::vector<uint32_t> CtrlWrites;
  for (const Access &A : ExpandTrace(R.trace, [](const std::string &K) { return K == "csr-write"; })) {
    if ((A.address & 0xFFFFFFFF) == TRELM_CSR_CRASHLOG_CTRL) {
      CtrlWrites.push_back(static_cast<uint32_t>(A.value));
    }
  }
  EXPECT_EQ(CtrlWrites, Case.ctrlWrites);
  EXPECT_EQ(Logged(" Re-Arm CrashLog for CPU 0 done!\n"), Case.reArmMessage);
  EXPECT_EQ(Logged(" CpuCrashLogClear for CPU 0 done!\n"), Case.clear);
}

constexpr uint32_t kOn = CRASHLOG_CTRL_CONTROLLABLE;

INSTANTIATE_TEST_SUITE_P(
    Collect, RegisterReArmTest,
    ::testing::Values(ReArmCase{"SupportedAndControllable", true, true, true, kOn, {kOn, kOn | 0x80}, true},
                      ReArmCase{"OnlyTheLastEntryCounts", false, true, false, kOn, {kOn}, false},
                      ReArmCase{"UncontrollableWritesNothingButSaysDone", false, true, true, 0x0, {}, true},
                      ReArmCase{"ReArmOff", true, false, true, kOn, {kOn}, false}),
    [](const ::testing::TestParamInfo<ReArmCase> &Info) { return std::string(Info.param.name); });

}  // namespace
}  // namespace tollvane::test
