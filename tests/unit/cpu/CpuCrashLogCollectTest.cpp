// The CPU collector, through whole driver runs: page counts and zero tails of the copies, the
// QWORD copy with an odd last DWORD, where each copy lands in the protocol, an allocation failure
// mid-socket, publishing exactly when a discovery succeeded, a watcher block reading all ones, a
// region too large for 32 bits, and the entry's order of configuration and collection.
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

// Each copy gets whole pages of its own: the record, then zeros to the end of the last page;
// BufferSize is the region's byte length, not rounded. Six data lines per region.
TEST_F(CollectTest, CopiesFillWholeZeroedPages) {
  sim::PlatformConfig C;
  AddSocket(C, 0, Function(0, 2));
  Build(C);
  W(0).Entry(0, EntryFlags(), 0x40, RecordOffset(0));
  W(0).Record(RecordOffset(0), 0x40, 0x300);
  W(0).Entry(1, EntryFlags(), 0x402, RecordOffset(1));
  W(0).Record(RecordOffset(1), 0x402, 0x80000400);
  sim::RunResult R = Run();

  const auto &View = Cpu(R);
  ASSERT_TRUE(View.installed);
  const struct { uint32_t index, size, pages; } Expected[] = {{0, 0x100, 1}, {1, 0x1008, 2}};
  for (const auto &E : Expected) {
    const sim::RecordRegionEntry &Entry = View.entries.at(E.index);
    ASSERT_EQ(Entry.bufferSize, E.size);
    ASSERT_NE(Entry.bufferAddress, 0u);
    auto Block = std::find_if(R.allocations.begin(), R.allocations.end(),
                              [&](const sim::Allocation &A) { return A.address == Entry.bufferAddress; });
    ASSERT_NE(Block, R.allocations.end());
    EXPECT_EQ(Block->pages, E.pages);
    EXPECT_EQ(Block->memoryType, static_cast<uint32_t>(EfiBootServicesData));
    const auto *Copy = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Entry.bufferAddress));
    EXPECT_EQ(std::memcmp(Copy, W(0).At(RecordOffset(static_cast<uint8_t>(E.index))), E.size), 0);
    EXPECT_TRUE(std::all_of(Copy + E.size, Copy + E.pages * kPage, [](uint8_t B) { return B == 0; }))
        << "the tail of the last page is zeroed";
    EXPECT_EQ(CountLogged("CPU 0 Entry " + std::to_string(E.index) + " CrashData["), 6u);
  }
  // Exactly one 64-bit read per QWORD of each region, and the record header's 32-bit read.
  for (const auto &E : Expected) {
    const uint64_t Region = WindowBase(0) + RecordOffset(static_cast<uint8_t>(E.index));
    uint64_t Reads64 = 0, Reads32 = 0;
    for (const Access &A :
         ExpandTrace(R.trace, [](const std::string &K) { return K.rfind("mmio-read", 0) == 0; })) {
      if (A.address >= Region && A.address < Region + 0x8000) {
        ++(A.kind == "mmio-read64" ? Reads64 : Reads32);
      }
    }
    EXPECT_EQ(Reads64, E.size / 8);
    EXPECT_EQ(Reads32, 1u);
  }
  EXPECT_TRUE(Logged("Socket 0x0 CPU CrashLog Entry 1 Size : 0x1008 \n"));
  EXPECT_TRUE(Logged("CPU 0 Entry 0 CrashData[0x00000028] = 0x5a00100b5a00100a\n"));
  for (uint32_t Index = 2; Index < 64; ++Index) {
    EXPECT_EQ(View.entries.at(Index).bufferAddress, 0u) << Index;
  }
  // The records were planted in the window directly, not through the scenario, so the consumer
  // has nothing to compare them with; it says so and finds nothing else.
  for (const auto &F : R.findings) {
    EXPECT_NE(F.detail.find("no record was planted"), std::string::npos) << F.detail;
  }
}

