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
constexpr UINTN kMaxPoolPages = 4096;

struct FIRMWARE_STATE {
  REGION Regions[kMaxRegions];
  UINTN RegionCount;
  PROTOCOL_ON_HANDLE Protocols[kMaxProtocols];
  UINTN ProtocolCount;
  TABLE Tables[kMaxTables];
  UINTN TableCount;
  UINT32 AcpiTables[kMaxAcpiTables];  ///< signatures, in the protocol's order
  UINTN AcpiTableCount;
  UINT64 PoolPages[kMaxPoolPages];  ///< the pages of boot-services data that hold pool, ascending
  UINTN PoolPageCount;
  CONST CHAR8 *Unreadable;  ///< what could not be read whole, or null
};

FIRMWARE_STATE gBaseline;
FIRMWARE_STATE gNow;
UINT8 gMapBuffer[kMaxRegions * 64];
EFI_HANDLE gHandles[kMaxHandles];

/// "firmware-as-before: <What> ... <Value>", naming the first thing that differs.
BOOLEAN Differs(CONST CHAR8 *What, UINT64 Value) {
  Verdict(FALSE, "firmware-as-before", What, Value);
  return FALSE;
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
    // Without it the BERT the companion publishes could neither be seen nor taken away.
    S->Unreadable = "the ACPI tables (no ACPI system description table protocol)";
    return;
  }
  for (UINTN Index = 0; S->AcpiTableCount < kMaxAcpiTables; Index++) {
    EFI_ACPI_DESCRIPTION_HEADER *Table = nullptr;
    UINT32 Version = 0;
    UINTN Key = 0;
    if (EFI_ERROR(Sdt->GetAcpiTable(Index, &Table, &Version, &Key))) return;
    S->AcpiTables[S->AcpiTableCount++] = Table->Signature;
  }
  S->Unreadable = "the ACPI tables";
}

/// The core's pool (OVMF's is the EDK II core's) starts every page it takes with a block header:
/// "phd0" for a block in use, "pfr0" for a free one. It gives a page back only when every block
/// on it is free and of one size, so a run whose pool use differs from the runs before may
/// leave a page of free blocks behind, or take one the earlier runs had left: no leak, and not
/// compared as one. Whether the images' own pool blocks were all freed is checked block by
/// block instead (PoolBlocksFreed).
constexpr UINT32 kPoolHead = 0x30646870;  // "phd0"
constexpr UINT32 kPoolFree = 0x30726670;  // "pfr0"

BOOLEAN PoolPage(UINT64 Page) {
  UINT32 Signature = *reinterpret_cast<CONST volatile UINT32 *>(Page);
  return Signature == kPoolHead || Signature == kPoolFree;
}

/// Every pool block the images were given since the last check: its header, just before it,
/// must read free again. Checked before anything else allocates pool, which could take the block.
constexpr UINTN kMaxPoolBlocks = 8192;
constexpr UINTN kPoolHeadSize = 24;  // signature, reserved, memory type, size
UINT64 gPoolBlocks[kMaxPoolBlocks];
UINTN gPoolBlockCount;
BOOLEAN gPoolBlocksOverflow;

BOOLEAN PoolBlocksFreed() {
  BOOLEAN Freed = TRUE;
  for (UINTN I = 0; I < gPoolBlockCount && Freed; I++) {
    if (*reinterpret_cast<CONST volatile UINT32 *>(gPoolBlocks[I] - kPoolHeadSize) == kPoolHead) {
      Freed = Differs("a pool block the images were given is still in use at", gPoolBlocks[I]);
    }
  }
  if (Freed && gPoolBlocksOverflow)
    Freed = Differs("more pool blocks of the images than the harness follows:", kMaxPoolBlocks);
  gPoolBlockCount = 0;
  gPoolBlocksOverflow = FALSE;
  return Freed;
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
    for (UINT64 P = 0; D->Type == EfiBootServicesData && P < D->NumberOfPages; P++) {
      UINT64 Page = D->PhysicalStart + P * EFI_PAGE_SIZE;
      if (!PoolPage(Page)) continue;
      if (S->PoolPageCount == kMaxPoolPages) {
        S->Unreadable = "the memory map (more pool pages than the harness holds)";
        return;
      }
      S->PoolPages[S->PoolPageCount++] = Page;
    }
  }
}

