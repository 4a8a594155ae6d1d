/** @file
  The system-information protocol of a sibling module: a packed record of which the driver
  reads three fields at fixed byte offsets. The rest of the record belongs to its producer.
**/
#ifndef TOLLVANE_PROTOCOL_SYSTEM_INFO_H_
#define TOLLVANE_PROTOCOL_SYSTEM_INFO_H_

#include "../Base.h"

TOLLVANE_GUID(gSystemInfoProtocolGuid,
              {0x83E72B1E, 0x6842, 0x407C, {0x96, 0xC3, 0x6B, 0xDE, 0xE8, 0x25, 0x50, 0x34}});

#define SYSTEM_INFO_SOCKET_PRESENT_BITMAP_OFFSET 0x253
#define SYSTEM_INFO_PCIE_MMCFG_BASE_OFFSET 0x25F
#define SYSTEM_INFO_CHOP_SOCKET_INDEX_OFFSET 0xD86
#define SYSTEM_INFO_SIZE 0xE00

#pragma pack(push, 1)
typedef struct {
  UINT8 Reserved0[SYSTEM_INFO_SOCKET_PRESENT_BITMAP_OFFSET];
  UINT32 SocketPresentBitmap;  ///< bit n: socket n is present
  UINT8 Reserved1[SYSTEM_INFO_PCIE_MMCFG_BASE_OFFSET - SYSTEM_INFO_SOCKET_PRESENT_BITMAP_OFFSET - 4];
  UINT32 PcieMmcfgBase;  ///< 0: no value
  UINT8 Reserved2[SYSTEM_INFO_CHOP_SOCKET_INDEX_OFFSET - SYSTEM_INFO_PCIE_MMCFG_BASE_OFFSET - 4];
  UINT8 ChopSocketIndex;
  UINT8 Reserved3[SYSTEM_INFO_SIZE - SYSTEM_INFO_CHOP_SOCKET_INDEX_OFFSET - 1];
} SYSTEM_INFO;
#pragma pack(pop)

STATIC_ASSERT(OFFSET_OF(SYSTEM_INFO, SocketPresentBitmap) == SYSTEM_INFO_SOCKET_PRESENT_BITMAP_OFFSET,
              "SocketPresentBitmap");
STATIC_ASSERT(OFFSET_OF(SYSTEM_INFO, PcieMmcfgBase) == SYSTEM_INFO_PCIE_MMCFG_BASE_OFFSET, "PcieMmcfgBase");
STATIC_ASSERT(OFFSET_OF(SYSTEM_INFO, ChopSocketIndex) == SYSTEM_INFO_CHOP_SOCKET_INDEX_OFFSET,
              "ChopSocketIndex");
STATIC_ASSERT(sizeof(SYSTEM_INFO) == SYSTEM_INFO_SIZE, "SYSTEM_INFO size");

#endif  // TOLLVANE_PROTOCOL_SYSTEM_INFO_H_
