/** @file
  The UEFI tables captured by the module entry's start-up sequence, and the one protocol lookup
  every library of the driver goes through.
**/
#ifndef TOLLVANE_LIBRARY_UEFI_BOOT_SERVICES_TABLE_LIB_H_
#define TOLLVANE_LIBRARY_UEFI_BOOT_SERVICES_TABLE_LIB_H_

#include "../Uefi.h"

#if defined(TOLLVANE_WITH_MDEPKG)
// Built by EDK II: MdePkg's class declares the boot-time tables; this package's instance
// defines them, and the runtime table too (MdePkg's UefiRuntimeServicesTableLib's variable).
#include_next <Library/UefiBootServicesTableLib.h>
extern EFI_RUNTIME_SERVICES *gRT;
#else
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;
#endif

/// Locates the first instance of the protocol Guid through BootServices into *Interface.
/// Returns EFI_NOT_READY (nothing called) when BootServices is null, the service's error, or
/// EFI_NOT_FOUND when the service claims success or a warning yet hands out no interface: a
/// lookup without an interface is never a found protocol. Otherwise returns the service's
/// status (EFI_SUCCESS or a warning) with a non-null *Interface. On any error *Interface is
/// null.
EFI_STATUS EFIAPI LocateProtocolInterface(IN EFI_BOOT_SERVICES *BootServices, IN CONST EFI_GUID *Guid,
                                          OUT VOID **Interface);

#endif  // TOLLVANE_LIBRARY_UEFI_BOOT_SERVICES_TABLE_LIB_H_
