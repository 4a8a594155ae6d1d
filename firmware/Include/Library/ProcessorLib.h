/** @file
  Processor primitives: the only instructions the driver issues directly. One side of the seam
  between the image (inline assembly) and the host bench (the emulated processor).
**/
#ifndef TOLLVANE_LIBRARY_PROCESSOR_LIB_H_
#define TOLLVANE_LIBRARY_PROCESSOR_LIB_H_

#include "../Base.h"

/// Executes CPUID for Leaf (sub-leaf 0); each output pointer may be null. Returns Leaf.
UINT32 EFIAPI AsmCpuid(IN UINT32 Leaf, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL,
                       OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL);
/// Returns the 64-bit model-specific register Index.
UINT64 EFIAPI AsmReadMsr64(IN UINT32 Index);
/// Returns the full 64-bit time-stamp counter.
UINT64 EFIAPI AsmReadTsc(VOID);
/// Executes the spin-wait hint.
VOID EFIAPI CpuPause(VOID);

#ifdef TOLLVANE_HOST_INLINE_COUNTER
// The optimised host bench: the two primitives of a spinning wait inline into the driver.
#include "../Host/CounterInline.h"
#endif

#endif  // TOLLVANE_LIBRARY_PROCESSOR_LIB_H_