VOID Read(FIRMWARE_STATE *S) {
  S->RegionCount = S->ProtocolCount = S->TableCount = S->AcpiTableCount = S->PoolPageCount = 0;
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

/// The memory attributes table, which the core builds anew (at another address) whenever
/// runtime memory is allocated or freed after it was first published: its content is a view of
/// the memory map, which is compared whole, so only its presence is.
constexpr EFI_GUID kMemoryAttributesTableGuid = {
    0xDCFA911D, 0x26EB, 0x469F, {0xA2, 0x20, 0x38, 0xB7, 0xDC, 0x46, 0x12, 0x20}};

BOOLEAN HasTable(CONST FIRMWARE_STATE *S, CONST TABLE *T) {
  BOOLEAN AnyAddress = SameGuid(&T->Guid, &kMemoryAttributesTableGuid);
  for (UINTN I = 0; I < S->TableCount; I++) {
    if ((AnyAddress || S->Tables[I].Table == T->Table) && SameGuid(&S->Tables[I].Guid, &T->Guid)) return TRUE;
  }
  return FALSE;
}

constexpr UINT32 kNoRegion = 0xFFFFFFFF;

/// The type of the region of S that holds Address (kNoRegion outside every one), and where that
/// region, or the gap, ends.
UINT32 TypeAt(CONST FIRMWARE_STATE *S, UINT64 Address, UINT64 *End) {
  *End = ~0ULL;
  for (UINTN I = 0; I < S->RegionCount; I++) {
    CONST REGION &R = S->Regions[I];
    UINT64 RegionEnd = R.Start + R.Pages * EFI_PAGE_SIZE;
    if (Address >= R.Start && Address < RegionEnd) {
      *End = RegionEnd;
      return R.Type;
    }
    if (R.Start > Address && R.Start < *End) *End = R.Start;
  }
  return kNoRegion;
}

BOOLEAN WasPoolPage(CONST FIRMWARE_STATE *S, UINT64 Page) {
  UINTN Low = 0;
  UINTN High = S->PoolPageCount;
  while (Low < High) {
    UINTN Middle = Low + (High - Low) / 2;
    if (S->PoolPages[Middle] == Page) return TRUE;
    if (S->PoolPages[Middle] < Page) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return FALSE;
}

/// The memory maps compared page by page where they differ, the pool pages aside: a page that
/// is free in one and boot-services data in the other passes when it held pool there (the core
/// keeps or gives back pool pages as their blocks come and go).
BOOLEAN SameMemoryMap(CONST FIRMWARE_STATE *Base, CONST FIRMWARE_STATE *Now) {
  UINT64 Address = 0;
  while (Address != ~0ULL) {
    UINT64 BaseEnd = 0;
    UINT64 NowEnd = 0;
    UINT32 Was = TypeAt(Base, Address, &BaseEnd);
    UINT32 Is = TypeAt(Now, Address, &NowEnd);
    UINT64 End = BaseEnd < NowEnd ? BaseEnd : NowEnd;
    if (Was != Is) {
      for (UINT64 Page = Address; Page < End; Page += EFI_PAGE_SIZE) {
        if (Was == EfiConventionalMemory && Is == EfiBootServicesData && WasPoolPage(Now, Page)) continue;
        if (Was == EfiBootServicesData && Is == EfiConventionalMemory && WasPoolPage(Base, Page)) continue;
        CONSOLE_LINE Line;
        LineStart(&Line);
        LineText(&Line, "the memory map differs: type ");
        LineDecimal(&Line, Was);
        LineText(&Line, " before, type ");
        LineDecimal(&Line, Is);
        LineText(&Line, " now, from this page to ");
        LineHex(&Line, End, 8);
        LineText(&Line, ":");
        Line.Text[Line.Length] = '\0';
        return Differs(Line.Text, Page);
      }
    }
    Address = End;
  }
  return TRUE;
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
  return SameMemoryMap(Base, Now);
}

/// The core describes the memory map with entries it takes a page at a time and never gives
/// back, so a run that splits the map into more regions than any before leaves a page behind
/// that is no leak. Splitting it further once, before the state is taken (single pages of
/// alternating types, each a region of its own, then freed), leaves it as many entries as the
/// runs will need.
constexpr UINTN kSpreadPages = 1024;
EFI_PHYSICAL_ADDRESS gSpread[kSpreadPages];

VOID SpreadMemoryMap() {
  UINTN Count = 0;
  for (UINTN I = 0; I < kSpreadPages; I++) {
    EFI_MEMORY_TYPE Type = (I & 1) != 0 ? EfiBootServicesData : EfiLoaderData;
    if (!EFI_ERROR(gBs->AllocatePages(AllocateAnyPages, Type, 1, &gSpread[Count]))) Count++;
  }
  for (UINTN I = Count; I > 0; I--) gBs->FreePages(gSpread[I - 1], 1);
}

}  // namespace

BOOLEAN TakeFirmwareBaseline(VOID) {
  SpreadMemoryMap();
  Read(&gBaseline);
  Verdict(gBaseline.Unreadable == nullptr, "firmware-baseline", gBaseline.Unreadable, 0);
  return gBaseline.Unreadable == nullptr;
}

BOOLEAN RetakeBaselineMemoryMap(VOID) {
  gBaseline.RegionCount = gBaseline.PoolPageCount = 0;
  ReadMemoryMap(&gBaseline);
  Verdict(gBaseline.Unreadable == nullptr, "firmware-baseline-memory-map", gBaseline.Unreadable, 0);
  return gBaseline.Unreadable == nullptr;
}

VOID WatchImagePoolBlock(IN UINT64 Address) {
  if (gPoolBlockCount == kMaxPoolBlocks) {
    gPoolBlocksOverflow = TRUE;
    return;
  }
  gPoolBlocks[gPoolBlockCount++] = Address;
}

BOOLEAN CheckFirmwareAsBefore(VOID) {
  if (!PoolBlocksFreed()) return FALSE;
  Read(&gNow);
  if (!Compare(&gBaseline, &gNow)) return FALSE;
  Verdict(TRUE, "firmware-as-before");
  return TRUE;
}
