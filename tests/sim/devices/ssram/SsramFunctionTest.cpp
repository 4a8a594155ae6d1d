// The SSRAM function's window follows BAR0 and the memory-space bit, its registers keep the bits
// hardware fixes, and the PMC's crash-log sub-commands act on the chipset crash log: the
// discovery reply is the header, a completed clear marks the records consumed, a completed
// re-arm arms the log; a command that fails changes nothing.
#include "sim/devices/ssram/SsramFunction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine/EmulatedMachine.h"

namespace tollvane::sim {
namespace {

// The two bases are 0x100000 apart, well over the 0x10000-byte window, so a window at one never
// covers the other. Both lie below 4 GiB and so fit BAR0's low half alone.
constexpr uint64_t kBase = 0xFE600000;
constexpr uint64_t kMoved = 0xFE700000;

// Flattens the findings, in the order the machine keeps them, to "kind: detail" strings, so that
// one comparison checks number, order and wording together.
std::vector<std::string> Details(const EmulatedMachine &M) {
  std::vector<std::string> Out;
  for (const Finding &F : M.Findings().Findings()) Out.push_back(F.kind + ": " + F.detail);
  return Out;
}

// The constructor only fills the configuration; a test adjusts it and then calls Build(). Until
// that call machine is null, and a second call replaces the machine and everything it had
// recorded.
class SsramFunctionTest : public ::testing::Test {
 protected:
  void Build() { machine = std::make_unique<EmulatedMachine>(config); }
  SsramFunctionTest() {
    config.vek.bar0Low = static_cast<uint32_t>(kBase) | VekConfig::kBar0Attributes;
    config.vek.raw[0x40] = 0x5A;
    // The top 16 bits hold 0x10, the offset at which the tests find the region count with the
    // descriptors right behind it. As a discovery reply the value splits into the DWORDs 0x81 and
    // 0x00100000, low half first.
    config.vek.header = 0x0010000000000081ULL;
    config.vek.numOfRegions = 2;
    // The low 16 bits are where the record starts in the window: 0x0100 for record 0 and 0x0200
    // for record 1.
    config.vek.descriptors = {0x00020100, 0x00020200};
    // Bytes go in little-endian order, so the first DWORD reads as 0x0301 and the second, at
    // offset 0x104, as 0xAA.
    config.vek.records[0] = {0x01, 0x03, 0, 0, 0xAA, 0, 0, 0};
    config.vek.records[1] = {0, 0, 0, 0, 0xBB, 0, 0, 0};  // a record whose first DWORD is zero
  }
  uint32_t Pci(uint32_t Address, unsigned Bytes = 4) {
    uint32_t Value = 0;
    EXPECT_TRUE(machine->Pci().Read(Address, Bytes, Value));
    return Value;
  }
  // A failing ASSERT leaves only this helper, not the calling test, which runs on after a refused
  // write.
  void SetPci(uint32_t Address, unsigned Bytes, uint32_t Value) {
    ASSERT_TRUE(machine->Pci().Write(Address, Bytes, Value));
  }
  /// One mailbox transaction: zero request, command, one status read, the reply read.
  std::array<uint32_t, 4> Send(uint8_t SubCommand) {
    PmcMailbox &Pmc = machine->Pmc();
    for (unsigned i = 0; i < 4; ++i) Pmc.Write(PmcMailbox::kWriteBuffer0 + 4 * i, 4, 0);
    // The sub-command goes in from bit 12 up: Send(4) writes 0x000440A6.
    Pmc.Write(PmcMailbox::kCommand, 4, 0x000400A6U | (uint32_t{SubCommand} << 12));
    // One poll, and its value is dropped, so the same helper serves commands that complete, fail
    // or stay busy. The callers judge by the reply or by the state of the log.
    Pmc.Read(PmcMailbox::kStatus, 4);
    std::array<uint32_t, 4> Reply{};
    for (unsigned i = 0; i < 4; ++i)
      Reply[i] = static_cast<uint32_t>(Pmc.Read(PmcMailbox::kReadBuffer0 + 4 * i, 4));
    return Reply;
  }
  PlatformConfig config;
  std::unique_ptr<EmulatedMachine> machine;
};

TEST_F(SsramFunctionTest, DecodesOnlyWithMemorySpaceOnWhereBar0Points) {
  Build();
  EXPECT_EQ(machine->MmioRead32(kBase + 0x40), 0xFFFFFFFFu);
  EXPECT_EQ(machine->MmioRead32(kBase + VekConfig::kWindowSize), 0xFFFFFFFFu) << "just past it";
  // A miss inside the BAR's range gives two findings, the general one and the SSRAM's reason for
  // it. The read at 0xFE610000 is one byte past the range and, with memory space off, gets only
  // the general one.
  EXPECT_EQ(
      Details(*machine),
      (std::vector<std::string>{"mmio-unclaimed: 32-bit read of 0xFE600040",
                                "ssram-memory-space-off: 32-bit read of 0xFE600040: the SSRAM decodes only "
                                "with memory space on",
                                "mmio-unclaimed: 32-bit read of 0xFE610000"}));
  SetPci(SsramFunction::kCommand, 2, SsramFunction::kCommandMemorySpace);
  EXPECT_EQ(machine->MmioRead32(kBase + 0x40), 0x5Au);
  EXPECT_EQ(machine->MmioRead32(kBase + 0x100), 0x0301u) << "the record at its descriptor's offset";
  EXPECT_EQ(machine->MmioRead32(kBase + 0x10 + 4), 0x00020100u) << "descriptor 0 after NumOfRegions";
  EXPECT_EQ(machine->MmioRead32(kBase + 0x10), 2u) << "the table at the header's offset";

  // The address is written without attribute bits; BarBase() below still has to come out as the
  // plain address.
  SetPci(SsramFunction::kBar0Low, 4, static_cast<uint32_t>(kMoved));
  EXPECT_EQ(machine->MmioRead32(kMoved + 0x40), 0x5Au);
  EXPECT_EQ(machine->MmioRead32(kBase + 0x40), 0xFFFFFFFFu);
  EXPECT_EQ(Details(*machine).back(),
            "ssram-window-moved: 32-bit read of 0xFE600040: the SSRAM is now at 0xFE700000");
  EXPECT_EQ(machine->Ssram().BarBase(), kMoved);

  // The high half moves it too.
  SetPci(SsramFunction::kBar0High, 4, 1);
  // The halves combine to 0x1FE700000. The low half has not changed, yet the old address below 4
  // GiB is stale from here on.
  EXPECT_EQ(machine->Ssram().BarBase(), 0x100000000ULL + kMoved);
  EXPECT_EQ(machine->MmioRead32(kMoved + 0x44), 0xFFFFFFFFu);
  EXPECT_EQ(Details(*machine).back(),
            "ssram-window-moved: 32-bit read of 0xFE700044: the SSRAM is now at 0x1FE700000");
}

TEST_F(SsramFunctionTest, ReadsPastTheEndWithinReachAreFindings) {
  config.vek.command = SsramFunction::kCommandMemorySpace;
  Build();
  EXPECT_EQ(machine->MmioRead32(kBase + VekConfig::kWindowSize), 0xFFFFFFFFu);
  EXPECT_EQ(machine->MmioRead32(kBase + VekConfig::kWindowSize + 4), 0xFFFFFFFFu);
  // Two reads 4 bytes apart fold into one general finding with a count, and the window-end finding
  // counts its repeats as well, so two accesses leave two entries, not four.
  EXPECT_EQ(Details(*machine), (std::vector<std::string>{
                                   "mmio-unclaimed: 32-bit read of 0xFE610000 x2 at addresses 4 bytes apart",
                                   "ssram-window-end: 32-bit read past the end of the SSRAM at 0xFE600000 "
                                   "(0x10000 bytes) (2 times)"}));
  // Beyond what any descriptor can reach the SSRAM is not to blame.
  machine->MmioRead32(kBase + 0x60000);
  // The two folded entries from above plus a single new one: at offset 0x60000 no SSRAM finding
  // goes with the general one.
  EXPECT_EQ(Details(*machine).size(), 3u);
  EXPECT_EQ(Details(*machine).back(), "mmio-unclaimed: 32-bit read of 0xFE660000");
}

TEST_F(SsramFunctionTest, FixedBitsAndWritesToTheSsram) {
  // A size other than the default 0x10000 shows that the BAR's fixed bits follow the configured
  // size.
  config.vek.windowSize = 0x4000;
  config.vek.command = SsramFunction::kCommandMemorySpace;
  Build();
  EXPECT_EQ(Pci(SsramFunction::kVendorId), (uint32_t{VekConfig::kDeviceId} << 16) | VekConfig::kVendorId);
  SetPci(SsramFunction::kVendorId, 4, 0);
  EXPECT_EQ(Pci(SsramFunction::kVendorId, 2), VekConfig::kVendorId) << "read only";
  // Writing all ones sizes the BAR: the bits below its size and the attribute bits stay.
  SetPci(SsramFunction::kBar0Low, 4, 0xFFFFFFFF);
  // With a 0x4000-byte window bits 4 to 13 keep their old value, which is zero for kBase, and 0x4
  // marks a 64-bit memory BAR. The read therefore gives 0xFFFFC004.
  EXPECT_EQ(Pci(SsramFunction::kBar0Low), 0xFFFFC000u | static_cast<uint32_t>(kBase & 0x3FF0) | 0x4u);
  // Sizing has moved the window, so the base must be put back before the MMIO write below can
  // reach the SSRAM.
  SetPci(SsramFunction::kBar0Low, 4, static_cast<uint32_t>(kBase));
  SetPci(SsramFunction::kCommand, 4, 0xFFFF0006);
  EXPECT_EQ(Pci(SsramFunction::kCommand), 0x6u) << "the status half reads as zero";
  machine->MmioWrite32(kBase + 0x80, 7);
  EXPECT_EQ(Details(*machine).back(),
            "ssram-write: 32-bit write of 0x7 to SSRAM offset 0x80: the crash log is only read");
}

// Three builds cover how the reply is chosen: the header by default, the configured reply when
// replyGiven is set even if it is all zero, and a nonzero reply even without the flag. Memory
// space needs no setting here, since the mailbox does not go through the window.
TEST_F(SsramFunctionTest, DiscoveryReplyIsTheHeaderUnlessGiven) {
  Build();
  EXPECT_EQ(Send(1), (std::array<uint32_t, 4>{0x81, 0x00100000, 0, 0}));
  config.pmc.commands[1].replyGiven = true;  // all zero, but given
  Build();
  EXPECT_EQ(Send(1), (std::array<uint32_t, 4>{}));
  config.pmc.commands[1].replyGiven = false;
  config.pmc.commands[1].reply = {1, 2, 3, 4};
  Build();
  EXPECT_EQ(Send(1), (std::array<uint32_t, 4>{1, 2, 3, 4}));
}

// The mode and error are planted for both sub-commands; acts says whether the log is then expected
// to change.
struct CommandCase {
  const char *name;
  PmcCommandBehaviour::Mode mode;
  bool error;
  bool acts;
};
void PrintTo(const CommandCase &Case, std::ostream *Out) { *Out << Case.name; }

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SsramCommandTest : public SsramFunctionTest, public ::testing::WithParamInterface<CommandCase> {};

// A clear the PMC completes marks every planted record consumed (a zero first DWORD stays zero)
// and a re-arm arms the log; one that never completes or ends in error changes nothing.
TEST_P(SsramCommandTest, ClearAndReArmActOnlyWhenCompleted) {
  const CommandCase &Case = GetParam();
  config.vek.command = SsramFunction::kCommandMemorySpace;
  for (uint8_t Sub : {4, 6}) {
    config.pmc.commands[Sub].mode = Case.mode;
    config.pmc.commands[Sub].error = Case.error;
  }
  Build();
  EXPECT_TRUE(machine->Ssram().View().state.recordsPresent);
  EXPECT_FALSE(machine->Ssram().View().state.armed) << "a log with records waits to be re-armed";
  Send(4);
  Send(6);
  const VekView View = machine->Ssram().View();
  // Consumed is bit 31 of a record's first DWORD: 0x0301 becomes 0x80000301.
  EXPECT_EQ(machine->MmioRead32(kBase + 0x100), Case.acts ? 0x80000301u : 0x0301u);
  EXPECT_EQ(machine->MmioRead32(kBase + 0x200), 0u);
  EXPECT_EQ(machine->MmioRead32(kBase + 0x104), 0xAAu) << "only the first DWORD changes";
  EXPECT_EQ(View.state.recordsPresent, !Case.acts);
  EXPECT_EQ(View.state.armed, Case.acts);
  EXPECT_EQ(View.state.clears, Case.acts ? 1u : 0u);
  EXPECT_EQ(View.state.reArms, Case.acts ? 1u : 0u);
  // The count is of planted records and stays at 2 after a clear; recordsPresent is what tells
  // whether the log still holds any.
  EXPECT_EQ(View.records, 2u);
}

// "Error" completes but with the error flag set, while "NeverDone" has no error and just never
// completes; both must leave the log alone. The names become part of the test names, so they have
// to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Ssram, SsramCommandTest,
    ::testing::Values(CommandCase{"Done", PmcCommandBehaviour::Mode::Done, false, true},
                      CommandCase{"BusyThenDone", PmcCommandBehaviour::Mode::BusyPolls, false, true},
                      CommandCase{"Error", PmcCommandBehaviour::Mode::Done, true, false},
                      CommandCase{"NeverDone", PmcCommandBehaviour::Mode::NeverDone, false, false}),
    [](const auto &Info) { return std::string(Info.param.name); });

TEST(SsramAbsent, NoRegistersAndNoWindow) {
  PlatformConfig C;
  C.vek.present = false;
  C.vek.bar0Low = static_cast<uint32_t>(kBase);
  // BAR and memory-space bit are set as for a working window, which leaves present as the only
  // reason for the reads to fail.
  C.vek.command = SsramFunction::kCommandMemorySpace;
  EmulatedMachine M(C);
  EXPECT_FALSE(M.Pci().FunctionExists(VekConfig::kFunction));
  EXPECT_EQ(M.MmioRead32(kBase), 0xFFFFFFFFu);
  const VekView View = M.Ssram().View();
  EXPECT_FALSE(View.functionPresent);
  // The registers of an absent function show as all ones in their own widths, as PCI reads of a
  // missing function do.
  EXPECT_EQ(View.before, (SsramRegisters{0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
}

}  // namespace
}  // namespace tollvane::sim
