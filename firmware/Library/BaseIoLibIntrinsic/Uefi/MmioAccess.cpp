/** @file
  MMIO access layer of the image: each function is exactly one load or store of its width,
  through a volatile pointer so that the compiler can neither split, merge, repeat nor drop it.
  A compiler barrier on each side keeps ordinary memory accesses from moving across the device
  access, so a buffer written before a doorbell write is in memory when the device sees it.
**/
#include "../MmioAccess.h"

namespace {

inline VOID CompilerBarrier() { __asm__ __volatile__("" : : : "memory"); }

}  // namespace

UINT32 MmioAccessRead32(UINTN Address) {
  CompilerBarrier();
  UINT32 Value = *reinterpret_cast<volatile UINT32 *>(Address);
  CompilerBarrier();
  return Value;
}

VOID MmioAccessWrite32(UINTN Address, UINT32 Value) {
  CompilerBarrier();
  *reinterpret_cast<volatile UINT32 *>(Address) = Value;
  CompilerBarrier();
}

UINT64 MmioAccessRead64(UINTN Address) {
  CompilerBarrier();
  UINT64 Value = *reinterpret_cast<volatile UINT64 *>(Address);
  CompilerBarrier();
  return Value;
}

VOID MmioAccessWrite64(UINTN Address, UINT64 Value) {
  CompilerBarrier();
  *reinterpret_cast<volatile UINT64 *>(Address) = Value;
  CompilerBarrier();
}
