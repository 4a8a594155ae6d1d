// The firmware modules next to the driver, as far as it talks to them: the debug print module
// (which keeps the console log and the assertion reports), the PCD database, the system
// information, the interconnect host data when another module built it, and the register-access
// module that routes configuration accesses to the machine. Their interfaces live in the arena;
// each is installed on a handle of its own, at once or when the faults say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

#include <Uefi.h>
#include <Protocol/Arvex.h>
#include <Protocol/DebugPrint.h>
#include <Protocol/Pcd.h>
#include <Protocol/SystemInfo.h>

namespace tollvane::sim {

class DxeEnvironment;
class EmulatedMachine;

class SiblingModules {
 public:
  /// Builds the interfaces and installs those that are present (or schedules the late ones).
  SiblingModules(const PlatformConfig &Config, DxeEnvironment &Environment, EmulatedMachine &Machine);

  const std::vector<LogLine> &Log() const { return log_; }
  const std::vector<AssertionReport> &Assertions() const { return assertions_; }

  DEBUG_PRINT_PROTOCOL *DebugPrint() const { return debugPrint_; }
  PCD_PROTOCOL *Pcd() const { return pcd_; }
  SYSTEM_INFO *SystemInfo() const { return systemInfo_; }
  ARVEX_PROTOCOL *Arvex() const { return arvex_; }
  /// The interconnect host-data instance another module installed, or null.
  uint8_t *FerrinHostData() const { return ferrin_; }

  // What the interfaces' callbacks do.
  void Print(const char *Module, UINT64 Level, const CHAR8 *Format, VA_LIST Args);
  void Assert(const char *Module, const CHAR8 *File, UINT64 Line, const CHAR8 *Description);
  UINT8 PcdGet8(UINTN Token);
  UINT64 PcdGet64(UINTN Token);
  void Unsupported(const char *Protocol, const char *Member);

 private:
  void InstallOrSchedule(const char *Name, const EFI_GUID &Guid, void *Interface, bool Present);

  const PlatformConfig &config_;
  DxeEnvironment &environment_;
  EmulatedMachine &machine_;
  DEBUG_PRINT_PROTOCOL *debugPrint_ = nullptr;
  PCD_PROTOCOL *pcd_ = nullptr;
  SYSTEM_INFO *systemInfo_ = nullptr;
  ARVEX_PROTOCOL *arvex_ = nullptr;
  uint8_t *ferrin_ = nullptr;
  std::vector<LogLine> log_;
  std::vector<AssertionReport> assertions_;
};

}  // namespace tollvane::sim
