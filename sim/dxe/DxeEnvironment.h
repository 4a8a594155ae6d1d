// The emulated DXE environment: system table, boot and runtime services tables in the arena,
// the boot services the driver may call, the protocol database and the configuration table,
// with the faults a platform injects into them.
//
// One class, one file per service: DxeEnvironment.cpp assembles the tables, MemoryServices.cpp
// (pages, pool, CopyMem, SetMem), ProtocolDatabase.cpp (handles, install and lookup),
// Tpl.cpp (RaiseTPL, RestoreTPL), ConfigurationTable.cpp; the HOB list is HobListBuilder.h.
//
// The tables hold plain C function pointers, so the services reach their state through one
// static pointer: the active environment (see Activate). Exactly one environment is active
// while the driver runs; a service called with none active aborts with a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/EmulatedMachine.h"
#include "sim/machine/Memory.h"
#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

#include <Uefi.h>

namespace tollvane::sim {

class SiblingModules;
class AcpiTableProtocol;

/// Name by which runs and faults refer to a protocol GUID: one of kProtocolNames, the driver's
/// record-region protocols ("CpuCrashLogRecordRegion", "VekCrashLogRecordRegion"), or else the
/// GUID's registry text.
std::string ProtocolName(const EFI_GUID &Guid);
std::string GuidText(const EFI_GUID &Guid);

class DxeEnvironment {
 public:
  DxeEnvironment(const PlatformConfig &Config, EmulatedMachine &Machine, PageAllocator &Pages,
                 PoolAllocator &Pool);
  ~DxeEnvironment();
  DxeEnvironment(const DxeEnvironment &) = delete;
  DxeEnvironment &operator=(const DxeEnvironment &) = delete;

  /// Makes this the environment the service callbacks act on (and, with null, none).
  static void SetActive(DxeEnvironment *Environment);
  /// The active environment; aborts the process when there is none (a service was called
  /// outside a run).
  static DxeEnvironment &Active();

  EFI_SYSTEM_TABLE *SystemTable() const { return systemTable_; }
  EFI_HANDLE ImageHandle() const { return imageHandle_; }
  EmulatedMachine &Machine() { return machine_; }
  SiblingModules *Siblings() const { return siblings_; }
  void SetSiblings(SiblingModules *Siblings) { siblings_ = Siblings; }
  /// The platform's ACPI table protocol, when it offers one.
  AcpiTableProtocol *AcpiTables() const { return acpiTables_; }
  void SetAcpiTables(AcpiTableProtocol *Tables) { acpiTables_ = Tables; }
  /// A new handle for a further image the platform loads (the companion driver).
  EFI_HANDLE NewImageHandle() { return NewHandle(); }
  /// Records a service call in the trace (protocol services of the platform use it too).
  void TraceCall(const char *Service, uint64_t Argument, uint64_t Result, std::string Detail = {});

  /// Pages for the platform's own structures, before the driver runs (not traced, not faults).
  void *AllocatePlatformPages(uint64_t Bytes, uint32_t MemoryType = EfiBootServicesData);
  /// Installs a protocol as a sibling module would, on a new handle; returns the handle.
  EFI_HANDLE InstallPlatformProtocol(const EFI_GUID &Guid, void *Interface);
  /// Adds or replaces a configuration table entry as the platform (no trace).
  void SetConfigurationTable(const EFI_GUID &Guid, void *Table);

  EFI_TPL CurrentTpl() const { return tpl_; }
  std::vector<InstalledProtocol> Protocols() const;
  /// The interface installed first under Guid, as a lookup without faults finds it; null when
  /// none is installed.
  void *InstalledInterface(const EFI_GUID &Guid) const;
  /// What the driver allocated and still holds.
  std::vector<Allocation> DriverAllocations() const;
  /// The driver's memory and protocol service calls so far, in order.
  const std::vector<ServiceCall> &ServiceCalls() const { return serviceCalls_; }

  // The services, as the tables' callbacks call them.
  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS FreePool(VOID *Buffer);
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                      EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS InstallConfigurationTable(EFI_GUID *Guid, VOID *Table);
  void CopyMem(VOID *Destination, VOID *Source, UINTN Length);
  void SetMem(VOID *Buffer, UINTN Size, UINT8 Value);
  /// A member of the tables this environment does not provide.
  EFI_STATUS Unsupported(const char *Table, const char *Member);

 private:
  struct ProtocolEntry {
    EFI_GUID guid;
    void *interface;
    bool byDriver;
  };
  struct Handle {
    EFI_HANDLE handle;
    std::vector<ProtocolEntry> protocols;
  };

  Handle *FindHandle(EFI_HANDLE Value);
  EFI_HANDLE NewHandle();
  void CheckTpl(const char *Service);
  EFI_STATUS Install(EFI_HANDLE *Handle, const EFI_GUID &Guid, void *Interface, bool ByDriver);

  static constexpr UINTN kConfigTableCapacity = 32;

  const PlatformConfig &config_;
  EmulatedMachine &machine_;
  PageAllocator &pages_;
  PoolAllocator &pool_;
  SiblingModules *siblings_ = nullptr;
  AcpiTableProtocol *acpiTables_ = nullptr;
  EFI_SYSTEM_TABLE *systemTable_ = nullptr;
  EFI_BOOT_SERVICES *bootServices_ = nullptr;
  EFI_RUNTIME_SERVICES *runtimeServices_ = nullptr;
  EFI_HANDLE imageHandle_ = nullptr;
  uint8_t *handleSlots_ = nullptr;
  size_t handleCount_ = 0;
  std::vector<Handle> handles_;
  EFI_TPL tpl_;
  uint32_t pageCalls_ = 0;
  uint32_t poolCalls_ = 0;
  uint32_t freePageCalls_ = 0;
  std::vector<ServiceCall> serviceCalls_;
};

}  // namespace tollvane::sim
