// The chipset crash log's SSRAM function bracket, discovery header and discovery: what is read
// and written on each path, what the header read leaves on failure, which records are entered,
// in which order the record checks run, and the cut-off at six regions.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/CrashLogFixture.h"

#include <Library/CpuCrashLogLib.h>
#include <Library/DebugLib.h>
#include <Library/PciSegmentLib.h>
#include <Library/VekCrashLogLib.h>

namespace tollvane::test {
namespace {

using WriteList = std::vector<std::pair<uint64_t, uint64_t>>;

sim::PlatformConfig WithSsramFunction(uint32_t Low, uint32_t High, uint32_t Command = 0x00100004) {
  sim::PlatformConfig C;
  C.pciConfig[PMC_SSRAM_VENDOR_ID] = 0x1234FFFE;
  C.pciConfig[PMC_SSRAM_COMMAND] = Command;
  C.pciConfig[PMC_SSRAM_BAR0_LOW] = Low;
  C.pciConfig[PMC_SSRAM_BAR0_HIGH] = High;
  return C;
}

class SsramTest : public FirmwareTest {
 protected:
  WriteList PciWrites() const {
    WriteList Out;
    for (const Access &A :
         ExpandTrace(Collect().trace, [](const std::string &K) { return K.rfind("pci-write", 0) == 0; })) {
      Out.emplace_back(A.address, A.value);
    }
    return Out;
  }
};

TEST_F(SsramTest, BarIsBothHalvesWithoutAttributeBits) {
  Start(WithSsramFunction(0xFE01000C, 0x1));
  EXPECT_EQ(GetPmcSsramMmioBar(), 0x1FE010000ULL);
}

// The bracket's own messages are at DEBUG_INIT, which no level selector of the platform shows;
// with every level let through they name the BAR's offset, the address and the saved command.
TEST_F(SsramTest, BracketMessagesAtDebugInit) {
  Start(WithSsramFunction(0x0000000C, 0, 0x00100005));
  mDebugLevelMask = 0xFFFFFFFF;
  mDebugLevelMaskValid = TRUE;
  UINT16 Saved = 0;
  ASSERT_TRUE(InitPmcSsramMmioBar(&Saved));
  EXPECT_EQ(GetPmcSsramMmioBar(), PMC_SSRAM_DEFAULT_BAR);
  const std::vector<std::pair<std::string, UINT64>> Expected = {
      {"InitPmcSsramMmioBar Bar 0x10 = 0xfe600000!\n", DEBUG_INIT},
      {"InitPmcSsramMmioBar SavedStsCmd = 0x5!\n", DEBUG_INIT},
      {"GetPmcSsramMmioBar Bar 0x10 = 0xfe600000!\n", DEBUG_INIT}};
  std::vector<std::pair<std::string, UINT64>> Got;
  for (const auto &Line : Collect().log) Got.emplace_back(Line.text, Line.level);
  EXPECT_EQ(Got, Expected);
  mDebugLevelMaskValid = FALSE;
}

struct BracketCase {
  const char *name;
  uint32_t low, high;
  bool programmed;
  WriteList init, clear;
  uint32_t lowAfter;
};
void PrintTo(const BracketCase &Case, std::ostream *Out) { *Out << Case.name; }

class SsramBracketTest : public SsramTest, public ::testing::WithParamInterface<BracketCase> {};

// An empty BAR0 (nothing above the attribute bits in either half) gets the default address;
// memory space is switched on with a 16-bit read-modify-write; the restore switches I/O and
// memory off, clears the low DWORD only when it was programmed and writes the saved command.
TEST_P(SsramBracketTest, InitAndClearOnEveryPath) {
  const BracketCase &Case = GetParam();
  Start(WithSsramFunction(Case.low, Case.high, 0x00100005));
  UINT16 Saved = 0;
  EXPECT_EQ(InitPmcSsramMmioBar(&Saved), Case.programmed);
  EXPECT_EQ(Saved, 0x0005);
  EXPECT_EQ(PciWrites(), Case.init);
  const size_t Before = PciWrites().size();
  ClearPmcSsramMmioBar(Saved, Case.programmed);
  WriteList All = PciWrites();
  EXPECT_EQ(WriteList(All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()), Case.clear);
  EXPECT_EQ(PciSegmentRead32(PMC_SSRAM_BAR0_LOW), Case.lowAfter);
  EXPECT_EQ(PciSegmentRead16(PMC_SSRAM_COMMAND), 0x0005);
}

INSTANTIATE_TEST_SUITE_P(
    Ssram, SsramBracketTest,
    ::testing::Values(
        BracketCase{"OnlyAttributeBitsIsEmpty",
                    0x0000000C,
                    0,
                    true,
                    {{PMC_SSRAM_BAR0_LOW, PMC_SSRAM_DEFAULT_BAR},
                     {PMC_SSRAM_BAR0_HIGH, 0},
                     {PMC_SSRAM_COMMAND, 0x0007}},
                    {{PMC_SSRAM_COMMAND, 0x0004}, {PMC_SSRAM_BAR0_LOW, 0}, {PMC_SSRAM_COMMAND, 0x0005}},
                    0},
        BracketCase{"AllFourAttributeBitsIsEmpty",
                    0x0000000F,
                    0,
                    true,
                    {{PMC_SSRAM_BAR0_LOW, PMC_SSRAM_DEFAULT_BAR},
                     {PMC_SSRAM_BAR0_HIGH, 0},
                     {PMC_SSRAM_COMMAND, 0x0007}},
                    {{PMC_SSRAM_COMMAND, 0x0004}, {PMC_SSRAM_BAR0_LOW, 0}, {PMC_SSRAM_COMMAND, 0x0005}},
                    0},
        BracketCase{"HighHalfsTopBitIsNotEmpty",
                    0,
                    0x80000000,
                    false,
                    {{PMC_SSRAM_COMMAND, 0x0007}},
                    {{PMC_SSRAM_COMMAND, 0x0004}, {PMC_SSRAM_COMMAND, 0x0005}},
                    0},
        BracketCase{"HighHalfAloneIsNotEmpty",
                    0,
                    1,
                    false,
                    {{PMC_SSRAM_COMMAND, 0x0007}},
                    {{PMC_SSRAM_COMMAND, 0x0004}, {PMC_SSRAM_COMMAND, 0x0005}},
                    0},
        BracketCase{"ProgrammedBarIsLeftAlone",
                    0xFE010000,
                    0,
                    false,
                    {{PMC_SSRAM_COMMAND, 0x0007}},
                    {{PMC_SSRAM_COMMAND, 0x0004}, {PMC_SSRAM_COMMAND, 0x0005}},
                    0xFE010000},
        BracketCase{"Bit4MakesItNotEmpty",
                    0x00000010,
                    0,
                    false,
                    {{PMC_SSRAM_COMMAND, 0x0007}},
                    {{PMC_SSRAM_COMMAND, 0x0004}, {PMC_SSRAM_COMMAND, 0x0005}},
                    0x10}),
    [](const ::testing::TestParamInfo<BracketCase> &Info) { return std::string(Info.param.name); });

TEST_F(SsramTest, HeaderIsTheReplysFirstTwoDwords) {
  sim::PlatformConfig C;
  C.pmc.commands[PMC_CRASHLOG_SUBCMD_DISCOVERY].reply = {0x80000081, 0x00400000, 0xDEAD, 0xBEEF};
  Start(C);
  UINT64 Header = 0;
  EXPECT_EQ(GetVekCrashLogDiscoveryHeader(&Header), EFI_SUCCESS);
  EXPECT_EQ(Header, 0x0040000080000081ULL);
  sim::RunResult R = Collect();
  ASSERT_EQ(R.pmc.size(), 1u);
  EXPECT_EQ(R.pmc[0].subCommand, PMC_CRASHLOG_SUBCMD_DISCOVERY);
  EXPECT_EQ(R.pmc[0].writeBuffer, (std::array<uint32_t, 4>{}));
}

TEST_F(SsramTest, FailedHeaderReadLeavesTheHeaderAndSaysSo) {
  sim::PlatformConfig C;
  C.pmc.commands[PMC_CRASHLOG_SUBCMD_DISCOVERY].error = true;
  Start(C);
  UINT64 Header = 0x1234;
  EXPECT_EQ(GetVekCrashLogDiscoveryHeader(&Header), EFI_DEVICE_ERROR);
  EXPECT_EQ(Header, 0x1234u);
  EXPECT_EQ(LogTexts(Collect()).back(), "Fail to get VEK CrashLog Header!\n");
}

// A 16-bit read-modify-write of the command register whose read half finds no register-access
// protocol writes nothing, although the protocol appears in time for the write half: the all-ones
// stand-in would switch on every command bit (Or16) or all but two (And16).
TEST_F(SsramTest, CommandReadModifyWriteAcrossALateProtocolWritesNothing) {
  sim::PlatformConfig C;
  C.vek.command = 0x0004;
  // Init reads BAR0 high, BAR0 low, the command register, then the Or16's read half: the
  // protocol appears after those four failed accesses, before the write half.
  C.faults.appearAfterRegisterAccesses["Arvex"] = 4;
  Start(C);
  UINT16 Saved = 0;
  EXPECT_FALSE(InitPmcSsramMmioBar(&Saved)) << "a BAR read as all ones is not empty";
  EXPECT_EQ(Saved, 0xFFFF);
  EXPECT_EQ(PciSegmentRead16(PMC_SSRAM_COMMAND), 0x0004) << "the protocol is there now";
  EXPECT_EQ(PciWrites(), WriteList{});

  sim::PlatformConfig D;
  D.vek.command = 0x0006;
  // The restore's And16 read half is the first access; the protocol appears after it.
  D.faults.appearAfterRegisterAccesses["Arvex"] = 1;
  Start(D);
  ClearPmcSsramMmioBar(0x0006, FALSE);
  EXPECT_EQ(PciWrites(), (WriteList{{PMC_SSRAM_COMMAND, 0x0006}})) << "only the saved value is written";
}

// Init followed by the restore, with the register-access protocol appearing after each access of
// the two in turn: no write to the command register carries a value whose read failed, and the
// saved value is written back exactly when it was read. The register ends as it was found on
// every path (its decode bits were off). Once the five reads that come before any write have all
// failed, the bracket writes nothing at all: kLast is one past that.
TEST_F(SsramTest, BracketAcrossALateProtocolRestoresOnlyAValueItRead) {
  constexpr UINT16 kCommand = 0x0404;  // interrupts disabled, bus master on, no decode
  constexpr uint32_t kLast = 6;
  const std::string Skipped =
      "ClearPmcSsramMmioBar: the command register was not read when saved; not restored\n";
  const WriteList Bracket = {{PMC_SSRAM_COMMAND, kCommand | PMC_SSRAM_COMMAND_MEMORY_SPACE},
                             {PMC_SSRAM_COMMAND, kCommand},
                             {PMC_SSRAM_COMMAND, kCommand}};
  uint32_t SavesRead = 0;
  for (uint32_t After = 0; After <= kLast; ++After) {
    SCOPED_TRACE(After);
    sim::PlatformConfig C;
    C.vek.command = kCommand;
    C.faults.appearAfterRegisterAccesses["Arvex"] = After;
    Start(C);
    UINT16 Saved = 0;
    const BOOLEAN Programmed = InitPmcSsramMmioBar(&Saved);
    ClearPmcSsramMmioBar(Saved, Programmed);
    const sim::RunResult R = Collect();
    ASSERT_TRUE(Saved == kCommand || Saved == PMC_SSRAM_COMMAND_NOT_READ) << Saved;
    WriteList CommandWrites;
    for (const auto &Write : PciWrites()) {
      if (Write.first == PMC_SSRAM_COMMAND) {
        CommandWrites.push_back(Write);
      }
    }
    const bool Read = Saved == kCommand;
    SavesRead += Read ? 1 : 0;
    if (Read) {
      EXPECT_EQ(CommandWrites, Bracket) << "decode on, decode off, the saved value";
    } else {
      // At most the two read-modify-writes, each of a value read; no restore.
      EXPECT_LE(CommandWrites.size(), 2u);
      for (const auto &Write : CommandWrites) {
        EXPECT_TRUE(Write.second == kCommand || Write.second == (kCommand | PMC_SSRAM_COMMAND_MEMORY_SPACE))
            << std::hex << Write.second;
      }
    }
    EXPECT_EQ(R.vek.after.command, kCommand);
    const std::vector<std::string> Log = LogTexts(R);
    EXPECT_EQ(std::count(Log.begin(), Log.end(), Skipped), Read ? 0 : 1);
    if (After == kLast) {
      EXPECT_EQ(PciWrites(), WriteList{});
    }
  }
  // Both kinds of path were taken.
  EXPECT_GT(SavesRead, 0u);
  EXPECT_LT(SavesRead, kLast + 1);
}

class VekDiscoveryTest : public SsramTest {
 protected:
  /// Runs the discovery on an open SSRAM; returns its status, the entries in Regs.
  EFI_STATUS Discover(const sim::VekConfig &V, VEK_CRASHLOG_RECORD_REGS &Regs) {
    sim::PlatformConfig C;
    C.vek = V;
    Start(C);
    std::memset(&Regs, 0, sizeof(Regs));
    return VekCrashLogDiscovery(&Regs);
  }
  /// The 32-bit SSRAM reads of the run, by offset from the BAR.
  std::vector<uint64_t> SsramReads() const {
    std::vector<uint64_t> Out;
    for (const Access &A :
         ExpandTrace(Collect().trace, [](const std::string &K) { return K == "mmio-read32"; })) {
      if (A.address >= PMC_SSRAM_DEFAULT_BAR && A.address < PMC_SSRAM_DEFAULT_BAR + 0x10000) {
        Out.push_back(A.address - PMC_SSRAM_DEFAULT_BAR);
      }
    }
    return Out;
  }
  bool Logged(const std::string &Text, UINT64 Level) const {
    for (const auto &Line : Collect().log) {
      if (Line.text == Text && Line.level == Level) return true;
    }
    return false;
  }
};

struct RecordCheckCase {
  const char *name;
  uint32_t first;
  bool entered;
  const char *message;  ///< the skip message for record 0, or null
  UINT64 level;
};
void PrintTo(const RecordCheckCase &Case, std::ostream *Out) { *Out << Case.name; }

class VekRecordCheckTest : public VekDiscoveryTest, public ::testing::WithParamInterface<RecordCheckCase> {};

// The first DWORD is judged zero, then consumed, then by head type, in that order: a consumed
// record of an unsupported type is reported as consumed, 0x80000000 as consumed rather than zero.
TEST_P(VekRecordCheckTest, FirstDwordDecides) {
  const RecordCheckCase &Case = GetParam();
  sim::VekConfig V = crashlog::Chipset(true);
  crashlog::AddRegion(V, 0, 8, Case.first);
  VEK_CRASHLOG_RECORD_REGS Regs;
  EXPECT_EQ(Discover(V, Regs), Case.entered ? EFI_SUCCESS : EFI_UNSUPPORTED);
  if (Case.entered) {
    EXPECT_EQ(Regs.RegionInfo[0].Fields.Address, PMC_SSRAM_DEFAULT_BAR + crashlog::SsramRecord(0));
    EXPECT_EQ(Regs.RegionInfo[0].Fields.SizeInDword, 8u);
  } else {
    EXPECT_EQ(Regs.RegionInfo[0].Fields.Address, 0u);
    EXPECT_EQ(Regs.RegionInfo[0].Fields.SizeInDword, 0u);
  }
  if (Case.message != nullptr) {
    EXPECT_TRUE(Logged(Case.message, Case.level)) << Case.message;
  }
  size_t Skips = 0;
  for (const auto &Text : LogTexts(Collect())) {
    Skips += Text.find("is Zero") != std::string::npos ||
             Text.find("Already consumed") != std::string::npos ||
             Text.find("is not supported!") != std::string::npos;
  }
  EXPECT_EQ(Skips, Case.message != nullptr ? 1u : 0u) << "one check decides";
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, VekRecordCheckTest,
    ::testing::Values(RecordCheckCase{"Zero", 0, false,
                                      "VekCrashLogDiscovery - first DWORD of Record 0 is Zero\n",
                                      DEBUG_ERROR},
                      RecordCheckCase{"ConsumedFlagAloneIsConsumedNotZero", 0x80000000, false,
                                      "Crash Record 0 Already consumed!\n", DEBUG_INFO},
                      RecordCheckCase{"ConsumedBeatsAnUnsupportedType", 0x80000600, false,
                                      "Crash Record 0 Already consumed!\n", DEBUG_INFO},
                      RecordCheckCase{"HeadType0", 0x00000001, false,
                                      "Crash Record HeadType 0 of record 0 is not supported!\n", DEBUG_INFO},
                      RecordCheckCase{"HeadType6", 0x00000601, false,
                                      "Crash Record HeadType 6 of record 0 is not supported!\n", DEBUG_INFO},
                      RecordCheckCase{"HeadType15", 0x7FFFFFFF, false,
                                      "Crash Record HeadType 15 of record 0 is not supported!\n", DEBUG_INFO},
                      RecordCheckCase{"HeadType1", 0x00000100, true, nullptr, 0},
                      RecordCheckCase{"HeadType5WithOtherBits", 0x7FFFF5FF, true, nullptr, 0}),
    [](const ::testing::TestParamInfo<RecordCheckCase> &Info) { return std::string(Info.param.name); });

// Entries keep the table's numbering: a skipped descriptor leaves its slot zero between two
// entered ones; a descriptor of size 0 with a valid record is entered with size 0.
TEST_F(VekDiscoveryTest, SlotsKeepTheTablesNumbering) {
  sim::VekConfig V = crashlog::Chipset(true);
  crashlog::AddRegion(V, 0, 4, 0x00000301);
  crashlog::AddRegion(V, 1, 4, 0x80000301);
  crashlog::AddRegion(V, 2, 6, 0x00000501);
  crashlog::AddRegion(V, 3, 0, 0x00000201);
  VEK_CRASHLOG_RECORD_REGS Regs;
  ASSERT_EQ(Discover(V, Regs), EFI_SUCCESS);
  const std::pair<uint64_t, uint32_t> Expected[] = {{PMC_SSRAM_DEFAULT_BAR + crashlog::SsramRecord(0), 4},
                                                    {0, 0},
                                                    {PMC_SSRAM_DEFAULT_BAR + crashlog::SsramRecord(2), 6},
                                                    {PMC_SSRAM_DEFAULT_BAR + crashlog::SsramRecord(3), 0},
                                                    {0, 0},
                                                    {0, 0}};
  for (uint32_t Index = 0; Index < MAX_VEK_CRASHLOG_REGIONS; ++Index) {
    EXPECT_EQ(Regs.RegionInfo[Index].Fields.Address, Expected[Index].first) << Index;
    EXPECT_EQ(Regs.RegionInfo[Index].Fields.SizeInDword, Expected[Index].second) << Index;
    EXPECT_EQ(Regs.RegionInfo[Index].Fields.Reserved, 0u) << Index;
  }
  EXPECT_TRUE(Logged("VekCrashLogRecRegs->RegionInfo[0x2].Fields.Address = 0xFE605000\n", DEBUG_INFO));
  EXPECT_TRUE(Logged("VekCrashLogRecRegs->RegionInfo[0x2].Fields.SizeInDword = 0x6\n", DEBUG_INFO));
  EXPECT_TRUE(Logged("VEK CrashLog Region Address 0x5000, SizeInDwords 0x6 .\n", DEBUG_INFO));
  EXPECT_TRUE(Logged("VekCrashLogDiscovery - PmcSsramBar = 0xfe600000\n", DEBUG_INFO));
}

// More than six descriptors: the cut-off message with the count read, and only the first six
// are read and judged; the seventh's valid record is never looked at.
TEST_F(VekDiscoveryTest, SixRegionsAtMost) {
  sim::VekConfig V = crashlog::Chipset(true);
  for (uint32_t Index = 0; Index < 7; ++Index) {
    crashlog::AddRegion(V, Index, 2, 0x00000101);
  }
  VEK_CRASHLOG_RECORD_REGS Regs;
  ASSERT_EQ(Discover(V, Regs), EFI_SUCCESS);
  EXPECT_TRUE(
      Logged("DescriptorTable->NumOfRegions = 7 which is bigger than MAX_VEK_CRASHLOG_REGIONS 6! "
             "cutting off...\n",
             DEBUG_ERROR));
  std::vector<uint64_t> Expected = {crashlog::kSsramTable};
  for (uint32_t Index = 0; Index < 6; ++Index) Expected.push_back(crashlog::kSsramTable + 4 + 4 * Index);
  for (uint32_t Index = 0; Index < 6; ++Index) Expected.push_back(crashlog::SsramRecord(Index));
  EXPECT_EQ(SsramReads(), Expected) << "the count, six descriptors, six first DWORDs";
  for (uint32_t Index = 0; Index < 6; ++Index) EXPECT_EQ(Regs.RegionInfo[Index].Fields.SizeInDword, 2u);
}

// Exactly six descriptors are all read, without the cut-off message; the table copy holds the
// count and each descriptor as read, and the table read always succeeds.
TEST_F(VekDiscoveryTest, SixRegionsNeedNoCutOff) {
  sim::VekConfig V = crashlog::Chipset(true);
  for (uint32_t Index = 0; Index < 6; ++Index) {
    crashlog::AddRegion(V, Index, Index + 1, 0);
  }
  sim::PlatformConfig C;
  C.vek = V;
  Start(C);
  const VEK_CRASHLOG_DISCOVERY_HEADER Header = V.header;
  VEK_CRASHLOG_DESCRIPTOR_TABLE Table;
  std::memset(&Table, 0, sizeof(Table));
  EXPECT_EQ(GetVekCrashLogDescriptorTable(&Header, &Table), EFI_SUCCESS);
  EXPECT_EQ(Table.NumOfRegions, 6u);
  for (uint32_t Index = 0; Index < 6; ++Index) {
    EXPECT_EQ(Table.Region[Index], crashlog::SsramRecord(Index) | ((Index + 1) << 16)) << Index;
  }
  for (const auto &Text : LogTexts(Collect())) {
    EXPECT_EQ(Text.find("cutting off"), std::string::npos) << Text;
  }
}

struct RefusedHeaderCase {
  const char *name;
  bool mailboxError;
  uint64_t header;
  EFI_STATUS status;
  std::vector<std::string> messages;  ///< after the mailbox's own lines
  std::vector<uint64_t> reads;        ///< SSRAM offsets read
};
void PrintTo(const RefusedHeaderCase &Case, std::ostream *Out) { *Out << Case.name; }

class VekRefusedHeaderTest : public VekDiscoveryTest,
                             public ::testing::WithParamInterface<RefusedHeaderCase> {};

// A failed header read returns the mailbox's status; a header without the feature, or with it
// disabled, is unsupported before the descriptor table is read; an empty table enters nothing.
TEST_P(VekRefusedHeaderTest, NothingEntered) {
  const RefusedHeaderCase &Case = GetParam();
  sim::VekConfig V = crashlog::Chipset(true);
  V.header = Case.header;
  crashlog::AddRegion(V, 0, 2, 0x00000101);
  V.numOfRegions = Case.header == 0x81 ? 0 : 1;
  sim::PlatformConfig C;
  C.vek = V;
  C.pmc.commands[PMC_CRASHLOG_SUBCMD_DISCOVERY].error = Case.mailboxError;
  Start(C);
  VEK_CRASHLOG_RECORD_REGS Regs;
  std::memset(&Regs, 0, sizeof(Regs));
  EXPECT_EQ(VekCrashLogDiscovery(&Regs), Case.status);
  std::vector<std::string> Log;
  for (const auto &Text : LogTexts(Collect())) {
    if (Text.rfind("PmcSendCommand", 0) != 0 && Text.rfind("WBUF0", 0) != 0 && Text.rfind("RBUF0", 0) != 0) {
      Log.push_back(Text);
    }
  }
  EXPECT_EQ(Log, Case.messages);
  EXPECT_EQ(SsramReads(), Case.reads);
  EXPECT_EQ(Regs.RegionInfo[0].Fields.Address, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, VekRefusedHeaderTest,
    ::testing::Values(RefusedHeaderCase{"MailboxError",
                                        true,
                                        0x81,
                                        EFI_DEVICE_ERROR,
                                        {"Fail to get VEK CrashLog Header!\n",
                                         "VEK CrashLog feature is not supported\n"},
                                        {}},
                      RefusedHeaderCase{"NoCapability",
                                        false,
                                        0x80,
                                        EFI_UNSUPPORTED,
                                        {"CrashlogCapability is zero in VEK CrashLog Discovery Header!\n"},
                                        {}},
                      RefusedHeaderCase{"CapableButDisabled",
                                        false,
                                        0x80000081,
                                        EFI_UNSUPPORTED,
                                        {"CrashLogDisabled is set in VEK CrashLog Discovery Header!\n"},
                                        {}},
                      RefusedHeaderCase{"NoRegions",
                                        false,
                                        0x81,
                                        EFI_UNSUPPORTED,
                                        {"VekCrashLogDiscovery - PmcSsramBar = 0xfe600000\n"},
                                        {0}}),
    [](const ::testing::TestParamInfo<RefusedHeaderCase> &Info) { return std::string(Info.param.name); });

}  // namespace
}  // namespace tollvane::test
