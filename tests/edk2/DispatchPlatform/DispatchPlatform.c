/** @file
  The least platform the two drivers need to run dispatched from OVMF's firmware volume: what a
  platform of theirs provides through sibling modules, played here. It runs before them (its
  place in the volume, and only the PCD protocol to wait for) and
    - reinstalls the firmware's PCD protocol with the two settings the drivers read by token
      number answered here (the debug level selector, token 56, at 3: every level; the PCIe
      MMCONFIG base, token 27, at 0), every other token passed to the firmware's own;
    - installs the debug print protocol, which writes each message to the debug console port
      (0x402), where the firmware's own log goes, prefixed "Tollvane: ".
  It publishes no register-access or system information protocol, so the driver stays held back
  by its dependency expression (tests/edk2/ovmf-dispatch-test.sh).
**/
#include <PiDxe.h>

#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Pcd.h>

#define DEBUG_CONSOLE_PORT 0x402
#define PCD_TOKEN_PCIE_MMCFG_BASE 27
#define PCD_TOKEN_DEBUG_LEVEL_SELECT 56

/// The debug print protocol of the drivers' sibling module, in the shapes without a module name.
typedef VOID(EFIAPI *DEBUG_PRINT_PRINT)(IN UINT64 Level, IN CONST CHAR8 *Format, IN VA_LIST Args);
typedef VOID(EFIAPI *DEBUG_PRINT_ASSERT)(IN CONST CHAR8 *File, IN UINT64 Line, IN CONST CHAR8 *Description);
typedef struct {
  UINT64 ProtocolRevision;
  DEBUG_PRINT_PRINT Print;
  DEBUG_PRINT_ASSERT Assert;
  VOID *PrintWithModule;
  VOID *Reserved;
  VOID *AssertWithModule;
} DEBUG_PRINT_PROTOCOL;

extern EFI_GUID gDebugPrintProtocolGuid;

STATIC PCD_PROTOCOL mPcd;
STATIC PCD_PROTOCOL *mFirmwarePcd;
STATIC DEBUG_PRINT_PROTOCOL mDebugPrint;

STATIC VOID WriteConsole(IN CONST CHAR8 *Text) {
  for (; *Text != '\0'; Text++) {
    IoWrite8(DEBUG_CONSOLE_PORT, (UINT8)*Text);
  }
}

STATIC VOID EFIAPI Print(IN UINT64 Level, IN CONST CHAR8 *Format, IN VA_LIST Args) {
  CHAR8 Buffer[512];
  (VOID) Level;
  AsciiVSPrint(Buffer, sizeof(Buffer), Format, Args);
  WriteConsole("Tollvane: ");
  WriteConsole(Buffer);
}

STATIC VOID EFIAPI Assert(IN CONST CHAR8 *File, IN UINT64 Line, IN CONST CHAR8 *Description) {
  CHAR8 Buffer[512];
  AsciiSPrint(Buffer, sizeof(Buffer), "Tollvane: ASSERT %a(%lu): %a\n", File, Line, Description);
  WriteConsole(Buffer);
}

STATIC UINT8 EFIAPI Get8(IN UINTN TokenNumber) {
  return TokenNumber == PCD_TOKEN_DEBUG_LEVEL_SELECT ? 3 : mFirmwarePcd->Get8(TokenNumber);
}

STATIC UINT64 EFIAPI Get64(IN UINTN TokenNumber) {
  return TokenNumber == PCD_TOKEN_PCIE_MMCFG_BASE ? 0 : mFirmwarePcd->Get64(TokenNumber);
}

EFI_STATUS EFIAPI DispatchPlatformEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  EFI_HANDLE PcdHandle = NULL;
  UINTN Size = sizeof(PcdHandle);
  EFI_STATUS Status = gBS->LocateHandle(ByProtocol, &gPcdProtocolGuid, NULL, &Size, &PcdHandle);
  if (!EFI_ERROR(Status)) {
    Status = gBS->HandleProtocol(PcdHandle, &gPcdProtocolGuid, (VOID **)&mFirmwarePcd);
  }
  if (!EFI_ERROR(Status)) {
    CopyMem(&mPcd, mFirmwarePcd, sizeof(mPcd));
    mPcd.Get8 = Get8;
    mPcd.Get64 = Get64;
    Status = gBS->ReinstallProtocolInterface(PcdHandle, &gPcdProtocolGuid, mFirmwarePcd, &mPcd);
  }
  if (EFI_ERROR(Status)) {
    WriteConsole("Tollvane: the platform module could not take over the PCD protocol\n");
    return Status;
  }

  mDebugPrint.ProtocolRevision = 0x10000;
  mDebugPrint.Print = Print;
  mDebugPrint.Assert = Assert;
  EFI_HANDLE Handle = NULL;
  Status =
      gBS->InstallProtocolInterface(&Handle, &gDebugPrintProtocolGuid, EFI_NATIVE_INTERFACE, &mDebugPrint);
  WriteConsole(EFI_ERROR(Status)
                   ? "Tollvane: the platform module could not install the debug print protocol\n"
                   : "Tollvane: platform module ready\n");
  return Status;
}
