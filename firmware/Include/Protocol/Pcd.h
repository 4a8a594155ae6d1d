/** @file
  The PCD protocol: platform settings by token number. The driver calls only the 8-bit get at
  byte 0x08 and the 64-bit get at byte 0x20 of the interface.
**/
#ifndef TOLLVANE_PROTOCOL_PCD_H_
#define TOLLVANE_PROTOCOL_PCD_H_

#include "../Base.h"

TOLLVANE_GUID(gPcdProtocolGuid,
              {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}});

/// Token numbers of the settings the driver reads.
#define PCD_TOKEN_PCIE_MMCFG_BASE 27U
#define PCD_TOKEN_DEBUG_LEVEL_SELECT 56U

typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(IN UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(IN UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(IN UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(IN UINTN TokenNumber);

typedef struct {
  VOID *SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
} PCD_PROTOCOL;

STATIC_ASSERT(OFFSET_OF(PCD_PROTOCOL, Get8) == 0x08, "PCD_PROTOCOL.Get8");
STATIC_ASSERT(OFFSET_OF(PCD_PROTOCOL, Get64) == 0x20, "PCD_PROTOCOL.Get64");

#endif  // TOLLVANE_PROTOCOL_PCD_H_
