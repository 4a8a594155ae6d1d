/** @file
  What one scenario's run leaves in the firmware, and taking it away before the next run: the
  protocols the images installed (the service wrappers report each one), the pages and pool they
  kept, the images themselves, the BERT the companion published, and what the harness planted
  for the run (its protocols, the platform memory at the bench's addresses). The check that
  nothing was forgotten is FirmwareState.cpp's, which knows none of these records.
**/
#include "Console.h"
#include "Harness.h"

#include <Protocol/AcpiTable.h>

namespace {

struct INSTALLED {
  EFI_HANDLE Handle;
  EFI_GUID Guid;
  VOID *Interface;
};

/// Pages (Pages > 0) or a pool block (Pages == 0) that is still held.
struct KEPT {
  UINT64 Address;
  UINT64 Pages;
};

constexpr UINTN kMaxInstalled = 64;
constexpr UINTN kMaxKept = 8192;
constexpr UINTN kMaxRunImages = 4;

/// The images' installs and the harness's, each in the order made.
INSTALLED gImageInstalls[kMaxInstalled];
UINTN gImageInstallCount;
INSTALLED gHarnessInstalls[kMaxInstalled];
UINTN gHarnessInstallCount;
/// The images' allocations not freed yet, and the harness's pages for the run.
KEPT gImageKept[kMaxKept];
UINTN gImageKeptCount;
KEPT gHarnessKept[kMaxInstalled];
UINTN gHarnessKeptCount;
EFI_HANDLE gRunImages[kMaxRunImages];
UINTN gRunImageCount;
/// A record that did not fit: the clean-up cannot be complete, and says so.
BOOLEAN gOverflow;

VOID Install(INSTALLED *List, UINTN *Count, EFI_HANDLE Handle, CONST EFI_GUID *Guid, VOID *Interface) {
  if (*Count == kMaxInstalled || Guid == nullptr) {
    gOverflow = TRUE;
    return;
  }
  List[(*Count)++] = {Handle, *Guid, Interface};
}

/// A started image that returned success stays loaded; it has no unload function of its own,
/// and what it installed is taken away separately, so unloading it only frees its image.
EFI_STATUS EFIAPI UnloadWithoutAsking(IN EFI_HANDLE) { return EFI_SUCCESS; }

/// Says the first step that failed as the "clean-up" verdict's detail; FALSE.
BOOLEAN Failed(CONST CHAR8 *What, UINT64 Value) {
  Verdict(FALSE, "clean-up", What, Value);
  return FALSE;
}

BOOLEAN Uninstall(CONST INSTALLED *List, UINTN Count, CONST CHAR8 *What) {
  BOOLEAN Done = TRUE;
  for (UINTN I = Count; I > 0; I--) {
    CONST INSTALLED &P = List[I - 1];
    EFI_STATUS Status = reinterpret_cast<HARNESS_UNINSTALL_PROTOCOL_INTERFACE>(
        gBs->UninstallProtocolInterface)(P.Handle, const_cast<EFI_GUID *>(&P.Guid), P.Interface);
    if (EFI_ERROR(Status)) Done = Failed(What, P.Guid.Data1);
  }
  return Done;
}

BOOLEAN Free(CONST KEPT *List, UINTN Count, CONST CHAR8 *What) {
  BOOLEAN Done = TRUE;
  for (UINTN I = Count; I > 0; I--) {
    CONST KEPT &K = List[I - 1];
    EFI_STATUS Status = K.Pages != 0 ? gBs->FreePages(K.Address, static_cast<UINTN>(K.Pages))
                                     : gBs->FreePool(reinterpret_cast<VOID *>(K.Address));
    if (EFI_ERROR(Status)) Done = Failed(What, K.Address);
  }
  return Done;
}

/// Every BERT the ACPI table protocol holds; the firmware publishes none of its own.
BOOLEAN UninstallBerts() {
  HARNESS_ACPI_SDT_PROTOCOL *Sdt = nullptr;
  EFI_ACPI_TABLE_PROTOCOL *Acpi = nullptr;
  if (EFI_ERROR(gBs->LocateProtocol(const_cast<EFI_GUID *>(&gHarnessAcpiSdtProtocolGuid), nullptr,
                                    reinterpret_cast<VOID **>(&Sdt))) ||
      EFI_ERROR(gBs->LocateProtocol(const_cast<EFI_GUID *>(&gEfiAcpiTableProtocolGuid), nullptr,
                                    reinterpret_cast<VOID **>(&Acpi)))) {
    return TRUE;  // nothing to take away with; FirmwareState.cpp refuses to go on without them
  }
  constexpr UINT32 kBert = 0x54524542;  // "BERT"
  UINTN Index = 0;
  for (;;) {
    EFI_ACPI_DESCRIPTION_HEADER *Table = nullptr;
    UINT32 Version = 0;
    UINTN Key = 0;
    if (EFI_ERROR(Sdt->GetAcpiTable(Index, &Table, &Version, &Key))) return TRUE;
    if (Table->Signature != kBert) {
      Index++;
      continue;
    }
    // The tables after it move down one index.
    EFI_STATUS Status = Acpi->UninstallAcpiTable(Acpi, Key);
    if (EFI_ERROR(Status)) return Failed("the BERT cannot be uninstalled, status", Status);
  }
}

}  // namespace

