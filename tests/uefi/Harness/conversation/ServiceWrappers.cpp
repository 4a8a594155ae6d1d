/** @file
  The memory and protocol services of the boot-services table, wrapped for the time of the run:
  each call whose return address lies in the driver's or the companion's image is compared with
  the bench's (addresses masked: a free names the call that allocated what it frees), and the
  bench's faults answer the calls they name. Calls of the firmware's own modules and of the
  harness go to the firmware untouched.
**/
#include "Conversation.h"

namespace {

/// The images whose calls are compared: the driver, then the companion.
struct IMAGE_RANGE {
  UINT64 Base;
  UINT64 Size;
};
// WrapServices returns FALSE once this many images are registered.
constexpr UINTN kMaxImages = 4;
IMAGE_RANGE gImages[kMaxImages];
UINTN gImageCount;

/// Every allocation that succeeded: its call's number, address and bytes, for the frees.
struct HELD {
  UINT64 Number;
  UINT64 Address;
  // 0 for a pool block, which is matched by its address alone.
  UINT64 Bytes;
  BOOLEAN Pool;
};
constexpr UINTN kMaxHeld = 8192;
// Entries stay after their memory is freed; AllocationHolding copes with that by searching from
// the newest.
HELD gHeld[kMaxHeld];
UINTN gHeldCount;

/// The firmware's services while the wrappers stand in for them.
struct ORIGINAL_SERVICES {
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  HARNESS_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_LOCATE_PROTOCOL LocateProtocol;
};
ORIGINAL_SERVICES gOriginal;
// TRUE while the table points at the wrappers and gOriginal holds the firmware's pointers.
BOOLEAN gWrapped;

typedef EFI_STATUS(EFIAPI *HARNESS_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

/// The calls the wrappers compare come from the images run for the scenario, not from the
/// harness or from other firmware modules called meanwhile (timer events, the protocols the
/// driver calls into).
BOOLEAN FromImages(CONST VOID *ReturnAddress) {
  UINT64 At = reinterpret_cast<UINT64>(ReturnAddress);
  for (UINTN I = 0; I < gImageCount; I++) {
    // Subtracting after the lower-bound check avoids computing Base + Size, which could overflow.
    if (At >= gImages[I].Base && At - gImages[I].Base < gImages[I].Size) return TRUE;
  }
  return FALSE;
}

/// The latest allocation of the kind that holds Address: its call's number, or 0.
UINT64 AllocationHolding(UINT64 Address, BOOLEAN Pool) {
  // The firmware may hand out a freed address again. If calls 3 and 9 both returned the same
  // address, the backward search makes a later free name call 9.
  for (UINTN I = gHeldCount; I > 0; I--) {
    CONST HELD &H = gHeld[I - 1];
    // A pool block by its address, pages anywhere in them.
    BOOLEAN Holds = Pool ? Address == H.Address : Address - H.Address < H.Bytes;
    if (H.Pool == Pool && Address >= H.Address && Holds) return H.Number;
  }
  return 0;
}

VOID Hold(UINT64 Number, UINT64 Address, UINT64 Bytes, BOOLEAN Pool) {
  // A full table keeps its earlier entries and leaves the new one out.
  if (gHeldCount < kMaxHeld) gHeld[gHeldCount++] = {Number, Address, Bytes, Pool};
}

// The pattern of all the wrappers: pass on calls from outside the images, describe the call, take
// the fault's status or the firmware's, note what really changed, then compare. The comparison
// comes last because it needs the status, and a difference there ends the run before the image
// gets its answer.
EFI_STATUS EFIAPI WrapAllocatePages(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages,
                                    IN OUT EFI_PHYSICAL_ADDRESS *Memory) {
  // The return address has to be read in the wrapper itself; inside a helper it would point back
  // into the harness, and no call would count as an image's.
  if (!FromImages(__builtin_return_address(0)))
    return gOriginal.AllocatePages(Type, MemoryType, Pages, Memory);
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_ALLOCATE_PAGES;
  Call.AllocateType = Type;
  Call.MemoryType = MemoryType;
  Call.Size = Pages;
  // Read before the call, since on success the firmware overwrites *Memory with the address it
  // allocated.
  if (Type == AllocateMaxAddress && Memory != nullptr) Call.Limit = *Memory;
  // FaultFor advances the occurrence counters, so it must be called once per image call; a second
  // call would make a fault meant for the third call strike too early.
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, nullptr);
  EFI_STATUS Status =
      Fault != nullptr ? Fault->Status : gOriginal.AllocatePages(Type, MemoryType, Pages, Memory);
  // Must precede CompareServiceCall, which raises the call count. With 4 calls compared so far,
  // this one is number 5 both here and in the comparison.
  if (Status == EFI_SUCCESS) Hold(NextServiceCallNumber(), *Memory, Pages * EFI_PAGE_SIZE, FALSE);
  // Noted just when the firmware itself allocated; a faulted call changed nothing there.
  if (Fault == nullptr && Status == EFI_SUCCESS) NoteImageAllocation(*Memory, Pages);
  Call.Status = Status;
  CompareServiceCall(&Call);
  return Status;
}

EFI_STATUS EFIAPI WrapFreePages(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages) {
  if (!FromImages(__builtin_return_address(0))) return gOriginal.FreePages(Memory, Pages);
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_FREE_PAGES;
  Call.Size = Pages;
  // Pages match anywhere inside an allocation, so a free of part of it still names the call that
  // allocated it.
  Call.Reference = AllocationHolding(Memory, FALSE);
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, nullptr);
  Call.Status = Fault != nullptr ? Fault->Status : gOriginal.FreePages(Memory, Pages);
  if (Fault == nullptr && Call.Status == EFI_SUCCESS) NoteImageFree(Memory, Pages);
  CompareServiceCall(&Call);
  return Call.Status;
}

