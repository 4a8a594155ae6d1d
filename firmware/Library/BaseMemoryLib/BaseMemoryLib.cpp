/** @file
  Byte-wise memory helpers: plain loops, no C library.
**/
#include <Library/BaseMemoryLib.h>

VOID *EFIAPI ZeroMem(OUT VOID *Buffer, IN UINTN Length) { return SetMem(Buffer, Length, 0); }

VOID *EFIAPI SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value) {
  UINT8 *Target = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Target[Index] = Value;
  }
  return Buffer;
}

VOID *EFIAPI CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length) {
  UINT8 *Target = static_cast<UINT8 *>(Destination);
  CONST UINT8 *From = static_cast<CONST UINT8 *>(Source);
  // Overlapping ranges: copy in the direction that reads every source byte before it is
  // overwritten (a range copied onto itself stays as it is either way). The comparison of
  // addresses is done on integers, which is defined for any two.
  if (reinterpret_cast<UINTN>(Target) < reinterpret_cast<UINTN>(From)) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Target[Index] = From[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      Target[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

BOOLEAN EFIAPI CompareGuid(IN CONST EFI_GUID *Guid1, IN CONST EFI_GUID *Guid2) {
  CONST UINT8 *Left = reinterpret_cast<CONST UINT8 *>(Guid1);
  CONST UINT8 *Right = reinterpret_cast<CONST UINT8 *>(Guid2);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}
