/** @file
  The companion driver's entry: from the record-region protocols to an installed BERT.
**/
#include "TollvaneBert.h"

#include "BertLog.h"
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
  BERT_LOG Log;
  OpenBertLog(BootServices, &Log);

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
    BertMessage(&Log, DEBUG_INFO, "TollvaneBert: no crash-log record copy is published, no BERT\n");
    return Status;
  }
  if (Plan.LeftOut != 0) {
    BertMessage(&Log, DEBUG_ERROR,
                "TollvaneBert: %d of %d record copies left out: together they exceed the 32-bit lengths of "
                "a Generic Error Status Block\n",
                Plan.LeftOut, Plan.Sections);
  }

  // The table protocol first: without it nothing is allocated that would only be lost.
  VOID *Interface = nullptr;
  Status = LocateProtocolInterface(BootServices, &gEfiAcpiTableProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    BertMessage(&Log, DEBUG_ERROR, "TollvaneBert: no ACPI table protocol (%r), no BERT\n", Status);
    return Status;
  }
  auto *AcpiTable = static_cast<EFI_ACPI_TABLE_PROTOCOL *>(Interface);

  // Reserved memory: the operating system leaves it alone and may map it to read the region,
  // where ACPI reclaim memory lies inside the range it claims for the ACPI tables themselves.
  UINTN Pages = EFI_SIZE_TO_PAGES(static_cast<UINTN>(Plan.RegionLength));
  EFI_PHYSICAL_ADDRESS Region = 0;
  Status = BootServices->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, Pages, &Region);
  if (EFI_ERROR(Status)) {
    BertMessage(&Log, DEBUG_ERROR,
                "TollvaneBert: no pages for the Boot Error Region of 0x%X bytes (%r), no BERT\n",
                Plan.RegionLength, Status);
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
    BertMessage(&Log, DEBUG_ERROR, "TollvaneBert: InstallAcpiTable %r, no BERT\n", Status);
    return Status;
  }
  BertMessage(&Log, DEBUG_INFO,
              "TollvaneBert: BERT installed, %d sections in the Boot Error Region at 0x%lX, 0x%X bytes\n",
              Plan.Sections, Region, Plan.RegionLength);
  return EFI_SUCCESS;
}