// One 64-bit read per whole QWORD; an odd last DWORD is read alone, so nothing behind the region
// is read; its QWORD's upper half in the copy stays zero.
TEST_F(CollectTest, OddLastDwordIsReadWithA32BitRead) {
  sim::PlatformConfig C;
  AddSocket(C, 0, Function(0, 1));
  Build(C);
  W(0).Entry(0, EntryFlags(), 0x41, RecordOffset(0));
  W(0).Record(RecordOffset(0), 0x42, 0x300);  // one more DWORD behind the region
  sim::RunResult R = Run();

  const uint64_t Region = WindowBase(0) + RecordOffset(0);
  std::vector<uint64_t> Reads64, Reads32;
  for (const Access &A :
       ExpandTrace(R.trace, [](const std::string &K) { return K.rfind("mmio-read", 0) == 0; })) {
    if (A.address >= Region && A.address < Region + 0x200) {
      (A.kind == "mmio-read64" ? Reads64 : Reads32).push_back(A.address - Region);
    }
  }
  std::vector<uint64_t> Whole;
  for (uint64_t Offset = 0; Offset < 0x100; Offset += 8) {
    Whole.push_back(Offset);
  }
  EXPECT_EQ(Reads64, Whole);
  EXPECT_EQ(Reads32, (std::vector<uint64_t>{0, 0x100})) << "the record header, then the odd last DWORD";
  const sim::RecordRegionEntry &Entry = Cpu(R).entries.at(0);
  EXPECT_EQ(Entry.bufferSize, 0x104u);
  const auto *Copy = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Entry.bufferAddress));
  EXPECT_EQ(std::memcmp(Copy, W(0).At(RecordOffset(0)), 0x104), 0);
  EXPECT_TRUE(std::all_of(Copy + 0x104, Copy + kPage, [](uint8_t B) { return B == 0; }));
}

// Socket s, entry e lands in protocol entry s * 8 + e.
TEST_F(CollectTest, CopyLandsAtSocketTimesEightPlusEntry) {
  sim::PlatformConfig C;
  AddSocket(C, 2, Function(2, 4));
  Build(C);
  W(2).Entry(3, EntryFlags(), 0x10, RecordOffset(3));
  W(2).Record(RecordOffset(3), 0x10, 0x300);
  sim::RunResult R = Run();
  for (const sim::RecordRegionEntry &Entry : Cpu(R).entries) {
    EXPECT_EQ(Entry.bufferSize, Entry.index == 19 ? 0x40u : 0u) << Entry.index;
  }
  EXPECT_EQ(CountLogged("Socket 0x2 CPU CrashLog Entry "), 4u) << "three not present, one size line";
}

// The collector starts from a zeroed instance: whatever the entries held before it ran is gone,
// not only the entries it fills.
TEST_F(CollectTest, CollectorZeroesTheWholeInstanceFirst) {
  sim::PlatformConfig C;
  AddSocket(C, 0, Function(0, 1));
  Build(C);
  W(0).Entry(0, EntryFlags(), 0x10, RecordOffset(0));
  W(0).Record(RecordOffset(0), 0x10, 0x300);
  mCpuCrashLogProt.RegionInfo[7][7] = {0x12345000, 0x40, 0};
  mCpuCrashLogProt.RegionInfo[0][1] = {0x12346000, 0x40, 0};
  sim::RunResult R = Run();
  for (const sim::RecordRegionEntry &Entry : Cpu(R).entries) {
    EXPECT_EQ(Entry.bufferSize, Entry.index == 0 ? 0x40u : 0u) << Entry.index;
    EXPECT_EQ(Entry.bufferAddress == 0, Entry.index != 0) << Entry.index;
  }
}

// Only sockets 0 to 7 exist for the collector: a present bit above them is not a socket.
TEST_F(CollectTest, PresentBitsAboveSocketSevenAreIgnored) {
  sim::PlatformConfig C;
  AddSocket(C, 7, Function(7, 1));
  C.systemInfo.socketPresentBitmap |= 0xFFFFFF00U;
  Build(C);
  W(7).Entry(0, EntryFlags(), 0x10, RecordOffset(0));
  W(7).Record(RecordOffset(0), 0x10, 0x300);
  sim::RunResult R = Run();
  EXPECT_EQ(Cpu(R).entries.at(56).bufferSize, 0x40u);
  EXPECT_EQ(CountLogged("Socket 0x8 "), 0u);
  EXPECT_TRUE(R.assertions.empty());
}

