// CPU crash-log control: the window bracket's register writes on every path, the watcher lookup
// (cut-off, last block wins, entry types), the block's read and write, and the write order of
// enable and disable with and without a block and with each workaround.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/CrashLogFixture.h"

#include <Library/ArvexLib.h>
#include <Library/DebugLib.h>

namespace tollvane::test {
namespace {

using namespace crashlog;
using WriteList = std::vector<std::pair<uint64_t, uint64_t>>;

// Socket 3's window starts at 0xC0300000. The cases and expected log lines below write addresses
// out as literals, so changing this number means changing those as well.
constexpr uint8_t kSocket = 3;
constexpr uint32_t kStsCmd = TRELM_CSR_STS_CMD;
constexpr uint32_t kBar0 = TRELM_CSR_BAR0;
constexpr uint32_t kBar1 = TRELM_CSR_BAR1;
constexpr uint32_t kCtrl = TRELM_CSR_CRASHLOG_CTRL;
constexpr uint32_t kFlags = CRASHLOG_FLAGS_CSR;
// The block sits 0x3000 into the window, so this is 0xC0303000, the address the expected messages
// of the write test spell out.
constexpr uint64_t kBlock = WindowBase(kSocket) + kWatcherBlockOffset;

// Both numbers are handed to snprintf even when the text has one conversion, since surplus
// arguments are ignored. The conversions must suit unsigned int, and a text longer than 127
// characters is cut.
std::string Format(const char *Text, unsigned A, unsigned B = 0) {
  char Out[128];
  std::snprintf(Out, sizeof Out, Text, A, B);
  return Out;
}

// One path through the bracket: the state the function is found in, then what init and clear must
// write and log. The write lists are compared whole and in order, so an extra or swapped register
// write fails the case.
struct BracketCase {
  const char *name;
  std::array<uint32_t, 2> bars;
  // Goes into the low bits of the DVSEC's discovery DWORD: 0 selects BAR0, 1 selects BAR1, and 2
  // stands for a value that selects neither, so no BAR may be written.
  uint32_t indicator;
  // The address init gives to an empty BAR. Its low four bits are dropped on the way: 0xC030000D
  // is written as 0xC0300000.
  uint32_t trelmBarBase;
  // What init must return. The same value goes on to the clear step, which touches the BAR only
  // when it is true.
  bool programmed;
  WriteList init;   ///< the register writes of the init step
  WriteList clear;  ///< and of the clear step
  std::vector<std::string> log;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const BracketCase &Case, std::ostream *Out) { *Out << Case.name; }

class BracketTest : public CrashLogTest, public ::testing::WithParamInterface<BracketCase> {};

// Decoding off, the BAR given an address only when empty, decoding on; then decoding off, the BAR
// cleared only when it was programmed, the saved DWORD written back whole.
TEST_P(BracketTest, RegisterWritesOnEveryPath) {
  const BracketCase &Case = GetParam();
  sim::TrelmConfig T = Function(kSocket, 1);
  T.statusCommand = 0x00100406;  // memory space and bus master on, another command bit, a status bit
  T.bars = Case.bars;
  T.windowSize = 16;  // the BAR keeps every bit it is given above its attributes
  // The table offset and the BAR indicator share one DWORD, so the offset's low bits have to be
  // zero for the OR to keep both values intact.
  T.extended[0x10C] = kTableOffset | Case.indicator;
  sim::PlatformConfig C;
  AddSocket(C, kSocket, T);
  C.ferrin.sockets[kSocket].trelmBarBase = Case.trelmBarBase;
  Boot(C);
  CRASHLOG_DVSEC_CAPABILITY Capability = {};
  ASSERT_EQ(GetCpuCrashLogCapability(kSocket, &Capability), EFI_SUCCESS);
  // Taken after the capability lookup, so the log comparison at the end covers the two bracket
  // steps and not what the lookup may have logged.
  const size_t Before = LogSize();

  UINT32 Saved = 0;
  EXPECT_EQ(InitTrelmPmonCrashlogBar(kSocket, &Capability, &Saved), Case.programmed);
  EXPECT_EQ(Saved, 0x00100406u);
  EXPECT_EQ(Writes(), Case.init);
  if (Case.programmed) {
    // The BAR now reads an address with stray high bits, as if the hardware had added them.
    CsrWrite32(kSocket, Case.indicator == 0 ? kBar0 : kBar1, 0xC8040000);
  }
  // Counted after the test's own BAR write above, so that write cannot end up in the list compared
  // with the clear step's.
  const size_t Written = Writes().size();
  ClearTrelmPmonCrashlogBar(kSocket, &Capability, Saved, Case.programmed);
  WriteList All = Writes();
  EXPECT_EQ(WriteList(All.begin() + static_cast<std::ptrdiff_t>(Written), All.end()), Case.clear);
  EXPECT_EQ(LogSince(Before), Case.log);
}

// The log when no BAR is programmed: the saved DWORD from each step, without the line that names a
// BAR and its address.
const std::vector<std::string> kSavedLog = {"InitTrelmPmonCrashlogBar SavedStsCmd = 0x100406!\n",
                                            "ClearTrelmPmonCrashlogBar SavedStsCmd = 0x100406!\n"};

// Decoding is bits 1 and 2 of the status/command DWORD, so 0x00100406 becomes 0x00100400 and then
// 0x00100406 again, the other bits passing through unchanged. In the BAR1 case BAR0 holds
// 0xDEAD0000 and must not appear in any write, while BAR1's 0xC is attributes alone and counts as
// empty.
INSTANTIATE_TEST_SUITE_P(
    Control, BracketTest,
    ::testing::Values(BracketCase{"EmptyBar0IsProgrammedWithoutItsAttributeBits",
                                  {0, 0},
                                  0,
                                  0xC030000D,
                                  true,
                                  {{kStsCmd, 0x00100400}, {kBar0, 0xC0300000}, {kStsCmd, 0x00100406}},
                                  {{kStsCmd, 0x00100400}, {kBar0, 0x00040000}, {kStsCmd, 0x00100406}},
                                  {"InitTrelmPmonCrashlogBar SavedStsCmd = 0x100406!\n",
                                   "InitTrelmPmonCrashlogBar Bar 0x10 = 0xc0300000!\n",
                                   "ClearTrelmPmonCrashlogBar SavedStsCmd = 0x100406!\n"}},
                      BracketCase{"Bar1WithOnlyAttributeBitsIsEmpty",
                                  {0xDEAD0000, 0x0000000C},
                                  1,
                                  0xC0300000,
                                  true,
                                  {{kStsCmd, 0x00100400}, {kBar1, 0xC0300000}, {kStsCmd, 0x00100406}},
                                  {{kStsCmd, 0x00100400}, {kBar1, 0x0004000C}, {kStsCmd, 0x00100406}},
                                  {"InitTrelmPmonCrashlogBar SavedStsCmd = 0x100406!\n",
                                   "InitTrelmPmonCrashlogBar Bar 0x14 = 0xc0300000!\n",
                                   "ClearTrelmPmonCrashlogBar SavedStsCmd = 0x100406!\n"}},
                      BracketCase{"ProgrammedBarIsLeftAlone",
                                  {0xC0000000, 0},
                                  0,
                                  0xC0300000,
                                  false,
                                  {{kStsCmd, 0x00100400}, {kStsCmd, 0x00100406}},
                                  {{kStsCmd, 0x00100400}, {kStsCmd, 0x00100406}},
                                  kSavedLog},
                      BracketCase{"OtherIndicatorNamesNoBar",
                                  {0, 0},
                                  2,
                                  0xC0300000,
                                  false,
                                  {{kStsCmd, 0x00100400}, {kStsCmd, 0x00100406}},
                                  {{kStsCmd, 0x00100400}, {kStsCmd, 0x00100406}},
                                  kSavedLog}),
    [](const ::testing::TestParamInfo<BracketCase> &Info) { return std::string(Info.param.name); });

// Init followed by the restore, with the register-access protocol appearing after each access of
// the two in turn, for a function found with decoding off and with it on: no write carries a
// value whose read failed, the BAR is only ever written while decoding is off, and the saved
// DWORD is written back exactly when it was read. Without it the DWORD keeps decoding off once
// the bracket could write at all. Once the five reads that come before any write have all
// failed, the bracket writes nothing: kLast is one past that.
class LateProtocolBracketTest : public CrashLogTest {};

TEST_F(LateProtocolBracketTest, RestoresOnlyAValueItRead) {
  constexpr uint32_t kLast = 6;
  const std::string Skipped =
      "ClearTrelmPmonCrashlogBar: socket 3 status/command was not read when saved; not restored\n";
  // Filled by hand instead of through GetCpuCrashLogCapability, which could fail while the
  // protocol is absent and whose register accesses would come before those of the bracket.
  CRASHLOG_DVSEC_CAPABILITY Capability = {};
  Capability.Dword[DVSEC_DWORD_DISCOVERY] = kTableOffset | DVSEC_BAR_INDICATOR_BAR0;
  // A status bit and interrupts disabled, decoding as found.
  for (const uint32_t Found : {0x00100400U, 0x00100400U | TRELM_COMMAND_DECODE_MASK}) {
    // One of the two always equals Found. For 0x00100400 that is Closed, and Open is 0x00100406;
    // for the function found decoding it is the other way round.
    const uint32_t Closed = Found & ~TRELM_COMMAND_DECODE_MASK;
    const uint32_t Open = Found | TRELM_COMMAND_DECODE_MASK;
    uint32_t SavesRead = 0;
    // Each count gets a freshly booted platform, so the writes, log and registers checked below
    // belong to one init and clear pair.
    for (uint32_t After = 0; After <= kLast; ++After) {
      SCOPED_TRACE(::testing::Message()
                   << "found 0x" << std::hex << Found << ", after " << std::dec << After);
      sim::TrelmConfig T = Function(kSocket, 1);
      T.statusCommand = Found;
      sim::PlatformConfig C;
      AddSocket(C, kSocket, T);
      C.faults.appearAfterRegisterAccesses["Arvex"] = After;
      Boot(C);
      UINT32 Saved = 0;
      const BOOLEAN Programmed = InitTrelmPmonCrashlogBar(kSocket, &Capability, &Saved);
      // Called even when init could not read the DWORD. Saved then holds TRELM_STS_CMD_NOT_READ,
      // which the clear step has to recognise and must not write to the register.
      ClearTrelmPmonCrashlogBar(kSocket, &Capability, Saved, Programmed);
      ASSERT_TRUE(Saved == Found || Saved == TRELM_STS_CMD_NOT_READ) << std::hex << Saved;
      const bool Read = Saved == Found;
      SavesRead += Read ? 1 : 0;
      const WriteList All = Writes();
      // Follows the register through the recorded writes, starting from the value it was booted
      // with, so that each BAR write can be checked against the decoding state at that moment.
      uint32_t StsCmd = Found;
      for (const auto &[Register, Value] : All) {
        if (Register == kStsCmd) {
          EXPECT_TRUE(Value == Closed || Value == Open) << std::hex << Value;
          StsCmd = static_cast<uint32_t>(Value);
        } else {
          EXPECT_EQ(Register, kBar0);
          // The two legitimate values are the window's base from init and that base with its
          // address bits masked off from the clear step. A value built on a failed BAR read would
          // match neither.
          EXPECT_TRUE(Value == WindowBase(kSocket) || Value == (WindowBase(kSocket) & TRELM_BAR_CLEAR_MASK))
              << std::hex << Value;
          EXPECT_EQ(StsCmd & TRELM_COMMAND_DECODE_MASK, 0u) << "the BAR is written while decoding is on";
        }
      }
      // A successful save requires a restore, and the restore must come last: any write after it
      // could leave the register different from how it was found.
      if (Read) {
        ASSERT_FALSE(All.empty());
        EXPECT_EQ(All.back(), std::make_pair(uint64_t{kStsCmd}, uint64_t{Found})) << "the saved DWORD";
      }
      const sim::RunResult R = Collect();
      ASSERT_EQ(R.trelm.size(), 1u);
      // The condition groups as (Read or no writes) ? Found : Closed. The register ends as found
      // if it was restored or never touched; if the bracket wrote without having a saved value,
      // decoding stays off.
      EXPECT_EQ(R.trelm[0].after.statusCommand, Read || All.empty() ? Found : Closed);
      // Holds for every count: whether the BAR was never programmed or was programmed and cleared,
      // no base address may stay behind.
      EXPECT_EQ(R.trelm[0].after.bar0 & TRELM_BAR_BASE_MASK, 0u);
      const std::vector<std::string> Log = LogTexts(R);
      // The skip message and the restore exclude each other: one message when the DWORD was not
      // read, none when it was.
      EXPECT_EQ(std::count(Log.begin(), Log.end(), Skipped), Read ? 0 : 1);
      if (After == kLast) {
        EXPECT_EQ(All, WriteList{});
      }
    }
    // These two bounds keep the loop from passing without testing both outcomes: of the seven runs
    // at least one must have read the DWORD and at least one must have failed to.
    EXPECT_GT(SavesRead, 0u);
    EXPECT_LT(SavesRead, kLast + 1);
  }
}

class WatcherTest : public CrashLogTest {
 protected:
  // WatcherEntries is the size of the watcher table; with 0 the function has no watcher DVSEC at
  // all. The window is created after Boot because it is built on the running platform.
  void BootWith(uint32_t WatcherEntries) {
    sim::PlatformConfig C;
    AddSocket(C, kSocket, Function(kSocket, 1, WatcherEntries, true));
    Boot(C);
    window_ = std::make_unique<Window>(Platform(), kSocket);
  }
  // Valid only after BootWith. Tests that call Boot themselves leave window_ null and have to make
  // their own Window, as the enable test does.
  Window &W() { return *window_; }
  std::unique_ptr<Window> window_;
};

// Every EntryType 4 entry that resolves overwrites the address: the last one stays. Other entry
// types (bits 8:4, so 0x14 is not 4) are passed over without a message.
TEST_F(WatcherTest, LastResolvingWatcherEntryWins) {
  BootWith(4);
  W().Entry(0, EntryFlags(3, false, false, CPU_CRASHLOG_ENTRY_TYPE_WATCHER), 4, 0x3000, kWatcherTableOffset);
  W().Entry(1, EntryFlags(3, false, false, 0x14), 4, 0x3100, kWatcherTableOffset);
  // The 1 in place of 3 makes this entry fail to resolve. The failure is logged as
  // EFI_UNSUPPORTED, but the walk goes on to entry 3 and the lookup as a whole still succeeds.
  W().Entry(2, EntryFlags(1, false, false, CPU_CRASHLOG_ENTRY_TYPE_WATCHER), 4, 0x3200, kWatcherTableOffset);
  // Both the offset and the size differ from entry 0's, so the result and the logged 0x6 show
  // which entry they came from.
  W().Entry(3, EntryFlags(3, false, false, CPU_CRASHLOG_ENTRY_TYPE_WATCHER), 6, 0x3300, kWatcherTableOffset);
  const size_t Before = LogSize();
  UINT64 Block = 0;
  EXPECT_EQ(GetCpuWatcherCapability(kSocket, &Block), EFI_SUCCESS);
  EXPECT_EQ(Block, WindowBase(kSocket) + 0x3300u);
  std::vector<std::string> Log = LogSince(Before);
  auto Count = [&](const std::string &Prefix) {
    return std::count_if(Log.begin(), Log.end(),
                         [&](const std::string &T) { return T.rfind(Prefix, 0) == 0; });
  };
  EXPECT_EQ(Count("S:3, E:0, CpuCrashLog Watcher Config Blk Address = 0xC0303000"), 1);
  EXPECT_EQ(Count("S:3, E:3, CpuCrashLog Watcher Config Blk Address = 0xC0303300"), 1);
  EXPECT_EQ(Count("S:3, E:3, CpuCrashLog Watcher Config Blk SizeInDwords = 0x6"), 1);
  EXPECT_EQ(Count("S:3, E:1"), 0);
  EXPECT_EQ(
      Count("CpuCrashLogWatcherDiscovery - Socket 3 entry 2 -fail to get crash log watcher EFI_UNSUPPORTED"),
      1);
  // The message for entry 2 is the sole one with this prefix, so the entry of type 0x14 was passed
  // over and not reported as a failure.
  EXPECT_EQ(Count("CpuCrashLogWatcherDiscovery"), 1);
}

TEST_F(WatcherTest, MoreThanSixteenEntriesAreCutOff) {
  BootWith(20);
  const size_t Before = LogSize();
  // A marker that is no address in the window. Finding it unchanged afterwards proves that the
  // lookup left the caller's variable alone.
  UINT64 Block = 0x77;
  EXPECT_EQ(GetCpuWatcherCapability(kSocket, &Block), EFI_UNSUPPORTED);
  EXPECT_EQ(Block, 0x77u) << "nothing found: the address is not written";
  std::vector<std::string> Log = LogSince(Before);
  EXPECT_NE(std::find(Log.begin(), Log.end(),
                      "GetCpuWatcherCapability - NumEntries = 20 > MAX_CPU_WATCHER_ENTRIES cutting off\n"),
            Log.end());
  uint64_t Highest = 0;
  size_t Reads = 0;
  for (const Access &A :
       ExpandTrace(Collect().trace, [](const std::string &K) { return K == "mmio-read64"; })) {
    Highest = std::max(Highest, A.address);
    ++Reads;
  }
  EXPECT_EQ(Reads, 32u) << "16 entries of two QWORDs";
  // Entry 15 is the last one allowed, and the 8 selects its second QWORD. A higher address would
  // mean that entry 16 was read despite the cut-off.
  EXPECT_EQ(Highest, WindowBase(kSocket) + kWatcherTableOffset + 15 * kEntryBytes + 8);
}

// A watcher DVSEC whose table has no entries: its offset and count are logged, nothing is read
// from the window, and the lookup is unsupported.
TEST_F(WatcherTest, EmptyTableIsUnsupportedAfterItsTwoMessages) {
  sim::PlatformConfig C;
  sim::TrelmConfig T = Function(kSocket, 1, 1, true);
  // Replaces the whole DWORD with the entry count left at zero. The id is kept, so the DVSEC is
  // still found and the lookup gets as far as reading the count.
  T.extended[0x118] = (4U << 24) | CPU_WATCHER_DVSEC_ID;  // NumEntries 0
  AddSocket(C, kSocket, T);
  Boot(C);
  const size_t Before = LogSize();
  UINT64 Block = 0x77;
  EXPECT_EQ(GetCpuWatcherCapability(kSocket, &Block), EFI_UNSUPPORTED);
  EXPECT_EQ(Block, 0x77u);
  std::vector<std::string> Log = LogSince(Before);
  // Guards the iterator arithmetic below, since Log.end() - 2 is undefined for a shorter log.
  // Comparing just the tail leaves room for earlier messages of the lookup.
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(Log.end() - 2, Log.end()),
            (std::vector<std::string>{"GetCpuWatcherCapability - Discovery Buffer offset = 0x2000\n",
                                      "GetCpuWatcherCapability - NumEntries = 0\n"}));
  EXPECT_TRUE(ExpandTrace(Collect().trace, [](const std::string &K) { return K == "mmio-read64"; }).empty());
}

TEST_F(WatcherTest, WithoutTheDvsecBothMessagesAndNothingWritten) {
  BootWith(0);
  const size_t Before = LogSize();
  UINT64 Block = 0x77;
  EXPECT_EQ(GetCpuWatcherCapability(kSocket, &Block), EFI_UNSUPPORTED);
  EXPECT_EQ(Block, 0x77u);
  std::vector<std::string> Log = LogSince(Before);
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(Log.end() - 2, Log.end()),
            (std::vector<std::string>{"GetCpuWatcherCapability - Watcher DVSEC not found!\n",
                                      "CPU CrashLog watcher feature is not supported\n"}));
}

