// The PCIe memory-mapped configuration region: segment 0's configuration space seen through
// MMIO at the platform's MMCFG base (bus << 20 | device << 15 | function << 12 | register).
// It serves the same registers as the register-access protocol's PCI accesses.
#pragma once

#include <cstdint>

#include "sim/machine/ConfigSpace.h"
#include "sim/machine/MmioBus.h"
#include "sim/run/PlatformConfig.h"

namespace tollvane::sim {

class FindingLog;

class PcieMmcfgWindow : public MmioDevice {
 public:
  /// 256 buses of 32 devices of 8 functions of 4 KiB.
  static constexpr uint64_t kSize = 0x10000000ULL;

  PcieMmcfgWindow(PciConfigSpace &Pci, FindingLog &Findings) : pci_(Pci), findings_(Findings) {}

  /// The base the firmware uses: the system information's, else the low half of the platform
  /// setting; 0 when neither is known.
  static uint64_t BaseOf(const PlatformConfig &Config);

  const char *Name() const override { return "PCIe MMCFG"; }
  uint64_t Read(uint64_t Offset, unsigned Bytes) override;
  void Write(uint64_t Offset, unsigned Bytes, uint64_t Value) override;

 private:
  PciConfigSpace &pci_;
  FindingLog &findings_;
};

}  // namespace tollvane::sim
