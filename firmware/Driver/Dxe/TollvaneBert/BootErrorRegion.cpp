/** @file
  The Boot Error Region and the BERT, built from the record-region protocols.
**/
#include "BootErrorRegion.h"

#include <Guid/CrashLogCperSection.h>
#include <Library/BaseMemoryLib.h>

namespace {

/// Entries of the CPU protocol; the chipset's follow them in the walk.
constexpr UINT32 kCpuEntries = MAX_CPU_CRASHLOG_SOCKETS * MAX_CPU_CRASHLOG_REGIONS;

/// Identifies the table's maker in the header: "TOLVAN", "TOLLVANE", "TLVN", revision 1.
constexpr UINT8 kOemId[6] = {'T', 'O', 'L', 'V', 'A', 'N'};
constexpr UINT64 kOemTableId = 0x454E41564C4C4F54ULL;  // "TOLLVANE"
constexpr UINT32 kCreatorId = ACPI_SIGNATURE_32('T', 'L', 'V', 'N');
constexpr UINT32 kRevision = 1;

/// Entry Index of the walk over both protocols (CPU socket * 8 + entry, then 64 + chipset
/// region), or null when its protocol was not found or the entry has no copy.
CONST CRASHLOG_RECORD_REGION *CopyAt(IN CONST CRASHLOG_RECORD_SOURCES *Sources, IN UINT32 Index) {
  CONST CRASHLOG_RECORD_REGION *Entry = nullptr;
  if (Index < kCpuEntries) {
    if (Sources->Cpu != nullptr) {
      Entry = &Sources->Cpu->RegionInfo[Index / MAX_CPU_CRASHLOG_REGIONS][Index % MAX_CPU_CRASHLOG_REGIONS];
    }
  } else if (Sources->Vek != nullptr) {
    Entry = &Sources->Vek->RegionInfo[Index - kCpuEntries];
  }
  return Entry != nullptr && Entry->BufferAddress != 0 ? Entry : nullptr;
}

// Every socket, entry and region number is one digit, so the longest FRU text, "Chipset Region
// 5", leaves the last of its 20 bytes a NUL.
STATIC_ASSERT(MAX_CPU_CRASHLOG_SOCKETS <= 10 && MAX_CPU_CRASHLOG_REGIONS <= 10 &&
                  MAX_VEK_CRASHLOG_REGIONS <= 10,
              "one digit per number in the FRU text");
STATIC_ASSERT(sizeof("Chipset Region 0") < EFI_ACPI_GENERIC_ERROR_DATA_FRU_TEXT_SIZE, "FRU text fits");

/// Appends Word, or the one digit of Number when Word is null, at Text[*At].
VOID Append(IN OUT CHAR8 *Text, IN OUT UINTN *At, IN CONST CHAR8 *Word, IN UINT32 Number = 0) {
  if (Word == nullptr) {
    Text[(*At)++] = static_cast<CHAR8>('0' + Number);
    return;
  }
  for (; *Word != '\0'; Word++) {
    Text[(*At)++] = *Word;
  }
}

/// The FRU text of the walk's entry Index: "Socket 2 Entry 5" or "Chipset Region 3", NUL-padded
/// (Text is zero).
VOID FruText(IN UINT32 Index, OUT CHAR8 *Text) {
  UINTN At = 0;
  if (Index < kCpuEntries) {
    Append(Text, &At, "Socket ");
    Append(Text, &At, nullptr, Index / MAX_CPU_CRASHLOG_REGIONS);
    Append(Text, &At, " Entry ");
    Append(Text, &At, nullptr, Index % MAX_CPU_CRASHLOG_REGIONS);
  } else {
    Append(Text, &At, "Chipset Region ");
    Append(Text, &At, nullptr, Index - kCpuEntries);
  }
}

}  // namespace

EFI_STATUS PlanBootErrorRegion(IN CONST CRASHLOG_RECORD_SOURCES *Sources, OUT BERT_REGION_PLAN *Plan) {
  // Every section's header is counted first, so that a copy left out always still has its
  // section: the headers of all 70 possible sections take a few kilobytes, the rest of the
  // 32-bit length is for the copies.
  UINT32 Sections = 0;
  for (UINT32 Index = 0; Index < BERT_MAX_SECTIONS; Index++) {
    Sections += CopyAt(Sources, Index) != nullptr ? 1 : 0;
  }
  if (Sections == 0) {
    return EFI_NOT_FOUND;
  }
  ZeroMem(Plan, sizeof(*Plan));
  UINT64 Length = sizeof(EFI_ACPI_GENERIC_ERROR_STATUS_BLOCK) +
                  static_cast<UINT64>(Sections) * sizeof(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY);
  UINT32 Section = 0;
  for (UINT32 Index = 0; Index < BERT_MAX_SECTIONS; Index++) {
    CONST CRASHLOG_RECORD_REGION *Copy = CopyAt(Sources, Index);
    if (Copy == nullptr) {
      continue;
    }
    if (Length + Copy->BufferSize <= MAX_UINT32) {
      Length += Copy->BufferSize;
      Plan->Included[Section] = TRUE;
    } else {
      Plan->LeftOut++;
    }
    Section++;
  }
  Plan->Sections = Sections;
  Plan->RegionLength = static_cast<UINT32>(Length);
  return EFI_SUCCESS;
}

