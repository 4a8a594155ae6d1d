// The Trelm function's window follows its BAR and its memory-space bit, and its registers keep
// the bits hardware fixes; an access that misses the window for either reason is a finding.
#include "sim/devices/trelm/TrelmFunction.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/machine/EmulatedMachine.h"

namespace tollvane::sim {
namespace {

constexpr uint8_t kSocket = 3;
constexpr uint32_t kBase = 0xC0000000;
// A multiple of the 0x80000-byte window size, so the BAR's fixed low bits take nothing away from
// it.
constexpr uint32_t kMoved = 0xD0080000;

// For tests in which the sort of finding matters but not its text; Details() below gives both.
std::vector<std::string> Kinds(const EmulatedMachine &M) {
  std::vector<std::string> Out;
  for (const Finding &F : M.Findings().Findings()) {
    Out.push_back(F.kind);
  }
  return Out;
}

// The machine is built in the constructor, so changing config in a test body comes too late. A
// fixture that needs another window size has to hand it to this constructor. Memory space starts
// off, and each test turns it on through the CSR when it needs the window.
class TrelmFunctionTest : public ::testing::Test {
 protected:
  explicit TrelmFunctionTest(uint32_t WindowSize = TrelmConfig::kWindowSize) {
    TrelmConfig T;
    T.bars = {kBase, 0};
    T.windowSize = WindowSize;
    T.statusCommand = 0x00100000;  // a status bit, memory space off
    config.trelm[kSocket] = T;
    machine = std::make_unique<EmulatedMachine>(config);
    // Planted straight into the window's contents, without an MMIO access, because the window does
    // not decode yet. Tests look for this 0x5A at offset 0x40 to see where the window is.
    machine->Trelm(kSocket)->Contents()[0x40] = 0x5A;
  }
  // Dereferences the optional unchecked, so it is only for registers that exist; a test for an
  // absent one must call Read() itself.
  uint32_t Csr(uint32_t Id) { return *machine->Csrs().Read(kSocket, Id); }
  void SetCsr(uint32_t Id, uint32_t Value) { ASSERT_TRUE(machine->Csrs().Write(kSocket, Id, Value)); }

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

TEST_F(TrelmFunctionTest, WindowDecodesOnlyWithMemorySpaceOn) {
  EXPECT_EQ(machine->MmioRead32(kBase + 0x40), 0xFFFFFFFFu);
  machine->MmioWrite64(kBase + 0x48, 7);
  // Each missed access leaves a pair, the general finding first and then the reason. The value
  // written appears only in the general one.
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
  // The last eight bytes of the 0x80000-byte window, so the access ends exactly at its edge.
  machine->MmioWrite64(kBase + 0x7FFF8, 0x1122334455667788ULL);
  EXPECT_EQ(machine->MmioRead64(kBase + 0x7FFF8), 0x1122334455667788ULL);
  // Still the two pairs from before memory space was turned on; accesses that hit the window add
  // nothing.
  EXPECT_EQ(Kinds(*machine).size(), 4u);  // nothing new

  // Memory space off again: the window is gone, whatever was written stays.
  SetCsr(TrelmFunction::kStatusCommand, 0);
  // The read misses and returns all ones, but the contents belong to the function and not to the
  // decoding, so they are back once the bit is set again.
  EXPECT_EQ(machine->MmioRead64(kBase + 0x7FFF8), ~0ULL);
  SetCsr(TrelmFunction::kStatusCommand, TrelmFunction::kCommandMemorySpace);
  EXPECT_EQ(machine->MmioRead64(kBase + 0x7FFF8), 0x1122334455667788ULL);
}

TEST_F(TrelmFunctionTest, ProgrammedBarMovesTheWindow) {
  SetCsr(TrelmFunction::kStatusCommand, TrelmFunction::kCommandMemorySpace);
  SetCsr(TrelmFunction::kBar0, kMoved | 0x7FFFF);  // bits below the window's size are fixed
  EXPECT_EQ(Csr(TrelmFunction::kBar0), kMoved);
  // The contents travel with the window: offset 0x40 holds the same value at the new base.
  EXPECT_EQ(machine->MmioRead32(kMoved + 0x40), 0x5Au);
  EXPECT_EQ(machine->Trelm(kSocket)->BarBase(), kMoved);
  EXPECT_TRUE(Kinds(*machine).empty());

  EXPECT_EQ(machine->MmioRead32(kBase + 0x40), 0xFFFFFFFFu);
  EXPECT_EQ(
      Details(*machine).back(),
      "trelm-window-moved: 32-bit read of 0xC0000040: the Trelm window on socket 3 is now at 0xD0080000");

  // Cleared: no window at all, and the old places are stale.
  SetCsr(TrelmFunction::kBar0, 0);
  // A BAR of zero is no window, not a window at address 0. The last place it decoded still gives
  // the moved finding and not just the general one.
  EXPECT_EQ(machine->MmioRead32(kMoved + 0x40), 0xFFFFFFFFu);
  EXPECT_EQ(machine->Findings().Findings().back().kind, "trelm-window-moved");
}

TEST_F(TrelmFunctionTest, WindowEndsAtItsSize) {
  SetCsr(TrelmFunction::kStatusCommand, TrelmFunction::kCommandMemorySpace);
  // This read lies wholly outside the window and gets only the general finding.
  EXPECT_EQ(machine->MmioRead32(kBase + TrelmConfig::kWindowSize), 0xFFFFFFFFu);
  EXPECT_EQ(Kinds(*machine), (std::vector<std::string>{"mmio-unclaimed"}));
  // A read that straddles the end, four bytes inside and four outside. It fails as a whole, with
  // all ones in both halves, and is put down to the window's end.
  EXPECT_EQ(machine->MmioRead64(kBase + TrelmConfig::kWindowSize - 4), ~0ULL);
  EXPECT_EQ(Kinds(*machine).back(), "trelm-window-end");
}

// The size goes through the base constructor because the machine is built there.
class SmallWindowTest : public TrelmFunctionTest {
 protected:
  SmallWindowTest() : TrelmFunctionTest(0x1000) {}
};

// The window's size is what the BAR's fixed bits say: all ones written read back as the size mask.
TEST_F(SmallWindowTest, BarSizingFollowsTheWindowSize) {
  SetCsr(TrelmFunction::kBar0, 0xFFFFFFFF);
  // The lowest bit that took the write gives the size: 0xFFFFF000 inverted plus one is 0x1000.
  EXPECT_EQ(Csr(TrelmFunction::kBar0), 0xFFFFF000u);
  // This base is a multiple of 0x1000 but not of 0x80000; with the default window size the bit
  // would be dropped and the window would stay at kBase.
  SetCsr(TrelmFunction::kBar0, kBase + 0x1000);
  SetCsr(TrelmFunction::kStatusCommand, TrelmFunction::kCommandMemorySpace);
  EXPECT_EQ(machine->MmioRead32(kBase + 0x1040), 0x5Au);
  // The window now runs from 0xC0001000 to 0xC0001FFF, so this is the first address behind it.
  EXPECT_EQ(machine->MmioRead32(kBase + 0x2000), 0xFFFFFFFFu);
}

// Identification and capabilities are read only; status bits ignore writes, command bits take them.
TEST_F(TrelmFunctionTest, FixedBitsIgnoreWrites) {
  const uint32_t Id = Csr(TrelmFunction::kIdentification);
  SetCsr(TrelmFunction::kIdentification, 0);
  EXPECT_EQ(Csr(TrelmFunction::kIdentification), Id);
  // Nothing was planted at 0x100, so the register exists and reads zero; the write is accepted and
  // has no effect.
  SetCsr(TrelmFunction::kCsrBase + 0x100, 0x12345678);
  EXPECT_EQ(Csr(TrelmFunction::kCsrBase + 0x100), 0u);
  SetCsr(TrelmFunction::kStatusCommand, 0xFFFFFFFF);
  // The upper half keeps the status bit it was built with, 0x0010, and the lower half takes all
  // sixteen ones.
  EXPECT_EQ(Csr(TrelmFunction::kStatusCommand), 0x0010FFFFu);
  // Bit 1 (the crash log can be controlled) is fixed; bit 7 has its own test.
  SetCsr(TrelmFunction::kCrashlogCtrl, 0xA5A5A527);
  // Bit 1 is clear in the reset value and stays so, which turns 0x27 into 0x25 in the low byte.
  // Bit 7 is clear in the value written, so no re-arm is asked for.
  EXPECT_EQ(Csr(TrelmFunction::kCrashlogCtrl), 0xA5A5A525u);
  SetCsr(TrelmFunction::kCrashlogFlags, 0x3);
  EXPECT_EQ(Csr(TrelmFunction::kCrashlogFlags), 0x3u);
  SetCsr(TrelmFunction::kBar1, 0xFFFFFFFF);
  // The low four bits of BAR1 stay zero; every bit above them is writable.
  EXPECT_EQ(Csr(TrelmFunction::kBar1), 0xFFFFFFF0u);
}

// The extended configuration space is declared DWORD by DWORD from 0x100 to its last one at
// 0xFFC, each with the value planted for it or zero; nothing between the BARs and 0x100, nor past
// the function's space, exists.
TEST(TrelmRegisters, TheExtendedSpaceRunsFromItsFirstToItsLastDword) {
  PlatformConfig config;
  TrelmConfig trelm;
  trelm.extended = {{0x100, 0x11}, {0xFFC, 0x22}};
  config.trelm[kSocket] = trelm;
  EmulatedMachine machine(config);
  // An empty optional means that no such register exists, while zero means one that exists with
  // nothing planted. The offsets 0xFC and 0x1000 are the DWORDs just outside either end.
  const struct {
    uint32_t offset;
    std::optional<uint32_t> value;
  } cases[] = {{0x100, 0x11}, {0x104, 0},           {0xFF8, 0},
               {0xFFC, 0x22}, {0xFC, std::nullopt}, {0x1000, std::nullopt}};
  for (const auto &c : cases) {
    EXPECT_EQ(machine.Csrs().Read(kSocket, TrelmFunction::kCsrBase + c.offset), c.value) << Hex(c.offset);
  }
}

/// The watcher block's Data64[0] as planted: bits 9 and 10 (in charge), 22 and 23 (options).
constexpr uint64_t kBlockLow = 0x0000000000C00600ULL;

// A window with two crash-log discovery entries, their records and a watcher block, as the
// loader lays them out.
class TrelmCrashLogTest : public ::testing::Test {
 protected:
  // Offsets from the window's base. A discovery entry is 16 bytes long, so the second follows the
  // first directly.
  static constexpr uint32_t kEntry0 = 0x1000;
  static constexpr uint32_t kEntry1 = 0x1010;
  static constexpr uint32_t kRecord0 = 0x1100;
  static constexpr uint32_t kRecord1 = 0x1200;
  static constexpr uint32_t kBlock = 0x2000;
  /// CrashDump_Complete, ReArmSupported, AccessType 3.
  static constexpr uint64_t kEntryLow = 0x81000003ULL;

