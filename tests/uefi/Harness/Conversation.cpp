/** @file
  The driver's conversation with the platform's software, compared call by call with the
  bench's: every register-access protocol call (the register model reports each one here) and
  every call the driver's and the companion's images make to the memory and protocol services,
  which are wrapped in the boot-services table for the time of the run. The wrappers also play
  the bench's faults: they answer the calls the description names in place of the firmware.

  A call is compared with the bench's next one, field by field, addresses masked (a free names
  the allocation it returns by that call's number). The first difference is one line, "TVH
  mismatch config #N: bench ..., firmware ...", and ends the run.
**/
#include "Console.h"
#include "Harness.h"

#include <Protocol/AcpiTable.h>
#include <Protocol/Arvex.h>

namespace {

/// One conversation: the bench's entries, where the comparison stands, and its first difference.
struct CONVERSATION {
  CONST CHAR8 *Name;
  CONST UINT8 *Entries;  ///< inside the description, which stays in memory for the whole run
  UINTN EntrySize;
  UINTN Count;
  BOOLEAN Given;
  UINTN Index;      ///< the entry the next call is compared with
  UINT64 Consumed;  ///< calls already matched against that entry (of its Repeat)
  UINT64 Calls;     ///< calls compared so far
};

CONVERSATION gConfig = {"config", nullptr, sizeof(TVP_CONFIG_ACCESS), 0, FALSE, 0, 0, 0};
CONVERSATION gServices = {"services", nullptr, sizeof(TVP_SERVICE_CALL), 0, FALSE, 0, 0, 0};

CONST TVP_FAULT *gFaults;
UINTN gFaultCount;
constexpr UINTN kMaxFaults = TVP_MAX_FAULTS;
UINT64 gFaultCalls[kMaxFaults];  ///< per fault: the images' calls it counted so far

/// The images whose calls are compared: the driver, then the companion.
struct IMAGE_RANGE {
  UINT64 Base;
  UINT64 Size;
};
constexpr UINTN kMaxImages = 4;
IMAGE_RANGE gImages[kMaxImages];
UINTN gImageCount;

/// Every allocation that succeeded: its call's number, address and bytes, for the frees.
struct HELD {
  UINT64 Number;
  UINT64 Address;
  UINT64 Bytes;
  BOOLEAN Pool;
};
constexpr UINTN kMaxHeld = 8192;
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
BOOLEAN gWrapped;

typedef EFI_STATUS(EFIAPI *HARNESS_CALCULATE_CRC32)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

BOOLEAN Same(CONST VOID *A, CONST VOID *B, UINTN Size) {
  CONST UINT8 *X = static_cast<CONST UINT8 *>(A);
  CONST UINT8 *Y = static_cast<CONST UINT8 *>(B);
  for (UINTN I = 0; I < Size; I++) {
    if (X[I] != Y[I]) return FALSE;
  }
  return TRUE;
}

VOID LineGuid(CONSOLE_LINE *Line, CONST EFI_GUID *G) {
  LineHex(Line, G->Data1, 8);
  LineChar(Line, '-');
  LineHex(Line, G->Data2, 4);
  LineChar(Line, '-');
  LineHex(Line, G->Data3, 4);
  LineChar(Line, '-');
  for (UINTN I = 0; I < 8; I++) {
    if (I == 2) LineChar(Line, '-');
    LineChar(Line, "0123456789ABCDEF"[G->Data4[I] >> 4]);
    LineChar(Line, "0123456789ABCDEF"[G->Data4[I] & 0xF]);
  }
}

/// "csr-read 0 0x17120158 -> 0x00000002", "pci-write16 0x000A2004 <- 0x0006", and the raw
/// record whenever it carries more than the decoded form shows.
VOID LineConfig(CONSOLE_LINE *Line, CONST TVP_CONFIG_ACCESS *A) {
  UINT32 Kind = A->Record[2] & 0xFF;
  UINT32 Width = (A->Record[2] >> 8) & 0xFF;
  BOOLEAN Write = A->Operation == TVP_CONFIG_WRITE;
  BOOLEAN Plain = (A->Record[2] >> 16) == 0 && A->Record[3] == 0;
  UINTN Digits = 8;
  if (Kind == ARVEX_KIND_CSR && Width == 0 && (A->Record[1] & ~ARVEX_CSR_QUALIFIER_SOCKET_MASK) == 0 &&
      Plain) {
    LineText(Line, Write ? "csr-write " : "csr-read ");
    LineDecimal(Line, (A->Record[1] & ARVEX_CSR_QUALIFIER_SOCKET_MASK) >> ARVEX_CSR_QUALIFIER_SOCKET_SHIFT);
    LineText(Line, " ");
    LineHex(Line, A->Record[0], 8);
  } else if (Kind == ARVEX_KIND_PCI_SEGMENT && Width <= ARVEX_WIDTH_32 && A->Record[1] == 0 &&
             (A->Record[0] & ~ARVEX_PCI_LOCATION_MASK) == 0 && Plain) {
    LineText(Line, Write ? "pci-write" : "pci-read");
    LineDecimal(Line, 8U << Width);
    LineText(Line, " ");
    LineHex(Line, A->Record[0], 8);
    Digits = 2U << Width;
  } else {
    LineText(Line, Write ? "write {" : "read {");
    for (UINTN I = 0; I < 4; I++) {
      if (I != 0) LineText(Line, ", ");
      LineHex(Line, A->Record[I], 8);
    }
    LineText(Line, "}");
  }
  if (A->Status != EFI_SUCCESS) {
    LineText(Line, " refused ");
    LineStatus(Line, A->Status);
    return;
  }
  LineText(Line, Write ? " <- " : " -> ");
  LineHex(Line, A->Value, Digits);
}

/// "AllocatePages AnyPages memory type 4, 2 pages -> EFI_SUCCESS" and the like.
VOID LineService(CONSOLE_LINE *Line, CONST TVP_SERVICE_CALL *C) {
  static CONST CHAR8 *CONST kNames[] = {"?",
                                        "AllocatePages",
                                        "FreePages",
                                        "AllocatePool",
                                        "FreePool",
                                        "InstallProtocolInterface",
                                        "ReinstallProtocolInterface",
                                        "LocateProtocol"};
  static CONST CHAR8 *CONST kTypes[] = {"AnyPages", "MaxAddress", "Address"};
  LineText(Line, C->Service < ARRAY_SIZE(kNames) ? kNames[C->Service] : "?");
  switch (C->Service) {
    case TVP_SERVICE_ALLOCATE_PAGES:
      LineText(Line, " ");
      if (C->AllocateType < ARRAY_SIZE(kTypes)) {
        LineText(Line, kTypes[C->AllocateType]);
      } else {
        LineText(Line, "type ");
        LineDecimal(Line, C->AllocateType);
      }
      if (C->Limit != 0) {
        LineText(Line, " ");
        LineHex(Line, C->Limit, 8);
      }
      LineText(Line, " memory type ");
      LineDecimal(Line, C->MemoryType);
      LineText(Line, ", ");
      LineDecimal(Line, C->Size);
      LineText(Line, " pages");
      break;
    case TVP_SERVICE_ALLOCATE_POOL:
      LineText(Line, " memory type ");
      LineDecimal(Line, C->MemoryType);
      LineText(Line, ", ");
      LineHex(Line, C->Size, 1);
      LineText(Line, " bytes");
      break;
    case TVP_SERVICE_FREE_PAGES:
    case TVP_SERVICE_FREE_POOL:
      if (C->Service == TVP_SERVICE_FREE_PAGES) {
        LineText(Line, " ");
        LineDecimal(Line, C->Size);
        LineText(Line, " pages");
      }
      if (C->Reference != 0) {
        LineText(Line, " of call #");
        LineDecimal(Line, C->Reference);
      } else {
        LineText(Line, " of memory no call allocated");
      }
      break;
    default:
      LineText(Line, " ");
      LineGuid(Line, &C->Guid);
      if ((C->Flags & TVP_CALL_NEW_HANDLE) != 0) LineText(Line, " on a new handle");
      break;
  }
  LineText(Line, " -> ");
  LineStatus(Line, C->Status);
  if (C->Service == TVP_SERVICE_LOCATE_PROTOCOL) {
    LineText(Line, (C->Flags & TVP_CALL_FOUND) != 0 ? " found" : " null");
  }
}

VOID LineEntry(CONSOLE_LINE *Line, CONST CONVERSATION *C, CONST VOID *Entry) {
  if (Entry == nullptr) {
    LineText(Line, "(no further call)");
  } else if (C == &gConfig) {
    LineConfig(Line, static_cast<CONST TVP_CONFIG_ACCESS *>(Entry));
  } else {
    LineService(Line, static_cast<CONST TVP_SERVICE_CALL *>(Entry));
  }
}

/// The bench's next entry, or null when its conversation has ended.
CONST VOID *Expected(CONST CONVERSATION *C) {
  return C->Index < C->Count ? C->Entries + C->Index * C->EntrySize : nullptr;
}

UINT64 RepeatOf(CONST CONVERSATION *C, CONST VOID *Entry) {
  return C == &gConfig ? static_cast<CONST TVP_CONFIG_ACCESS *>(Entry)->Repeat
                       : static_cast<CONST TVP_SERVICE_CALL *>(Entry)->Repeat;
}

[[noreturn]] VOID ReportDifference(CONVERSATION *C, CONST VOID *Bench, CONST VOID *Firmware) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH mismatch ");
  LineText(&Line, C->Name);
  LineText(&Line, " #");
  LineDecimal(&Line, C->Calls);
  LineText(&Line, ": bench ");
  LineEntry(&Line, C, Bench);
  LineText(&Line, ", firmware ");
  LineEntry(&Line, C, Firmware);
  LineEnd(&Line);
  // The driver would go on from here on a platform that no longer answers as the bench's did (a
  // copy given too few pages writes past them): the run ends at the first difference.
  Verdict(FALSE, C == &gConfig ? "config-conversation" : "service-conversation",
          "the first difference is the call", C->Calls);
  Finish();
}

