/** @file
  The static pointer table an earlier phase leaves in a GUID HOB, and the fallback HOB of the
  silicon-workaround settings. The driver reads two 64-bit address slots of the table.
**/
#ifndef TOLLVANE_GUID_STATIC_POINTER_TABLE_H_
#define TOLLVANE_GUID_STATIC_POINTER_TABLE_H_

#include "../Base.h"

TOLLVANE_GUID(gStaticPointerTableHobGuid,
              {0xA6A8D25B, 0xFAB2, 0x411A, {0x98, 0x77, 0xFE, 0x9F, 0xE4, 0x07, 0xC7, 0xBA}});
TOLLVANE_GUID(gWorkaroundDataHobGuid,
              {0xBEA8D1F4, 0xC2FD, 0x4D74, {0xBD, 0xF2, 0xB7, 0xB5, 0x40, 0x34, 0xD7, 0xC0}});

typedef struct {
  UINT64 Reserved[9];
  UINT64 WorkaroundData;      ///< address of the silicon-workaround settings record, or 0
  UINT64 CpuAndRevisionInfo;  ///< address of the processor-and-revision record, or 0
} STATIC_POINTER_TABLE;

STATIC_ASSERT(OFFSET_OF(STATIC_POINTER_TABLE, WorkaroundData) == 0x48, "WorkaroundData slot");
STATIC_ASSERT(OFFSET_OF(STATIC_POINTER_TABLE, CpuAndRevisionInfo) == 0x50, "CpuAndRevisionInfo slot");
STATIC_ASSERT(sizeof(STATIC_POINTER_TABLE) == 0x58, "STATIC_POINTER_TABLE covers both slots");

#endif  // TOLLVANE_GUID_STATIC_POINTER_TABLE_H_