// Only Data64[0] reaches the hardware; both QWORDs are logged and read back.
TEST_F(WatcherTest, WriteLogsBothQwordsWritesOneAndReadsBack) {
  BootWith(1);
  // The second QWORD gets a pattern unlike the 0xDEF passed in below, so the read-back tells
  // whether the hardware's value was kept or overwritten.
  W().Watcher(0x200, 0x1111222233334444ULL);
  const size_t Before = LogSize();
  // Used in both directions: the values to write go in, and the block as read back comes out.
  // 0xDEF therefore appears in the log but is replaced by the planted 0x1111222233334444.
  UINT64 Data[2] = {0xABC, 0xDEF};
  EXPECT_EQ(WriteWatcherCfgBlk(kSocket, kBlock, Data), EFI_SUCCESS);
  EXPECT_EQ(Writes(), (WriteList{{kBlock, 0xABC}}));
  EXPECT_EQ(Data[0], 0xABCu);
  EXPECT_EQ(Data[1], 0x1111222233334444ULL) << "Data holds the block as read back";
  EXPECT_EQ(LogSince(Before),
            (std::vector<std::string>{
                "Writing CPU 3 WatcherCfgBlk->Data64[0x0] = 0xabc! address = 0xc0303000\n",
                "Writing CPU 3 WatcherCfgBlk->Data64[0x1] = 0xdef! address = 0xc0303008\n",
                "Reading CPU 3 WatcherCfgBlk->Data64[0x0] = 0xabc address = 0xc0303000!\n",
                "Reading CPU 3 WatcherCfgBlk->Data64[0x1] = 0x1111222233334444 address = 0xc0303008!\n"}));
}