/// Compares the firmware's call Call (its Repeat ignored) with the bench's next one.
VOID Compare(CONVERSATION *C, CONST VOID *Call, UINTN RepeatOffset) {
  C->Calls++;
  if (!C->Given) return;
  CONST VOID *Bench = Expected(C);
  // Every field but the repeat count.
  BOOLEAN Equal = Bench != nullptr && Same(Bench, Call, RepeatOffset) &&
                  Same(static_cast<CONST UINT8 *>(Bench) + RepeatOffset + sizeof(UINT64),
                       static_cast<CONST UINT8 *>(Call) + RepeatOffset + sizeof(UINT64),
                       C->EntrySize - RepeatOffset - sizeof(UINT64));
  if (!Equal) {
    ReportDifference(C, Bench, Call);
    return;
  }
  if (++C->Consumed >= RepeatOf(C, Bench)) {
    C->Index++;
    C->Consumed = 0;
  }
}

/// The calls the wrappers compare come from the images run for the scenario, not from the
/// harness or from other firmware modules called meanwhile (timer events, the protocols the
/// driver calls into).
BOOLEAN FromImages(CONST VOID *ReturnAddress) {
  UINT64 At = reinterpret_cast<UINT64>(ReturnAddress);
  for (UINTN I = 0; I < gImageCount; I++) {
    if (At >= gImages[I].Base && At - gImages[I].Base < gImages[I].Size) return TRUE;
  }
  return FALSE;
}

