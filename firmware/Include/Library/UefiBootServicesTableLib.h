/** @file
  The UEFI tables captured by the module entry's start-up sequence.
**/
#ifndef TOLLVANE_LIBRARY_UEFI_BOOT_SERVICES_TABLE_LIB_H_
#define TOLLVANE_LIBRARY_UEFI_BOOT_SERVICES_TABLE_LIB_H_

#include "../Uefi.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

#endif  // TOLLVANE_LIBRARY_UEFI_BOOT_SERVICES_TABLE_LIB_H_
