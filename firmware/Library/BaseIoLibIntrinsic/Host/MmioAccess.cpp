/** @file
  MMIO access layer of the host bench: each access goes to the active emulated machine.
**/
#include <Host/HostSeam.h>

#include "../MmioAccess.h"

using tollvane::host::RequireActiveMachine;

UINT32 MmioAccessRead32(UINTN Address) { return RequireActiveMachine("MmioRead32").MmioRead32(Address); }

VOID MmioAccessWrite32(UINTN Address, UINT32 Value) {
  RequireActiveMachine("MmioWrite32").MmioWrite32(Address, Value);
}

UINT64 MmioAccessRead64(UINTN Address) { return RequireActiveMachine("MmioRead64").MmioRead64(Address); }

VOID MmioAccessWrite64(UINTN Address, UINT64 Value) {
  RequireActiveMachine("MmioWrite64").MmioWrite64(Address, Value);
}
