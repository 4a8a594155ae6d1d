// The machine's per-access path of MMIO: a copy's reads take a short way once they extend the
// trace's ranged entry, and must leave everything as the general way would (counts, modelled
// time, trace, which records were read, hooks); the decoder must follow every register write
// that moves a window, turns memory space off or on, also in the middle of a copy.
#include "sim/machine/EmulatedMachine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <span>
#include <vector>

namespace tollvane::sim {
namespace {

constexpr uint8_t kSocket = 2;
constexpr uint32_t kBase = 0xC0000000;
constexpr uint32_t kMoved = 0xD0000000;
constexpr uint32_t kMemoryOn = TrelmFunction::kCommandMemorySpace;

std::vector<uint8_t> Pattern(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(Seed + i * 7);
  return bytes;
}

uint64_t At(std::span<const uint8_t> Bytes, size_t Offset, unsigned Width) {
  uint64_t value = 0;
  std::memcpy(&value, Bytes.data() + Offset, Width);
  return value;
}

std::vector<std::string> Picture(const Trace &T) {
  std::vector<std::string> out;
  for (const TraceEntry &e : T.Entries()) {
    out.push_back(e.kind + "@" + Hex(e.address) + " x" + std::to_string(e.repeat) +
                  (e.stride != 0 ? " +" + std::to_string(e.stride) : ""));
  }
  return out;
}

std::vector<std::string> Kinds(const EmulatedMachine &M) {
  std::vector<std::string> out;
  for (const Finding &f : M.Findings().Findings()) out.push_back(f.kind);
  return out;
}

class MmioPathTest : public ::testing::Test {
 protected:
  MmioPathTest() {
    TrelmConfig t;
    t.bars = {kBase, 0};
    t.statusCommand = kMemoryOn;
    t.window[0] = Pattern(0x1000, 1);
    // Two records with a gap between them, and a third far behind.
    t.records = {{0, 0x1000, Pattern(0x100, 50), true},
                 {1, 0x1200, Pattern(0x40, 90), true},
                 {2, 0x4000, Pattern(0x10, 9), true}};
    config.trelm[kSocket] = t;
    machine = std::make_unique<EmulatedMachine>(config);
  }
  TrelmFunction &Trelm() { return *machine->Trelm(kSocket); }
  void SetCsr(uint32_t Id, uint32_t Value) { ASSERT_TRUE(machine->Csrs().Write(kSocket, Id, Value)); }
  uint64_t Read64(uint64_t Address) { return machine->MmioRead64(Address); }

  PlatformConfig config;
  std::unique_ptr<EmulatedMachine> machine;
};

// 64-bit reads from 0xF80 to 0x1240: through the table's tail, the first record, the gap and
// into the second; the third record is never touched.
TEST_F(MmioPathTest, ACopyLeavesWhatTheGeneralWayWould) {
  uint64_t fired = 0;
  machine->OnRegisterAccesses(40, [&] { fired = machine->RegisterAccesses(); });
  const DeviceMemory &window = Trelm().Contents();
  constexpr uint64_t kFirst = 0xF80, kEnd = 0x1240;
  for (uint64_t offset = kFirst; offset < kEnd; offset += 8) {
    ASSERT_EQ(Read64(kBase + offset), At(window, offset, 8)) << Hex(offset);
  }
  constexpr uint64_t kReads = (kEnd - kFirst) / 8;
  EXPECT_EQ(machine->RegisterAccesses(), kReads);
  EXPECT_EQ(fired, 40u);
  EXPECT_EQ(machine->Clock().Picoseconds(), kReads * cost::kMmioReadPs);
  EXPECT_EQ(machine->AccessCounts(), (std::map<std::string, uint64_t>{{"mmio-read64", kReads}}));
  EXPECT_EQ(Picture(machine->Accesses()),
            (std::vector<std::string>{"mmio-read64@0xC0000F80 x" + std::to_string(kReads) + " +8"}));
  const std::vector<RecordInHardware> records = Trelm().Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].read);
  EXPECT_TRUE(records[1].read);
  EXPECT_FALSE(records[2].read);
  EXPECT_TRUE(Kinds(*machine).empty());

  // A 32-bit read at the next address is no read of the range: the general way takes it.
  EXPECT_EQ(machine->MmioRead32(kBase + kEnd), At(window, kEnd, 4));
  EXPECT_EQ(Picture(machine->Accesses()).back(), "mmio-read32@0xC0001240 x1");
  EXPECT_EQ(machine->Clock().Picoseconds(), (kReads + 1) * cost::kMmioReadPs);
}

// The record behind a quiet stretch is marked by the first read that touches it, though the
// reads before it took the short way.
TEST_F(MmioPathTest, TheFirstReadOfARecordMarksIt) {
  for (uint64_t offset = 0x11C0; offset < 0x1200; offset += 8) {
    Read64(kBase + offset);
  }
  EXPECT_FALSE(Trelm().Records()[1].read);
  Read64(kBase + 0x1200);
  EXPECT_TRUE(Trelm().Records()[1].read);
  EXPECT_FALSE(Trelm().Records()[0].read);
}

