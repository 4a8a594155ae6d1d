// The Trelm function's window follows its BAR and its memory-space bit, and its registers keep
// the bits hardware fixes; an access that misses the window for either reason is a finding.
#include "tollvane/sim/TrelmFunction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tollvane/sim/EmulatedMachine.h"

namespace tollvane::sim {
namespace {

constexpr uint8_t kSocket = 3;
// Both bases are multiples of 0x80000, the default window size, so the BAR stores them unchanged.
constexpr uint32_t kBase = 0xC0000000;
constexpr uint32_t kMoved = 0xD0080000;

std::vector<std::string> Kinds(const EmulatedMachine &M) {
  std::vector<std::string> Out;
  for (const Finding &F : M.Findings().Findings()) {
    Out.push_back(F.kind);
  }
  return Out;
}

class TrelmFunctionTest : public ::testing::Test {
 protected:
  // The machine is built only once the socket's settings are in the config. The marker byte goes
  // straight into the function's contents because the window is still closed; a 32-bit read at
  // offset 0x40 then gives 0x5A wherever the window sits.
  explicit TrelmFunctionTest(uint32_t WindowSize = TrelmConfig::kWindowSize) {
    TrelmConfig T;
    T.bars = {kBase, 0};
    T.windowSize = WindowSize;
    T.statusCommand = 0x00100000;  // a status bit, memory space off
    config.trelm[kSocket] = T;
    machine = std::make_unique<EmulatedMachine>(config);
    machine->Trelm(kSocket)->Contents()[0x40] = 0x5A;
  }
  // Dereferences an optional without checking it, so use it only for a socket whose function is
  // present.
  uint32_t Csr(uint32_t Id) { return *machine->Csrs().Read(kSocket, Id); }
  // The fatal assertion leaves only this helper, and the calling test carries on. An accepted
  // write need not change any bits: writes to read-only registers are accepted too.
  void SetCsr(uint32_t Id, uint32_t Value) { ASSERT_TRUE(machine->Csrs().Write(kSocket, Id, Value)); }