// One call of CpuCrashLogEnableDisable: the state before it, its arguments, and the exact writes
// it must make. The block address selects the path, with 0 meaning the registers.
struct EnableCase {
  const char *name;
  bool block;
  bool enable;
  std::array<bool, 4> options;  ///< Bit24, Bit23, Bit22, Bit26
  // S22 turns on bit 9 of the flags register, or bit 23 of the block, even with its option off.
  // S14 clears a set manual trigger before anything else. Both act on enable alone: the disable
  // cases run with both selected and show neither effect.
  Workarounds workarounds;
  // CrashlogCtrl before the call. With S14 and the trigger bit 0x8 set it is written twice: kOn |
  // 0xC first becomes kOn | 0x4, and after the flags register it becomes kOn.
  uint32_t ctrl;
  uint32_t flags;
  // The block's first QWORD before the call, changed by read-modify-write. With bits 22 to 25 set
  // and all options off, enabling clears 22, 23 and 24 but keeps 25. Bit 31 is the disable bit:
  // enabling clears it, disabling sets it.
  uint64_t data0;
  EFI_STATUS status;
  WriteList writes;
};
void PrintTo(const EnableCase &Case, std::ostream *Out) { *Out << Case.name; }

class EnableDisableTest : public WatcherTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableDisableTest, WritesInOrder) {
  const EnableCase &Case = GetParam();
  sim::PlatformConfig C;
  sim::TrelmConfig T = Function(kSocket, 1, 1, true);
  T.crashlogCtrl = Case.ctrl;
  T.crashlogFlags = Case.flags;
  AddSocket(C, kSocket, T);
  Select(C, Case.workarounds);
  Boot(C);
  // Planted in the register cases too. Their write lists hold no block address, which shows that
  // without a block argument the block stays untouched.
  Window(Platform(), kSocket).Watcher(Case.data0);
  const auto &O = Case.options;
  EXPECT_EQ(CpuCrashLogEnableDisable(kSocket, Case.block ? kBlock : 0, Case.enable, O[0], O[1], O[2], O[3]),
            Case.status);
  // An exact comparison, so it also proves what is not written, such as the flags register when a
  // block is in charge.
  EXPECT_EQ(Writes(), Case.writes);
}

