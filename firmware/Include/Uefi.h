/** @file
  Everything a DXE driver of this project needs from the UEFI and PI standards.
**/
#ifndef TOLLVANE_UEFI_H_
#define TOLLVANE_UEFI_H_

#if defined(TOLLVANE_WITH_MDEPKG)
// Built by EDK II: MdePkg's definitions of the UEFI and PI standards, HOBs included.
#include <PiDxe.h>
#include <Pi/PiHob.h>
#else
#include "Base.h"
#include "Uefi/UefiTables.h"
#include "Pi/PiHob.h"
#endif

#endif  // TOLLVANE_UEFI_H_
