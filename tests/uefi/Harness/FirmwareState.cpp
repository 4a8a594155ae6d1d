/** @file
  The proof that a run's clean-up is complete: the firmware's state as a later run meets it (the
  memory map, every protocol on every handle, the configuration table, the ACPI tables) is taken
  once before the first scenario and compared after each scenario's clean-up. It is read from
  the firmware itself, not from the clean-up's own records, so a clean-up that forgets something
  leaves a difference here. Everything is kept in the harness's own data: taking the state
  allocates nothing that outlives it.
**/
#include "Console.h"
#include "Harness.h"

namespace {

struct REGION {
  UINT32 Type;
  UINT64 Start;
  UINT64 Pages;
};

struct PROTOCOL_ON_HANDLE {
  EFI_HANDLE Handle;
  EFI_GUID Guid;
};

struct TABLE {
  EFI_GUID Guid;
  VOID *Table;
};

constexpr UINTN kMaxRegions = 1024;
constexpr UINTN kMaxHandles = 2048;
constexpr UINTN kMaxProtocols = 8192;
constexpr UINTN kMaxTables = 128;
constexpr UINTN kMaxAcpiTables = 128;

struct FIRMWARE_STATE {
  REGION Regions[kMaxRegions];
  UINTN RegionCount;
  PROTOCOL_ON_HANDLE Protocols[kMaxProtocols];
  UINTN ProtocolCount;
  TABLE Tables[kMaxTables];
  UINTN TableCount;
  UINT32 AcpiTables[kMaxAcpiTables];  ///< signatures, in the protocol's order
  UINTN AcpiTableCount;
  CONST CHAR8 *Unreadable;  ///< what could not be read whole, or null
};

FIRMWARE_STATE gBaseline;
FIRMWARE_STATE gNow;
UINT8 gMapBuffer[kMaxRegions * 64];
EFI_HANDLE gHandles[kMaxHandles];

BOOLEAN SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *X = reinterpret_cast<CONST UINT8 *>(A);
  CONST UINT8 *Y = reinterpret_cast<CONST UINT8 *>(B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) return FALSE;
  }
  return TRUE;
}

VOID ReadProtocols(FIRMWARE_STATE *S) {
  UINTN Size = sizeof(gHandles);
  if (EFI_ERROR(reinterpret_cast<HARNESS_LOCATE_HANDLE>(gBs->LocateHandle)(HARNESS_ALL_HANDLES, nullptr,
                                                                           nullptr, &Size, gHandles))) {
    S->Unreadable = "the handle database";
    return;
  }
  for (UINTN H = 0; H < Size / sizeof(EFI_HANDLE); H++) {
    EFI_GUID **Guids = nullptr;
    UINTN Count = 0;
    if (EFI_ERROR(reinterpret_cast<HARNESS_PROTOCOLS_PER_HANDLE>(gBs->ProtocolsPerHandle)(gHandles[H], &Guids,
                                                                                          &Count))) {
      S->Unreadable = "the protocols of a handle";
      return;
    }
    for (UINTN I = 0; I < Count; I++) {
      if (S->ProtocolCount == kMaxProtocols) {
        S->Unreadable = "the handle database (more protocols than the harness holds)";
        break;
      }
      S->Protocols[S->ProtocolCount++] = {gHandles[H], *Guids[I]};
    }
    gBs->FreePool(Guids);
  }
}

VOID ReadTables(FIRMWARE_STATE *S) {
  for (UINTN I = 0; I < gSt->NumberOfTableEntries && I < kMaxTables; I++) {
    S->Tables[S->TableCount++] = {gSt->ConfigurationTable[I].VendorGuid,
                                  gSt->ConfigurationTable[I].VendorTable};
  }
  if (gSt->NumberOfTableEntries > kMaxTables) S->Unreadable = "the configuration table";
}

VOID ReadAcpiTables(FIRMWARE_STATE *S) {
  HARNESS_ACPI_SDT_PROTOCOL *Sdt = nullptr;
  if (EFI_ERROR(gBs->LocateProtocol(const_cast<EFI_GUID *>(&gHarnessAcpiSdtProtocolGuid), nullptr,
                                    reinterpret_cast<VOID **>(&Sdt)))) {
    return;  // no tables the harness can see; the companion's BERT shows in the configuration table then
  }
  for (UINTN Index = 0; S->AcpiTableCount < kMaxAcpiTables; Index++) {
    HARNESS_ACPI_SDT_HEADER *Table = nullptr;
    UINT32 Version = 0;
    UINTN Key = 0;
    if (EFI_ERROR(Sdt->GetAcpiTable(Index, &Table, &Version, &Key))) return;
    S->AcpiTables[S->AcpiTableCount++] = Table->Signature;
  }
  S->Unreadable = "the ACPI tables";
}

