/** @file
  Processor primitives of the image: the instructions themselves, in inline assembly.
**/
#include <Library/ProcessorLib.h>

namespace {

/// The 64-bit value an instruction leaves in the EDX:EAX pair.
UINT64 JoinHalves(IN UINT32 High, IN UINT32 Low) { return (static_cast<UINT64>(High) << 32) | Low; }

}  // namespace

UINT32 EFIAPI AsmCpuid(IN UINT32 Leaf, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL,
                       OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL) {
  UINT32 A;
  UINT32 B;
  UINT32 C;
  UINT32 D;
  // ECX selects the sub-leaf; leaves without sub-leaves ignore it.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(0U));
  if (Eax != nullptr) {
    *Eax = A;
  }
  if (Ebx != nullptr) {
    *Ebx = B;
  }
  if (Ecx != nullptr) {
    *Ecx = C;
  }
  if (Edx != nullptr) {
    *Edx = D;
  }
  return Leaf;
}

UINT64 EFIAPI AsmReadMsr64(IN UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return JoinHalves(High, Low);
}

UINT64 EFIAPI AsmReadTsc(VOID) {
  UINT32 Low;
  UINT32 High;
  // Volatile and clobbering memory: a read of the counter is never moved across the accesses
  // it times, nor merged with another read.
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High) : : "memory");
  return JoinHalves(High, Low);
}

VOID EFIAPI CpuPause(VOID) { __asm__ __volatile__("pause" : : : "memory"); }