EFI_STATUS EFIAPI WrapAllocatePool(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer) {
  if (!FromImages(__builtin_return_address(0))) return gOriginal.AllocatePool(PoolType, Size, Buffer);
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_ALLOCATE_POOL;
  Call.MemoryType = PoolType;
  Call.Size = Size;
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, nullptr);
  EFI_STATUS Status = Fault != nullptr ? Fault->Status : gOriginal.AllocatePool(PoolType, Size, Buffer);
  if (Status == EFI_SUCCESS) {
    // Size 0 is stored because a pool free must pass the block's exact start address.
    Hold(NextServiceCallNumber(), reinterpret_cast<UINT64>(*Buffer), 0, TRUE);
  }
  // The page count 0 is what the pool wrappers pass here and to NoteImageFree.
  if (Fault == nullptr && Status == EFI_SUCCESS) NoteImageAllocation(reinterpret_cast<UINT64>(*Buffer), 0);
  Call.Status = Status;
  CompareServiceCall(&Call);
  return Status;
}

EFI_STATUS EFIAPI WrapFreePool(IN VOID *Buffer) {
  if (!FromImages(__builtin_return_address(0))) return gOriginal.FreePool(Buffer);
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_FREE_POOL;
  // Searches pool entries alone, so a page allocation at the same address is not taken for this
  // block.
  Call.Reference = AllocationHolding(reinterpret_cast<UINT64>(Buffer), TRUE);
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, nullptr);
  Call.Status = Fault != nullptr ? Fault->Status : gOriginal.FreePool(Buffer);
  if (Fault == nullptr && Call.Status == EFI_SUCCESS) NoteImageFree(reinterpret_cast<UINT64>(Buffer), 0);
  CompareServiceCall(&Call);
  return Call.Status;
}