// A failed allocation skips only its own entry: the entries after it are still copied. The socket
// is neither cleared nor re-armed, since its log holds a record with no copy; later sockets are
// collected, published, cleared and re-armed.
TEST_F(CollectTest, AllocationFailureKeepsTheSocketsLogAndCopiesTheRest) {
  sim::PlatformConfig C;
  for (uint8_t Socket : {0, 1}) {
    AddSocket(C, Socket, Function(Socket, 3, 1));
  }
  C.faults.failPageAllocation = 3;  // the interconnect host data takes the first
  Build(C);
  for (uint8_t Socket : {0, 1}) {
    W(Socket).Watcher(0x200);
    for (uint8_t Entry : {0, 1, 2}) {
      W(Socket).Entry(Entry, EntryFlags(), 0x20, RecordOffset(Entry));
      W(Socket).Record(RecordOffset(Entry), 0x20, 0x300);
    }
  }
  sim::RunResult R = Run();
  const auto &View = Cpu(R);
  ASSERT_TRUE(View.installed);
  EXPECT_NE(View.entries.at(0).bufferAddress, 0u);
  EXPECT_EQ(View.entries.at(1).bufferAddress, 0u);
  EXPECT_NE(View.entries.at(2).bufferAddress, 0u) << "the entry after the failure is copied";
  for (uint32_t Index : {8, 9, 10}) EXPECT_NE(View.entries.at(Index).bufferAddress, 0u) << Index;
  EXPECT_TRUE(Logged("Memory out of resource!\n"));
  EXPECT_TRUE(Logged("Socket 0x0 Entry 1  AllocateAddress : 0x0 \n"));
  EXPECT_TRUE(Logged("Socket 0x0 CPU CrashLog Entry 1 not copied: EFI_OUT_OF_RESOURCES\n"));
  EXPECT_TRUE(Logged("Socket 0x0 CPU CrashLog not cleared or re-armed: a record of it was not copied\n"));
  for (const char *Line : {" CpuCrashLogClear for CPU 0 done!\n", " Re-Arm CrashLog for CPU 0 done!\n"}) {
    EXPECT_FALSE(Logged(Line)) << Line;
  }
  for (const char *Line : {" CpuCrashLogClear for CPU 1 done!\n", " Re-Arm CrashLog for CPU 1 done!\n"}) {
    EXPECT_TRUE(Logged(Line)) << Line;
  }
  EXPECT_EQ(W(0).Get64(kWatcherBlockOffset), 0x200u) << "socket 0's block is never written by the collector";
  EXPECT_EQ(W(1).Get64(kWatcherBlockOffset), 0x200 | WATCHER_CFG_CLEAR_MASK | WATCHER_CFG_REARM);
}

// A failed installation of the CPU protocol: every copy is given back, the instance emptied, and
// no socket is cleared or re-armed.
TEST_F(CollectTest, FailedInstallationFreesTheCopiesAndClearsNoSocket) {
  sim::PlatformConfig C;
  for (uint8_t Socket : {0, 1}) AddSocket(C, Socket, Function(Socket, 1, 1));
  C.faults.failInstall = {"CpuCrashLogRecordRegion"};
  Build(C);
  for (uint8_t Socket : {0, 1}) {
    W(Socket).Watcher(0x200);
    W(Socket).Entry(0, EntryFlags(), 0x20, RecordOffset(0));
    W(Socket).Record(RecordOffset(0), 0x20, 0x300);
  }
  sim::RunResult R = Run();
  EXPECT_FALSE(Cpu(R).installed);
  ExpectCopiesFreed(R, 2, &mCpuCrashLogProt, sizeof mCpuCrashLogProt);
  for (uint8_t Socket : {0, 1}) {
    EXPECT_TRUE(Logged(
        "Socket 0x" + std::to_string(Socket) +
        " CPU CrashLog not cleared or re-armed: its copies are not published (EFI_OUT_OF_RESOURCES)\n"));
    EXPECT_EQ(W(Socket).Get64(kWatcherBlockOffset), 0x200u) << int(Socket);
  }
  EXPECT_EQ(CountLogged(" CpuCrashLogClear for CPU"), 0u);
}