/// Last, so that nothing the other reads do moves it.
VOID ReadMemoryMap(FIRMWARE_STATE *S) {
  UINTN Size = sizeof(gMapBuffer);
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  if (EFI_ERROR(reinterpret_cast<HARNESS_GET_MEMORY_MAP>(gBs->GetMemoryMap)(
          &Size, reinterpret_cast<HARNESS_MEMORY_DESCRIPTOR *>(gMapBuffer), &Key, &DescriptorSize,
          &Version)) ||
      DescriptorSize < sizeof(HARNESS_MEMORY_DESCRIPTOR) || Size / DescriptorSize > kMaxRegions) {
    S->Unreadable = "the memory map";
    return;
  }
  for (UINTN At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
    CONST auto *D = reinterpret_cast<CONST HARNESS_MEMORY_DESCRIPTOR *>(gMapBuffer + At);
    S->Regions[S->RegionCount++] = {D->Type, D->PhysicalStart, D->NumberOfPages};
  }
}

VOID Read(FIRMWARE_STATE *S) {
  S->RegionCount = S->ProtocolCount = S->TableCount = S->AcpiTableCount = 0;
  S->Unreadable = nullptr;
  ReadProtocols(S);
  ReadTables(S);
  ReadAcpiTables(S);
  ReadMemoryMap(S);
}

BOOLEAN HasProtocol(CONST FIRMWARE_STATE *S, CONST PROTOCOL_ON_HANDLE *P) {
  for (UINTN I = 0; I < S->ProtocolCount; I++) {
    if (S->Protocols[I].Handle == P->Handle && SameGuid(&S->Protocols[I].Guid, &P->Guid)) return TRUE;
  }
  return FALSE;
}

BOOLEAN HasTable(CONST FIRMWARE_STATE *S, CONST TABLE *T) {
  for (UINTN I = 0; I < S->TableCount; I++) {
    if (S->Tables[I].Table == T->Table && SameGuid(&S->Tables[I].Guid, &T->Guid)) return TRUE;
  }
  return FALSE;
}

/// "firmware-as-before: <What> ... <Value>", naming the first thing that differs.
BOOLEAN Differs(CONST CHAR8 *What, UINT64 Value) {
  Verdict(FALSE, "firmware-as-before", What, Value);
  return FALSE;
}

/// The first difference of Now from Base, as a FAIL verdict; TRUE when there is none.
BOOLEAN Compare(CONST FIRMWARE_STATE *Base, CONST FIRMWARE_STATE *Now) {
  if (Now->Unreadable != nullptr) return Differs(Now->Unreadable, 0);
  for (UINTN I = 0; I < Now->ProtocolCount; I++) {
    if (!HasProtocol(Base, &Now->Protocols[I])) {
      return Differs("a protocol is installed that was not before; its GUID begins",
                     Now->Protocols[I].Guid.Data1);
    }
  }
  for (UINTN I = 0; I < Base->ProtocolCount; I++) {
    if (!HasProtocol(Now, &Base->Protocols[I])) {
      return Differs("a protocol that was installed before is gone; its GUID begins",
                     Base->Protocols[I].Guid.Data1);
    }
  }
  for (UINTN I = 0; I < Now->TableCount; I++) {
    if (!HasTable(Base, &Now->Tables[I])) {
      return Differs("a configuration table entry is not as before; its GUID begins",
                     Now->Tables[I].Guid.Data1);
    }
  }
  if (Now->TableCount != Base->TableCount) return Differs("configuration table entries:", Now->TableCount);
  for (UINTN I = 0; I < Now->AcpiTableCount || I < Base->AcpiTableCount; I++) {
    UINT32 Was = I < Base->AcpiTableCount ? Base->AcpiTables[I] : 0;
    UINT32 Is = I < Now->AcpiTableCount ? Now->AcpiTables[I] : 0;
    if (Was != Is)
      return Differs("the ACPI tables differ; the first other one's signature is", Is != 0 ? Is : Was);
  }
  for (UINTN I = 0; I < Now->RegionCount || I < Base->RegionCount; I++) {
    if (I >= Now->RegionCount || I >= Base->RegionCount) {
      return Differs("the memory map has another number of regions:", Now->RegionCount);
    }
    CONST REGION &Was = Base->Regions[I];
    CONST REGION &Is = Now->Regions[I];
    if (Was.Type != Is.Type || Was.Start != Is.Start || Was.Pages != Is.Pages) {
      CONSOLE_LINE Line;
      LineStart(&Line);
      LineText(&Line, "the memory map differs: before type ");
      LineDecimal(&Line, Was.Type);
      LineText(&Line, ", ");
      LineDecimal(&Line, Was.Pages);
      LineText(&Line, " pages at ");
      LineHex(&Line, Was.Start, 8);
      LineText(&Line, "; now type ");
      LineDecimal(&Line, Is.Type);
      LineText(&Line, ", ");
      LineDecimal(&Line, Is.Pages);
      LineText(&Line, " pages at");
      Line.Text[Line.Length] = '\0';
      return Differs(Line.Text, Is.Start);
    }
  }
  return TRUE;
}

}  // namespace

BOOLEAN TakeFirmwareBaseline(VOID) {
  Read(&gBaseline);
  Verdict(gBaseline.Unreadable == nullptr, "firmware-baseline", gBaseline.Unreadable, 0);
  return gBaseline.Unreadable == nullptr;
}

BOOLEAN CheckFirmwareAsBefore(VOID) {
  Read(&gNow);
  if (!Compare(&gBaseline, &gNow)) return FALSE;
  Verdict(TRUE, "firmware-as-before");
  return TRUE;
}