EFI_STATUS EFIAPI WrapInstallProtocolInterface(IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol,
                                               IN EFI_INTERFACE_TYPE InterfaceType, IN VOID *Interface) {
  if (!FromImages(__builtin_return_address(0))) {
    return gOriginal.InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
  }
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_INSTALL_PROTOCOL;
  // A null Protocol leaves the GUID all zero in the compared call.
  if (Protocol != nullptr) Call.Guid = *Protocol;
  // Decided before the call, because the firmware stores the handle it creates in *Handle, and a
  // new handle would then look like an existing one.
  Call.Flags = Handle != nullptr && *Handle == nullptr ? TVP_CALL_NEW_HANDLE : 0;
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, Protocol);
  Call.Status = Fault != nullptr
                    ? Fault->Status
                    : gOriginal.InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
  // By now *Handle is valid even if the image passed a null handle to have one created.
  if (Fault == nullptr && Call.Status == EFI_SUCCESS) NoteImageInstall(*Handle, Protocol, Interface);
  CompareServiceCall(&Call);
  return Call.Status;
}

// Handle and interface pointers are left out of the comparison, as addresses differ between bench
// and firmware; GUID and status are what is compared.
EFI_STATUS EFIAPI WrapReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                                 VOID *NewInterface) {
  if (!FromImages(__builtin_return_address(0))) {
    return gOriginal.ReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
  }
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_REINSTALL_PROTOCOL;
  if (Protocol != nullptr) Call.Guid = *Protocol;
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, Protocol);
  Call.Status = Fault != nullptr
                    ? Fault->Status
                    : gOriginal.ReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
  if (Fault == nullptr && Call.Status == EFI_SUCCESS)
    NoteImageReinstall(Handle, Protocol, OldInterface, NewInterface);
  CompareServiceCall(&Call);
  return Call.Status;
}

/// The firmware's ACPI table protocol as the images reach it while a fault answers its
/// InstallAcpiTable: the fault's status, nothing kept; the uninstall goes to the firmware's.
EFI_ACPI_TABLE_PROTOCOL *gFirmwareAcpiTable;

// Relies on AcpiTableFault() being non-null, the condition under which WrapLocateProtocol hands
// out the proxy. The call does not enter the service conversation.
EFI_STATUS EFIAPI ProxyInstallAcpiTable(IN EFI_ACPI_TABLE_PROTOCOL *, IN VOID *, IN UINTN, OUT UINTN *) {
  return AcpiTableFault()->Status;
}

EFI_STATUS EFIAPI ProxyUninstallAcpiTable(IN EFI_ACPI_TABLE_PROTOCOL *, IN UINTN TableKey) {
  // The image passes the proxy as the protocol pointer; the firmware's function must get its own
  // instance instead.
  return gFirmwareAcpiTable->UninstallAcpiTable(gFirmwareAcpiTable, TableKey);
}

EFI_ACPI_TABLE_PROTOCOL gAcpiTableProxy = {ProxyInstallAcpiTable, ProxyUninstallAcpiTable};

EFI_STATUS EFIAPI WrapLocateProtocol(IN EFI_GUID *Protocol, IN VOID *Registration, OUT VOID **Interface) {
  if (!FromImages(__builtin_return_address(0)))
    return gOriginal.LocateProtocol(Protocol, Registration, Interface);
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_LOCATE_PROTOCOL;
  if (Protocol != nullptr) Call.Guid = *Protocol;
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, Protocol);
  // Unlike the other services, a lookup reaches the firmware even when a fault answers it;
  // AnswerLookup then replaces the status and may clear *Interface.
  Call.Status = AnswerLookup(Fault, gOriginal.LocateProtocol(Protocol, Registration, Interface), Interface);
  // Runs after AnswerLookup, so a lookup whose interface a fault took away stays null and gets no
  // proxy.
  if (AcpiTableFault() != nullptr && Protocol != nullptr && Interface != nullptr && *Interface != nullptr &&
      SameBytes(Protocol, &gEfiAcpiTableProtocolGuid, sizeof(EFI_GUID))) {
    // The firmware's pointer must be saved before *Interface is overwritten, as
    // ProxyUninstallAcpiTable forwards to it.
    gFirmwareAcpiTable = static_cast<EFI_ACPI_TABLE_PROTOCOL *>(*Interface);
    *Interface = &gAcpiTableProxy;
  }
  // Taken from what the image will see, after fault and proxy have been applied.
  Call.Flags = Interface != nullptr && *Interface != nullptr ? TVP_CALL_FOUND : 0;
  CompareServiceCall(&Call);
  return Call.Status;
}

