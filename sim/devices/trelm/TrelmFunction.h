// A socket's Trelm management function: its configuration registers behind the socket's CSR
// identifiers (identification, status and command, two BARs, the extended capabilities from
// 0x100, CrashlogCtrl), the socket's crash-log flags register, and the MMIO window that one BAR
// maps. The window decodes only while memory space is on, and only at the address that BAR holds
// now; an access that would have reached it otherwise is a finding.
//
// The window holds what the scenario planted: discovery entries, crash records and the watcher
// block. The socket's crash log is one state (records present or cleared, armed or not) that
// these writes change:
// - the watcher block's Data64[0] with bits 30 and 20 both set clears the crash log: every
//   record's bytes become zero and every crash-log discovery entry's CrashDump_Complete bit
//   drops, so the entries read as the hardware shows an empty log; bit 28 re-arms it. The three
//   are command bits: they read back clear once acted on; every other bit keeps what was written.
// - CrashlogCtrl bit 7 re-arms while bit 1 (the crash log can be controlled) is set, and reads
//   back clear; with bit 1 clear the write re-arms nothing and is a finding. The manual-trigger
//   bit 3 and the other bits keep what was written.
#pragma once

#include <cstdint>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/ConfigSpace.h"
#include "sim/machine/MmioBus.h"
#include "sim/run/PlatformConfig.h"
#include "sim/audit/RecordAudit.h"
#include "sim/run/RunResult.h"
#include "sim/run/Trace.h"
#include "sim/machine/DeviceMemory.h"

namespace tollvane::sim {

class TrelmFunction : public MmioDevice {
 public:
  static constexpr uint32_t kCsrBase = 0x17120000;
  static constexpr uint32_t kCsrSpan = 0x1000;
  static constexpr uint32_t kIdentification = kCsrBase + 0x000;
  static constexpr uint32_t kStatusCommand = kCsrBase + 0x004;
  static constexpr uint32_t kBar0 = kCsrBase + 0x010;
  static constexpr uint32_t kBar1 = kCsrBase + 0x014;
  static constexpr uint32_t kFirstExtended = 0x100;
  static constexpr uint32_t kLastExtended = 0xFFC;
  static constexpr uint32_t kCrashlogCtrlOffset = 0x158;
  static constexpr uint32_t kCrashlogCtrl = kCsrBase + kCrashlogCtrlOffset;
  /// The socket's crash-log flags, outside the function's own space.
  static constexpr uint32_t kCrashlogFlags = 0x170201B8;

  static constexpr uint32_t kCommandMemorySpace = 1U << 1;
  static constexpr uint32_t kCommandBusMaster = 1U << 2;
  static constexpr uint32_t kStatusMask = 0xFFFF0000U;
  static constexpr uint32_t kBarAttributeMask = 0x0000000FU;

  static constexpr uint32_t kCtrlControllable = 1U << 1;
  static constexpr uint32_t kCtrlManualTrigger = 1U << 3;
  static constexpr uint32_t kCtrlReArm = 1U << 7;
  /// Watcher block Data64[0]: clear (bits 30 and 20 together) and re-arm commands.
  static constexpr uint64_t kWatcherClear = 0x40100000ULL;
  static constexpr uint64_t kWatcherReArm = 1ULL << 28;
  /// Discovery entry Data64[0] bit 31.
  static constexpr uint64_t kCrashDumpComplete = 1ULL << 31;

  /// Whether the identifier belongs to the function or to the socket's crash-log registers.
  static constexpr bool Owns(uint32_t Identifier) {
    return (Identifier >= kCsrBase && Identifier - kCsrBase < kCsrSpan) || Identifier == kCrashlogFlags;
  }

  /// Declares the function's registers of Socket in Csrs. Config must outlive the function.
  TrelmFunction(uint8_t Socket, const TrelmConfig &Config, SocketCsrSpace &Csrs, FindingLog &Findings);

  uint8_t Socket() const { return socket_; }
  const char *Name() const override { return "Trelm window"; }
  std::optional<Window> DecodedWindow() const override;
  /// Reads load the window's contents (once there are any) and note the records they touch.
  PlainMemory Memory() override { return {contents_.empty() ? nullptr : contents_.data(), &reads_}; }
  uint64_t Read(uint64_t Offset, unsigned Bytes) override;
  void Write(uint64_t Offset, unsigned Bytes, uint64_t Value) override;

  bool MemorySpaceOn() const;
  /// The window's base as the mapping BAR holds it now (0: not programmed).
  uint32_t BarBase() const;
  /// Called for an access nothing decoded: adds the decode rule's finding when the access would
  /// have reached this window with memory space on, or at an address its BAR held before.
  void ExplainUndecoded(uint64_t Address, unsigned Bytes, bool Write);

  /// The window's contents, for the bench to plant tables and records in.
  DeviceMemory &Contents();

  /// The registers as they are now, and as they were when the function was built.
  TrelmRegisters Registers() const;
  const TrelmRegisters &InitialRegisters() const { return initialRegisters_; }
  /// The watcher block's two QWORDs now (zero without a block), and as planted.
  std::array<uint64_t, 2> WatcherBlock() const;
  const CrashLogState &State() const { return state_; }
  /// The socket's view for the run's result.
  TrelmSocketView View() const;
  /// Every record planted in the window: as planted, as the window holds it now, and whether
  /// the driver read any of it (views of the function's bytes, valid while it lives).
  std::vector<RecordInHardware> Records() const;

 private:
  uint32_t Csr(uint32_t Identifier) const;
  uint64_t Qword(uint32_t Offset) const;
  void SetQword(uint32_t Offset, uint64_t Value);
  void Clear();
  void ReArm();
  /// The effects of a write that touched the watcher block's Data64[0].
  void WatcherWritten();
  uint32_t MappingBar() const { return config_.windowBar == 0 ? kBar0 : kBar1; }

  uint8_t socket_;
  const TrelmConfig &config_;
  SocketCsrSpace &csrs_;
  FindingLog &findings_;
  DeviceMemory contents_;
  TrelmRegisters initialRegisters_;
  std::array<uint64_t, 2> initialWatcher_{};
  CrashLogState state_;
  /// Which records the driver read, in the order of the configuration's records.
  RecordReads reads_;
  /// Every base the mapping BAR has held, in order, the present one included.
  std::vector<uint32_t> bases_;
};

}  // namespace tollvane::sim