  // Lays each value out least significant byte first, as MMIO reads it back: 0x1234 becomes 0x34,
  // 0x12 and six zeros.
  static std::vector<uint8_t> Le64(std::initializer_list<uint64_t> Values) {
    std::vector<uint8_t> Out;
    for (uint64_t V : Values) {
      for (int I = 0; I < 8; ++I) Out.push_back(static_cast<uint8_t>(V >> (8 * I)));
    }
    return Out;
  }

  explicit TrelmCrashLogTest(uint32_t Ctrl = TrelmFunction::kCtrlControllable |
                                             TrelmFunction::kCtrlManualTrigger) {
    TrelmConfig T;
    T.bars = {kBase, 0};
    T.statusCommand = TrelmFunction::kCommandMemorySpace;
    T.crashlogCtrl = Ctrl;
    // In the second value the low half counts from the end of the entry: 0x1000 + 0x10 + 0xF0 is
    // record 0 at 0x1100, and 0x1010 + 0x10 + 0x1E0 is record 1 at 0x1200. The upper half, 0x40,
    // equals the record's 0x100 bytes counted in DWORDs. Moving an entry or a record means
    // changing these too.
    T.window[kEntry0] = Le64({kEntryLow, 0x00000040000000F0ULL});
    // The 0xFF in the upper half sets this entry apart from the first and lets a test see that a
    // clear leaves those bits alone.
    T.window[kEntry1] = Le64({kEntryLow | 0xFF00000000ULL, 0x00000040000001E0ULL});
    T.window[kBlock] = Le64({kBlockLow, 0x1234});
    // Different fill bytes tell the two records apart when they are read back.
    T.records.push_back({0, kRecord0, std::vector<uint8_t>(0x100, 0xA5)});
    T.records.push_back({1, kRecord1, std::vector<uint8_t>(0x100, 0x3C)});
    // The window above holds plain bytes, so the places of the entries and of the watcher block
    // are given again here; a clear acts on the entries and a write to the block is taken as a
    // command.
    T.crashLogEntries = {kEntry0, kEntry1};
    T.watcherBlock = kBlock;
    config.trelm[kSocket] = T;
    machine = std::make_unique<EmulatedMachine>(config);
  }
  TrelmFunction &Trelm() { return *machine->Trelm(kSocket); }
  uint32_t Ctrl() { return *machine->Csrs().Read(kSocket, TrelmFunction::kCrashlogCtrl); }

