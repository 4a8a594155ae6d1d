/** @file
  The interconnect host data. Another module normally installs it; when none has, the instance
  is built here from three GUID HOBs, one block each, and installed for the rest of boot.

  A source HOB that is missing, or whose data is shorter than its block, is reported; its block
  gets what the HOB has and zeros for the rest, so no copy reads past a HOB. A short HOB is
  reported with the plain check that its data covers the block. When all three are missing,
  nothing is built or installed.
**/
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>

MODULE_DATA UINT8 *mFerrinHostData = nullptr;

namespace {

/// The instance lies wholly below 4 GiB.
constexpr EFI_PHYSICAL_ADDRESS FERRIN_HOST_DATA_MAX_ADDRESS = 0xFFFFFFFFULL;

struct FERRIN_HOST_DATA_BLOCK {
  CONST EFI_GUID *HobGuid;
  UINTN Offset;
  UINTN Size;
};

constexpr FERRIN_HOST_DATA_BLOCK FERRIN_HOST_DATA_BLOCK_TABLE[] = {
    {&gFerrinHostDataBlock0HobGuid, FERRIN_HOST_DATA_BLOCK0_OFFSET, FERRIN_HOST_DATA_BLOCK0_SIZE},
    {&gFerrinHostDataBlock1HobGuid, FERRIN_HOST_DATA_BLOCK1_OFFSET, FERRIN_HOST_DATA_BLOCK1_SIZE},
    {&gFerrinHostDataBlock2HobGuid, FERRIN_HOST_DATA_BLOCK2_OFFSET, FERRIN_HOST_DATA_BLOCK2_SIZE},
};

/// A block of the instance with its source HOB, null when the HOB is missing.
struct FERRIN_HOST_DATA_SOURCE {
  CONST FERRIN_HOST_DATA_BLOCK *Block;
  VOID *GuidHob;
};

/// Looks up an installed instance; null when none is found.
UINT8 *LocateFerrinHostData(OUT EFI_STATUS *Status) {
  VOID *Interface = nullptr;
  *Status = LocateProtocolInterface(gBS, &gFerrinHostDataProtocolGuid, &Interface);
  return static_cast<UINT8 *>(Interface);
}

/// Copies the data of Block's HOB (null when missing) into its place in Instance, zeroing
/// whatever the HOB does not supply.
VOID CopyFerrinHostDataBlock(IN UINT8 *Instance, IN CONST FERRIN_HOST_DATA_BLOCK *Block, IN VOID *GuidHob) {
  UINTN Copied = 0;
  if (GuidHob != nullptr) {
    // A GUID HOB the walk hands out always holds its name.
    UINTN HobDataSize = GET_HOB_LENGTH(GuidHob) - sizeof(EFI_HOB_GUID_TYPE);
    ASSERT(HobDataSize >= Block->Size);
    Copied = HobDataSize < Block->Size ? HobDataSize : Block->Size;
    CopyMem(Instance + Block->Offset, GET_GUID_HOB_DATA(GuidHob), Copied);
  }
  ZeroMem(Instance + Block->Offset + Copied, Block->Size - Copied);
}

/// Reads the socket record field at FieldOffset of Socket's record, Size bytes little-endian;
/// 0 without an instance or for a socket beyond the records.
UINT32 ReadFerrinSocketField(IN UINT8 Socket, IN UINTN FieldOffset, IN UINTN Size) {
  if (Socket >= FERRIN_MAX_SOCKETS) {
    return 0;
  }
  CONST UINT8 *Records = GetFerrinHostData();
  if (Records == nullptr) {
    return 0;
  }
  CONST UINT8 *Field = Records + Socket * FERRIN_SOCKET_RECORD_STRIDE + FieldOffset;
  UINT32 Value = 0;
  for (UINTN Index = Size; Index > 0; Index--) {
    Value = (Value << 8) | Field[Index - 1];
  }
  return Value;
}

}  // namespace