// Memory space off in the middle of a copy: the next read finds no window; on again, the copy
// goes on. Then the BAR moves: the copy's next address has no window, the new place has it.
TEST_F(MmioPathTest, AWindowThatChangesInTheMiddleOfACopy) {
  const std::vector<uint8_t> window(Trelm().Contents().begin(), Trelm().Contents().end());
  uint64_t offset = 0x100;
  for (int i = 0; i < 16; ++i, offset += 8) Read64(kBase + offset);
  SetCsr(TrelmFunction::kStatusCommand, 0);
  EXPECT_EQ(Read64(kBase + offset), ~0ULL);
  EXPECT_EQ(Kinds(*machine), (std::vector<std::string>{"mmio-unclaimed", "trelm-memory-space-off"}));
  SetCsr(TrelmFunction::kStatusCommand, kMemoryOn);
  offset += 8;
  for (int i = 0; i < 16; ++i, offset += 8) ASSERT_EQ(Read64(kBase + offset), At(window, offset, 8));

  SetCsr(TrelmFunction::kBar0, kMoved);
  EXPECT_EQ(Read64(kBase + offset), ~0ULL);
  EXPECT_EQ(Kinds(*machine).back(), "trelm-window-moved");
  EXPECT_EQ(Read64(kMoved + offset), At(window, offset, 8));
  EXPECT_EQ(Kinds(*machine).size(), 4u);
}

// Each access is traced with its kind and width, whether a device answers it or not.
TEST_F(MmioPathTest, TheTraceKeepsTheWidthOfEachAccess) {
  machine->MmioWrite32(kBase + 0x10, 1);
  machine->MmioWrite64(kBase + 0x18, 2);
  machine->MmioWrite32(0xE0000000, 3);
  machine->MmioWrite64(0xE0000008, 4);
  machine->MmioRead32(0xE0000010);
  machine->MmioRead64(0xE0000018);
  std::vector<std::string> shapes;
  for (const TraceEntry &e : machine->Accesses().Entries()) {
    shapes.push_back(e.kind + "/" + std::to_string(e.width) + "@" + Hex(e.address) + "=" + Hex(e.value));
  }
  EXPECT_EQ(shapes,
            (std::vector<std::string>{"mmio-write32/32@0xC0000010=0x1", "mmio-write64/64@0xC0000018=0x2",
                                      "mmio-write32/32@0xE0000000=0x3", "mmio-write64/64@0xE0000008=0x4",
                                      "mmio-read32/32@0xE0000010=0xFFFFFFFF",
                                      "mmio-read64/64@0xE0000018=0xFFFFFFFFFFFFFFFF"}));
}

// Two sockets' windows side by side: a read answers from the window its first byte lies in,
// and one across the boundary (unaligned, as only such a read can be) runs past the first
// window's end.
TEST(MmioPath, AdjacentWindowsOfTwoSockets) {
  PlatformConfig config;
  for (uint8_t socket : {0, 1}) {
    TrelmConfig t;
    t.bars = {kBase + socket * TrelmConfig::kWindowSize, 0};
    t.statusCommand = kMemoryOn;
    t.window[TrelmConfig::kWindowSize - 0x10] = Pattern(0x10, static_cast<uint8_t>(0x10 * socket + 1));
    t.window[0] = Pattern(0x10, static_cast<uint8_t>(0x80 + socket));
    config.trelm[socket] = t;
  }
  EmulatedMachine machine(config);
  const DeviceMemory &first = machine.Trelm(0)->Contents();
  const DeviceMemory &second = machine.Trelm(1)->Contents();
  constexpr uint64_t kEnd = kBase + TrelmConfig::kWindowSize;
  EXPECT_EQ(machine.MmioRead64(kEnd - 8), At(first, TrelmConfig::kWindowSize - 8, 8));
  EXPECT_EQ(machine.MmioRead64(kEnd), At(second, 0, 8));
  EXPECT_EQ(machine.MmioRead32(kEnd - 4), At(first, TrelmConfig::kWindowSize - 4, 4));
  EXPECT_EQ(machine.MmioRead32(kEnd + 4), At(second, 4, 4));
  EXPECT_TRUE(machine.Findings().Findings().empty());
  EXPECT_EQ(machine.MmioRead64(kEnd - 4), ~0ULL);
  std::vector<std::string> details;
  for (const Finding &f : machine.Findings().Findings()) details.push_back(f.kind + ": " + f.detail);
  EXPECT_EQ(details,
            (std::vector<std::string>{
                "mmio-unaligned: 64-bit read of 0xC007FFFC",
                "mmio-unclaimed: 64-bit read of 0xC007FFFC",
                "trelm-window-end: 64-bit read of 0xC007FFFC runs past the end of the Trelm window on "
                "socket 0",
            }));
}

}  // namespace
}  // namespace tollvane::sim