VOID NoteImageAllocation(IN UINT64 Address, IN UINT64 Pages) {
  if (Pages == 0) WatchImagePoolBlock(Address);
  if (gImageKeptCount == kMaxKept) {
    gOverflow = TRUE;
    return;
  }
  gImageKept[gImageKeptCount++] = {Address, Pages};
}

VOID NoteImageFree(IN UINT64 Address, IN UINT64 Pages) {
  for (UINTN I = gImageKeptCount; I > 0; I--) {
    KEPT &K = gImageKept[I - 1];
    if (K.Address != Address || (K.Pages == 0) != (Pages == 0)) continue;
    if (Pages != 0 && Pages < K.Pages) {  // the first pages of a larger allocation
      K.Address += Pages * EFI_PAGE_SIZE;
      K.Pages -= Pages;
      return;
    }
    K = gImageKept[--gImageKeptCount];
    return;
  }
}

VOID NoteImageInstall(IN EFI_HANDLE Handle, IN CONST EFI_GUID *Guid, IN VOID *Interface) {
  Install(gImageInstalls, &gImageInstallCount, Handle, Guid, Interface);
}

VOID NoteImageReinstall(IN EFI_HANDLE Handle, IN CONST EFI_GUID *Guid, IN VOID *Old, IN VOID *New) {
  for (UINTN I = 0; I < gImageInstallCount; I++) {
    INSTALLED &P = gImageInstalls[I];
    if (P.Handle == Handle && P.Interface == Old && SameGuid(&P.Guid, Guid)) P.Interface = New;
  }
}

VOID NoteHarnessInstall(IN EFI_HANDLE Handle, IN CONST EFI_GUID *Guid, IN VOID *Interface) {
  Install(gHarnessInstalls, &gHarnessInstallCount, Handle, Guid, Interface);
}

VOID NoteHarnessPages(IN UINT64 Address, IN UINT64 Pages) {
  if (gHarnessKeptCount == kMaxInstalled) {
    gOverflow = TRUE;
    return;
  }
  gHarnessKept[gHarnessKeptCount++] = {Address, Pages};
}

VOID NoteRunImage(IN EFI_HANDLE Image) {
  if (gRunImageCount == kMaxRunImages) {
    gOverflow = TRUE;
    return;
  }
  gRunImages[gRunImageCount++] = Image;
}

BOOLEAN CleanUpRun(VOID) {
  BOOLEAN Done = !gOverflow || Failed("more to take away than the harness records;", 0);
  // The images' protocols first (their interfaces may lie in the images or in pages they kept),
  // then the images, then their memory.
  Done =
      Uninstall(gImageInstalls, gImageInstallCount, "a protocol of the images cannot be uninstalled; GUID") &&
      Done;
  for (UINTN I = 0; I < gRunImageCount; I++) {
    HARNESS_LOADED_IMAGE *Loaded = nullptr;
    // An entry that failed was unloaded by the core already: the handle is gone.
    if (EFI_ERROR(gBs->HandleProtocol(gRunImages[I], const_cast<EFI_GUID *>(&gHarnessLoadedImageProtocolGuid),
                                      reinterpret_cast<VOID **>(&Loaded)))) {
      continue;
    }
    Loaded->Unload = reinterpret_cast<VOID *>(UnloadWithoutAsking);
    EFI_STATUS Status = reinterpret_cast<HARNESS_UNLOAD_IMAGE>(gBs->UnloadImage)(gRunImages[I]);
    if (EFI_ERROR(Status)) Done = Failed("an image cannot be unloaded, status", Status);
  }
  Done = Free(gImageKept, gImageKeptCount, "memory the images kept cannot be freed at") && Done;
  Done = UninstallBerts() && Done;
  // What the harness planted: its protocols' interfaces may lie in the platform memory.
  Done = Uninstall(gHarnessInstalls, gHarnessInstallCount,
                   "a protocol the harness planted cannot be uninstalled; GUID") &&
         Done;
  Done = Free(gHarnessKept, gHarnessKeptCount, "the platform memory cannot be freed at") && Done;
  gImageInstallCount = gHarnessInstallCount = gImageKeptCount = gHarnessKeptCount = gRunImageCount = 0;
  gOverflow = FALSE;
  if (Done) Verdict(TRUE, "clean-up");
  return Done;
}