// The driver acts only if this bit is set. The two uncontrollable cases leave it out and expect
// EFI_UNSUPPORTED and no writes, with or without a block.
constexpr uint32_t kOn = CRASHLOG_CTRL_CONTROLLABLE;
// Bit 9 of the block's first QWORD. It has to survive each write to the block, so the expected
// block values all contain it.
constexpr uint64_t kInCharge = 0x200;

// In the first case flags 0x10704 lose option bits 8 to 10 and become 0x10004, while CrashlogCtrl
// loses its disable bit 0x4 and keeps 0x100. Disabling changes one bit per register: flags 0x300
// become 0x304, and CrashlogCtrl gains 0x4 while the trigger bit 0x8 stays.
INSTANTIATE_TEST_SUITE_P(
    Control, EnableDisableTest,
    ::testing::Values(
        // Registers: the flags register first, then CrashlogCtrl; flags bit 2 stays as read.
        EnableCase{"EnableAllOffClearsOptionBitsAndDisable",
                   false,
                   true,
                   {false, false, false, false},
                   Workarounds::None,
                   kOn | 0x4 | 0x100,
                   0x704 | 0x10000,
                   kInCharge,
                   EFI_SUCCESS,
                   {{kFlags, 0x10004}, {kCtrl, kOn | 0x100}}},
        EnableCase{"EnableAllOnSetsFlagsBits8To10",
                   false,
                   true,
                   {true, true, true, true},
                   Workarounds::None,
                   kOn | 0x4,
                   0,
                   kInCharge,
                   EFI_SUCCESS,
                   {{kFlags, 0x700}, {kCtrl, kOn}}},
        EnableCase{"S22011038746SetsBit9WithTheOptionOff",
                   false,
                   true,
                   {false, false, false, false},
                   Workarounds::S22,
                   kOn,
                   0,
                   kInCharge,
                   EFI_SUCCESS,
                   {{kFlags, 0x200}, {kCtrl, kOn}}},
        EnableCase{"S14010299479ClearsTheManualTriggerFirst",
                   false,
                   true,
                   {false, false, false, false},
                   Workarounds::S14,
                   kOn | 0x4 | 0x8,
                   0,
                   kInCharge,
                   EFI_SUCCESS,
                   {{kCtrl, kOn | 0x4}, {kFlags, 0}, {kCtrl, kOn}}},
        EnableCase{"S14010299479WithoutTheTriggerWritesItOnce",
                   false,
                   true,
                   {false, false, false, false},
                   Workarounds::S14,
                   kOn | 0x4,
                   0,
                   kInCharge,
                   EFI_SUCCESS,
                   {{kFlags, 0}, {kCtrl, kOn}}},
        EnableCase{"BothWorkarounds",
                   false,
                   true,
                   {false, false, false, false},
                   Workarounds::Both,
                   kOn | 0x8,
                   0,
                   kInCharge,
                   EFI_SUCCESS,
                   {{kCtrl, kOn}, {kFlags, 0x200}, {kCtrl, kOn}}},
        EnableCase{"DisableSetsBit2OfBothAndLeavesOptions",
                   false,
                   false,
                   {true, true, true, true},
                   Workarounds::Both,
                   kOn | 0x8,
                   0x300,
                   kInCharge,
                   EFI_SUCCESS,
                   {{kFlags, 0x304}, {kCtrl, kOn | 0x8 | 0x4}}},
        // A block in charge: the options reach only the block; bit 26 has an effect only there.
        EnableCase{"EnableWithBlockWritesOnlyDataZero",
                   true,
                   true,
                   {true, false, true, true},
                   Workarounds::None,
                   kOn | 0x4,
                   0,
                   kInCharge | (1ULL << 31) | (1ULL << 23) | (1ULL << 40),
                   EFI_SUCCESS,
                   {{kBlock, kInCharge | (1ULL << 24) | (1ULL << 22) | (1ULL << 26) | (1ULL << 40)}}},
        EnableCase{"EnableWithBlockClearsOptionsOff",
                   true,
                   true,
                   {false, false, false, false},
                   Workarounds::None,
                   kOn,
                   0,
                   kInCharge | (0xFULL << 22),
                   EFI_SUCCESS,
                   {{kBlock, kInCharge | (1ULL << 25)}}},
        EnableCase{"S22011038746SetsBlockBit23",
                   true,
                   true,
                   {false, false, false, false},
                   Workarounds::S22,
                   kOn,
                   0,
                   kInCharge,
                   EFI_SUCCESS,
                   {{kBlock, kInCharge | (1ULL << 23)}}},
        EnableCase{"ManualTriggerClearWritesCrashlogCtrlEvenWithABlock",
                   true,
                   true,
                   {false, false, false, false},
                   Workarounds::S14,
                   kOn | 0x8,
                   0,
                   kInCharge,
                   EFI_SUCCESS,
                   {{kCtrl, kOn}, {kBlock, kInCharge}}},
        EnableCase{"DisableWithBlockSetsOnlyBit31",
                   true,
                   false,
                   {true, true, true, true},
                   Workarounds::Both,
                   kOn,
                   0,
                   kInCharge | (1ULL << 23),
                   EFI_SUCCESS,
                   {{kBlock, kInCharge | (1ULL << 23) | (1ULL << 31)}}},
        EnableCase{"UncontrollableWritesNothing",
                   false,
                   true,
                   {true, true, true, true},
                   Workarounds::Both,
                   0x4 | 0x8,
                   0,
                   kInCharge,
                   EFI_UNSUPPORTED,
                   {}},
        EnableCase{"UncontrollableWithBlockWritesNothing",
                   true,
                   false,
                   {false, false, false, false},
                   Workarounds::None,
                   0,
                   0,
                   kInCharge,
                   EFI_UNSUPPORTED,
                   {}}),
    [](const ::testing::TestParamInfo<EnableCase> &Info) { return std::string(Info.param.name); });