  // Declared before the machine, so it is destroyed after it.
  PlatformConfig config;
  std::unique_ptr<EmulatedMachine> machine;
};

std::vector<std::string> Details(const EmulatedMachine &M) {
  std::vector<std::string> Out;
  for (const Finding &F : M.Findings().Findings()) {
    Out.push_back(F.kind + ": " + F.detail);
  }
  return Out;
}

// Each missed access records two findings in a fixed order, first the general mmio-unclaimed and
// then the reason, so the two accesses here leave four. Reads that miss return all ones.
TEST_F(TrelmFunctionTest, WindowDecodesOnlyWithMemorySpaceOn) {
  EXPECT_EQ(machine->MmioRead32(kBase + 0x40), 0xFFFFFFFFu);
  machine->MmioWrite64(kBase + 0x48, 7);
  EXPECT_EQ(
      Details(*machine),
      (std::vector<std::string>{
          "mmio-unclaimed: 32-bit read of 0xC0000040",
          "trelm-memory-space-off: 32-bit read of 0xC0000040: the Trelm window on socket 3 decodes only with "
          "memory space on",
          "mmio-unclaimed: 64-bit write of 0x7 to 0xC0000048",
          "trelm-memory-space-off: 64-bit write of 0xC0000048: the Trelm window on socket 3 decodes only "
          "with "
          "memory space on",
      }));

  SetCsr(TrelmFunction::kStatusCommand,
         TrelmFunction::kCommandMemorySpace | TrelmFunction::kCommandBusMaster);
  EXPECT_EQ(machine->MmioRead32(kBase + 0x40), 0x5Au);
  // The last eight bytes of the window: 0x7FFF8 + 8 = 0x80000.
  machine->MmioWrite64(kBase + 0x7FFF8, 0x1122334455667788ULL);
  EXPECT_EQ(machine->MmioRead64(kBase + 0x7FFF8), 0x1122334455667788ULL);
  EXPECT_EQ(Kinds(*machine).size(), 4u);  // nothing new

  // Memory space off again: the window is gone, whatever was written stays.
  SetCsr(TrelmFunction::kStatusCommand, 0);
  EXPECT_EQ(machine->MmioRead64(kBase + 0x7FFF8), ~0ULL);
  SetCsr(TrelmFunction::kStatusCommand, TrelmFunction::kCommandMemorySpace);
  EXPECT_EQ(machine->MmioRead64(kBase + 0x7FFF8), 0x1122334455667788ULL);
}

TEST_F(TrelmFunctionTest, ProgrammedBarMovesTheWindow) {
  SetCsr(TrelmFunction::kStatusCommand, TrelmFunction::kCommandMemorySpace);
  // Writes 0xD00FFFFF; the low 19 bits are fixed at zero, so 0xD0080000 reads back.
  SetCsr(TrelmFunction::kBar0, kMoved | 0x7FFFF);  // bits below the window's size are fixed
  EXPECT_EQ(Csr(TrelmFunction::kBar0), kMoved);
  // The contents travel with the window: the marker is found at the same offset from the new base.
  EXPECT_EQ(machine->MmioRead32(kMoved + 0x40), 0x5Au);
  EXPECT_EQ(machine->Trelm(kSocket)->BarBase(), kMoved);
  EXPECT_TRUE(Kinds(*machine).empty());

  EXPECT_EQ(machine->MmioRead32(kBase + 0x40), 0xFFFFFFFFu);
  // The reason is recorded after mmio-unclaimed, so it is the last finding.
  EXPECT_EQ(
      Details(*machine).back(),
      "trelm-window-moved: 32-bit read of 0xC0000040: the Trelm window on socket 3 is now at 0xD0080000");

  // Cleared: no window at all, and the old places are stale.
  SetCsr(TrelmFunction::kBar0, 0);
  EXPECT_EQ(machine->MmioRead32(kMoved + 0x40), 0xFFFFFFFFu);
  EXPECT_EQ(machine->Findings().Findings().back().kind, "trelm-window-moved");
}

TEST_F(TrelmFunctionTest, WindowEndsAtItsSize) {
  SetCsr(TrelmFunction::kStatusCommand, TrelmFunction::kCommandMemorySpace);
  // The first address past the end gets no Trelm reason, only the general finding.
  EXPECT_EQ(machine->MmioRead32(kBase + TrelmConfig::kWindowSize), 0xFFFFFFFFu);
  EXPECT_EQ(Kinds(*machine), (std::vector<std::string>{"mmio-unclaimed"}));
  // Starts four bytes before the end, so half of the read lies outside. The whole value comes back
  // as ones, not just the outer half.
  EXPECT_EQ(machine->MmioRead64(kBase + TrelmConfig::kWindowSize - 4), ~0ULL);
  EXPECT_EQ(Kinds(*machine).back(), "trelm-window-end");
}

class SmallWindowTest : public TrelmFunctionTest {
 protected:
  SmallWindowTest() : TrelmFunctionTest(0x1000) {}
};

// The window's size is what the BAR's fixed bits say: all ones written read back as the size mask.
TEST_F(SmallWindowTest, BarSizingFollowsTheWindowSize) {
  // A window of 0x1000 bytes fixes the low 12 bits, so all ones read back as 0xFFFFF000.
  SetCsr(TrelmFunction::kBar0, 0xFFFFFFFF);
  EXPECT_EQ(Csr(TrelmFunction::kBar0), 0xFFFFF000u);
  // The window now covers 0xC0001000 to 0xC0001FFF: base + 0x1040 is the marker at offset 0x40,
  // and base + 0x2000 is the first address past the end.
  SetCsr(TrelmFunction::kBar0, kBase + 0x1000);
  SetCsr(TrelmFunction::kStatusCommand, TrelmFunction::kCommandMemorySpace);
  EXPECT_EQ(machine->MmioRead32(kBase + 0x1040), 0x5Au);
  EXPECT_EQ(machine->MmioRead32(kBase + 0x2000), 0xFFFFFFFFu);
}

// Identification and capabilities are read only; status bits ignore writes, command bits take them.
TEST_F(TrelmFunctionTest, FixedBitsIgnoreWrites) {
  const uint32_t Id = Csr(TrelmFunction::kIdentification);
  SetCsr(TrelmFunction::kIdentification, 0);
  EXPECT_EQ(Csr(TrelmFunction::kIdentification), Id);
  SetCsr(TrelmFunction::kCsrBase + 0x100, 0x12345678);
  EXPECT_EQ(Csr(TrelmFunction::kCsrBase + 0x100), 0u);
  SetCsr(TrelmFunction::kStatusCommand, 0xFFFFFFFF);
  // The upper half keeps the 0x0010 the fixture configured, while the lower, command half takes
  // all sixteen ones.
  EXPECT_EQ(Csr(TrelmFunction::kStatusCommand), 0x0010FFFFu);
  SetCsr(TrelmFunction::kCrashlogCtrl, 0xA5A5A5A5);
  EXPECT_EQ(Csr(TrelmFunction::kCrashlogCtrl), 0xA5A5A5A5u);
  SetCsr(TrelmFunction::kCrashlogFlags, 0x3);
  EXPECT_EQ(Csr(TrelmFunction::kCrashlogFlags), 0x3u);
  SetCsr(TrelmFunction::kBar1, 0xFFFFFFFF);
  // Only the low four bits of this BAR are fixed, whatever size the window behind BAR 0 has.
  EXPECT_EQ(Csr(TrelmFunction::kBar1), 0xFFFFFFF0u);
}

TEST(TrelmAbsent, NoRegistersAndNoWindow) {
  PlatformConfig C;
  C.trelm[1].present = false;
  // A base is configured all the same, to show that an absent function claims no addresses and
  // that a miss there gets no Trelm reason.
  C.trelm[1].bars = {kBase, 0};
  EmulatedMachine M(C);
  EXPECT_EQ(M.Trelm(1), nullptr);
  EXPECT_FALSE(M.Csrs().Read(1, TrelmFunction::kIdentification).has_value());
  EXPECT_EQ(M.MmioRead32(kBase), 0xFFFFFFFFu);
  EXPECT_EQ(Kinds(M), (std::vector<std::string>{"mmio-unclaimed"}));
  EXPECT_EQ(M.Findings().Findings().at(0).detail, "32-bit read of 0xC0000000");
}

}  // namespace
}  // namespace tollvane::sim
