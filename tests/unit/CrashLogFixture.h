// A socket's Trelm function laid out as the CPU crash-log tests need it: the crash-log DVSEC at
// 0x100 (its discovery table at window offset 0x1000, entries of four DWORDs), optionally the
// watcher DVSEC at 0x110 (its table at 0x2000, the block at 0x3000), and the records at 32 KiB
// steps from 0x10000. The window lies at the socket's TrelmBarBase, 0xC0000000 + socket MiB.
// The chipset's crash log: the discovery header (capable, enabled, re-armable), the descriptor
// table at SSRAM offset 0x100 and region i's record at 0x1000 + i × 0x2000.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/unit/FirmwareFixture.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/devices/trelm/TrelmFunction.h"

#include <Library/CpuCrashLogLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/SysHostPointerLib.h>
#include <Library/SystemInfoLib.h>
#include <Library/VekCrashLogLib.h>

namespace tollvane::test::crashlog {

constexpr uint32_t kTableOffset = 0x1000;
constexpr uint32_t kWatcherTableOffset = 0x2000;
constexpr uint32_t kWatcherBlockOffset = 0x3000;
constexpr uint32_t kEntryBytes = 16;

constexpr uint32_t WindowBase(uint8_t Socket) { return 0xC0000000U + Socket * 0x100000U; }
constexpr uint32_t RecordOffset(uint8_t Entry) { return 0x10000U + Entry * 0x8000U; }

/// Data64[0] of a discovery entry.
constexpr uint64_t EntryFlags(uint32_t AccessType = 3, bool Complete = true, bool ReArmSupported = false,
                              uint32_t EntryType = 0) {
  return AccessType | (uint64_t{EntryType} << 4) | (ReArmSupported ? 1ULL << 24 : 0) |
         (Complete ? 1ULL << 31 : 0);
}

constexpr uint32_t DvsecHeader(uint32_t Next) { return (Next << 20) | (1U << 16) | 0x23; }

/// The function with the crash-log DVSEC of NumEntries entries and, when WatcherEntries is not
/// 0, the watcher DVSEC. Open: the BAR already holds the window and decoding is on (for calling
/// the discovery directly); otherwise both are empty/off, as the bracket finds them.
inline sim::TrelmConfig Function(uint8_t Socket, uint32_t NumEntries, uint32_t WatcherEntries = 0,
                                 bool Open = false) {
  sim::TrelmConfig T;
  T.crashlogCtrl = CRASHLOG_CTRL_CONTROLLABLE;
  T.statusCommand = 0x00100000U | (Open ? TRELM_COMMAND_DECODE_MASK : 0);
  T.bars = {Open ? WindowBase(Socket) : 0U, 0U};
  const uint32_t Vendor = 0x01010000U | CRASHLOG_DVSEC_VENDOR_ID;
  const uint32_t Next = WatcherEntries != 0 ? 0x110 : 0;
  T.extended[0x100] = DvsecHeader(Next);
  T.extended[0x104] = Vendor;
  T.extended[0x108] = (4U << 24) | (NumEntries << 16) | CPU_CRASHLOG_DVSEC_ID;
  T.extended[0x10C] = kTableOffset;
  if (WatcherEntries != 0) {
    T.extended[0x110] = DvsecHeader(0);
    T.extended[0x114] = Vendor;
    T.extended[0x118] = (4U << 24) | (WatcherEntries << 16) | CPU_WATCHER_DVSEC_ID;
    T.extended[0x11C] = kWatcherTableOffset;
  }
  return T;
}

/// Adds Socket with Function to C: present, its TrelmBarBase set.
inline void AddSocket(sim::PlatformConfig &C, uint8_t Socket, const sim::TrelmConfig &T) {
  if (C.trelm.empty()) {
    C.systemInfo.socketPresentBitmap = 0;
  }
  C.systemInfo.socketPresentBitmap |= 1U << Socket;
  C.trelm[Socket] = T;
  C.ferrin.sockets[Socket].trelmBarBase = WindowBase(Socket);
}

/// The bytes of a socket's window, to plant tables and records in after the platform is built.
class Window {
 public:
  Window(sim::Platform &P, uint8_t Socket) : bytes_(P.Machine().Trelm(Socket)->Contents()) {}

  void Put32(uint32_t Offset, uint32_t Value) { std::memcpy(bytes_.data() + Offset, &Value, 4); }
  void Put64(uint32_t Offset, uint64_t Value) { std::memcpy(bytes_.data() + Offset, &Value, 8); }
  uint64_t Get64(uint32_t Offset) const {
    uint64_t Value;
    std::memcpy(&Value, bytes_.data() + Offset, 8);
    return Value;
  }
  const uint8_t *At(uint32_t Offset) const { return bytes_.data() + Offset; }

  /// Discovery entry Entry of the table at TableOffset, describing SizeInDwords DWORDs at window
  /// offset Region.
  void Entry(uint8_t Entry, uint64_t Flags, uint32_t SizeInDwords, uint32_t Region,
             uint32_t TableOffset = kTableOffset) {
    const uint32_t At = TableOffset + Entry * kEntryBytes;
    Put64(At, Flags);
    Put64(At + 8, (uint64_t{SizeInDwords} << 32) | (Region - (At + kEntryBytes)));
  }
  /// A record of SizeInDwords DWORDs at Region: First, then a pattern naming its DWORD index.
  void Record(uint32_t Region, uint32_t SizeInDwords, uint32_t First) {
    for (uint32_t Index = 0; Index < SizeInDwords; ++Index) {
      Put32(Region + 4 * Index, Index == 0 ? First : 0x5A000000U | (Region >> 4) | Index);
    }
  }
  /// The watcher block and the table entry that locates it.
  void Watcher(uint64_t Data0, uint64_t Data1 = 0x1111222233334444ULL) {
    Entry(0, EntryFlags(3, false, false, CPU_CRASHLOG_ENTRY_TYPE_WATCHER), 4, kWatcherBlockOffset,
          kWatcherTableOffset);
    Put64(kWatcherBlockOffset, Data0);
    Put64(kWatcherBlockOffset + 8, Data1);
  }