/// The fault that answers this call of the images (counting it for every fault it concerns);
/// null when the firmware answers.
CONST TVP_FAULT *FaultFor(UINT32 Service, CONST EFI_GUID *Guid) {
  CONST TVP_FAULT *Answer = nullptr;
  for (UINTN I = 0; I < gFaultCount; I++) {
    CONST TVP_FAULT *F = &gFaults[I];
    if (F->Service != Service) continue;
    if ((F->Flags & TVP_FAULT_BY_GUID) != 0 && (Guid == nullptr || !Same(&F->Guid, Guid, sizeof(EFI_GUID)))) {
      continue;
    }
    gFaultCalls[I]++;
    if (Answer == nullptr && (F->Occurrence == 0 || F->Occurrence == gFaultCalls[I])) Answer = F;
  }
  return Answer;
}

/// The latest allocation of the kind that holds Address: its call's number, or 0.
UINT64 AllocationHolding(UINT64 Address, BOOLEAN Pool) {
  for (UINTN I = gHeldCount; I > 0; I--) {
    CONST HELD &H = gHeld[I - 1];
    // A pool block by its address, pages anywhere in them.
    BOOLEAN Holds = Pool ? Address == H.Address : Address - H.Address < H.Bytes;
    if (H.Pool == Pool && Address >= H.Address && Holds) return H.Number;
  }
  return 0;
}

