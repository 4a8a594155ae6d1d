/** @file
  The processor-and-revision record an earlier boot phase creates and the static pointer table
  points to. Other boot modules share it, so its layout is fixed byte for byte.
**/
#ifndef TOLLVANE_GUID_CPU_AND_REVISION_INFO_H_
#define TOLLVANE_GUID_CPU_AND_REVISION_INFO_H_

#include "../Base.h"

TOLLVANE_GUID(gCpuAndRevisionInfoGuid,
              {0xD0EE5959, 0xBAE6, 0x4709, {0xAA, 0x2B, 0x55, 0xBE, 0x90, 0x57, 0x65, 0x6D}});

/// Signature of a valid record.
#define CPU_AND_REVISION_SIGNATURE 0xFA9A3825U
/// RecordSize of the record.
#define CPU_AND_REVISION_INFO_SIZE 31U

#pragma pack(push, 1)
typedef struct {
  EFI_GUID RecordGuid;
  UINT16 RecordSize;
  UINT16 Reserved0;     ///< never written by the driver
  UINT8 CpuType;        ///< processor type, an index into the type lookup table
  UINT16 Revision;      ///< 0: not looked up yet, or undefined
  UINT8 RevisionIndex;  ///< row found by the last revision lookup (the row count when none matched)
  UINT8 SteppingId;     ///< bits 3:0 of the CPUID signature
  UINT8 Flag;           ///< platform-ID flag, 0 or 1
  UINT8 Reserved1;      ///< set to 0 when the record is filled
  UINT32 Signature;     ///< CPU_AND_REVISION_SIGNATURE when the record is valid
} CPU_AND_REVISION_INFO;
#pragma pack(pop)

STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, RecordGuid) == 0, "RecordGuid");
STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, RecordSize) == 16, "RecordSize");
STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, Reserved0) == 18, "Reserved0");
STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, CpuType) == 20, "CpuType");
STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, Revision) == 21, "Revision");
STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, RevisionIndex) == 23, "RevisionIndex");
STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, SteppingId) == 24, "SteppingId");
STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, Flag) == 25, "Flag");
STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, Reserved1) == 26, "Reserved1");
STATIC_ASSERT(OFFSET_OF(CPU_AND_REVISION_INFO, Signature) == 27, "Signature");
STATIC_ASSERT(sizeof(CPU_AND_REVISION_INFO) == CPU_AND_REVISION_INFO_SIZE,
              "CPU_AND_REVISION_INFO is 31 bytes");

#endif  // TOLLVANE_GUID_CPU_AND_REVISION_INFO_H_
