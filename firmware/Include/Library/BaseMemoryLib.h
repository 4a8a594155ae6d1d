/** @file
  Memory helpers of the firmware (whole QWORDs where they can). They never call the C library;
  on the image the compiler's own memset and memcpy calls are served by the image's runtime
  support.
**/
#ifndef TOLLVANE_LIBRARY_BASE_MEMORY_LIB_H_
#define TOLLVANE_LIBRARY_BASE_MEMORY_LIB_H_

#include "../Base.h"

#if defined(TOLLVANE_WITH_MDEPKG)
// Built by EDK II: MdePkg's class, whose instance the platform picks (MdePkg's, or this
// package's Library/BaseMemoryLib). C functions, from C++ too.
#ifdef __cplusplus
extern "C" {
#endif
#include_next <Library/BaseMemoryLib.h>
#ifdef __cplusplus
}
#endif
#else
/// Fills Length bytes at Buffer with zero; returns Buffer.
VOID *EFIAPI ZeroMem(OUT VOID *Buffer, IN UINTN Length);
/// Fills Length bytes at Buffer with Value; returns Buffer.
VOID *EFIAPI SetMem(OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
/// Copies Length bytes from Source to Destination; the ranges may overlap. Returns Destination.
VOID *EFIAPI CopyMem(OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length);
/// TRUE when both GUIDs are equal byte for byte.
BOOLEAN EFIAPI CompareGuid(IN CONST EFI_GUID *Guid1, IN CONST EFI_GUID *Guid2);
#endif

#endif  // TOLLVANE_LIBRARY_BASE_MEMORY_LIB_H_
