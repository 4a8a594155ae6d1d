/** @file
  QEMU's firmware configuration device through its legacy I/O ports: a 16-bit item selector at
  0x510 and the selected item's bytes, one at a time, at 0x511. Item 0 holds the signature
  "QEMU"; item 0x19 the file directory, a big-endian count and then per file its big-endian
  size and selector and its name (56 bytes, NUL-terminated).
**/
#include "FwCfg.h"

#include "tests/uefi/Harness/Harness.h"

namespace {

constexpr UINT16 kSelectorPort = 0x510;
constexpr UINT16 kDataPort = 0x511;
constexpr UINT16 kSignatureItem = 0x0000;
constexpr UINT16 kDirectoryItem = 0x0019;
constexpr UINTN kNameBytes = 56;

VOID Select(UINT16 Item) { __asm__ volatile("outw %0, %1" : : "a"(Item), "Nd"(kSelectorPort)); }

UINT8 ReadByte() {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(kDataPort));
  return Value;
}

/// The next Bytes bytes of the selected item as a big-endian number.
UINT32 ReadBigEndian(UINTN Bytes) {
  UINT32 Value = 0;
  for (UINTN I = 0; I < Bytes; I++) Value = (Value << 8) | ReadByte();
  return Value;
}

}  // namespace

FW_CFG_RESULT FwCfgReadFile(IN CONST CHAR8 *Name, OUT UINT8 **Data, OUT UINT64 *Size) {
  Select(kSignatureItem);
  if (ReadByte() != 'Q' || ReadByte() != 'E' || ReadByte() != 'M' || ReadByte() != 'U') return FwCfgNoDevice;
  Select(kDirectoryItem);
  UINT32 Count = ReadBigEndian(4);
  for (UINT32 File = 0; File < Count; File++) {
    UINT32 FileSize = ReadBigEndian(4);
    UINT16 Item = static_cast<UINT16>(ReadBigEndian(2));
    ReadBigEndian(2);  // reserved
    BOOLEAN Same = TRUE;
    BOOLEAN Ended = FALSE;
    for (UINTN I = 0; I < kNameBytes; I++) {
      CHAR8 C = static_cast<CHAR8>(ReadByte());
      if (Ended) continue;  // the rest of the field is read past
      if (C != Name[I]) Same = FALSE;
      Ended = !Same || C == '\0';
    }
    if (!Same) continue;
    EFI_PHYSICAL_ADDRESS Buffer = 0;
    if (EFI_ERROR(gBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(FileSize) + 1,
                                     &Buffer))) {
      return FwCfgNoMemory;
    }
    Select(Item);
    UINT8 *Bytes = reinterpret_cast<UINT8 *>(Buffer);
    for (UINT32 I = 0; I < FileSize; I++) Bytes[I] = ReadByte();
    *Data = Bytes;
    *Size = FileSize;
    return FwCfgRead;
  }
  return FwCfgNoFile;
}
