/** @file
  The ACPI table protocol of the UEFI standard (section "ACPI Table Protocol"): how a driver adds
  a table to the platform's ACPI tables. InstallAcpiTable copies the table it is given; the
  caller's buffer may be freed or reused once it returns.
**/
#ifndef TOLLVANE_PROTOCOL_ACPI_TABLE_H_
#define TOLLVANE_PROTOCOL_ACPI_TABLE_H_

#include "../Base.h"

TOLLVANE_GUID(gEfiAcpiTableProtocolGuid,
              {0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}});

typedef struct EFI_ACPI_TABLE_PROTOCOL EFI_ACPI_TABLE_PROTOCOL;

/// Installs a copy of the AcpiTableBufferSize bytes at AcpiTableBuffer (a whole table, its
/// header's Length equal to the size) and returns its key. EFI_INVALID_PARAMETER for a null
/// buffer or key or a size that is not the table's length, EFI_OUT_OF_RESOURCES when no room is
/// left, EFI_ACCESS_DENIED when the table may not be installed.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_INSTALL_ACPI_TABLE)(IN EFI_ACPI_TABLE_PROTOCOL *This,
                                                              IN VOID *AcpiTableBuffer,
                                                              IN UINTN AcpiTableBufferSize,
                                                              OUT UINTN *TableKey);
/// Removes the table installed under TableKey. EFI_NOT_FOUND when there is none.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE)(IN EFI_ACPI_TABLE_PROTOCOL *This,
                                                                IN UINTN TableKey);

struct EFI_ACPI_TABLE_PROTOCOL {
  EFI_ACPI_TABLE_INSTALL_ACPI_TABLE InstallAcpiTable;
  EFI_ACPI_TABLE_UNINSTALL_ACPI_TABLE UninstallAcpiTable;
};

STATIC_ASSERT(sizeof(EFI_ACPI_TABLE_PROTOCOL) == 16, "EFI_ACPI_TABLE_PROTOCOL size");

#endif  // TOLLVANE_PROTOCOL_ACPI_TABLE_H_
