/*
 * Turns MMIO accesses at window offsets into DWORD accesses on the PCI configuration space it
 * refers to, and logs a finding for those that space refuses.
 */
#include "sim/machine/PcieMmcfgWindow.h"

#include <string>

#include "sim/run/RunResult.h"
#include "sim/run/Trace.h"

namespace tollvane::sim {

uint64_t PcieMmcfgWindow::BaseOf(const PlatformConfig &Config) {
  if (Config.systemInfo.present && Config.systemInfo.pcieMmcfgBase != 0) {
    return Config.systemInfo.pcieMmcfgBase;
  }
  // Only the low 32 bits of the setting count: 0x1E0000000 gives 0xE0000000.
  return Config.pcd.present ? (Config.pcd.pcieMmcfgBase & 0xFFFFFFFFULL) : 0;
}

uint64_t PcieMmcfgWindow::Read(uint64_t Offset, unsigned Bytes) {
  const uint32_t address = static_cast<uint32_t>(Offset);
  uint64_t value = 0;
  // One DWORD at a time, so that a 64-bit read sees two registers.
  for (unsigned half = 0; half < Bytes / 4; ++half) {
    // Starts as all ones, so a failed read that leaves it untouched yields ones; the failure is
    // logged only if the function exists.
    uint32_t dword = 0xFFFFFFFFU;
    if (!pci_.Read(address + half * 4, 4, dword) && pci_.FunctionExists(address)) {
      findings_.AddAccess("pci-unmodelled", "MMCFG read of PCI ", address + half * 4, 4);
    }
    value |= uint64_t{dword} << (32 * half);
  }
  return value;
}

void PcieMmcfgWindow::Write(uint64_t Offset, unsigned Bytes, uint64_t Value) {
  const uint32_t address = static_cast<uint32_t>(Offset);
  for (unsigned half = 0; half < Bytes / 4; ++half) {
    // A refused write is logged without asking whether the function exists.
    if (!pci_.Write(address + half * 4, 4, static_cast<uint32_t>(Value >> (32 * half)))) {
      findings_.AddAccess("pci-unmodelled", "MMCFG write to PCI ", address + half * 4, 4);
    }
  }
}

}  // namespace tollvane::sim
