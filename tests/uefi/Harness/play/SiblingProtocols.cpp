/** @file
  The sibling modules' protocols the harness provides: debug print, whose every message and
  assertion report becomes one console line, and the PCD protocol, which the firmware already
  has and the harness overrides for the run.
**/
#include "Console.h"
#include "Harness.h"

#include <Protocol/DebugPrint.h>
#include <Protocol/Pcd.h>

namespace {

/// Appends "[Module] " when the call shape carried a module name.
VOID LineModule(CONSOLE_LINE *Line, CONST CHAR8 *Module) {
  if (Module == nullptr) return;
  LineText(Line, "[");
  LineText(Line, Module);
  LineText(Line, "] ");
}

VOID PrintMessage(UINT64 Level, CONST CHAR8 *Module, CONST CHAR8 *Format, VA_LIST Args) {
  CONSOLE_LINE Text;
  LineStart(&Text);
  LineFormat(&Text, Format, Args);
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH log ");
  LineHex(&Line, Level, 8);
  LineText(&Line, " ");
  LineModule(&Line, Module);
  LineEscaped(&Line, Text.Text, Text.Length);
  LineEnd(&Line);
}

VOID PrintAssert(CONST CHAR8 *Module, CONST CHAR8 *File, UINT64 LineNumber, CONST CHAR8 *Description) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH assert ");
  LineModule(&Line, Module);
  LineText(&Line, File);
  LineText(&Line, ":");
  LineDecimal(&Line, LineNumber);
  LineText(&Line, ": ");
  UINTN Length = 0;
  while (Description != nullptr && Description[Length] != '\0') Length++;
  LineEscaped(&Line, Description, Length);
  LineEnd(&Line);
}

// Both call shapes: without a module name (revisions up to DEBUG_PRINT_MODULE_REVISION) and
// with one; the console line shows which one the driver used.
VOID EFIAPI DebugPrint(IN UINT64 Level, IN CONST CHAR8 *Format, IN VA_LIST Args) {
  PrintMessage(Level, nullptr, Format, Args);
}
VOID EFIAPI DebugPrintWithModule(IN UINT64 Level, IN CONST CHAR8 *Module, IN CONST CHAR8 *Format,
                                 IN VA_LIST Args) {
  PrintMessage(Level, Module, Format, Args);
}
VOID EFIAPI DebugAssert(IN CONST CHAR8 *File, IN UINT64 Line, IN CONST CHAR8 *Description) {
  PrintAssert(nullptr, File, Line, Description);
}
VOID EFIAPI DebugAssertWithModule(IN CONST CHAR8 *Module, IN CONST CHAR8 *File, IN UINT64 Line,
                                  IN CONST CHAR8 *Description) {
  PrintAssert(Module, File, Line, Description);
}

DEBUG_PRINT_PROTOCOL gDebugPrint;

/// Members of the firmware's PCD protocol copied into the harness's: every operation it has,
/// with room to spare (a few pointers read past its end are never called); only the 8-bit and
/// 64-bit gets, the two the driver calls, are replaced.
constexpr UINTN kPcdMembers = 40;
constexpr UINTN kPcdGet8 = OFFSET_OF(PCD_PROTOCOL, Get8) / sizeof(VOID *);
constexpr UINTN kPcdGet64 = OFFSET_OF(PCD_PROTOCOL, Get64) / sizeof(VOID *);

TVP_PCD gPcdValues;
VOID *gHarnessPcd[kPcdMembers];
EFI_HANDLE gPcdHandle;
VOID *gPcdOriginal;

UINT8 EFIAPI PcdGet8(IN UINTN Token) {
  if (Token == PCD_TOKEN_DEBUG_LEVEL_SELECT) return static_cast<UINT8>(gPcdValues.DebugLevelSelect);
  return static_cast<PCD_PROTOCOL *>(gPcdOriginal)->Get8(Token);
}

UINT64 EFIAPI PcdGet64(IN UINTN Token) {
  if (Token == PCD_TOKEN_PCIE_MMCFG_BASE) return gPcdValues.PcieMmcfgBase;
  return static_cast<PCD_PROTOCOL *>(gPcdOriginal)->Get64(Token);
}

BOOLEAN Reinstall(VOID *Old, VOID *New) {
  return !EFI_ERROR(reinterpret_cast<HARNESS_REINSTALL_PROTOCOL_INTERFACE>(gBs->ReinstallProtocolInterface)(
      gPcdHandle, const_cast<EFI_GUID *>(&gPcdProtocolGuid), Old, New));
}

}  // namespace

BOOLEAN InstallDebugPrint(IN UINT64 Revision) {
  gDebugPrint.ProtocolRevision = Revision;
  gDebugPrint.Print = DebugPrint;
  gDebugPrint.Assert = DebugAssert;
  gDebugPrint.PrintWithModule = DebugPrintWithModule;
  gDebugPrint.AssertWithModule = DebugAssertWithModule;
  return InstallOnNewHandle(&gDebugPrintProtocolGuid, &gDebugPrint);
}

BOOLEAN OverridePcd(IN CONST TVP_PCD *Settings) {
  gPcdValues = *Settings;
  UINTN Size = sizeof(gPcdHandle);
  if (EFI_ERROR(reinterpret_cast<HARNESS_LOCATE_HANDLE>(gBs->LocateHandle)(
          HARNESS_BY_PROTOCOL, const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, &Size, &gPcdHandle)) ||
      EFI_ERROR(gBs->HandleProtocol(gPcdHandle, const_cast<EFI_GUID *>(&gPcdProtocolGuid), &gPcdOriginal))) {
    gPcdHandle = nullptr;
    return FALSE;
  }
  VOID **Members = static_cast<VOID **>(gPcdOriginal);
  for (UINTN I = 0; I < kPcdMembers; I++) gHarnessPcd[I] = Members[I];
  gHarnessPcd[kPcdGet8] = reinterpret_cast<VOID *>(PcdGet8);
  gHarnessPcd[kPcdGet64] = reinterpret_cast<VOID *>(PcdGet64);
  if (!Reinstall(gPcdOriginal, gHarnessPcd)) {
    gPcdHandle = nullptr;
    return FALSE;
  }
  return TRUE;
}

BOOLEAN RestorePcd(VOID) {
  if (gPcdHandle == nullptr) return TRUE;
  BOOLEAN Restored = Reinstall(gHarnessPcd, gPcdOriginal);
  gPcdHandle = nullptr;  // restored: a later description overrides afresh
  VOID *Now = nullptr;
  gBs->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, &Now);
  return Restored && Now == gPcdOriginal;
}