TEST_F(WatcherTest, ManualTriggerMessageCarriesTheNewValue) {
  sim::PlatformConfig C;
  sim::TrelmConfig T = Function(kSocket, 1, 0, true);
  // Holds the trigger bit 0x8 and the disable bit 0x4. Clearing the trigger gives 0x106, the value
  // expected in the message; 0x4 is still in it because the disable bit is cleared by a later
  // write.
  T.crashlogCtrl = 0x10E;
  AddSocket(C, kSocket, T);
  Select(C, Workarounds::S14);
  Boot(C);
  const size_t Before = LogSize();
  EXPECT_EQ(CpuCrashLogEnableDisable(kSocket, 0, TRUE, FALSE, FALSE, FALSE, FALSE), EFI_SUCCESS);
  std::vector<std::string> Log = LogSince(Before);
  EXPECT_NE(std::find(Log.begin(), Log.end(),
                      Format("CpuCrashLogDisableManualTrigger CrashlogCtrl.Data = 0x%x!\n", 0x106)),
            Log.end());
}

TEST_F(WatcherTest, WithoutTheCrashLogDvsecNothingIsWritten) {
  sim::PlatformConfig C;
  sim::TrelmConfig T = Function(kSocket, 1, 0, true);
  // The vendor id is the low half of this DWORD. With 0x1234 there the crash-log DVSEC no longer
  // matches, although the rest of the capability is still in place.
  T.extended[0x104] = 0x01010000U | 0x1234;  // another vendor
  AddSocket(C, kSocket, T);
  Boot(C);
  // Enable and all four options are on, so there would be plenty to write if the missing DVSEC did
  // not stop the call first.
  EXPECT_EQ(CpuCrashLogEnableDisable(kSocket, 0, TRUE, TRUE, TRUE, TRUE, TRUE), EFI_UNSUPPORTED);
  EXPECT_EQ(Writes(), WriteList{});
  EXPECT_EQ(LogTexts(Collect()).back(), "CPU CrashLog feature is not supported\n");
}

}  // namespace
}  // namespace tollvane::test