EFI_STATUS EFIAPI InitFerrinHostData(VOID) {
  EFI_STATUS Status;
  UINT8 *Installed = LocateFerrinHostData(&Status);
  // Only a lookup that succeeds with an interface in hand means another module built it.
  mFerrinHostData = Status == EFI_SUCCESS ? Installed : nullptr;
  if (mFerrinHostData != nullptr) {
    return EFI_SUCCESS;
  }

  // Every source HOB is looked up (and a missing one reported) before anything is allocated.
  FERRIN_HOST_DATA_SOURCE Sources[ARRAY_SIZE(FERRIN_HOST_DATA_BLOCK_TABLE)];
  FERRIN_HOST_DATA_SOURCE *Source = Sources;
  UINTN Found = 0;
  for (CONST FERRIN_HOST_DATA_BLOCK &Block : FERRIN_HOST_DATA_BLOCK_TABLE) {
    VOID *GuidHob = FindFirstGuidHob(Block.HobGuid);
    ASSERT(GuidHob != NULL);
    Found += GuidHob != nullptr ? 1 : 0;
    *Source++ = {&Block, GuidHob};
  }
  // An instance of nothing but zeros would be installed as if it were valid: without a single
  // source nothing is built, and readers see what they see without an instance.
  if (Found == 0) {
    DEBUG((DEBUG_ERROR, "No interconnect host-data HOB: the instance is not built\n"));
    return EFI_NOT_FOUND;
  }

  if (gBS == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_PHYSICAL_ADDRESS Address = FERRIN_HOST_DATA_MAX_ADDRESS;
  Status = gBS->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, FERRIN_HOST_DATA_PAGES, &Address);
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  UINT8 *Instance = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Address));
  for (CONST FERRIN_HOST_DATA_SOURCE &Found : Sources) {
    CopyFerrinHostDataBlock(Instance, Found.Block, Found.GuidHob);
  }

  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gFerrinHostDataProtocolGuid),
                                         EFI_NATIVE_INTERFACE, Instance);
  if (!EFI_ERROR(Status)) {
    // The instance in use is the one the lookup hands out, whatever its status says. A lookup
    // that hands out nothing cannot leave the installed protocol without its instance: the one
    // just installed is kept.
    EFI_STATUS LocateStatus;
    UINT8 *LocatedInstance = LocateFerrinHostData(&LocateStatus);
    ASSERT(LocatedInstance != NULL);
    mFerrinHostData = LocatedInstance != nullptr ? LocatedInstance : Instance;
    return EFI_SUCCESS;
  }

  // Nothing may keep pointing at pages that are given back: the driver goes on without an
  // instance, and the installation's status tells the start-up sequence why.
  EFI_STATUS FreeStatus = gBS->FreePages(Address, FERRIN_HOST_DATA_PAGES);
  ASSERT_EFI_ERROR(FreeStatus);
  mFerrinHostData = nullptr;
  return Status;
}

UINT8 *EFIAPI GetFerrinHostData(VOID) {
  ASSERT(mFerrinHostData != NULL);
  if (mFerrinHostData == nullptr) {
    return nullptr;
  }
  return mFerrinHostData + FERRIN_HOST_DATA_BLOCK1_OFFSET;
}

UINT32 EFIAPI GetFerrinTrelmBarBase(IN UINT8 Socket) {
  return ReadFerrinSocketField(Socket, FERRIN_SOCKET_TRELM_BAR_BASE_OFFSET, sizeof(UINT32));
}

UINT8 EFIAPI GetFerrinChopValid(IN UINT8 Socket) {
  return static_cast<UINT8>(ReadFerrinSocketField(Socket, FERRIN_SOCKET_CHOP_VALID_OFFSET, sizeof(UINT8)));
}

UINT8 EFIAPI GetFerrinChop(IN UINT8 Socket) {
  return static_cast<UINT8>(ReadFerrinSocketField(Socket, FERRIN_SOCKET_CHOP_OFFSET, sizeof(UINT8)));
}
