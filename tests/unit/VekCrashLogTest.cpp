// The chipset crash log's SSRAM function bracket and discovery header: what is read and written
// on each path, and what the header read leaves on failure.
#include <string>
#include <utility>
#include <vector>

#include "FirmwareFixture.h"

#include <Library/PciSegmentLib.h>
#include <Library/VekCrashLogLib.h>

namespace tollvane::test {
namespace {

using WriteList = std::vector<std::pair<uint64_t, uint64_t>>;

// The command DWORD carries the PCI status register in its upper half and the command register in
// its lower, so the default 0x00100004 reads as command 0x0004.
sim::PlatformConfig WithSsramFunction(uint32_t Low, uint32_t High, uint32_t Command = 0x00100004) {
  sim::PlatformConfig C;
  // The low half is the vendor ID; 0xFFFE is one bit away from the 0xFFFF that PCI reads back for
  // an absent function.
  C.pciConfig[PMC_SSRAM_VENDOR_ID] = 0x1234FFFE;
  C.pciConfig[PMC_SSRAM_COMMAND] = Command;
  C.pciConfig[PMC_SSRAM_BAR0_LOW] = Low;
  C.pciConfig[PMC_SSRAM_BAR0_HIGH] = High;
  return C;
}

class SsramTest : public FirmwareTest {
 protected:
  // The prefix match takes configuration writes of every width. The pairs drop the access kind, so
  // comparing them checks order, address and value but not width.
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
  // The low half loses bits 3:0, 0xFE01000C becoming 0xFE010000, and the high half 0x1 lands at
  // bit 32.
  EXPECT_EQ(GetPmcSsramMmioBar(), 0x1FE010000ULL);
}

struct BracketCase {
  const char *name;
  uint32_t low, high;
  // Expected result of the set-up, handed on to the restore: true when the default address was
  // written.
  bool programmed;
  WriteList init, clear;
  // BAR0's low DWORD after the restore. An empty BAR ends as 0, even where it began with attribute
  // bits such as 0xC.
  uint32_t lowAfter;
};
void PrintTo(const BracketCase &Case, std::ostream *Out) { *Out << Case.name; }

class SsramBracketTest : public SsramTest, public ::testing::WithParamInterface<BracketCase> {};

// An empty BAR0 (nothing above the attribute bits in either half) gets the default address;
// memory space is switched on with a 16-bit read-modify-write; the restore switches I/O and
// memory off, clears the low DWORD only when it was programmed and writes the saved command.
TEST_P(SsramBracketTest, InitAndClearOnEveryPath) {
  const BracketCase &Case = GetParam();
  // Command 0x0005 has I/O and bus mastering on and memory space off, so set-up writes 0x0005 | 2
  // = 0x0007 and the restore first writes 0x0007 & ~3 = 0x0004. The status half, 0x0010, must not
  // show up in Saved.
  Start(WithSsramFunction(Case.low, Case.high, 0x00100005));
  UINT16 Saved = 0;
  EXPECT_EQ(InitPmcSsramMmioBar(&Saved), Case.programmed);
  EXPECT_EQ(Saved, 0x0005);
  EXPECT_EQ(PciWrites(), Case.init);
  // The trace keeps growing over the test, so this count marks where the restore's writes begin.
  const size_t Before = PciWrites().size();
  ClearPmcSsramMmioBar(Saved, Case.programmed);
  // Held in a local because both iterators below must come from the same vector.
  WriteList All = PciWrites();
  EXPECT_EQ(WriteList(All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()), Case.clear);
  EXPECT_EQ(PciSegmentRead32(PMC_SSRAM_BAR0_LOW), Case.lowAfter);
  EXPECT_EQ(PciSegmentRead16(PMC_SSRAM_COMMAND), 0x0005);
}

// 0x0000000C and 0x00000010 sit on either side of the attribute mask: bits 3:0 alone count as
// empty, while bit 4 is already an address.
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
  // The first DWORD becomes the header's low half and the second its high half; 0xDEAD and 0xBEEF
  // are there to show that the rest of the reply is ignored.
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
  // A nonzero start value tells an untouched header from one that was zeroed.
  UINT64 Header = 0x1234;
  EXPECT_EQ(GetVekCrashLogDiscoveryHeader(&Header), EFI_DEVICE_ERROR);
  EXPECT_EQ(Header, 0x1234u);
  // Only the last line is compared, since the mailbox command logs lines of its own before it.
  EXPECT_EQ(LogTexts(Collect()).back(), "Fail to get VEK CrashLog Header!\n");
}

}  // namespace
}  // namespace tollvane::test