VOID Hold(UINT64 Number, UINT64 Address, UINT64 Bytes, BOOLEAN Pool) {
  if (gHeldCount < kMaxHeld) gHeld[gHeldCount++] = {Number, Address, Bytes, Pool};
}

VOID CompareService(TVP_SERVICE_CALL *Call) {
  Call->Repeat = 0;
  Compare(&gServices, Call, OFFSET_OF(TVP_SERVICE_CALL, Repeat));
}

/// A lookup answered by Fault: the firmware's answer, its status replaced and its interface
/// taken away for an error or a null-interface fault.
EFI_STATUS AnswerLookup(CONST TVP_FAULT *Fault, EFI_STATUS Found, VOID **Interface) {
  if (Fault == nullptr) return Found;
  if (Interface != nullptr && (EFI_ERROR(Fault->Status) || (Fault->Flags & TVP_FAULT_NULL_INTERFACE) != 0)) {
    *Interface = nullptr;
  }
  return (Fault->Flags & TVP_FAULT_NULL_INTERFACE) != 0 ? EFI_SUCCESS : Fault->Status;
}

EFI_STATUS EFIAPI WrapAllocatePages(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType, IN UINTN Pages,
                                    IN OUT EFI_PHYSICAL_ADDRESS *Memory) {
  if (!FromImages(__builtin_return_address(0)))
    return gOriginal.AllocatePages(Type, MemoryType, Pages, Memory);
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_ALLOCATE_PAGES;
  Call.AllocateType = Type;
  Call.MemoryType = MemoryType;
  Call.Size = Pages;
  if (Type == AllocateMaxAddress && Memory != nullptr) Call.Limit = *Memory;
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, nullptr);
  EFI_STATUS Status =
      Fault != nullptr ? Fault->Status : gOriginal.AllocatePages(Type, MemoryType, Pages, Memory);
  if (Status == EFI_SUCCESS) Hold(gServices.Calls + 1, *Memory, Pages * EFI_PAGE_SIZE, FALSE);
  if (Fault == nullptr && Status == EFI_SUCCESS) NoteImageAllocation(*Memory, Pages);
  Call.Status = Status;
  CompareService(&Call);
  return Status;
}

EFI_STATUS EFIAPI WrapFreePages(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages) {
  if (!FromImages(__builtin_return_address(0))) return gOriginal.FreePages(Memory, Pages);
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_FREE_PAGES;
  Call.Size = Pages;
  Call.Reference = AllocationHolding(Memory, FALSE);
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, nullptr);
  Call.Status = Fault != nullptr ? Fault->Status : gOriginal.FreePages(Memory, Pages);
  if (Fault == nullptr && Call.Status == EFI_SUCCESS) NoteImageFree(Memory, Pages);
  CompareService(&Call);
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
    Hold(gServices.Calls + 1, reinterpret_cast<UINT64>(*Buffer), 0, TRUE);
  }
  if (Fault == nullptr && Status == EFI_SUCCESS) NoteImageAllocation(reinterpret_cast<UINT64>(*Buffer), 0);
  Call.Status = Status;
  CompareService(&Call);
  return Status;
}

EFI_STATUS EFIAPI WrapFreePool(IN VOID *Buffer) {
  if (!FromImages(__builtin_return_address(0))) return gOriginal.FreePool(Buffer);
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_FREE_POOL;
  Call.Reference = AllocationHolding(reinterpret_cast<UINT64>(Buffer), TRUE);
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, nullptr);
  Call.Status = Fault != nullptr ? Fault->Status : gOriginal.FreePool(Buffer);
  if (Fault == nullptr && Call.Status == EFI_SUCCESS) NoteImageFree(reinterpret_cast<UINT64>(Buffer), 0);
  CompareService(&Call);
  return Call.Status;
}

