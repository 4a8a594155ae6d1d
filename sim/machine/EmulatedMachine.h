// The emulated machine: processor, MMIO space with its devices, configuration registers, the
// virtual clock, the trace and the findings. It is what the firmware's MMIO and processor
// primitives reach through the host seam, and what the emulated register-access protocol routes
// configuration accesses to.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "sim/machine/ConfigSpace.h"
#include "sim/machine/Memory.h"
#include "sim/machine/MmioBus.h"
#include "sim/machine/PcieMmcfgWindow.h"
#include "sim/run/PlatformConfig.h"
#include "sim/devices/pmc/PmcMailbox.h"
#include "sim/machine/Processor.h"
#include "sim/devices/ssram/SsramFunction.h"
#include "sim/run/Trace.h"
#include "sim/devices/trelm/TrelmFunction.h"

#include <Host/HostSeam.h>

namespace tollvane::sim {

class EmulatedMachine : public host::Machine {
 public:
  /// The Trelm management function's identification register: reading it is how the driver
  /// finds out whether the function exists, so reading it on a socket without one is no finding.
  static constexpr uint32_t kTrelmIdentification = 0x17120000;

  explicit EmulatedMachine(const PlatformConfig &Config);

  /// An address range that answers before any BAR window does: RAM and the fixed claims.
  struct FixedRange {
    uint64_t base = 0;
    uint64_t end = 0;
    const char *name = "";
  };
  /// The RAM arena, the driver image's data, the PMC mailbox and (when the platform has a base) the PCIe
  /// MMCFG region, as the machine built from Config lays them out. A BAR window inside one of them would
  /// never be reached, so the scenario loader refuses one.
  static std::vector<FixedRange> FixedRanges(const PlatformConfig &Config);

  // The seam.
  UINT32 MmioRead32(UINT64 Address) override;
  void MmioWrite32(UINT64 Address, UINT32 Value) override;
  UINT64 MmioRead64(UINT64 Address) override;
  void MmioWrite64(UINT64 Address, UINT64 Value) override;
  void Cpuid(UINT32 Leaf, UINT32 Registers[4]) override;
  UINT64 ReadMsr(UINT32 Index) override;

  /// A configuration access described by an ARVEX_ADDRESS record (as four DWORDs). Buffer holds
  /// 1, 2 or 4 bytes as the record says. Returns the EFI_STATUS the protocol gives back.
  uint64_t ConfigRead(const std::array<uint32_t, 4> &Record, void *Buffer);
  uint64_t ConfigWrite(const std::array<uint32_t, 4> &Record, const void *Buffer);
  /// A configuration access the protocol refused before it reached the machine (for example
  /// a null record): traced and counted as a register access.
  void ConfigRejected(const char *Why);

  /// Register accesses so far: MMIO accesses and register-access protocol calls.
  uint64_t RegisterAccesses() const { return registerAccesses_; }
  /// Hook called once, as soon as the count of register accesses reaches Threshold.
  void OnRegisterAccesses(uint64_t Threshold, std::function<void()> Hook);
  /// Counts an attempt at a register access that found no way to the hardware (the driver
  /// looked for the register-access protocol and did not find it).
  void CountFailedRegisterAccess() { CountRegisterAccess(); }

  /// Accesses by kind, the counted-only ones (TSC reads, PAUSE) included.
  std::map<std::string, uint64_t> AccessCounts() const;

  VirtualClock &Clock() { return clock_; }
  const VirtualClock &Clock() const { return clock_; }
  Processor &Cpu() { return cpu_; }
  MmioBus &Bus() { return bus_; }
  PmcMailbox &Pmc() { return pmc_; }
  PciConfigSpace &Pci() { return pci_; }
  SocketCsrSpace &Csrs() { return csrs_; }
  /// The chipset's SSRAM function and crash log (there even when the function is absent).
  SsramFunction &Ssram() { return ssram_; }
  const SsramFunction &Ssram() const { return ssram_; }
  /// Socket's Trelm function, or null when the socket has none.
  TrelmFunction *Trelm(uint8_t Socket);
  Trace &Accesses() { return trace_; }
  FindingLog &Findings() { return findings_; }
  const Trace &Accesses() const { return trace_; }
  const FindingLog &Findings() const { return findings_; }

 private:
  /// The per-access path of an MMIO access of Bytes (4 or 8), one copy per width. A read takes a
  /// short way in the common case of a copy and MmioReadAny in every other.
  template <unsigned Bytes>
  uint64_t MmioRead(uint64_t Address);
  template <unsigned Bytes>
  [[gnu::noinline]] uint64_t MmioReadAny(uint64_t Address);
  template <unsigned Bytes>
  void MmioWrite(uint64_t Address, uint64_t Value);
  /// An access nothing decoded: the generic finding, and a BAR window's reason if it has one.
  void Unclaimed(uint64_t Address, unsigned Bytes, bool Write, std::string Before);
  // The findings off the per-access path's common case, kept out of its way.
  [[gnu::cold, gnu::noinline]] void Unaligned(uint64_t Address, unsigned Bytes, bool Write);
  [[gnu::cold, gnu::noinline]] void UnclaimedRead(uint64_t Address, unsigned Bytes);
  [[gnu::cold, gnu::noinline]] void UnclaimedWrite(uint64_t Address, unsigned Bytes, uint64_t Value);
  void CountRegisterAccess() {
    if (++registerAccesses_ >= nextHook_) {
      RunHooks();
    }
  }
  void RunHooks();

  FindingLog findings_;
  Trace trace_;
  VirtualClock clock_;
  Processor cpu_;
  MmioBus bus_;
  PmcMailbox pmc_;
  PciConfigSpace pci_;
  PcieMmcfgWindow mmcfg_;
  SsramFunction ssram_;
  SocketCsrSpace csrs_;
  std::vector<std::unique_ptr<TrelmFunction>> trelm_;
  const DriverData driverData_ = DriverData::OfImage();
  uint64_t registerAccesses_ = 0;
  std::multimap<uint64_t, std::function<void()>> hooks_;
  /// The threshold of the first hook in hooks_ (none: never reached).
  uint64_t nextHook_ = UINT64_MAX;
};

}  // namespace tollvane::sim