  PlatformConfig config;
  std::unique_ptr<EmulatedMachine> machine;
};

TEST_F(TrelmCrashLogTest, PlantedContentsReadThroughTheWindow) {
  EXPECT_EQ(machine->MmioRead64(kBase + kEntry0), kEntryLow);
  EXPECT_EQ(machine->MmioRead64(kBase + kEntry1 + 8), 0x00000040000001E0ULL);
  EXPECT_EQ(machine->MmioRead32(kBase + kRecord0), 0xA5A5A5A5u);
  EXPECT_EQ(machine->MmioRead32(kBase + kRecord1 + 0xFC), 0x3C3C3C3Cu);
  // Window bytes that nobody planted read as zero without a finding; all ones come only from
  // accesses that miss.
  EXPECT_EQ(machine->MmioRead32(kBase + kRecord1 + 0x100), 0u);
  EXPECT_EQ(machine->MmioRead64(kBase + kBlock + 8), 0x1234u);
  const CrashLogState &S = Trelm().State();
  EXPECT_TRUE(S.recordsPresent);
  EXPECT_FALSE(S.armed) << "a socket with records waits to be re-armed";
  EXPECT_TRUE(machine->Findings().Empty());
}

TEST(TrelmWithoutRecords, IsArmedAndEmpty) {
  PlatformConfig C;
  C.trelm[0] = TrelmConfig{};
  EmulatedMachine M(C);
  // With no records there is nothing to wait for, so the log is armed from the start, and without
  // a watcher block its two values read as zero.
  EXPECT_TRUE(M.Trelm(0)->State().armed);
  EXPECT_FALSE(M.Trelm(0)->State().recordsPresent);
  EXPECT_EQ(M.Trelm(0)->WatcherBlock(), (std::array<uint64_t, 2>{}));
}

// A clear zeroes every record, drops CrashDump_Complete of every crash-log entry and nothing else.
TEST_F(TrelmCrashLogTest, WatcherClearEmptiesTheLog) {
  machine->MmioWrite64(kBase + kBlock, kBlockLow | TrelmFunction::kWatcherClear);
  // Steps of 8 cover each 0x100-byte record completely, in 32 reads.
  for (uint32_t At = 0; At < 0x100; At += 8) {
    ASSERT_EQ(machine->MmioRead64(kBase + kRecord0 + At), 0u) << At;
    ASSERT_EQ(machine->MmioRead64(kBase + kRecord1 + At), 0u) << At;
  }
  EXPECT_EQ(machine->MmioRead64(kBase + kEntry0), kEntryLow & ~TrelmFunction::kCrashDumpComplete);
  EXPECT_EQ(machine->MmioRead64(kBase + kEntry1),
            (kEntryLow | 0xFF00000000ULL) & ~TrelmFunction::kCrashDumpComplete);
  EXPECT_EQ(machine->MmioRead64(kBase + kEntry1 + 8), 0x00000040000001E0ULL);
  // The command bits are gone from the block while the in-charge and option bits written along
  // with them stay.
  EXPECT_EQ(machine->MmioRead64(kBase + kBlock), kBlockLow);
  const CrashLogState &S = Trelm().State();
  EXPECT_FALSE(S.recordsPresent);
  // A clear alone does not arm the log; that takes a separate re-arm.
  EXPECT_FALSE(S.armed);
  EXPECT_EQ(S.clears, 1u);
  EXPECT_EQ(S.reArms, 0u);
}

// One write to the watcher block and what it must leave behind: the two counters, both 64-bit
// values of the block, and at most one kind of finding.
struct WatcherWrite {
  const char *name;
  uint32_t offset;  ///< from the block
  unsigned bytes;
  uint64_t value;
  uint32_t clears;
  uint32_t reArms;
  std::array<uint64_t, 2> after;
  const char *finding;  ///< kind, or empty
};

void PrintTo(const WatcherWrite &W, std::ostream *Out) { *Out << W.name; }

class WatcherWrites : public TrelmCrashLogTest, public ::testing::WithParamInterface<WatcherWrite> {};

TEST_P(WatcherWrites, CommandBitsActAndReadBackClear) {
  const WatcherWrite &W = GetParam();
  if (W.bytes == 8) {
    machine->MmioWrite64(kBase + kBlock + W.offset, W.value);
  } else {
    machine->MmioWrite32(kBase + kBlock + W.offset, static_cast<uint32_t>(W.value));
  }
  EXPECT_EQ(Trelm().WatcherBlock(), W.after);
  EXPECT_EQ(Trelm().State().clears, W.clears);
  EXPECT_EQ(Trelm().State().reArms, W.reArms);
  // The log starts with records and unarmed, so armed and recordsPresent follow from the two
  // counts and need no columns of their own.
  EXPECT_EQ(Trelm().State().armed, W.reArms != 0);
  EXPECT_EQ(Trelm().State().recordsPresent, W.clears == 0);
  EXPECT_EQ(machine->MmioRead32(kBase + kRecord0), W.clears == 0 ? 0xA5A5A5A5u : 0u);
  const auto Found = Kinds(*machine);
  // The finding is a C string, so its first character is tested; comparing it with "" would
  // compare pointers.
  if (*W.finding == '\0') {
    // Found[0] is evaluated only if the check fails, and then the vector has at least one element.
    EXPECT_TRUE(Found.empty()) << Found[0];
  } else {
    EXPECT_EQ(Found, std::vector<std::string>{W.finding});
  }
}

// A clear needs bits 30 and 20 together, 0x40100000; either one alone does nothing but a finding,
// and still reads back clear. Bit 28 re-arms, so 0x50100000 does both. Other bits simply replace
// what was there, which is why a write without the block's own bits leaves 0. Commands count only
// in the low DWORD of the first value: the same bits at offset 4 or 8 are stored as data.
INSTANTIATE_TEST_SUITE_P(
    Table, WatcherWrites,
    ::testing::Values(
        WatcherWrite{"Clear", 0, 8, kBlockLow | 0x40100000, 1, 0, {kBlockLow, 0x1234}, ""},
        WatcherWrite{"ReArm", 0, 8, kBlockLow | 0x10000000, 0, 1, {kBlockLow, 0x1234}, ""},
        WatcherWrite{"ClearAndReArm", 0, 8, 0x50100000, 1, 1, {0, 0x1234}, ""},
        WatcherWrite{"OptionBitsOnly", 0, 8, 0x84C00000ULL, 0, 0, {0x84C00000ULL, 0x1234}, ""},
        WatcherWrite{"Bit30Alone", 0, 8, 0x40000000, 0, 0, {0, 0x1234}, "trelm-watcher-half-clear"},
        WatcherWrite{"Bit20Alone", 0, 8, 0x00100000, 0, 0, {0, 0x1234}, "trelm-watcher-half-clear"},
        WatcherWrite{"LowHalfIn32Bits", 0, 4, 0x40100600, 1, 0, {0x600, 0x1234}, ""},
        WatcherWrite{"HighHalfIsNoCommand", 4, 4, 0x50100000, 0, 0, {0x5010000000C00600ULL, 0x1234}, ""},
        WatcherWrite{"Data64OneIsPlain", 8, 8, 0x50100000, 0, 0, {kBlockLow, 0x50100000}, ""}));

TEST_F(TrelmCrashLogTest, ASecondClearCountsAndKeepsTheLogEmpty) {
  machine->MmioWrite64(kBase + kBlock, 0x40100000);
  machine->MmioWrite64(kBase + kBlock, 0x40100000);
  EXPECT_EQ(Trelm().State().clears, 2u);
  // Clearing an empty log counts again, but the entry's complete bit is dropped, not toggled, so
  // it stays off.
  EXPECT_EQ(machine->MmioRead64(kBase + kEntry0), kEntryLow & ~TrelmFunction::kCrashDumpComplete);
}

// The register's value at build time, the value written, and what must come of it; reArms also
// decides whether the log ends up armed.
struct CtrlWrite {
  const char *name;
  uint32_t reset;
  uint32_t written;
  uint32_t readBack;
  uint32_t reArms;
  const char *finding;
};

void PrintTo(const CtrlWrite &W, std::ostream *Out) { *Out << W.name; }

class CtrlWrites : public ::testing::TestWithParam<CtrlWrite> {};

// Bit 7 re-arms a controllable crash log and reads back clear; bit 3 keeps what is written.
TEST_P(CtrlWrites, ReArmAndManualTrigger) {
  const CtrlWrite &W = GetParam();
  PlatformConfig C;
  C.trelm[kSocket].crashlogCtrl = W.reset;
  // One small record is enough to make the log start unarmed, so that armed afterwards can only
  // come from the re-arm.
  C.trelm[kSocket].records.push_back({0, 0x100, {1, 2, 3, 4}});
  EmulatedMachine M(C);
  ASSERT_TRUE(M.Csrs().Write(kSocket, TrelmFunction::kCrashlogCtrl, W.written));
  EXPECT_EQ(*M.Csrs().Read(kSocket, TrelmFunction::kCrashlogCtrl), W.readBack);
  EXPECT_EQ(M.Trelm(kSocket)->State().reArms, W.reArms);
  EXPECT_EQ(M.Trelm(kSocket)->State().armed, W.reArms != 0);
  EXPECT_TRUE(M.Trelm(kSocket)->State().recordsPresent) << "a re-arm leaves the records";
  const auto Found = Kinds(M);
  if (*W.finding == '\0') {
    EXPECT_TRUE(Found.empty()) << Found[0];
  } else {
    EXPECT_EQ(Found, std::vector<std::string>{W.finding});
  }
}

// Writing 0x8A over 0x0A re-arms, and bit 7 drops out of the read. Whether the log is controllable
// is decided by bit 1 of the reset value, not of the value written: 0x86 carries bit 1, but over a
// reset of 0x00 it reads back as 0x04, re-arms nothing and leaves a finding.
INSTANTIATE_TEST_SUITE_P(Table, CtrlWrites,
                         ::testing::Values(CtrlWrite{"ReArm", 0x0A, 0x8A, 0x0A, 1, ""},
                                           CtrlWrite{"ManualTriggerWrittenClear", 0x0A, 0x02, 0x02, 0, ""},
                                           CtrlWrite{"ManualTriggerWrittenSet", 0x02, 0x0E, 0x0E, 0, ""},
                                           CtrlWrite{"ControlBitIsFixed", 0x02, 0x00, 0x02, 0, ""},
                                           CtrlWrite{"ReArmNotControllable", 0x00, 0x86, 0x04, 0,
                                                     "trelm-not-controllable"}));

// The view shows the registers and the block as they were built and as they are now.
TEST_F(TrelmCrashLogTest, ViewHasBeforeAndAfter) {
  machine->Csrs().Write(kSocket, TrelmFunction::kCrashlogFlags, 0x700);
  // Bit 7 re-arms, bit 2 is kept and bit 3 is written clear, so the register goes from 0x0A to
  // 0x06.
  machine->Csrs().Write(kSocket, TrelmFunction::kCrashlogCtrl, 0x86);
  // This clear comes after the re-arm, and the log is still armed at the end: a clear does not
  // disarm it. Bit 31 is no command and stays in the block.
  machine->MmioWrite64(kBase + kBlock, 0x80000000ULL | 0x40100000);
  const TrelmSocketView V = Trelm().View();
  EXPECT_EQ(V.socket, kSocket);
  EXPECT_EQ(V.before, (TrelmRegisters{TrelmFunction::kCommandMemorySpace, kBase, 0, 0x0A, 0}));
  EXPECT_EQ(V.after, (TrelmRegisters{TrelmFunction::kCommandMemorySpace, kBase, 0, 0x06, 0x700}));
  EXPECT_EQ(V.watcherOffset, std::optional<uint32_t>(kBlock));
  EXPECT_EQ(V.watcherBefore, (std::array<uint64_t, 2>{kBlockLow, 0x1234}));
  EXPECT_EQ(V.watcherAfter, (std::array<uint64_t, 2>{0x80000000ULL, 0x1234}));
  // As planted; the clear shows in recordsPresent, not in this count.
  EXPECT_EQ(V.records, 2u);
  EXPECT_EQ(V.state.clears, 1u);
  EXPECT_EQ(V.state.reArms, 1u);
  EXPECT_TRUE(V.state.armed);
  EXPECT_FALSE(V.state.recordsPresent);
}

TEST(TrelmAbsent, NoRegistersAndNoWindow) {
  PlatformConfig C;
  C.trelm[1].present = false;
  C.trelm[1].bars = {kBase, 0};
  EmulatedMachine M(C);
  // An absent socket has no function object, so callers must test the pointer before using it.
  EXPECT_EQ(M.Trelm(1), nullptr);
  EXPECT_FALSE(M.Csrs().Read(1, TrelmFunction::kIdentification).has_value());
  EXPECT_EQ(M.MmioRead32(kBase), 0xFFFFFFFFu);
  // Only the general finding: though a BAR is configured, no Trelm finding explains the miss.
  EXPECT_EQ(Kinds(M), (std::vector<std::string>{"mmio-unclaimed"}));
  EXPECT_EQ(M.Findings().Findings().at(0).detail, "32-bit read of 0xC0000000");
}

}  // namespace
}  // namespace tollvane::sim
