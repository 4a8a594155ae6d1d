/** @file
  The ACPI structures the firmware builds: the common System Description Table header and the
  Boot Error Record Table (BERT), as the ACPI standard (6.x, sections 5.2.6 and 18.3.1) lays
  them out. Every ACPI table is packed: no padding between members.
**/
#ifndef TOLLVANE_INDUSTRY_STANDARD_ACPI_H_
#define TOLLVANE_INDUSTRY_STANDARD_ACPI_H_

#include "../Base.h"

#if defined(TOLLVANE_WITH_MDEPKG)
// Built by EDK II: MdePkg's tables, under the names the firmware uses. The checks at the end hold
// them to the layout of the project's own definitions below.
#include_next <IndustryStandard/Acpi.h>
typedef EFI_ACPI_6_4_BOOT_ERROR_RECORD_TABLE_HEADER EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER;
#define ACPI_SIGNATURE_32(A, B, C, D) SIGNATURE_32(A, B, C, D)
#define EFI_ACPI_BOOT_ERROR_RECORD_TABLE_SIGNATURE EFI_ACPI_6_4_BOOT_ERROR_RECORD_TABLE_SIGNATURE
#define EFI_ACPI_BOOT_ERROR_RECORD_TABLE_REVISION EFI_ACPI_6_4_BOOT_ERROR_RECORD_TABLE_REVISION
#else
#pragma pack(push, 1)

/// The header every System Description Table starts with. Checksum makes the bytes of the whole
/// table (Length bytes) sum to zero modulo 256.
typedef struct {
  UINT32 Signature;
  UINT32 Length;  ///< of the whole table, header included
  UINT8 Revision;
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
} EFI_ACPI_DESCRIPTION_HEADER;

/// The Boot Error Record Table: where the errors of the previous boot are kept for the operating
/// system. The Boot Error Region is one Generic Error Status Block (Cper.h).
typedef struct {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 BootErrorRegionLength;  ///< bytes of the Boot Error Region
  UINT64 BootErrorRegion;        ///< physical address of the Boot Error Region
} EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER;

#pragma pack(pop)

/// Four characters as the little-endian signature of a table ("BERT").
#define ACPI_SIGNATURE_32(A, B, C, D) \
  ((UINT32)(A) | ((UINT32)(B) << 8) | ((UINT32)(C) << 16) | ((UINT32)(D) << 24))

#define EFI_ACPI_BOOT_ERROR_RECORD_TABLE_SIGNATURE ACPI_SIGNATURE_32('B', 'E', 'R', 'T')
#define EFI_ACPI_BOOT_ERROR_RECORD_TABLE_REVISION 0x01
#endif  // TOLLVANE_WITH_MDEPKG

STATIC_ASSERT(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36, "EFI_ACPI_DESCRIPTION_HEADER size");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4, "Length");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9, "Checksum");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10, "OemId");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16, "OemTableId");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24, "OemRevision");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28, "CreatorId");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32, "CreatorRevision");
STATIC_ASSERT(sizeof(EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER) == 48, "BERT size");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER, BootErrorRegionLength) == 36,
              "BootErrorRegionLength");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER, BootErrorRegion) == 40, "BootErrorRegion");

#endif  // TOLLVANE_INDUSTRY_STANDARD_ACPI_H_