// A watcher block that reads all ones answers nothing: neither the entry's enable step nor the
// collector writes it (its clear bits would wipe the log), while the records are still copied.
TEST_F(CollectTest, WatcherBlockReadingAllOnesIsNeverWritten) {
  sim::PlatformConfig C;
  AddSocket(C, 0, Function(0, 1, 1));
  Build(C);
  W(0).Watcher(~0ULL, ~0ULL);
  W(0).Entry(0, EntryFlags(), 0x20, RecordOffset(0));
  W(0).Record(RecordOffset(0), 0x20, 0x300);
  sim::RunResult R = Run();
  for (const auto &[Address, Value] : Writes()) {
    EXPECT_NE(Address, WindowBase(0) + kWatcherBlockOffset) << "written as 0x" << std::hex << Value;
  }
  EXPECT_EQ(W(0).Get64(kWatcherBlockOffset), ~0ULL);
  ASSERT_EQ(Cpu(R).entries.at(0).bytes.size(), 0x80u) << "the records are still copied";
  EXPECT_EQ(Cpu(R).entries.at(0).bytes[0], 0x00);
  EXPECT_EQ(Cpu(R).entries.at(0).bytes[1], 0x03);
  char Message[96];
  std::snprintf(Message, sizeof Message,
                "Socket 0 watcher block 0x%x reads all ones: crash log left as it is\n",
                WindowBase(0) + kWatcherBlockOffset);
  EXPECT_TRUE(Logged(Message)) << Message;
  EXPECT_EQ(CountLogged(" CpuCrashLogClear for CPU"), 0u);
  EXPECT_EQ(CountLogged(" Re-Arm CrashLog for CPU"), 0u);
  EXPECT_EQ(CountLogged("Socket 0 CpuCrashLogEnableDisable"), 0u);
  EXPECT_EQ(CountLogged("ClearTrelmPmonCrashlogBar SavedStsCmd"), 2u) << "the window closed after both steps";
}

struct PublishCase {
  const char *name;
  uint64_t flags;  ///< of both entries
  uint32_t size;
  bool published;
};
void PrintTo(const PublishCase &Case, std::ostream *Out) { *Out << Case.name; }

class PublishTest : public CollectTest, public ::testing::WithParamInterface<PublishCase> {};

