/** @file
  Hand-off block (HOB) headers of the PI standard, volume 3: the generic header, the GUID
  extension HOB and the end-of-list marker, and the configuration-table GUID of the HOB list.
**/
#ifndef TOLLVANE_PI_HOB_H_
#define TOLLVANE_PI_HOB_H_

#include "../Base.h"

#if defined(TOLLVANE_WITH_MDEPKG)
// Built by EDK II: MdePkg's HOB structures and its declaration of the HOB list's GUID (which the
// module's AutoGen.c defines); the walking macros below are the driver's own.
#include_next <Pi/PiHob.h>
#include <Guid/HobList.h>
#else
#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "EFI_HOB_GENERIC_HEADER size");

/// A GUID extension HOB; its data follows the structure.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

STATIC_ASSERT(OFFSET_OF(EFI_HOB_GUID_TYPE, Name) == 8, "EFI_HOB_GUID_TYPE.Name at 8");
STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB data starts at byte 24");

/// Configuration-table entry that points to the start of the HOB list.
TOLLVANE_GUID(gEfiHobListGuid,
              {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}});
#endif  // TOLLVANE_WITH_MDEPKG

#define GET_HOB_TYPE(Hob) (((const EFI_HOB_GENERIC_HEADER *)(Hob))->HobType)
#define GET_HOB_LENGTH(Hob) (((const EFI_HOB_GENERIC_HEADER *)(Hob))->HobLength)
#define GET_NEXT_HOB(Hob) ((VOID *)((UINT8 *)(Hob) + GET_HOB_LENGTH(Hob)))
#define END_OF_HOB_LIST(Hob) (GET_HOB_TYPE(Hob) == (UINT16)EFI_HOB_TYPE_END_OF_HOB_LIST)
#define GET_GUID_HOB_DATA(HobStart) ((VOID *)((UINT8 *)(HobStart) + sizeof(EFI_HOB_GUID_TYPE)))

#endif  // TOLLVANE_PI_HOB_H_
