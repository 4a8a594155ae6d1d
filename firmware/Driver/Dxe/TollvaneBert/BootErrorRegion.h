/** @file
  Building the Boot Error Region and the BERT from the record-region protocols: which copies go
  in, in what order, how long the region is, and the bytes of the region and of the table. No
  boot service is called here.
**/
#ifndef TOLLVANE_DRIVER_TOLLVANE_BERT_BOOT_ERROR_REGION_H_
#define TOLLVANE_DRIVER_TOLLVANE_BERT_BOOT_ERROR_REGION_H_

#include <IndustryStandard/Acpi.h>
#include <IndustryStandard/Cper.h>
#include <Protocol/CrashLogRecordRegion.h>
#include <Uefi.h>

/// The published protocols; a null member was not found.
typedef struct {
  CONST CPU_CRASHLOG_RECORD_REGION_PROTOCOL *Cpu;
  CONST VEK_CRASHLOG_RECORD_REGION_PROTOCOL *Vek;
} CRASHLOG_RECORD_SOURCES;

/// The most sections a region can hold: every entry of both protocols.
#define BERT_MAX_SECTIONS (MAX_CPU_CRASHLOG_SOCKETS * MAX_CPU_CRASHLOG_REGIONS + MAX_VEK_CRASHLOG_REGIONS)
STATIC_ASSERT(BERT_MAX_SECTIONS <= EFI_ACPI_BLOCK_STATUS_MAX_ENTRY_COUNT,
              "every section fits in the block's entry count");

/// What the region will hold. Every entry with a copy (BufferAddress not zero) gets a section, in
/// protocol order: CPU socket 0 entry 0 to socket 7 entry 7, then chipset regions 0 to 5. A copy
/// whose data would take the region past the 32 bits its lengths have is left out whole: its
/// section carries no data and the overflow flag.
typedef struct {
  UINT32 Sections;      ///< sections in the block
  UINT32 LeftOut;       ///< sections whose copy was left out
  UINT32 RegionLength;  ///< bytes of the whole region: the block header, every section
  /// Per section, in order: its copy is in the region.
  BOOLEAN Included[BERT_MAX_SECTIONS];
} BERT_REGION_PLAN;

/// Plans the region for Sources into *Plan. Returns EFI_NOT_FOUND (Plan untouched) when no entry
/// of either protocol has a copy, EFI_SUCCESS otherwise.
EFI_STATUS PlanBootErrorRegion(IN CONST CRASHLOG_RECORD_SOURCES *Sources, OUT BERT_REGION_PLAN *Plan);

/// Writes the region Plan describes to Region (Plan->RegionLength bytes, which the caller has
/// zeroed): the Generic Error Status Block header, then each section's Generic Error Data Entry
/// (revision 0x300) followed by its copy's bytes.
VOID FillBootErrorRegion(IN CONST CRASHLOG_RECORD_SOURCES *Sources, IN CONST BERT_REGION_PLAN *Plan,
                         OUT VOID *Region);

/// Fills *Table as the BERT for the region at Region of RegionLength bytes, its checksum last.
VOID FillBootErrorRecordTable(OUT EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER *Table, IN UINT64 Region,
                              IN UINT32 RegionLength);

/// The byte that makes Length bytes at Buffer, with it in place of the checksum byte (taken as
/// zero), sum to zero modulo 256.
UINT8 AcpiTableChecksum(IN CONST VOID *Buffer, IN UINTN Length, IN UINTN ChecksumOffset);

#endif  // TOLLVANE_DRIVER_TOLLVANE_BERT_BOOT_ERROR_REGION_H_
