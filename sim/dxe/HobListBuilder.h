// Builds the HOB list an earlier boot phase hands to DXE: the phase hand-off HOB first, then
// the HOBs in the order they were added (GUID extension HOBs and raw ones), then the
// end-of-list HOB.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/run/PlatformConfig.h"

#include <Uefi.h>

namespace tollvane::sim {

class DxeEnvironment;

class HobListBuilder {
 public:
  /// The largest data a GUID HOB can carry: its 16-bit length covers the header and the data,
  /// rounded up to 8 bytes.
  static constexpr size_t kMaxGuidHobData = 0xFFF8 - sizeof(EFI_HOB_GUID_TYPE);

  /// Adds a GUID HOB with exactly these data bytes (its length is padded to 8 with zeros).
  /// Throws std::invalid_argument when the data is too large for a HOB.
  void AddGuidHob(const EFI_GUID &Name, std::vector<uint8_t> Data);

  /// Adds a HOB that is exactly these bytes, header included, with no padding: whatever they
  /// say, malformed or not. Empty adds nothing.
  void AddRawHob(std::vector<uint8_t> Bytes);

  /// Writes the list into pages of the environment and returns its start.
  void *Build(DxeEnvironment &Environment) const;

  /// The HOBs a platform configuration describes: its raw HOBs, then policy, config, static
  /// pointer table, the workaround settings HOB (when the settings live only there) and the
  /// three interconnect host-data HOBs, each as present as the configuration says.
  static HobListBuilder FromConfig(const PlatformConfig &Config);

 private:
  /// Each HOB as the bytes it occupies in the list.
  std::vector<std::vector<uint8_t>> hobs_;
};

/// The three blocks of the interconnect host data built from the configuration's sockets, at
/// their full lengths (what the HOBs carry before any size override).
std::vector<uint8_t> FerrinBlock(const FerrinConfig &Config, unsigned Block);

}  // namespace tollvane::sim
