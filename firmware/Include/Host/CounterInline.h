/** @file
  The host bench's counter and PAUSE as inline functions, for the optimised bench only: a
  spinning wait of the driver then counts straight into the active machine's clock with no call
  at all. The figures are the out-of-line ones' (Library/BaseProcessorLib/Host/ProcessorHost.cpp
  defines them when this is not in use). Only ProcessorLib.h includes this header.
**/
#ifndef TOLLVANE_HOST_COUNTER_INLINE_H_
#define TOLLVANE_HOST_COUNTER_INLINE_H_

#include "HostSeam.h"

inline UINT64 EFIAPI AsmReadTsc(VOID) { return tollvane::host::RequireActiveClock("AsmReadTsc").ReadTsc(); }

inline VOID EFIAPI CpuPause(VOID) { tollvane::host::RequireActiveClock("CpuPause").Pause(); }

#endif  // TOLLVANE_HOST_COUNTER_INLINE_H_
