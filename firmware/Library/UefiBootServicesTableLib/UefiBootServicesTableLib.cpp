/** @file
  The UEFI tables of the module: null at load, filled by the first steps of the module entry's
  start-up sequence and only read afterwards.
**/
#include <Library/UefiBootServicesTableLib.h>

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
EFI_RUNTIME_SERVICES *gRT = nullptr;