VOID FillBootErrorRegion(IN CONST CRASHLOG_RECORD_SOURCES *Sources, IN CONST BERT_REGION_PLAN *Plan,
                         OUT VOID *Region) {
  UINT8 *Bytes = static_cast<UINT8 *>(Region);
  auto *Block = reinterpret_cast<EFI_ACPI_GENERIC_ERROR_STATUS_BLOCK *>(Bytes);
  // Every record is what the hardware kept of a failure that reset the machine: uncorrectable,
  // fatal to the boot it happened in.
  Block->BlockStatus =
      EFI_ACPI_BLOCK_STATUS_UNCORRECTABLE_VALID |
      (Plan->Sections > 1 ? EFI_ACPI_BLOCK_STATUS_MULTIPLE_UNCORRECTABLE : 0U) |
      ((Plan->Sections << EFI_ACPI_BLOCK_STATUS_ENTRY_COUNT_SHIFT) & EFI_ACPI_BLOCK_STATUS_ENTRY_COUNT_MASK);
  Block->RawDataOffset = 0;
  Block->RawDataLength = 0;
  Block->DataLength = Plan->RegionLength - static_cast<UINT32>(sizeof(*Block));
  Block->ErrorSeverity = EFI_ACPI_ERROR_SEVERITY_FATAL;

  UINTN At = sizeof(*Block);
  UINT32 Section = 0;
  for (UINT32 Index = 0; Index < BERT_MAX_SECTIONS; Index++) {
    CONST CRASHLOG_RECORD_REGION *Copy = CopyAt(Sources, Index);
    if (Copy == nullptr) {
      continue;
    }
    auto *Entry = reinterpret_cast<EFI_ACPI_GENERIC_ERROR_DATA_ENTRY *>(Bytes + At);
    CopyMem(&Entry->SectionType,
            Index < kCpuEntries ? &gCpuCrashLogCperSectionGuid : &gVekCrashLogCperSectionGuid,
            sizeof(EFI_GUID));
    Entry->ErrorSeverity = EFI_ACPI_ERROR_SEVERITY_FATAL;
    Entry->Revision = EFI_ACPI_GENERIC_ERROR_DATA_ENTRY_REVISION;
    Entry->ValidationBits = EFI_ACPI_GENERIC_ERROR_DATA_FRU_STRING_VALID;
    FruText(Index, Entry->FruText);
    At += sizeof(*Entry);
    if (Plan->Included[Section]) {
      Entry->Flags = 0;
      Entry->ErrorDataLength = Copy->BufferSize;
      CopyMem(Bytes + At, reinterpret_cast<CONST VOID *>(static_cast<UINTN>(Copy->BufferAddress)),
              Copy->BufferSize);
      At += Copy->BufferSize;
    } else {
      Entry->Flags = EFI_ACPI_GENERIC_ERROR_DATA_FLAG_OVERFLOW;
      Entry->ErrorDataLength = 0;
    }
    Section++;
  }
}

UINT8 AcpiTableChecksum(IN CONST VOID *Buffer, IN UINTN Length, IN UINTN ChecksumOffset) {
  CONST UINT8 *Bytes = static_cast<CONST UINT8 *>(Buffer);
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Sum = static_cast<UINT8>(Sum + (Index == ChecksumOffset ? 0 : Bytes[Index]));
  }
  return static_cast<UINT8>(0x100 - Sum);
}

VOID FillBootErrorRecordTable(OUT EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER *Table, IN UINT64 Region,
                              IN UINT32 RegionLength) {
  ZeroMem(Table, sizeof(*Table));
  Table->Header.Signature = EFI_ACPI_BOOT_ERROR_RECORD_TABLE_SIGNATURE;
  Table->Header.Length = sizeof(*Table);
  Table->Header.Revision = EFI_ACPI_BOOT_ERROR_RECORD_TABLE_REVISION;
  STATIC_ASSERT(sizeof(kOemId) == sizeof(Table->Header.OemId), "the OEM ID fills its field");
  CopyMem(Table->Header.OemId, kOemId, sizeof(Table->Header.OemId));
  Table->Header.OemTableId = kOemTableId;
  Table->Header.OemRevision = kRevision;
  Table->Header.CreatorId = kCreatorId;
  Table->Header.CreatorRevision = kRevision;
  Table->BootErrorRegionLength = RegionLength;
  Table->BootErrorRegion = Region;
  Table->Header.Checksum =
      AcpiTableChecksum(Table, sizeof(*Table), OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Checksum));
}
