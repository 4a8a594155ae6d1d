// The PMC's IPC mailbox at its fixed MMIO base: four request DWORDs, a command register that
// starts a command, a status register the host polls, and four reply DWORDs. How the PMC answers
// each sub-command comes from the platform; every transaction is recorded.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/run/FindingLog.h"
#include "sim/machine/MmioBus.h"
#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::sim {

/// The chipset crash-log hardware behind the mailbox's crash-log sub-commands.
class PmcCrashLog {
 public:
  virtual ~PmcCrashLog() = default;
  /// The 64-bit header the discovery sub-command reports.
  virtual uint64_t DiscoveryHeader() const = 0;
  virtual void Clear() = 0;
  virtual void ReArm() = 0;
};

/// The name of a crash-log sub-command as the PMC knows it ("ON_ALL_RESET" for 5); nullopt for
/// a value it has no name for.
std::optional<std::string> PmcSubCommandName(uint8_t SubCommand);

class PmcMailbox : public MmioDevice {
 public:
  static constexpr uint64_t kBase = 0xFE000000ULL;
  static constexpr uint64_t kSize = 0x1000;

  static constexpr uint64_t kCommand = 0x00;
  static constexpr uint64_t kStatus = 0x04;
  static constexpr uint64_t kWriteBuffer0 = 0x80;
  static constexpr uint64_t kReadBuffer0 = 0x90;

  static constexpr uint32_t kStatusBusy = 1U << 0;
  static constexpr uint32_t kStatusError = 1U << 1;

  /// Command word fields: command code in bits 7:0, sub-command from bit 12, size in 23:16.
  static constexpr uint32_t kCommandCodeMask = 0xFF;
  static constexpr unsigned kSubCommandShift = 12;
  static constexpr uint32_t kSubCommandMask = 0xF;
  static constexpr unsigned kSizeShift = 16;
  static constexpr uint32_t kSizeMask = 0xFF;
  static constexpr uint32_t kCrashLogCommand = 0xA6;
  static constexpr uint8_t kSubCommandDiscovery = 1;
  static constexpr uint8_t kSubCommandClear = 4;
  static constexpr uint8_t kSubCommandReArm = 6;

  PmcMailbox(const PmcConfig &Config, FindingLog &Findings) : config_(Config), findings_(Findings) {}

  /// Connects the crash log the sub-commands act on: the discovery sub-command answers with its
  /// header unless the platform gives that reply itself, and a clear or re-arm that the PMC
  /// completes without error (not one that never ends or ends in error) takes effect on it.
  void Serve(PmcCrashLog &CrashLog) { crashLog_ = &CrashLog; }

  const char *Name() const override { return "PMC IPC mailbox"; }
  uint64_t Read(uint64_t Offset, unsigned Bytes) override;
  void Write(uint64_t Offset, unsigned Bytes, uint64_t Value) override;

  /// The status register as it reads now (no side effect).
  uint32_t Status() const;
  /// Every command written, in order, with what the host saw of it.
  std::vector<PmcTransaction> Transactions() const;

 private:
  struct Active {
    PmcTransaction record;
    PmcCommandBehaviour behaviour;
    bool statusRead = false;
  };

  const PmcCommandBehaviour &BehaviourOf(uint8_t SubCommand) const;
  /// The connected crash log's part in a command just written: the discovery reply, the
  /// effect of a clear or re-arm.
  void ActOnCrashLog(uint8_t SubCommand, PmcCommandBehaviour &Behaviour);
  bool Busy() const;
  static bool BusyOf(const Active &A);
  static uint32_t StatusOf(const Active &A);

  const PmcConfig &config_;
  FindingLog &findings_;
  PmcCrashLog *crashLog_ = nullptr;
  std::array<uint32_t, 4> writeBuffer_{};
  std::vector<Active> transactions_;
};

}  // namespace tollvane::sim
