#include "sim/dxe/DxeEnvironment.h"
#include "sim/run/RunResult.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "sim/consumers/Crc32.h"

#include <Guid/RasRcData.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/Arvex.h>
#include <Protocol/CrashLogRecordRegion.h>
#include <Protocol/DebugPrint.h>
#include <Protocol/FerrinHostData.h>
#include <Protocol/Pcd.h>
#include <Protocol/SystemInfo.h>

namespace tollvane::sim {

namespace {

// The environment the tables' callbacks act on. The tables are C structures of plain function
// pointers handed to the driver, so this is the only way for a callback to find its state; it
// is set for the length of a run by the platform and cleared after it.
DxeEnvironment *gActiveEnvironment = nullptr;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

uint64_t Address(const void *Pointer) { return reinterpret_cast<uintptr_t>(Pointer); }

// The members of both tables that this environment does not provide: each gets a stub of its
// own that reports the call by name.
struct StubMember {
  size_t offset;
  const char *name;
};

#define TOLLVANE_BS_STUB(Member) \
  StubMember { OFFSET_OF(EFI_BOOT_SERVICES, Member), #Member }
constexpr StubMember kBootServiceStubs[] = {
    TOLLVANE_BS_STUB(GetMemoryMap),
    TOLLVANE_BS_STUB(CreateEvent),
    TOLLVANE_BS_STUB(SetTimer),
    TOLLVANE_BS_STUB(WaitForEvent),
    TOLLVANE_BS_STUB(SignalEvent),
    TOLLVANE_BS_STUB(CloseEvent),
    TOLLVANE_BS_STUB(CheckEvent),
    TOLLVANE_BS_STUB(ReinstallProtocolInterface),
    TOLLVANE_BS_STUB(UninstallProtocolInterface),
    TOLLVANE_BS_STUB(Reserved),
    TOLLVANE_BS_STUB(RegisterProtocolNotify),
    TOLLVANE_BS_STUB(LocateHandle),
    TOLLVANE_BS_STUB(LocateDevicePath),
    TOLLVANE_BS_STUB(LoadImage),
    TOLLVANE_BS_STUB(StartImage),
    TOLLVANE_BS_STUB(Exit),
    TOLLVANE_BS_STUB(UnloadImage),
    TOLLVANE_BS_STUB(ExitBootServices),
    TOLLVANE_BS_STUB(GetNextMonotonicCount),
    TOLLVANE_BS_STUB(Stall),
    TOLLVANE_BS_STUB(SetWatchdogTimer),
    TOLLVANE_BS_STUB(ConnectController),
    TOLLVANE_BS_STUB(DisconnectController),
    TOLLVANE_BS_STUB(OpenProtocol),
    TOLLVANE_BS_STUB(CloseProtocol),
    TOLLVANE_BS_STUB(OpenProtocolInformation),
    TOLLVANE_BS_STUB(ProtocolsPerHandle),
    TOLLVANE_BS_STUB(LocateHandleBuffer),
    TOLLVANE_BS_STUB(InstallMultipleProtocolInterfaces),
    TOLLVANE_BS_STUB(UninstallMultipleProtocolInterfaces),
    TOLLVANE_BS_STUB(CalculateCrc32),
    TOLLVANE_BS_STUB(CreateEventEx),
};
#undef TOLLVANE_BS_STUB

#define TOLLVANE_RT_STUB(Member) \
  StubMember { OFFSET_OF(EFI_RUNTIME_SERVICES, Member), #Member }
constexpr StubMember kRuntimeServiceStubs[] = {
    TOLLVANE_RT_STUB(GetTime),
    TOLLVANE_RT_STUB(SetTime),
    TOLLVANE_RT_STUB(GetWakeupTime),
    TOLLVANE_RT_STUB(SetWakeupTime),
    TOLLVANE_RT_STUB(SetVirtualAddressMap),
    TOLLVANE_RT_STUB(ConvertPointer),
    TOLLVANE_RT_STUB(GetVariable),
    TOLLVANE_RT_STUB(GetNextVariableName),
    TOLLVANE_RT_STUB(SetVariable),
    TOLLVANE_RT_STUB(GetNextHighMonotonicCount),
    TOLLVANE_RT_STUB(ResetSystem),
    TOLLVANE_RT_STUB(UpdateCapsule),
    TOLLVANE_RT_STUB(QueryCapsuleCapabilities),
    TOLLVANE_RT_STUB(QueryVariableInfo),
};
#undef TOLLVANE_RT_STUB

template <size_t Index>
EFI_STATUS EFIAPI BootServiceStub() {
  return DxeEnvironment::Active().Unsupported("boot services", kBootServiceStubs[Index].name);
}
template <size_t Index>
EFI_STATUS EFIAPI RuntimeServiceStub() {
  return DxeEnvironment::Active().Unsupported("runtime services", kRuntimeServiceStubs[Index].name);
}

template <size_t... I>
void FillBootServiceStubs(EFI_BOOT_SERVICES *Table, std::index_sequence<I...>) {
  auto *base = reinterpret_cast<uint8_t *>(Table);
  ((*reinterpret_cast<void **>(base + kBootServiceStubs[I].offset) =
        reinterpret_cast<void *>(&BootServiceStub<I>)),
   ...);
}
template <size_t... I>
void FillRuntimeServiceStubs(EFI_RUNTIME_SERVICES *Table, std::index_sequence<I...>) {
  auto *base = reinterpret_cast<uint8_t *>(Table);
  ((*reinterpret_cast<void **>(base + kRuntimeServiceStubs[I].offset) =
        reinterpret_cast<void *>(&RuntimeServiceStub<I>)),
   ...);
}

// The implemented services.
EFI_TPL EFIAPI RaiseTplService(EFI_TPL NewTpl) { return DxeEnvironment::Active().RaiseTpl(NewTpl); }
VOID EFIAPI RestoreTplService(EFI_TPL OldTpl) { DxeEnvironment::Active().RestoreTpl(OldTpl); }
EFI_STATUS EFIAPI AllocatePagesService(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                       EFI_PHYSICAL_ADDRESS *Memory) {
  return DxeEnvironment::Active().AllocatePages(Type, MemoryType, Pages, Memory);
}
EFI_STATUS EFIAPI FreePagesService(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return DxeEnvironment::Active().FreePages(Memory, Pages);
}
EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  return DxeEnvironment::Active().AllocatePool(PoolType, Size, Buffer);
}
EFI_STATUS EFIAPI FreePoolService(VOID *Buffer) { return DxeEnvironment::Active().FreePool(Buffer); }
EFI_STATUS EFIAPI InstallProtocolInterfaceService(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                  EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  return DxeEnvironment::Active().InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
}
EFI_STATUS EFIAPI HandleProtocolService(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return DxeEnvironment::Active().HandleProtocol(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI LocateProtocolService(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return DxeEnvironment::Active().LocateProtocol(Protocol, Registration, Interface);
}
EFI_STATUS EFIAPI InstallConfigurationTableService(EFI_GUID *Guid, VOID *Table) {
  return DxeEnvironment::Active().InstallConfigurationTable(Guid, Table);
}
VOID EFIAPI CopyMemService(VOID *Destination, VOID *Source, UINTN Length) {
  DxeEnvironment::Active().CopyMem(Destination, Source, Length);
}
VOID EFIAPI SetMemService(VOID *Buffer, UINTN Size, UINT8 Value) {
  DxeEnvironment::Active().SetMem(Buffer, Size, Value);
}

template <typename T>
void SealHeader(T *Table, uint64_t Signature) {
  Table->Hdr.Signature = Signature;
  Table->Hdr.Revision = EFI_2_100_SYSTEM_TABLE_REVISION;
  Table->Hdr.HeaderSize = sizeof(T);
  Table->Hdr.CRC32 = 0;
  Table->Hdr.CRC32 = Crc32(Table, sizeof(T));
}

}  // namespace

std::string GuidText(const EFI_GUID &Guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return text;
}

std::string ProtocolName(const EFI_GUID &Guid) {
  const std::pair<const EFI_GUID *, const char *> known[] = {
      {&gDebugPrintProtocolGuid, "DebugPrint"},
      {&gPcdProtocolGuid, "Pcd"},
      {&gSystemInfoProtocolGuid, "SystemInfo"},
      {&gArvexProtocolGuid, "Arvex"},
      {&gFerrinHostDataProtocolGuid, "FerrinHostData"},
      {&gCpuCrashLogRecordRegionProtocolGuid, "CpuCrashLogRecordRegion"},
      {&gVekCrashLogRecordRegionProtocolGuid, "VekCrashLogRecordRegion"},
      {&gEfiAcpiTableProtocolGuid, "AcpiTable"},
  };
  for (const auto &[guid, name] : known) {
    if (SameGuid(*guid, Guid)) {
      return name;
    }
  }
  return GuidText(Guid);
}

void DxeEnvironment::SetActive(DxeEnvironment *Environment) { gActiveEnvironment = Environment; }

DxeEnvironment &DxeEnvironment::Active() {
  if (gActiveEnvironment == nullptr) {
    std::fprintf(stderr, "tollvane-sim: a boot service or protocol was called with no platform active\n");
    std::abort();
  }
  return *gActiveEnvironment;
}

DxeEnvironment::DxeEnvironment(const PlatformConfig &Config, EmulatedMachine &Machine, PageAllocator &Pages,
                               PoolAllocator &Pool)
    : config_(Config), machine_(Machine), pages_(Pages), pool_(Pool), tpl_(Config.tplAtEntry) {
  handleSlots_ = static_cast<uint8_t *>(AllocatePlatformPages(kPageSize));
  imageHandle_ = NewHandle();

  bootServices_ = static_cast<EFI_BOOT_SERVICES *>(AllocatePlatformPages(sizeof(EFI_BOOT_SERVICES)));
  FillBootServiceStubs(bootServices_, std::make_index_sequence<std::size(kBootServiceStubs)>{});
  bootServices_->RaiseTPL = RaiseTplService;
  bootServices_->RestoreTPL = RestoreTplService;
  bootServices_->AllocatePages = AllocatePagesService;
  bootServices_->FreePages = FreePagesService;
  bootServices_->AllocatePool = AllocatePoolService;
  bootServices_->FreePool = FreePoolService;
  bootServices_->InstallProtocolInterface = InstallProtocolInterfaceService;
  bootServices_->HandleProtocol = HandleProtocolService;
  bootServices_->LocateProtocol = LocateProtocolService;
  bootServices_->InstallConfigurationTable = InstallConfigurationTableService;
  bootServices_->CopyMem = CopyMemService;
  bootServices_->SetMem = SetMemService;
  SealHeader(bootServices_, EFI_BOOT_SERVICES_SIGNATURE);

  runtimeServices_ = static_cast<EFI_RUNTIME_SERVICES *>(
      AllocatePlatformPages(sizeof(EFI_RUNTIME_SERVICES), EfiRuntimeServicesData));
  FillRuntimeServiceStubs(runtimeServices_, std::make_index_sequence<std::size(kRuntimeServiceStubs)>{});
  SealHeader(runtimeServices_, EFI_RUNTIME_SERVICES_SIGNATURE);

  systemTable_ = static_cast<EFI_SYSTEM_TABLE *>(AllocatePlatformPages(
      sizeof(EFI_SYSTEM_TABLE) + kConfigTableCapacity * sizeof(EFI_CONFIGURATION_TABLE) + 64,
      EfiRuntimeServicesData));
  auto *configTable = reinterpret_cast<EFI_CONFIGURATION_TABLE *>(systemTable_ + 1);
  static const char16_t kVendor[] = u"Tollvane bench";
  auto *vendor = reinterpret_cast<CHAR16 *>(configTable + kConfigTableCapacity);
  std::memcpy(vendor, kVendor, sizeof kVendor);
  systemTable_->FirmwareVendor = vendor;
  systemTable_->FirmwareRevision = 0x00010000;
  systemTable_->BootServices = bootServices_;
  systemTable_->RuntimeServices = runtimeServices_;
  systemTable_->NumberOfTableEntries = 0;
  systemTable_->ConfigurationTable = configTable;
  SealHeader(systemTable_, EFI_SYSTEM_TABLE_SIGNATURE);
}

DxeEnvironment::~DxeEnvironment() {
  if (gActiveEnvironment == this) {
    gActiveEnvironment = nullptr;
  }
}

void *DxeEnvironment::AllocatePlatformPages(uint64_t Bytes, uint32_t MemoryType) {
  uint64_t address = 0;
  const uint64_t pages = (Bytes + kPageSize - 1) / kPageSize;
  if (pages_.Allocate(AllocateType::AnyPages, MemoryType, pages == 0 ? 1 : pages, address, false) !=
      status::kSuccess) {
    throw std::runtime_error("the emulated RAM is too small for the platform's own structures");
  }
  return reinterpret_cast<void *>(static_cast<uintptr_t>(address));
}

EFI_HANDLE DxeEnvironment::NewHandle() {
  constexpr size_t kSlot = 16;
  if ((handleCount_ + 1) * kSlot > kPageSize) {
    throw std::runtime_error("too many handles");
  }
  uint8_t *slot = handleSlots_ + handleCount_++ * kSlot;
  std::memcpy(slot, "handle", 6);
  handles_.push_back(Handle{slot, {}});
  return slot;
}

DxeEnvironment::Handle *DxeEnvironment::FindHandle(EFI_HANDLE Value) {
  for (Handle &h : handles_) {
    if (h.handle == Value) {
      return &h;
    }
  }
  return nullptr;
}

EFI_HANDLE DxeEnvironment::InstallPlatformProtocol(const EFI_GUID &Guid, void *Interface) {
  EFI_HANDLE handle = nullptr;
  Install(&handle, Guid, Interface, false);
  return handle;
}

void DxeEnvironment::SetConfigurationTable(const EFI_GUID &Guid, void *Table) {
  EFI_CONFIGURATION_TABLE *entries = systemTable_->ConfigurationTable;
  UINTN &count = systemTable_->NumberOfTableEntries;
  for (UINTN i = 0; i < count; ++i) {
    if (SameGuid(entries[i].VendorGuid, Guid)) {
      entries[i].VendorTable = Table;
      SealHeader(systemTable_, EFI_SYSTEM_TABLE_SIGNATURE);
      return;
    }
  }
  if (count == kConfigTableCapacity) {
    throw std::runtime_error("configuration table full");
  }
  entries[count].VendorGuid = Guid;
  entries[count].VendorTable = Table;
  ++count;
  SealHeader(systemTable_, EFI_SYSTEM_TABLE_SIGNATURE);
}

EFI_STATUS DxeEnvironment::Install(EFI_HANDLE *HandlePtr, const EFI_GUID &Guid, void *Interface,
                                   bool ByDriver) {
  Handle *h = nullptr;
  if (*HandlePtr == nullptr) {
    *HandlePtr = NewHandle();
    h = &handles_.back();
  } else {
    h = FindHandle(*HandlePtr);
    if (h == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (const ProtocolEntry &p : h->protocols) {
    if (SameGuid(p.guid, Guid)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  h->protocols.push_back(ProtocolEntry{Guid, Interface, ByDriver});
  return EFI_SUCCESS;
}

std::vector<InstalledProtocol> DxeEnvironment::Protocols() const {
  std::vector<InstalledProtocol> out;
  for (const Handle &h : handles_) {
    for (const ProtocolEntry &p : h.protocols) {
      out.push_back(InstalledProtocol{ProtocolName(p.guid), GuidText(p.guid), Address(h.handle),
                                      Address(p.interface), p.byDriver});
    }
  }
  return out;
}

void *DxeEnvironment::InstalledInterface(const EFI_GUID &Guid) const {
  for (const Handle &h : handles_) {
    for (const ProtocolEntry &p : h.protocols) {
      if (SameGuid(p.guid, Guid)) return p.interface;
    }
  }
  return nullptr;
}

std::vector<Allocation> DxeEnvironment::DriverAllocations() const {
  std::vector<Allocation> out;
  for (const PageBlock &b : pages_.Blocks()) {
    if (b.byDriver && !pool_.IsPoolPage(b.address)) {
      out.push_back(Allocation{b.address, b.pages, b.memoryType, false, 0, true});
    }
  }
  for (const PoolAllocator::Block &b : pool_.Blocks()) {
    if (b.byDriver) {
      out.push_back(
          Allocation{b.address, (b.size + 16 + kPageSize - 1) / kPageSize, b.memoryType, true, b.size, true});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Allocation &A, const Allocation &B) { return A.address < B.address; });
  return out;
}

void DxeEnvironment::CheckTpl(const char *Service) {
  // Memory and protocol services may only be called at TPL_NOTIFY or below.
  if (tpl_ > TPL_NOTIFY) {
    machine_.Findings().Add(
        "tpl", std::string(Service) + " called at TPL " + std::to_string(tpl_) + ", above TPL_NOTIFY");
  }
}

void DxeEnvironment::TraceCall(const char *Service, uint64_t Argument, uint64_t Result, std::string Detail) {
  machine_.Clock().Advance(cost::kBootServicePs);
  TraceRecord r;
  r.kind = AccessKind::BootService;
  r.name = Service;
  r.address = Argument;
  r.value = Result;
  if (!Detail.empty()) {
    r.detail = machine_.Accesses().AddDetail(std::move(Detail));
  }
  machine_.Accesses().Record(r);
}

EFI_TPL DxeEnvironment::RaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL old = tpl_;
  if (NewTpl < old) {
    machine_.Findings().Add(
        "tpl", "RaiseTPL to " + std::to_string(NewTpl) + " below the current " + std::to_string(old));
  }
  if (NewTpl > TPL_HIGH_LEVEL) {
    machine_.Findings().Add("tpl", "RaiseTPL to " + std::to_string(NewTpl) + " above TPL_HIGH_LEVEL");
  }
  tpl_ = NewTpl;
  TraceCall("RaiseTPL", NewTpl, old);
  return old;
}

void DxeEnvironment::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > tpl_) {
    machine_.Findings().Add(
        "tpl", "RestoreTPL to " + std::to_string(OldTpl) + " above the current " + std::to_string(tpl_));
  }
  tpl_ = OldTpl;
  TraceCall("RestoreTPL", OldTpl, 0);
}

EFI_STATUS DxeEnvironment::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS *Memory) {
  CheckTpl("AllocatePages");
  ++pageCalls_;
  EFI_STATUS result;
  std::string detail = "type " + std::to_string(Type) + ", memory type " + std::to_string(MemoryType) + ", " +
                       std::to_string(Pages) + " pages";
  // The address argument is an input for these types: the highest address, or the one wanted.
  if (Memory != nullptr && Type == AllocateMaxAddress) {
    detail += ", highest address " + Hex(*Memory);
  } else if (Memory != nullptr && Type == AllocateAddress) {
    detail += ", at " + Hex(*Memory);
  }
  if (Memory == nullptr) {
    result = EFI_INVALID_PARAMETER;
  } else if (config_.faults.failPageAllocation != 0 && pageCalls_ == config_.faults.failPageAllocation) {
    result = EFI_OUT_OF_RESOURCES;
    detail += " (injected failure)";
  } else if (Type > AllocateAddress) {
    result = EFI_INVALID_PARAMETER;
  } else {
    uint64_t address = *Memory;
    result = pages_.Allocate(static_cast<AllocateType>(Type), static_cast<uint32_t>(MemoryType), Pages,
                             address, true);
    if (result == EFI_SUCCESS) {
      *Memory = address;
    }
  }
  if (result == EFI_INVALID_PARAMETER) {
    machine_.Findings().Add("boot-service-misuse", "AllocatePages: " + detail);
  }
  TraceCall("AllocatePages", Memory != nullptr ? *Memory : 0, result, std::move(detail));
  return result;
}

EFI_STATUS DxeEnvironment::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  CheckTpl("FreePages");
  ++freePageCalls_;
  const auto block = pages_.BlockAt(Memory);
  EFI_STATUS result = EFI_NOT_FOUND;
  std::string detail = std::to_string(Pages) + " pages";
  if (config_.faults.failFreePages != 0 && freePageCalls_ == config_.faults.failFreePages) {
    detail += " (injected failure)";
  } else if (block && (!block->byDriver || pool_.IsPoolPage(Memory))) {
    // The platform's own structures and pool pages are not the driver's to free.
    machine_.Findings().Add("boot-service-misuse",
                            "FreePages of memory the driver did not allocate: " + Hex(Memory));
  } else {
    result = pages_.Free(Memory, Pages);
    if (result != EFI_SUCCESS) {
      machine_.Findings().Add("boot-service-misuse", "FreePages(" + Hex(Memory) + ", " +
                                                         std::to_string(Pages) + ") matches no allocation");
    }
  }
  TraceCall("FreePages", Memory, result, std::move(detail));
  return result;
}

EFI_STATUS DxeEnvironment::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  CheckTpl("AllocatePool");
  ++poolCalls_;
  EFI_STATUS result;
  std::string detail = "memory type " + std::to_string(PoolType) + ", " + std::to_string(Size) + " bytes";
  uint64_t address = 0;
  if (Buffer == nullptr) {
    result = EFI_INVALID_PARAMETER;
  } else if (config_.faults.failPoolAllocation != 0 && poolCalls_ == config_.faults.failPoolAllocation) {
    result = EFI_OUT_OF_RESOURCES;
    detail += " (injected failure)";
  } else {
    result = pool_.Allocate(static_cast<uint32_t>(PoolType), Size, address, true);
    if (result == EFI_SUCCESS) {
      *Buffer = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
    }
  }
  if (result == EFI_INVALID_PARAMETER) {
    machine_.Findings().Add("boot-service-misuse", "AllocatePool: " + detail);
  }
  TraceCall("AllocatePool", address, result, std::move(detail));
  return result;
}

EFI_STATUS DxeEnvironment::FreePool(VOID *Buffer) {
  CheckTpl("FreePool");
  const EFI_STATUS result = pool_.Free(Address(Buffer));
  if (result != EFI_SUCCESS) {
    machine_.Findings().Add("boot-service-misuse",
                            "FreePool of " + Hex(Address(Buffer)) + ", not a pool block");
  }
  TraceCall("FreePool", Address(Buffer), result);
  return result;
}

EFI_STATUS DxeEnvironment::InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  CheckTpl("InstallProtocolInterface");
  EFI_STATUS result;
  std::string name = Protocol != nullptr ? ProtocolName(*Protocol) : "(null)";
  bool injected = false;
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    result = EFI_INVALID_PARAMETER;
  } else {
    for (const std::string &failing : config_.faults.failInstall) {
      injected = injected || failing == name;
    }
    if (injected) {
      result = EFI_OUT_OF_RESOURCES;
    } else {
      result = Install(Handle, *Protocol, Interface, true);
    }
  }
  if (result == EFI_INVALID_PARAMETER) {
    machine_.Findings().Add("boot-service-misuse", "InstallProtocolInterface of " + name + " refused");
  }
  TraceCall("InstallProtocolInterface", Address(Interface), result,
            name + (injected ? " (injected failure)" : ""));
  return result;
}