EFI_STATUS EFIAPI WrapInstallProtocolInterface(IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol,
                                               IN EFI_INTERFACE_TYPE InterfaceType, IN VOID *Interface) {
  if (!FromImages(__builtin_return_address(0))) {
    return gOriginal.InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
  }
  TVP_SERVICE_CALL Call = {};
  Call.Service = TVP_SERVICE_INSTALL_PROTOCOL;
  if (Protocol != nullptr) Call.Guid = *Protocol;
  Call.Flags = Handle != nullptr && *Handle == nullptr ? TVP_CALL_NEW_HANDLE : 0;
  CONST TVP_FAULT *Fault = FaultFor(Call.Service, Protocol);
  Call.Status = Fault != nullptr
                    ? Fault->Status
                    : gOriginal.InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
  if (Fault == nullptr && Call.Status == EFI_SUCCESS) NoteImageInstall(*Handle, Protocol, Interface);
  CompareService(&Call);
  return Call.Status;
}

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
  CompareService(&Call);
  return Call.Status;
}

/// The firmware's ACPI table protocol as the images reach it while a fault answers its
/// InstallAcpiTable: the fault's status, nothing kept; the uninstall goes to the firmware's.
EFI_ACPI_TABLE_PROTOCOL *gFirmwareAcpiTable;
CONST TVP_FAULT *gAcpiTableFault;

EFI_STATUS EFIAPI ProxyInstallAcpiTable(IN EFI_ACPI_TABLE_PROTOCOL *, IN VOID *, IN UINTN, OUT UINTN *) {
  return gAcpiTableFault->Status;
}

EFI_STATUS EFIAPI ProxyUninstallAcpiTable(IN EFI_ACPI_TABLE_PROTOCOL *, IN UINTN TableKey) {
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
  Call.Status = AnswerLookup(Fault, gOriginal.LocateProtocol(Protocol, Registration, Interface), Interface);
  if (gAcpiTableFault != nullptr && Protocol != nullptr && Interface != nullptr && *Interface != nullptr &&
      Same(Protocol, &gEfiAcpiTableProtocolGuid, sizeof(EFI_GUID))) {
    gFirmwareAcpiTable = static_cast<EFI_ACPI_TABLE_PROTOCOL *>(*Interface);
    *Interface = &gAcpiTableProxy;
  }
  Call.Flags = Interface != nullptr && *Interface != nullptr ? TVP_CALL_FOUND : 0;
  CompareService(&Call);
  return Call.Status;
}

VOID SealBootServices() {
  gBs->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  reinterpret_cast<HARNESS_CALCULATE_CRC32>(gBs->CalculateCrc32)(gBs, gBs->Hdr.HeaderSize, &Crc);
  gBs->Hdr.CRC32 = Crc;
}

/// Takes a conversation's entries from a section body; FALSE when its size is no whole number
/// of entries or a repeat count is 0.
BOOLEAN Take(CONVERSATION *C, CONST UINT8 *Body, UINT64 Size, UINTN RepeatOffset) {
  if (Size % C->EntrySize != 0) return FALSE;
  for (UINT64 At = 0; At < Size; At += C->EntrySize) {
    UINT64 Repeat = 0;
    gBs->CopyMem(&Repeat, const_cast<UINT8 *>(Body + At + RepeatOffset), sizeof(Repeat));
    if (Repeat == 0) return FALSE;
  }
  *C = {C->Name, Body, C->EntrySize, static_cast<UINTN>(Size / C->EntrySize), TRUE, 0, 0, 0};
  return TRUE;
}

VOID FinishConversation(CONVERSATION *C, CONST CHAR8 *Verdict_) {
  if (!C->Given) {
    Verdict(FALSE, Verdict_, "the description has no such section; type",
            C == &gConfig ? TVP_SECTION_CONFIG_CONVERSATION : TVP_SECTION_SERVICE_CONVERSATION);
    return;
  }
  // A bench call the firmware never made is the first difference too.
  if (Expected(C) != nullptr) {
    C->Calls++;
    ReportDifference(C, Expected(C), nullptr);
  }
  Verdict(TRUE, Verdict_, "calls compared", C->Calls);
}

}  // namespace

