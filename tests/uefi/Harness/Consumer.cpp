/** @file
  The later boot component: locates both record-region protocols, walks every entry, hashes
  each copy and checks that it lies in boot-services data pages of the memory map; then says
  whether an interconnect host-data instance is installed.
**/
#include "Console.h"
#include "Harness.h"
#include "Sha256.h"

#include <Protocol/CrashLogRecordRegion.h>
#include <Protocol/FerrinHostData.h>

namespace {

HARNESS_MEMORY_DESCRIPTOR *gMap;
UINTN gMapSize;
UINTN gDescriptorSize;
UINTN gMapPages;  ///< of gMap, freed once the entries are read
/// Descriptors the map may gain between sizing it and reading it (the read's own allocation).
constexpr UINTN kSpareDescriptors = 16;

VOID ReadMemoryMap() {
  UINTN Key = 0;
  UINT32 Version = 0;
  auto GetMap = reinterpret_cast<HARNESS_GET_MEMORY_MAP>(gBs->GetMemoryMap);
  gMapSize = 0;
  GetMap(&gMapSize, nullptr, &Key, &gDescriptorSize, &Version);
  gMapSize += kSpareDescriptors * gDescriptorSize;
  EFI_PHYSICAL_ADDRESS Buffer = 0;
  if (EFI_ERROR(
          gBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(gMapSize), &Buffer))) {
    gMapSize = 0;
    return;
  }
  gMap = reinterpret_cast<HARNESS_MEMORY_DESCRIPTOR *>(Buffer);
  gMapPages = EFI_SIZE_TO_PAGES(gMapSize);
  if (EFI_ERROR(GetMap(&gMapSize, gMap, &Key, &gDescriptorSize, &Version))) gMapSize = 0;
}

/// TRUE when [Address, Address + Size) lies within one descriptor of boot-services data.
BOOLEAN InBootServicesData(UINT64 Address, UINT64 Size) {
  for (UINTN Offset = 0; gDescriptorSize != 0 && Offset + gDescriptorSize <= gMapSize;
       Offset += gDescriptorSize) {
    CONST HARNESS_MEMORY_DESCRIPTOR *D =
        reinterpret_cast<CONST HARNESS_MEMORY_DESCRIPTOR *>(reinterpret_cast<CONST UINT8 *>(gMap) + Offset);
    UINT64 End = D->PhysicalStart + D->NumberOfPages * EFI_PAGE_SIZE;
    if (Address >= D->PhysicalStart && Address < End) {
      return D->Type == EfiBootServicesData && Size <= End - Address;
    }
  }
  return FALSE;
}

/// "TVH <kind>-entry <index> size <size> sha256 <digest>" (or "unread" outside boot-services
/// data), and its verdict. An empty entry says nothing.
VOID ReportEntry(CONST CHAR8 *Kind, UINTN Index, CONST CRASHLOG_RECORD_REGION *Region) {
  if (Region->BufferAddress == 0) return;
  BOOLEAN InPages = InBootServicesData(Region->BufferAddress, Region->BufferSize);
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH ");
  LineText(&Line, Kind);
  LineText(&Line, "-entry ");
  LineDecimal(&Line, Index);
  LineText(&Line, " size ");
  LineHex(&Line, Region->BufferSize, 1);
  if (InPages) {
    UINT8 Digest[32];
    Sha256(reinterpret_cast<CONST UINT8 *>(Region->BufferAddress), Region->BufferSize, Digest);
    LineText(&Line, " sha256 ");
    for (UINT8 B : Digest) {
      LineChar(&Line, "0123456789abcdef"[B >> 4]);
      LineChar(&Line, "0123456789abcdef"[B & 0xF]);
    }
  } else {
    LineText(&Line, " unread");
  }
  LineEnd(&Line);
  CONSOLE_LINE Name;
  LineStart(&Name);
  LineText(&Name, Kind);
  LineText(&Name, "-entry-in-boot-services-data ");
  LineDecimal(&Name, Index);
  Name.Text[Name.Length] = '\0';
  Verdict(InPages, Name.Text, InPages ? nullptr : "the copy lies outside boot-services data pages at",
          Region->BufferAddress);
}

/// Locates the protocol; says "TVH <kind>-regions installed" or "absent".
VOID *Locate(CONST EFI_GUID *Guid, CONST CHAR8 *Kind) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(ConsumerLocate(Guid, &Interface))) Interface = nullptr;
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH ");
  LineText(&Line, Kind);
  LineText(&Line, Interface != nullptr ? "-regions installed" : "-regions absent");
  LineEnd(&Line);
  return Interface;
}

}  // namespace

VOID ConsumeRecordRegions(VOID) {
  ReadMemoryMap();
  Verdict(gMapSize != 0, "memory-map");
  if (CONST auto *Cpu = static_cast<CONST CPU_CRASHLOG_RECORD_REGION_PROTOCOL *>(
          Locate(&gCpuCrashLogRecordRegionProtocolGuid, "cpu"))) {
    constexpr UINTN kEntries = ARRAY_SIZE(Cpu->RegionInfo[0]);
    for (UINTN S = 0; S < ARRAY_SIZE(Cpu->RegionInfo); S++) {
      for (UINTN E = 0; E < kEntries; E++) ReportEntry("cpu", S * kEntries + E, &Cpu->RegionInfo[S][E]);
    }
  }
  if (CONST auto *Vek = static_cast<CONST VEK_CRASHLOG_RECORD_REGION_PROTOCOL *>(
          Locate(&gVekCrashLogRecordRegionProtocolGuid, "vek"))) {
    for (UINTN I = 0; I < ARRAY_SIZE(Vek->RegionInfo); I++) ReportEntry("vek", I, &Vek->RegionInfo[I]);
  }
  VOID *HostData = nullptr;
  BOOLEAN Found = !EFI_ERROR(gBs->LocateProtocol(const_cast<EFI_GUID *>(&gFerrinHostDataProtocolGuid),
                                                 nullptr, &HostData)) &&
                  HostData != nullptr;
  Say(Found ? "host-data installed" : "host-data absent");
  if (gMap != nullptr) gBs->FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(gMap), gMapPages);
  gMap = nullptr;
}
