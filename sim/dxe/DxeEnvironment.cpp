// What assembles the DXE environment: the boot and runtime services tables and the system table
// in the arena, each implemented member pointing at a callback that forwards to the active
// environment and every other member at a stub that reports the call, plus the trace of service
// calls. The services themselves live one file each: MemoryServices.cpp, ProtocolDatabase.cpp,
// Tpl.cpp, ConfigurationTable.cpp.

#include "sim/dxe/DxeEnvironment.h"
#include "sim/run/RunResult.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "sim/dxe/ServiceSupport.h"

namespace tollvane::sim {

using dxe::SealHeader;

namespace {

// The environment the tables' callbacks act on. The tables are C structures of plain function
// pointers handed to the driver, so this is the only way for a callback to find its state; it
// is set for the length of a run by the platform and cleared after it.
DxeEnvironment *gActiveEnvironment = nullptr;

// The members of both tables that this environment does not provide: each gets a stub of its
// own that reports the call by name.
struct StubMember {
  // Byte offset of the member's function pointer within its table, which is where the stub is
  // stored.
  size_t offset;
  const char *name;
};

// Takes the offset and the reported name from the same token, so the two cannot disagree.
#define TOLLVANE_BS_STUB(Member) \
  StubMember { OFFSET_OF(EFI_BOOT_SERVICES, Member), #Member }
// An entry's position is the template index of its stub. The order is free, because the offset
// alone decides which slot is filled.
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
// No runtime service is implemented, so the constructor leaves this table with nothing but stubs.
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

// A plain function pointer carries no state, so the index is part of the type and each member gets
// a function of its own. The stub declares no parameters and looks at none of the caller's
// arguments.
template <size_t Index>
EFI_STATUS EFIAPI BootServiceStub() {
  return DxeEnvironment::Active().Unsupported("boot services", kBootServiceStubs[Index].name);
}
template <size_t Index>
EFI_STATUS EFIAPI RuntimeServiceStub() {
  return DxeEnvironment::Active().Unsupported("runtime services", kRuntimeServiceStubs[Index].name);
}

// The fold expression performs one store per index. The members have different function types, so
// the slots are addressed by byte offset and written as untyped pointers.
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
// Like the other forwarders, this looks up the active environment at the time of the call. The
// tables hold no pointer to an environment, so their services work only while one is set.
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

}  // namespace

// The pointer is borrowed, not owned, and null deactivates. There is a single slot, so a second
// environment replaces the first for the callbacks of both.
void DxeEnvironment::SetActive(DxeEnvironment *Environment) { gActiveEnvironment = Environment; }

// With no environment there is no finding log or trace to report to, so the message goes to stderr
// and the process aborts instead of binding a reference to null.
DxeEnvironment &DxeEnvironment::Active() {
  if (gActiveEnvironment == nullptr) {
    std::fprintf(stderr, "tollvane-sim: a boot service or protocol was called with no platform active\n");
    std::abort();
  }
  return *gActiveEnvironment;
}

// Builds the tables from the inside out: the system table comes last because it points at the
// other two. Construction does not activate the environment, so SetActive must run before the
// driver calls a service.
DxeEnvironment::DxeEnvironment(const PlatformConfig &Config, EmulatedMachine &Machine, PageAllocator &Pages,
                               PoolAllocator &Pool)
    : config_(Config), machine_(Machine), pages_(Pages), pool_(Pool), tpl_(Config.tplAtEntry) {
  handleSlots_ = static_cast<uint8_t *>(AllocatePlatformPages(kPageSize));
  imageHandle_ = NewHandle();

  bootServices_ = static_cast<EFI_BOOT_SERVICES *>(AllocatePlatformPages(sizeof(EFI_BOOT_SERVICES)));
  // The index sequence counts from 0 to one less than the number of stubs, giving one
  // instantiation per list entry.
  FillBootServiceStubs(bootServices_, std::make_index_sequence<std::size(kBootServiceStubs)>{});
  // These assignments follow the stubs, so an implemented member wins even if it is also in the
  // stub list.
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
  // Sealed once the last member is in place; a later change to the table needs another seal.
  SealHeader(bootServices_, EFI_BOOT_SERVICES_SIGNATURE);

  // Runtime services data is the memory type that UEFI keeps for the firmware after
  // ExitBootServices, unlike boot services memory.
  runtimeServices_ = static_cast<EFI_RUNTIME_SERVICES *>(
      AllocatePlatformPages(sizeof(EFI_RUNTIME_SERVICES), EfiRuntimeServicesData));
  FillRuntimeServiceStubs(runtimeServices_, std::make_index_sequence<std::size(kRuntimeServiceStubs)>{});
  SealHeader(runtimeServices_, EFI_RUNTIME_SERVICES_SIGNATURE);

  // One allocation holds three things in a row: the system table, room for kConfigTableCapacity
  // entries and 64 bytes for the vendor string.
  systemTable_ = static_cast<EFI_SYSTEM_TABLE *>(AllocatePlatformPages(
      sizeof(EFI_SYSTEM_TABLE) + kConfigTableCapacity * sizeof(EFI_CONFIGURATION_TABLE) + 64,
      EfiRuntimeServicesData));
  // Adding 1 steps over the whole structure, to the first byte behind the system table.
  auto *configTable = reinterpret_cast<EFI_CONFIGURATION_TABLE *>(systemTable_ + 1);
  static const char16_t kVendor[] = u"Tollvane bench";
  auto *vendor = reinterpret_cast<CHAR16 *>(configTable + kConfigTableCapacity);
  // Copies the terminator too: 15 characters of two bytes make 30 of the 64 reserved. A longer
  // name must stay within 32 characters, terminator included.
  std::memcpy(vendor, kVendor, sizeof kVendor);
  systemTable_->FirmwareVendor = vendor;
  systemTable_->FirmwareRevision = 0x00010000;
  systemTable_->BootServices = bootServices_;
  systemTable_->RuntimeServices = runtimeServices_;
  // The array starts empty and never moves; SetConfigurationTable and InstallConfigurationTable
  // fill it up to its fixed capacity and seal the header again.
  systemTable_->NumberOfTableEntries = 0;
  systemTable_->ConfigurationTable = configTable;
  SealHeader(systemTable_, EFI_SYSTEM_TABLE_SIGNATURE);
}

DxeEnvironment::~DxeEnvironment() {
  // Clears the slot only if it still points here, so destroying one environment leaves another
  // active one in place.
  if (gActiveEnvironment == this) {
    gActiveEnvironment = nullptr;
  }
}

// Charges the same simulated time for each traced call, whatever the service, then records it.
// Stubbed runtime services arrive through Unsupported and are filed as boot service calls as well.
void DxeEnvironment::TraceCall(const char *Service, uint64_t Argument, uint64_t Result, std::string Detail) {
  machine_.Clock().Advance(cost::kBootServicePs, TimeCategory::BootService);
  TraceRecord r;
  r.kind = AccessKind::BootService;
  r.name = Service;
  r.address = Argument;
  r.value = Result;
  // The text is handed to the access log, and the record keeps only what AddDetail returns for it.
  // A call without detail leaves that field at its default.
  if (!Detail.empty()) {
    r.detail = machine_.Accesses().AddDetail(std::move(Detail));
  }
  machine_.Accesses().Record(r);
}

// Leaves two marks: a finding that names the table and the member, and a trace entry with the
// member alone. The argument is 0 because the stubs receive none. The driver gets EFI_UNSUPPORTED
// and the run goes on.
EFI_STATUS DxeEnvironment::Unsupported(const char *Table, const char *Member) {
  machine_.Findings().Add("unsupported-service", std::string(Table) + " member " + Member + " called");
  TraceCall(Member, 0, EFI_UNSUPPORTED);
  return EFI_UNSUPPORTED;
}

}  // namespace tollvane::sim