EFI_STATUS DxeEnvironment::HandleProtocol(EFI_HANDLE HandleValue, EFI_GUID *Protocol, VOID **Interface) {
  CheckTpl("HandleProtocol");
  EFI_STATUS result = EFI_UNSUPPORTED;
  Handle *h = FindHandle(HandleValue);
  if (h == nullptr || Protocol == nullptr || Interface == nullptr) {
    result = EFI_INVALID_PARAMETER;
  } else {
    *Interface = nullptr;
    for (const ProtocolEntry &p : h->protocols) {
      if (SameGuid(p.guid, *Protocol)) {
        *Interface = p.interface;
        result = EFI_SUCCESS;
      }
    }
  }
  TraceCall("HandleProtocol", Address(HandleValue), result,
            Protocol != nullptr ? ProtocolName(*Protocol) : "(null)");
  return result;
}

EFI_STATUS DxeEnvironment::LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  CheckTpl("LocateProtocol");
  if (Protocol == nullptr || Interface == nullptr) {
    machine_.Findings().Add("boot-service-misuse", "LocateProtocol with a null argument");
    TraceCall("LocateProtocol", 0, EFI_INVALID_PARAMETER, "(null)");
    return EFI_INVALID_PARAMETER;
  }
  if (Registration != nullptr) {
    machine_.Findings().Add("boot-service-misuse",
                            "LocateProtocol with a registration (no notifications here)");
  }
  const std::string name = ProtocolName(*Protocol);
  void *found = nullptr;
  for (const Handle &h : handles_) {
    for (const ProtocolEntry &p : h.protocols) {
      if (found == nullptr && SameGuid(p.guid, *Protocol)) {
        found = p.interface;
      }
    }
  }
  EFI_STATUS result = found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  auto forced = config_.faults.locateStatus.find(name);
  const auto &nullNames = config_.faults.locateNullInterface;
  if (std::find(nullNames.begin(), nullNames.end(), name) != nullNames.end()) {
    result = EFI_SUCCESS;
    found = nullptr;
  } else if (forced != config_.faults.locateStatus.end()) {
    result = forced->second;
    // A warning still hands out what was found, so a caller that looks only at the interface
    // pointer is caught; an error hands out nothing, as the service does.
    if (EFI_ERROR(result)) {
      found = nullptr;
    }
  }
  *Interface = found;
  TraceCall("LocateProtocol", Address(found), result, name);
  if (result == EFI_NOT_FOUND && SameGuid(*Protocol, gArvexProtocolGuid)) {
    // The driver wanted to reach a register and had no way to: that counts as an attempt.
    machine_.CountFailedRegisterAccess();
  }
  return result;
}

