// A socket's Trelm management function: its configuration registers behind the socket's CSR
// identifiers (identification, status and command, two BARs, the extended capabilities from
// 0x100, CrashlogCtrl), the socket's crash-log flags register, and the MMIO window that one BAR
// maps. The window decodes only while memory space is on, and only at the address that BAR holds
// now; an access that would have reached it otherwise is a finding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tollvane/sim/ConfigSpace.h"
#include "tollvane/sim/MmioBus.h"
#include "tollvane/sim/PlatformConfig.h"
#include "tollvane/sim/RunResult.h"
#include "tollvane/sim/Trace.h"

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

  /// Whether the identifier belongs to the function or to the socket's crash-log registers.
  static constexpr bool Owns(uint32_t Identifier) {
    return (Identifier >= kCsrBase && Identifier - kCsrBase < kCsrSpan) || Identifier == kCrashlogFlags;
  }

  /// Declares the function's registers of Socket in Csrs. Config must outlive the function.
  TrelmFunction(uint8_t Socket, const TrelmConfig &Config, SocketCsrSpace &Csrs, FindingLog &Findings);

  uint8_t Socket() const { return socket_; }
  const char *Name() const override { return "Trelm window"; }
  std::optional<Window> DecodedWindow() const override;
  uint64_t Read(uint64_t Offset, unsigned Bytes) override;
  void Write(uint64_t Offset, unsigned Bytes, uint64_t Value) override;

  bool MemorySpaceOn() const;
  /// The window's base as the mapping BAR holds it now (0: not programmed).
  uint32_t BarBase() const;
  /// Called for an access nothing decoded: adds the decode rule's finding when the access would
  /// have reached this window with memory space on, or at an address its BAR held before.
  void ExplainUndecoded(uint64_t Address, unsigned Bytes, bool Write);

  /// The window's contents (zero until written), for the bench to plant tables and records in.
  std::vector<uint8_t> &Contents();

 private:
  uint32_t Csr(uint32_t Identifier) const;
  uint32_t MappingBar() const { return config_.windowBar == 0 ? kBar0 : kBar1; }

  uint8_t socket_;
  const TrelmConfig &config_;
  SocketCsrSpace &csrs_;
  FindingLog &findings_;
  std::vector<uint8_t> contents_;
  /// Every base the mapping BAR has held, in order, the present one included.
  std::vector<uint32_t> bases_;
};

}  // namespace tollvane::sim
