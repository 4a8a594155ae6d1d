/** @file
  TollvaneBert: the companion boot-service driver that hands the crash records to the operating
  system. It locates the two record-region protocols the Tollvane driver publishes and installs
  an ACPI Boot Error Record Table whose Boot Error Region, in EfiReservedMemoryType pages, holds
  one Generic Error Status Block with one Generic Error Data Entry per record copy (docs/bert.md).
**/
#ifndef TOLLVANE_DRIVER_TOLLVANE_BERT_H_
#define TOLLVANE_DRIVER_TOLLVANE_BERT_H_

#include <Uefi.h>

/// The image's entry point, called once by the firmware core after the Tollvane driver ran.
/// Returns EFI_SUCCESS once the table is installed; EFI_NOT_FOUND when neither protocol lists a
/// copy (no table, nothing allocated) or no ACPI table protocol exists; EFI_INVALID_PARAMETER
/// without a system table or boot services; otherwise the failed allocation's or installation's
/// status, with nothing left allocated.
extern "C" EFI_STATUS EFIAPI TollvaneBertEntryPoint(IN EFI_HANDLE ImageHandle,
                                                    IN EFI_SYSTEM_TABLE *SystemTable);

#endif  // TOLLVANE_DRIVER_TOLLVANE_BERT_H_
