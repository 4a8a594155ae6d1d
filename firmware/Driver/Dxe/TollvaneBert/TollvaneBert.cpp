/** @file
  The companion driver's entry: from the record-region protocols to an installed BERT.
**/
#include "TollvaneBert.h"

#include "BootErrorRegion.h"

#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AcpiTable.h>

extern "C" EFI_STATUS EFIAPI TollvaneBertEntryPoint(IN EFI_HANDLE ImageHandle,
                                                    IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  if (SystemTable == nullptr || SystemTable->BootServices == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;

  // A protocol that was never published simply contributes no section.
  VOID *Cpu = nullptr;
  VOID *Vek = nullptr;
  LocateProtocolInterface(BootServices, &gCpuCrashLogRecordRegionProtocolGuid, &Cpu);
  LocateProtocolInterface(BootServices, &gVekCrashLogRecordRegionProtocolGuid, &Vek);
  CRASHLOG_RECORD_SOURCES Sources = {static_cast<CONST CPU_CRASHLOG_RECORD_REGION_PROTOCOL *>(Cpu),
                                     static_cast<CONST VEK_CRASHLOG_RECORD_REGION_PROTOCOL *>(Vek)};
  BERT_REGION_PLAN Plan;
  EFI_STATUS Status = PlanBootErrorRegion(&Sources, &Plan);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // The table protocol first: without it nothing is allocated that would only be lost.
  VOID *Interface = nullptr;
  Status = LocateProtocolInterface(BootServices, &gEfiAcpiTableProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *AcpiTable = static_cast<EFI_ACPI_TABLE_PROTOCOL *>(Interface);

  // Reserved memory: the operating system leaves it alone and may map it to read the region,
  // where ACPI reclaim memory lies inside the range it claims for the ACPI tables themselves.
  UINTN Pages = EFI_SIZE_TO_PAGES(static_cast<UINTN>(Plan.RegionLength));
  EFI_PHYSICAL_ADDRESS Region = 0;
  Status = BootServices->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, Pages, &Region);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *RegionBytes = reinterpret_cast<VOID *>(static_cast<UINTN>(Region));
  ZeroMem(RegionBytes, EFI_PAGES_TO_SIZE(Pages));
  FillBootErrorRegion(&Sources, &Plan, RegionBytes);

  EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER Table;
  FillBootErrorRecordTable(&Table, Region, Plan.RegionLength);
  UINTN TableKey = 0;
  Status = AcpiTable->InstallAcpiTable(AcpiTable, &Table, sizeof(Table), &TableKey);
  if (EFI_ERROR(Status)) {
    // No table points at the region: reserved pages nobody would ever give back.
    BootServices->FreePages(Region, Pages);
    return Status;
  }
  return EFI_SUCCESS;
}