// Publishing follows a successful discovery, not a successful copy.
TEST_P(PublishTest, PublishedExactlyWhenADiscoverySucceeded) {
  const PublishCase &Case = GetParam();
  sim::PlatformConfig C;
  AddSocket(C, 0, Function(0, 2));
  Build(C);
  for (uint8_t Entry : {0, 1}) {
    W(0).Entry(Entry, Case.flags, Case.size, RecordOffset(Entry));
  }
  sim::RunResult R = Run();
  EXPECT_EQ(Cpu(R).installed, Case.published);
  EXPECT_EQ(CountLogged("mCpuCrashLogProt = 0x"), Case.published ? 1u : 0u);
  EXPECT_EQ(
      std::count_if(R.installedProtocols.begin(), R.installedProtocols.end(),
                    [](const sim::InstalledProtocol &P) { return P.name == "CpuCrashLogRecordRegion"; }),
      Case.published ? 1 : 0);
  if (Case.published) {
    for (const auto &Entry : Cpu(R).entries) {
      EXPECT_EQ(Entry.bufferAddress, Case.size == 0 ? 0u : Entry.index < 2 ? Entry.bufferAddress : 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Collect, PublishTest,
    ::testing::Values(PublishCase{"EveryEntryIncomplete", EntryFlags(3, false), 0x10, false},
                      PublishCase{"EveryRegionUnlocatable", EntryFlags(2), 0x10, false},
                      PublishCase{"EveryRegionEmpty", EntryFlags(), 0, true},
                      PublishCase{"Copied", EntryFlags(), 0x10, true}),
    [](const ::testing::TestParamInfo<PublishCase> &Info) { return std::string(Info.param.name); });

TEST_F(CollectTest, NoPresentSocketOnlyStartAndEnd) {
  sim::PlatformConfig C;
  C.systemInfo.socketPresentBitmap = 0;
  Build(C);
  sim::RunResult R = Run();
  auto Start = std::find(log_.begin(), log_.end(), "CpuCrashLogCollectDataFromTrelmSRAM - start\n");
  ASSERT_NE(Start, log_.end());
  ASSERT_NE(Start + 1, log_.end());
  EXPECT_EQ(*(Start + 1), "CpuCrashLogCollectDataFromTrelmSRAM - end\n");
  EXPECT_FALSE(Cpu(R).installed);
}

// A byte size beyond 32 bits would be copied short while BufferSize claimed otherwise: the
// entry is reported and left empty, the others are copied.
TEST_F(CollectTest, RegionTooLargeFor32BitsIsSkipped) {
  sim::PlatformConfig C;
  AddSocket(C, 0, Function(0, 2));
  Build(C);
  W(0).Entry(0, EntryFlags(), 0x40000000, RecordOffset(0));
  W(0).Entry(1, EntryFlags(), 0x10, RecordOffset(1));
  sim::RunResult R = Run();
  EXPECT_EQ(Cpu(R).entries.at(0).bufferAddress, 0u);
  EXPECT_EQ(Cpu(R).entries.at(1).bufferSize, 0x40u);
  EXPECT_TRUE(
      Logged("Socket 0x0 CPU CrashLog Entry 0 SizeInDwords 0x40000000 is too large to copy, skipped\n"));
}

}  // namespace
}  // namespace tollvane::test

namespace tollvane::test {
namespace {

using namespace crashlog;

// The entry configures every present socket in ascending order before any chipset command, and
// collects after both: the CPU side first, then the chipset. A block whose bit 9 is clear is not
// handed to the enable step (the registers carry it), yet the collector still sees the block.
TEST_F(CollectTest, EntryConfiguresSocketsInOrderBeforeTheChipsetAndCollectsAfter) {
  sim::PlatformConfig C;
  AddSocket(C, 2, Function(2, 1));
  AddSocket(C, 0, Function(0, 1, 1));
  Build(C);
  W(0).Watcher(0x400);
  W(0).Entry(0, EntryFlags(), 0x10, RecordOffset(0));
  W(2).Entry(0, EntryFlags(), 0x10, RecordOffset(0));
  sim::RunResult R = Run();
  auto Position = [&](const std::string &Text) {
    auto It = std::find(log_.begin(), log_.end(), Text);
    EXPECT_NE(It, log_.end()) << Text;
    return It - log_.begin();
  };
  EXPECT_LT(Position("Socket 0 CpuCrashLogEnableDisable EFI_SUCCESS\n"),
            Position("Socket 2 CpuCrashLogEnableDisable EFI_SUCCESS\n"));
  EXPECT_LT(Position("Socket 2 CpuCrashLogEnableDisable EFI_SUCCESS\n"),
            Position("VekCrashLogEnableDisable EFI_SUCCESS\n"));
  EXPECT_LT(Position("VekCrashLogOnAllReset EFI_SUCCESS\n"),
            Position("CpuCrashLogCollectDataFromTrelmSRAM - start\n"));
  EXPECT_LT(Position("CpuCrashLogCollectDataFromTrelmSRAM - end\n"),
            Position("CrashLogCollectDataFromPmcSsram - start\n"));
  EXPECT_EQ(CountLogged("Socket 1"), 0u);

  std::vector<uint64_t> Socket0Writes;
  for (const Access &A : ExpandTrace(R.trace, [](const std::string &K) { return K == "csr-write"; })) {
    if ((A.address >> 32) == 0 && (A.address & 0xFFFFFFFF) == TRELM_CSR_CRASHLOG_CTRL) {
      Socket0Writes.push_back(A.value);
    }
  }
  EXPECT_EQ(Socket0Writes, (std::vector<uint64_t>{CRASHLOG_CTRL_CONTROLLABLE}))
      << "enabled through the registers; no register re-arm with a block";
  EXPECT_EQ(W(0).Get64(kWatcherBlockOffset), 0x400u) << "the block was never written";
  EXPECT_NE(Cpu(R).entries.at(0).bufferAddress, 0u) << "bit 10: collected";
  EXPECT_NE(Cpu(R).entries.at(16).bufferAddress, 0u);
  EXPECT_EQ(mCpuWatcherCfgBlk[0], WindowBase(0) + kWatcherBlockOffset);
}

}  // namespace
}  // namespace tollvane::test
