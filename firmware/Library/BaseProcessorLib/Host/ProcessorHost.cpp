/** @file
  Processor primitives of the host bench: the emulated processor of the active machine.
**/
#include <Host/HostSeam.h>
#include <Library/ProcessorLib.h>

using tollvane::host::RequireActiveClock;
using tollvane::host::RequireActiveMachine;

UINT32 EFIAPI AsmCpuid(IN UINT32 Leaf, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL,
                       OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL) {
  UINT32 Registers[4] = {};
  RequireActiveMachine("AsmCpuid").Cpuid(Leaf, Registers);
  UINT32 *Outputs[4] = {Eax, Ebx, Ecx, Edx};
  for (int Index = 0; Index < 4; Index++) {
    if (Outputs[Index] != nullptr) {
      *Outputs[Index] = Registers[Index];
    }
  }
  return Leaf;
}

UINT64 EFIAPI AsmReadMsr64(IN UINT32 Index) { return RequireActiveMachine("AsmReadMsr64").ReadMsr(Index); }

// The two calls of a spinning wait go straight to the active machine's clock (inline in the
// optimised bench: Host/CounterInline.h).
#ifndef TOLLVANE_HOST_INLINE_COUNTER
UINT64 EFIAPI AsmReadTsc(VOID) { return RequireActiveClock("AsmReadTsc").ReadTsc(); }

VOID EFIAPI CpuPause(VOID) { RequireActiveClock("CpuPause").Pause(); }
#endif
