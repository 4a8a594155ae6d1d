/** @file
  The PI HOB list: found once in the system table's configuration table, then walked for GUID
  extension HOBs. Without a HOB list every lookup returns null.

  A HOB too short for its own header (or a GUID extension HOB too short for its name) would
  stop the walk from moving on, or make it read a name that is not there: the walk ends there
  as at the end of the list. The first such HOB of the image's lifetime is reported (a plain
  check of its length against that minimum); later walks that meet one end as quietly, so a
  malformed list costs one report however many lookups cross it.

  Every HOB's length is a multiple of 8, so that each header lies 8-byte aligned. A HOB whose
  length is not is still read itself, but the walk does not step past it onto a header that
  would not be aligned: the list ends there, reported in the same way.
**/
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>

MODULE_DATA VOID *mHobList = nullptr;
MODULE_DATA BOOLEAN mMalformedHobReported = FALSE;

namespace {

/// TRUE when Hob is long enough to be stepped over and, for a GUID extension HOB, to hold its
/// name. The first HOB that is not is reported.
BOOLEAN HobIsWellFormed(IN CONST UINT8 *Hob) {
  UINTN HobLength = GET_HOB_LENGTH(Hob);
  UINTN MinimumLength = GET_HOB_TYPE(Hob) == EFI_HOB_TYPE_GUID_EXTENSION ? sizeof(EFI_HOB_GUID_TYPE)
                                                                         : sizeof(EFI_HOB_GENERIC_HEADER);
  if (HobLength >= MinimumLength) {
    return TRUE;
  }
  if (!mMalformedHobReported) {
    mMalformedHobReported = TRUE;
    ASSERT(HobLength >= MinimumLength);
  }
  return FALSE;
}

/// Whole HOBs are padded to this alignment.
constexpr UINTN kHobAlignment = 8;

/// The HOB after Hob, or null when Hob's length is not a multiple of kHobAlignment (the first
/// such HOB is reported).
CONST UINT8 *NextHob(IN CONST UINT8 *Hob) {
  UINTN HobLength = GET_HOB_LENGTH(Hob);
  if (HobLength % kHobAlignment == 0) {
    return Hob + HobLength;
  }
  if (!mMalformedHobReported) {
    mMalformedHobReported = TRUE;
    ASSERT(HobLength % kHobAlignment == 0);
  }
  return nullptr;
}

}  // namespace

VOID *EFIAPI FindHobList(VOID) {
  if (mHobList != nullptr) {
    return mHobList;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  UINTN Entries = gST != nullptr ? gST->NumberOfTableEntries : 0;
  for (UINTN Index = 0; Index < Entries; Index++) {
    if (CompareGuid(&gEfiHobListGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      mHobList = gST->ConfigurationTable[Index].VendorTable;
      Status = EFI_SUCCESS;
      break;
    }
  }
  ASSERT_EFI_ERROR(Status);
  ASSERT(mHobList != NULL);
  return mHobList;
}

VOID *EFIAPI FindNextGuidExtensionHob(IN CONST VOID *HobStart) {
  ASSERT(HobStart != NULL);
  if (HobStart == nullptr) {
    return nullptr;
  }
  CONST UINT8 *Hob = static_cast<CONST UINT8 *>(HobStart);
  while (Hob != nullptr && !END_OF_HOB_LIST(Hob) && HobIsWellFormed(Hob)) {
    if (GET_HOB_TYPE(Hob) == EFI_HOB_TYPE_GUID_EXTENSION) {
      return const_cast<UINT8 *>(Hob);
    }
    Hob = NextHob(Hob);
  }
  return nullptr;
}

VOID *EFIAPI FindFirstGuidHob(IN CONST EFI_GUID *Guid) {
  CONST UINT8 *Hob = static_cast<CONST UINT8 *>(FindHobList());
  while (Hob != nullptr && (Hob = static_cast<CONST UINT8 *>(FindNextGuidExtensionHob(Hob))) != nullptr) {
    if (CompareGuid(Guid, &reinterpret_cast<CONST EFI_HOB_GUID_TYPE *>(Hob)->Name)) {
      return const_cast<UINT8 *>(Hob);
    }
    Hob = NextHob(Hob);
  }
  return nullptr;
}
