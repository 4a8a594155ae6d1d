// The chipset's SSRAM function at PCI 0:20.2 and the crash-log hardware behind it: the
// function's vendor ID, command register and 64-bit BAR0 in PCI configuration space, and the
// SSRAM that BAR0 maps, holding the descriptor table (at the discovery header's
// DescriptorTableOffset) and the crash records. The SSRAM decodes only while memory space
// (command bit 1) is on and only at the address BAR0 holds now; an access that would have reached
// it otherwise, or that runs past its end, is a finding.
//
// The chipset's crash log is one state that the PMC's sub-commands change:
// - a clear marks every planted record consumed: bit 31 of its first DWORD is set (a record
//   whose first DWORD is zero stays zero), so the next boot finds the records and skips them;
// - a re-arm arms the crash log again.
// A crash log with records planted starts disarmed (it captured a failure); one without starts
// armed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/machine/ConfigSpace.h"
#include "sim/machine/MmioBus.h"
#include "sim/run/PlatformConfig.h"
#include "sim/devices/pmc/PmcMailbox.h"
#include "sim/audit/RecordAudit.h"
#include "sim/run/RunResult.h"
#include "sim/run/Trace.h"
#include "sim/machine/DeviceMemory.h"

namespace tollvane::sim {

class SsramFunction : public MmioDevice, public PmcCrashLog {
 public:
  static constexpr uint32_t kVendorId = VekConfig::kFunction + 0x00;
  static constexpr uint32_t kCommand = VekConfig::kFunction + 0x04;
  static constexpr uint32_t kBar0Low = VekConfig::kFunction + 0x10;
  static constexpr uint32_t kBar0High = VekConfig::kFunction + 0x14;

  static constexpr uint16_t kCommandMemorySpace = 1U << 1;
  static constexpr uint32_t kBarAttributeMask = 0x0000000FU;
  /// A record header's consumed flag, bit 31 of its first DWORD.
  static constexpr uint32_t kRecordConsumed = 1U << 31;
  /// The farthest past the BAR a descriptor can point: a 16-bit Offset plus 0xFFFF DWORDs.
  static constexpr uint64_t kReach = 0xFFFF + 0xFFFFULL * 4;

  /// Declares the function's registers in Pci (none when it is absent, or when Pci already
  /// holds DWORDs of its function) and plants the
  /// descriptor table and the records. Config must outlive the function.
  SsramFunction(const VekConfig &Config, PciConfigSpace &Pci, FindingLog &Findings);

  const char *Name() const override { return "SSRAM"; }
  std::optional<Window> DecodedWindow() const override;
  /// Reads load the SSRAM's contents and note the records they touch.
  PlainMemory Memory() override { return {contents_.data(), &reads_}; }
  uint64_t Read(uint64_t Offset, unsigned Bytes) override;
  void Write(uint64_t Offset, unsigned Bytes, uint64_t Value) override;

  bool MemorySpaceOn() const;
  /// The SSRAM's base as BAR0 holds it now (0: not programmed).
  uint64_t BarBase() const;
  /// Called for an access nothing decoded: adds the decode rule's finding when the access would
  /// have reached the SSRAM with memory space on, at an address BAR0 held before, or lies
  /// within a descriptor's reach past its end.
  void ExplainUndecoded(uint64_t Address, unsigned Bytes, bool Write);

  uint64_t DiscoveryHeader() const override { return config_.header; }
  void Clear() override;
  void ReArm() override;

  const DeviceMemory &Contents() const { return contents_; }
  SsramRegisters Registers() const;
  /// The chipset crash log's view for the run's result.
  VekView View() const;
  /// Every record planted in the SSRAM of a present function: as planted, as the SSRAM holds it
  /// now, and whether the driver read any of it (views of the device's bytes, valid while it lives).
  std::vector<RecordInHardware> Records() const;

 private:
  uint16_t Word(uint32_t Address) const;
  uint32_t Dword(uint32_t Address) const;
  static uint64_t BaseOf(uint32_t Low, uint32_t High, uint32_t WindowSize);
  /// Notes the base a BAR0 write leaves, when it moved.
  void Moved(uint64_t Base);

  const VekConfig &config_;
  PciConfigSpace &pci_;
  FindingLog &findings_;
  /// The function's registers are declared (it is present, and no plain DWORDs stand instead).
  bool present_;
  DeviceMemory contents_;
  SsramRegisters initialRegisters_;
  CrashLogState state_;
  /// Which records the driver read: one range per record planted, by region in order.
  RecordReads reads_;
  struct PlantedRegion {
    uint32_t region;
    uint32_t offset;
    const PlantedBytes *bytes;
  };
  std::vector<PlantedRegion> planted_;
  /// Every base BAR0 has held, in order, the present one included.
  std::vector<uint64_t> bases_;
};

}  // namespace tollvane::sim
