/** @file
  Memory helpers: plain loops, no C library. Fills and copies move whole QWORDs, then a DWORD,
  then single bytes; the wide moves go through types of byte alignment that may alias anything,
  so they are exact for any address and length (on processors without unaligned accesses the
  compiler splits them into byte moves).
**/
#include <Library/BaseMemoryLib.h>

namespace {

typedef UINT64 __attribute__((may_alias, aligned(1))) ANY_UINT64;
typedef UINT32 __attribute__((may_alias, aligned(1))) ANY_UINT32;

/// Copies Length bytes upwards: every move loads its whole width before it stores, so a
/// destination below an overlapping source still reads each source byte before overwriting it.
VOID CopyUp(UINT8 *Target, CONST UINT8 *From, UINTN Length) {
  UINTN Index = 0;
  for (; Length - Index >= sizeof(UINT64); Index += sizeof(UINT64)) {
    UINT64 Value = *reinterpret_cast<CONST ANY_UINT64 *>(From + Index);
    *reinterpret_cast<ANY_UINT64 *>(Target + Index) = Value;
  }
  if (Length - Index >= sizeof(UINT32)) {
    UINT32 Value = *reinterpret_cast<CONST ANY_UINT32 *>(From + Index);
    *reinterpret_cast<ANY_UINT32 *>(Target + Index) = Value;
    Index += sizeof(UINT32);
  }
  for (; Index < Length; Index++) {
    Target[Index] = From[Index];
  }
}

/// Copies Length bytes downwards from the end, the mirror of CopyUp, for a destination above an
/// overlapping source.
VOID CopyDown(UINT8 *Target, CONST UINT8 *From, UINTN Length) {
  UINTN End = Length;
  for (; End >= sizeof(UINT64); End -= sizeof(UINT64)) {
    UINT64 Value = *reinterpret_cast<CONST ANY_UINT64 *>(From + End - sizeof(UINT64));
    *reinterpret_cast<ANY_UINT64 *>(Target + End - sizeof(UINT64)) = Value;
  }
  if (End >= sizeof(UINT32)) {
    End -= sizeof(UINT32);
    UINT32 Value = *reinterpret_cast<CONST ANY_UINT32 *>(From + End);
    *reinterpret_cast<ANY_UINT32 *>(Target + End) = Value;
  }
  for (; End > 0; End--) {
    Target[End - 1] = From[End - 1];
  }
}

}  // namespace

VOID *EFIAPI ZeroMem(OUT VOID *Buffer, IN UINTN Length) { return SetMem(Buffer, Length, 0); }

VOID *EFIAPI SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value) {
  UINT8 *Target = static_cast<UINT8 *>(Buffer);
  CONST UINT64 Pattern = Value * 0x0101010101010101ULL;
  UINTN Index = 0;
  for (; Length - Index >= sizeof(UINT64); Index += sizeof(UINT64)) {
    *reinterpret_cast<ANY_UINT64 *>(Target + Index) = Pattern;
  }
  if (Length - Index >= sizeof(UINT32)) {
    *reinterpret_cast<ANY_UINT32 *>(Target + Index) = static_cast<UINT32>(Pattern);
    Index += sizeof(UINT32);
  }
  for (; Index < Length; Index++) {
    Target[Index] = Value;
  }
  return Buffer;
}

VOID *EFIAPI CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length) {
  UINT8 *Target = static_cast<UINT8 *>(Destination);
  CONST UINT8 *From = static_cast<CONST UINT8 *>(Source);
  // One QWORD or one DWORD, what the collectors move for every read: a single load, then a
  // single store, which is right for any overlap.
  if (Length == sizeof(UINT64)) {
    UINT64 Value = *reinterpret_cast<CONST ANY_UINT64 *>(From);
    *reinterpret_cast<ANY_UINT64 *>(Target) = Value;
    return Destination;
  }
  if (Length == sizeof(UINT32)) {
    UINT32 Value = *reinterpret_cast<CONST ANY_UINT32 *>(From);
    *reinterpret_cast<ANY_UINT32 *>(Target) = Value;
    return Destination;
  }
  // Overlapping ranges: copy in the direction that reads every source byte before it is
  // overwritten (a range copied onto itself stays as it is either way). The comparison of
  // addresses is done on integers, which is defined for any two.
  if (reinterpret_cast<UINTN>(Target) < reinterpret_cast<UINTN>(From)) {
    CopyUp(Target, From, Length);
  } else {
    CopyDown(Target, From, Length);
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