 private:
  sim::DeviceMemory &bytes_;
};

constexpr uint32_t kSsramTable = 0x100;
constexpr uint32_t SsramRecord(uint32_t Region) { return 0x1000U + Region * 0x2000U; }
/// DWORD Index of region Region's planted record after its first: names the region and the index.
constexpr uint32_t SsramPattern(uint32_t Region, uint32_t Index) {
  return 0x5B000000U | (Region << 16) | Index;
}

/// The chipset with a crash log and no regions yet. Open: BAR0 already holds the default address
/// and memory space is on (for calling the discovery directly); otherwise BAR0 is empty.
inline sim::VekConfig Chipset(bool Open = false) {
  sim::VekConfig V;
  V.header = VEK_CRASHLOG_CAPABILITY | VEK_CRASHLOG_REARM_SUPPORTED |
             (uint64_t{kSsramTable} << VEK_CRASHLOG_DESCRIPTOR_TABLE_OFFSET_SHIFT);
  if (Open) {
    V.command = PMC_SSRAM_COMMAND_MEMORY_SPACE;
    V.bar0Low = PMC_SSRAM_DEFAULT_BAR | sim::VekConfig::kBar0Attributes;
  }
  return V;
}

/// Region Region's descriptor (SizeInDwords DWORDs at SsramRecord(Region)) and, when First is not
/// 0, its record: First, then SsramPattern. NumOfRegions covers it.
inline void AddRegion(sim::VekConfig &V, uint32_t Region, uint32_t SizeInDwords, uint32_t First) {
  if (V.descriptors.size() <= Region) {
    V.descriptors.resize(Region + 1, 0);
  }
  V.descriptors[Region] = SsramRecord(Region) | (SizeInDwords << VEK_CRASHLOG_REGION_SIZE_SHIFT);
  V.numOfRegions = std::max<uint32_t>(V.numOfRegions, Region + 1);
  if (First == 0) {
    return;
  }
  std::vector<uint8_t> Bytes(std::max<uint32_t>(SizeInDwords, 1) * 4);
  for (uint32_t Index = 0; Index * 4 < Bytes.size(); ++Index) {
    const uint32_t Value = Index == 0 ? First : SsramPattern(Region, Index);
    std::memcpy(Bytes.data() + Index * 4, &Value, 4);
  }
  V.records[Region] = std::move(Bytes);
}

/// Workaround answers by the stored processor revision (docs/workarounds.md): neither, only
/// "S22011038746", only "S14010299479", or both.
enum class Workarounds { None, S22, S14, Both };
inline void Select(sim::PlatformConfig &C, Workarounds W) {
  C.workarounds.cpuType = W == Workarounds::Both ? 4 : 3;
  C.workarounds.revision = W == Workarounds::None  ? 0x2121
                           : W == Workarounds::S22 ? 0x2100
                           : W == Workarounds::S14 ? 0x2120
                                                   : 0x3110;
}

/// A platform built and started up as far as the crash-log libraries need: the static pointer
/// table, system information and the interconnect host data (TrelmBarBase).
class CrashLogTest : public FirmwareTest {
 protected:
  void Boot(const sim::PlatformConfig &Config) {
    Start(Config);
    ASSERT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
    ASSERT_EQ(InitSystemInfo(), EFI_SUCCESS);
    ASSERT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  }
  /// The CSR writes of the trace as (identifier, value), and MMIO writes as (address, value).
  std::vector<std::pair<uint64_t, uint64_t>> Writes() const {
    std::vector<std::pair<uint64_t, uint64_t>> Out;
    for (const Access &A : ExpandTrace(Collect().trace, [](const std::string &K) {
           return K == "csr-write" || K == "mmio-write64" || K == "mmio-write32";
         })) {
      Out.emplace_back(A.kind == "csr-write" ? (A.address & 0xFFFFFFFFULL) : A.address, A.value);
    }
    return Out;
  }
  /// Checks that the run freed Copies page allocations, each successfully and none still held,
  /// and that the record-region instance of Size bytes at Instance was emptied.
  static void ExpectCopiesFreed(const sim::RunResult &R, size_t Copies, const void *Instance, size_t Size) {
    const auto Frees = ExpandTrace(R.trace, [](const std::string &K) { return K == "bs:FreePages"; });
    ASSERT_EQ(Frees.size(), Copies) << "one per copy";
    for (const auto &Free : Frees) {
      EXPECT_EQ(Free.value, EFI_SUCCESS);
      for (const auto &A : R.allocations) EXPECT_NE(A.address, Free.address) << "freed, yet still held";
    }
    const std::vector<uint8_t> Zero(Size, 0);
    EXPECT_EQ(std::memcmp(Instance, Zero.data(), Size), 0) << "the instance is emptied";
  }
  std::vector<std::string> LogSince(size_t Before) const {
    std::vector<std::string> Log = LogTexts(Collect());
    return std::vector<std::string>(Log.begin() + static_cast<std::ptrdiff_t>(Before), Log.end());
  }
  size_t LogSize() const { return Collect().log.size(); }
};

}  // namespace tollvane::test::crashlog
