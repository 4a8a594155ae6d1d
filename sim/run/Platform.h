// One emulated platform, built from a PlatformConfig and torn down with the object: the RAM
// arena, the machine, the DXE environment with its HOB list and sibling modules.
//
// RunDriver uses it for whole runs. Unit tests of firmware libraries use it directly:
//
//   tollvane::sim::Platform platform(config);   // builds the platform and makes it active:
//                                               // firmware module data reset, seam and
//                                               // services pointed at this platform
//   gST = platform.SystemTable(); ...           // whatever the library under test expects
//   UINT32 v = CsrRead32(1, 0x17120000);        // call firmware functions
//   tollvane::sim::RunResult r = platform.Collect(EFI_SUCCESS);   // log, trace, findings ...
//
// Only one platform can exist at a time (its RAM sits at a fixed address); constructing a
// second one throws std::runtime_error. Destroying it deactivates it and frees everything, so
// the next platform starts from the same state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

#include <Uefi.h>

namespace tollvane::sim {

class RamArena;
class PageAllocator;
class PoolAllocator;
class EmulatedMachine;
class DxeEnvironment;
class SiblingModules;
class AcpiTableProtocol;

class Platform {
 public:
  /// Builds the platform and activates it. Throws std::invalid_argument for a configuration
  /// the platform cannot be built from, std::runtime_error when another platform exists.
  explicit Platform(const PlatformConfig &Config);
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() const;
  EFI_HANDLE ImageHandle() const;
  /// Start of the HOB list, or null when the platform has none in its configuration table.
  void *HobList() const { return hobList_; }

  EmulatedMachine &Machine() { return *machine_; }
  DxeEnvironment &Environment() { return *environment_; }
  SiblingModules &Siblings() { return *siblings_; }
  const PlatformConfig &Config() const { return config_; }

  /// Everything the run shows so far, with Status as the entry's result.
  RunResult Collect(uint64_t Status) const;
  /// Collect, then the bench as the later boot component: both record-region protocols located
  /// through the boot services and read into recordRegions (see ReadRecordRegions), their
  /// findings added; then the audits of what the run left: every valid planted record published
  /// or still in the hardware (AuditRecords, into plantedRecords) and no allocation leaked
  /// (AuditAllocations). Call once, after the driver is done; the consumer's own boot-service
  /// calls are not part of the run's trace, counts or time.
  RunResult Finish(uint64_t Status);

  /// Loads and runs the companion driver TollvaneBert as the next image, on a handle of its own;
  /// returns its entry's status, which Finish reports with the BERT it left. Only for a platform
  /// whose configuration has the companion run (Bert.Run), which offers the ACPI table protocol.
  uint64_t RunCompanion();
  /// The platform's ACPI table protocol, or null when it offers none.
  AcpiTableProtocol *AcpiTables() const { return acpiTables_.get(); }

 private:
  PlatformConfig config_;
  std::unique_ptr<RamArena> arena_;
  std::unique_ptr<PageAllocator> pages_;
  std::unique_ptr<PoolAllocator> pool_;
  std::unique_ptr<EmulatedMachine> machine_;
  std::unique_ptr<DxeEnvironment> environment_;
  std::unique_ptr<SiblingModules> siblings_;
  std::unique_ptr<AcpiTableProtocol> acpiTables_;
  std::optional<uint64_t> companionStatus_;
  void *hobList_ = nullptr;
};

}  // namespace tollvane::sim