VOID ResetConversations(VOID) {
  UnwrapServices();
  gConfig = {gConfig.Name, nullptr, sizeof(TVP_CONFIG_ACCESS), 0, FALSE, 0, 0, 0};
  gServices = {gServices.Name, nullptr, sizeof(TVP_SERVICE_CALL), 0, FALSE, 0, 0, 0};
  gFaults = nullptr;
  gFaultCount = 0;
  gAcpiTableFault = nullptr;
  gImageCount = 0;
  gHeldCount = 0;
}

BOOLEAN SetConfigConversation(IN CONST UINT8 *Body, IN UINT64 Size) {
  return Take(&gConfig, Body, Size, OFFSET_OF(TVP_CONFIG_ACCESS, Repeat));
}

BOOLEAN SetServiceConversation(IN CONST UINT8 *Body, IN UINT64 Size) {
  return Take(&gServices, Body, Size, OFFSET_OF(TVP_SERVICE_CALL, Repeat));
}

BOOLEAN SetFaults(IN CONST UINT8 *Body, IN UINT64 Size) {
  if (Size % sizeof(TVP_FAULT) != 0 || Size / sizeof(TVP_FAULT) > kMaxFaults) return FALSE;
  gFaults = reinterpret_cast<CONST TVP_FAULT *>(Body);
  gFaultCount = static_cast<UINTN>(Size / sizeof(TVP_FAULT));
  for (UINTN I = 0; I < kMaxFaults; I++) gFaultCalls[I] = 0;
  for (UINTN I = 0; I < gFaultCount; I++) {
    if (gFaults[I].Service == TVP_SERVICE_INSTALL_ACPI_TABLE) gAcpiTableFault = &gFaults[I];
  }
  return TRUE;
}

VOID CompareConfigAccess(IN CONST VOID *Address, IN UINT8 Operation, IN UINT32 Value, IN EFI_STATUS Status) {
  TVP_CONFIG_ACCESS Call = {};
  if (Address != nullptr) gBs->CopyMem(Call.Record, const_cast<VOID *>(Address), sizeof(Call.Record));
  Call.Operation = Operation;
  Call.Value = Status == EFI_SUCCESS ? Value : 0;
  Call.Status = Status;
  Compare(&gConfig, &Call, OFFSET_OF(TVP_CONFIG_ACCESS, Repeat));
}

BOOLEAN WrapServices(IN EFI_HANDLE Image) {
  HARNESS_LOADED_IMAGE *Loaded = nullptr;
  if (gImageCount == kMaxImages ||
      EFI_ERROR(gBs->HandleProtocol(Image, const_cast<EFI_GUID *>(&gHarnessLoadedImageProtocolGuid),
                                    reinterpret_cast<VOID **>(&Loaded)))) {
    return FALSE;
  }
  gImages[gImageCount++] = {reinterpret_cast<UINT64>(Loaded->ImageBase), Loaded->ImageSize};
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

EFI_STATUS ConsumerLocate(IN CONST EFI_GUID *Guid, OUT VOID **Interface) {
  CONST TVP_FAULT *Answer = nullptr;
  for (UINTN I = 0; I < gFaultCount && Answer == nullptr; I++) {
    CONST TVP_FAULT *F = &gFaults[I];
    if (F->Service == TVP_SERVICE_LOCATE_PROTOCOL && F->Occurrence == 0 &&
        ((F->Flags & TVP_FAULT_BY_GUID) == 0 || Same(&F->Guid, Guid, sizeof(EFI_GUID)))) {
      Answer = F;
    }
  }
  return AnswerLookup(Answer, gBs->LocateProtocol(const_cast<EFI_GUID *>(Guid), nullptr, Interface),
                      Interface);
}

VOID FinishConversations(VOID) {
  FinishConversation(&gConfig, "config-conversation");
  FinishConversation(&gServices, "service-conversation");
}
