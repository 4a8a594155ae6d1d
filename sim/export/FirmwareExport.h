// The scenario in real firmware: what the UEFI harness needs to play a scenario's platform
// under OVMF (the binary platform description of PlatformDescription.h and the processor QEMU
// must model), what the bench's run of the same scenario shows in the form the harness prints
// it, and the reasons a scenario cannot be hosted there.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::sim {

struct FirmwareExport {
  /// Why real firmware cannot host the scenario, one reason each; empty when it can. The other
  /// members are filled only when it can.
  std::vector<std::string> unhostable;
  std::vector<uint8_t> description;
  /// The bench's answer, line by line as the harness prints its own ("status ...", "log ...",
  /// "assert ...", "cpu-regions ...", "cpu-entry ...", "vek-...", "host-data ...", "csr ..."): log
  /// lines first, then assertion reports, then the rest.
  std::string expected;
  /// The value of QEMU's -cpu option that gives the scenario's CPUID leaf 1 signature.
  std::string qemuCpu;
};

/// Runs the scenario on the bench (twice: once more with the MSRs QEMU's processor model has)
/// and builds the export. Throws what RunDriver throws.
FirmwareExport ExportForFirmware(const PlatformConfig &Config);

/// The processor QEMU's software model gives for a scenario's CPUID leaf 1 signature: the
/// nearest signature it can report (no processor type bits 13:12, no reserved bits, an extended
/// family only above family 0xF) and the -cpu option that gives it.
struct QemuProcessor {
  uint32_t signature = 0;
  std::string cpuOption;
};
QemuProcessor QemuProcessorFor(uint32_t Signature);

/// The lines of Run that the harness prints for the same platform (see FirmwareExport).
std::string FirmwareAnswer(const RunResult &Run,
                           const std::map<uint8_t, std::map<uint32_t, uint32_t>> &InitialCsrs,
                           const std::vector<std::pair<uint8_t, uint32_t>> &ReArmRegisters);

}  // namespace tollvane::sim
