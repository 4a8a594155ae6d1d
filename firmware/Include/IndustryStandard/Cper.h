/** @file
  The error record structures of a Boot Error Region: the Generic Error Status Block (ACPI 6.x,
  section 18.3.2.7.1) and the Generic Error Data Entry of revision 0x300 that follows it once
  per error section (ACPI 6.x, table 18.12; the section types and severities are those of the
  UEFI standard's Common Platform Error Record, appendix N). Packed, little endian.
**/
#ifndef TOLLVANE_INDUSTRY_STANDARD_CPER_H_
#define TOLLVANE_INDUSTRY_STANDARD_CPER_H_

#include "../Base.h"

/// Error severities of a status block and of each section.
#define EFI_ACPI_ERROR_SEVERITY_RECOVERABLE 0
#define EFI_ACPI_ERROR_SEVERITY_FATAL 1
#define EFI_ACPI_ERROR_SEVERITY_CORRECTED 2
#define EFI_ACPI_ERROR_SEVERITY_NONE 3

/// Block Status bits of a Generic Error Status Block.
#define EFI_ACPI_BLOCK_STATUS_UNCORRECTABLE_VALID 0x00000001U
#define EFI_ACPI_BLOCK_STATUS_CORRECTABLE_VALID 0x00000002U
#define EFI_ACPI_BLOCK_STATUS_MULTIPLE_UNCORRECTABLE 0x00000004U
#define EFI_ACPI_BLOCK_STATUS_MULTIPLE_CORRECTABLE 0x00000008U
/// Bits 13:4: the number of Generic Error Data Entries in the block.
#define EFI_ACPI_BLOCK_STATUS_ENTRY_COUNT_SHIFT 4
#define EFI_ACPI_BLOCK_STATUS_ENTRY_COUNT_MASK 0x00003FF0U
#define EFI_ACPI_BLOCK_STATUS_MAX_ENTRY_COUNT 0x3FFU

#pragma pack(push, 1)

typedef struct {
  UINT32 BlockStatus;
  UINT32 RawDataOffset;  ///< from the block's first byte; 0 with RawDataLength 0: no raw data
  UINT32 RawDataLength;
  UINT32 DataLength;  ///< bytes of the Generic Error Data Entries right after this header
  UINT32 ErrorSeverity;
} EFI_ACPI_GENERIC_ERROR_STATUS_BLOCK;

/// The revision of the Generic Error Data Entry with a Timestamp (ACPI 6.1 and later).
#define EFI_ACPI_GENERIC_ERROR_DATA_ENTRY_REVISION 0x0300

/// Validation Bits of a Generic Error Data Entry.
#define EFI_ACPI_GENERIC_ERROR_DATA_FRU_ID_VALID 0x01
#define EFI_ACPI_GENERIC_ERROR_DATA_FRU_STRING_VALID 0x02
#define EFI_ACPI_GENERIC_ERROR_DATA_TIMESTAMP_VALID 0x04

/// Flags of a Generic Error Data Entry (those of the UEFI section descriptor).
#define EFI_ACPI_GENERIC_ERROR_DATA_FLAG_PRIMARY 0x01
#define EFI_ACPI_GENERIC_ERROR_DATA_FLAG_OVERFLOW 0x80

/// Bytes of the FRU text; the text is NUL-padded and need not end in a NUL when it fills them.
#define EFI_ACPI_GENERIC_ERROR_DATA_FRU_TEXT_SIZE 20

typedef struct {
  EFI_GUID SectionType;
  UINT32 ErrorSeverity;
  UINT16 Revision;
  UINT8 ValidationBits;
  UINT8 Flags;
  UINT32 ErrorDataLength;  ///< bytes of the section's data right after this header
  UINT8 FruId[16];
  CHAR8 FruText[EFI_ACPI_GENERIC_ERROR_DATA_FRU_TEXT_SIZE];
  UINT64 Timestamp;
} EFI_ACPI_GENERIC_ERROR_DATA_ENTRY;

#pragma pack(pop)

/// The header of a Generic Error Data Entry of a revision below 0x300: the same without Timestamp.
#define EFI_ACPI_GENERIC_ERROR_DATA_ENTRY_SIZE_BEFORE_0300 64

STATIC_ASSERT(sizeof(EFI_ACPI_GENERIC_ERROR_STATUS_BLOCK) == 20, "Generic Error Status Block size");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_STATUS_BLOCK, RawDataOffset) == 4, "RawDataOffset");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_STATUS_BLOCK, RawDataLength) == 8, "RawDataLength");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_STATUS_BLOCK, DataLength) == 12, "DataLength");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_STATUS_BLOCK, ErrorSeverity) == 16, "ErrorSeverity");
STATIC_ASSERT(sizeof(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY) == 72, "Generic Error Data Entry size");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY, ErrorSeverity) == 16, "ErrorSeverity");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY, Revision) == 20, "Revision");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY, ValidationBits) == 22, "ValidationBits");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY, Flags) == 23, "Flags");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY, ErrorDataLength) == 24, "ErrorDataLength");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY, FruId) == 28, "FruId");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY, FruText) == 44, "FruText");
STATIC_ASSERT(OFFSET_OF(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY, Timestamp) == 64, "Timestamp");

#endif  // TOLLVANE_INDUSTRY_STANDARD_CPER_H_