// Recomputes the table's checksum, which goes stale whenever a service pointer changes; both
// WrapServices and UnwrapServices end their pointer changes with it.
VOID SealBootServices() {
  // The CRC field lies within the summed header and counts as zero by the UEFI rule.
  gBs->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  reinterpret_cast<HARNESS_CALCULATE_CRC32>(gBs->CalculateCrc32)(gBs, gBs->Hdr.HeaderSize, &Crc);
  gBs->Hdr.CRC32 = Crc;
}

}  // namespace

VOID ResetServiceWrappers(VOID) {
  UnwrapServices();
  // Zero counts are enough to forget the entries, since the searches stop at the count.
  gImageCount = 0;
  gHeldCount = 0;
}

// Registers one image's address range, and on the first success also swaps the table's services.
// Returns FALSE, with nothing registered, when the image table is full or the handle has no
// loaded-image protocol.
BOOLEAN WrapServices(IN EFI_HANDLE Image) {
  HARNESS_LOADED_IMAGE *Loaded = nullptr;
  if (gImageCount == kMaxImages ||
      EFI_ERROR(gBs->HandleProtocol(Image, const_cast<EFI_GUID *>(&gHarnessLoadedImageProtocolGuid),
                                    reinterpret_cast<VOID **>(&Loaded)))) {
    return FALSE;
  }
  gImages[gImageCount++] = {reinterpret_cast<UINT64>(Loaded->ImageBase), Loaded->ImageSize};
  // A second image adds just its range. Saving the pointers again would store the wrappers as the
  // originals, and they would then call themselves without end.
  if (gWrapped) return TRUE;
  gOriginal = {gBs->AllocatePages,
               gBs->FreePages,
               gBs->AllocatePool,
               gBs->FreePool,
               gBs->InstallProtocolInterface,
               reinterpret_cast<HARNESS_REINSTALL_PROTOCOL_INTERFACE>(gBs->ReinstallProtocolInterface),
               gBs->LocateProtocol};
  gBs->AllocatePages = WrapAllocatePages;
  gBs->FreePages = WrapFreePages;
  gBs->AllocatePool = WrapAllocatePool;
  gBs->FreePool = WrapFreePool;
  gBs->InstallProtocolInterface = WrapInstallProtocolInterface;
  gBs->ReinstallProtocolInterface = reinterpret_cast<VOID *>(WrapReinstallProtocolInterface);
  gBs->LocateProtocol = WrapLocateProtocol;
  SealBootServices();
  gWrapped = TRUE;
  return TRUE;
}

// Does nothing when the services are not wrapped; gOriginal would otherwise put null or stale
// pointers into the table. Image ranges and held allocations stay until ResetServiceWrappers.
VOID UnwrapServices(VOID) {
  if (!gWrapped) return;
  gBs->AllocatePages = gOriginal.AllocatePages;
  gBs->FreePages = gOriginal.FreePages;
  gBs->AllocatePool = gOriginal.AllocatePool;
  gBs->FreePool = gOriginal.FreePool;
  gBs->InstallProtocolInterface = gOriginal.InstallProtocolInterface;
  gBs->ReinstallProtocolInterface = reinterpret_cast<VOID *>(gOriginal.ReinstallProtocolInterface);
  gBs->LocateProtocol = gOriginal.LocateProtocol;
  SealBootServices();
  gWrapped = FALSE;
}