EFI_STATUS DxeEnvironment::InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  CheckTpl("InstallConfigurationTable");
  EFI_STATUS result = EFI_SUCCESS;
  if (Guid == nullptr) {
    result = EFI_INVALID_PARAMETER;
  } else {
    EFI_CONFIGURATION_TABLE *entries = systemTable_->ConfigurationTable;
    UINTN &count = systemTable_->NumberOfTableEntries;
    UINTN i = 0;
    while (i < count && !SameGuid(entries[i].VendorGuid, *Guid)) {
      ++i;
    }
    if (Table == nullptr) {
      if (i == count) {
        result = EFI_NOT_FOUND;
      } else {
        std::memmove(&entries[i], &entries[i + 1], (count - i - 1) * sizeof *entries);
        --count;
      }
    } else if (i < count) {
      entries[i].VendorTable = Table;
    } else if (count == kConfigTableCapacity) {
      result = EFI_OUT_OF_RESOURCES;
    } else {
      entries[count].VendorGuid = *Guid;
      entries[count].VendorTable = Table;
      ++count;
    }
    SealHeader(systemTable_, EFI_SYSTEM_TABLE_SIGNATURE);
  }
  TraceCall("InstallConfigurationTable", Address(Table), result,
            Guid != nullptr ? GuidText(*Guid) : "(null)");
  return result;
}

void DxeEnvironment::CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  TraceCall("CopyMem", Address(Destination), 0,
            "from " + Hex(Address(Source)) + ", " + std::to_string(Length) + " bytes");
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}

void DxeEnvironment::SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  TraceCall("SetMem", Address(Buffer), Value, std::to_string(Size) + " bytes");
  if (Size != 0) {
    std::memset(Buffer, Value, Size);
  }
}

EFI_STATUS DxeEnvironment::Unsupported(const char *Table, const char *Member) {
  machine_.Findings().Add("unsupported-service", std::string(Table) + " member " + Member + " called");
  TraceCall(Member, 0, EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

}  // namespace tollvane::sim
