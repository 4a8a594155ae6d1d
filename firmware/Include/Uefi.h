/** @file
  Everything a DXE driver of this project needs from the UEFI and PI standards.
**/
#ifndef TOLLVANE_UEFI_H_
#define TOLLVANE_UEFI_H_

#include "Base.h"
#include "Uefi/UefiTables.h"
#include "Pi/PiHob.h"

#endif  // TOLLVANE_UEFI_H_
