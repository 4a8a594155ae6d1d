/** @file
  Host side of the seam: the emulated machine that the host backends of the MMIO and
  processor primitives call. Only the host build includes this header.
**/
#ifndef TOLLVANE_HOST_HOST_SEAM_H_
#define TOLLVANE_HOST_HOST_SEAM_H_

#include "../Base.h"

namespace tollvane::host {

/// What the primitives reach on the bench. One machine is active at a time; the primitives
/// abort with a message when none is.
class Machine {
 public:
  virtual ~Machine() = default;
  virtual UINT32 MmioRead32(UINT64 Address) = 0;
  virtual void MmioWrite32(UINT64 Address, UINT32 Value) = 0;
  virtual UINT64 MmioRead64(UINT64 Address) = 0;
  virtual void MmioWrite64(UINT64 Address, UINT64 Value) = 0;
  /// CPUID Leaf, sub-leaf 0: Registers receives EAX, EBX, ECX, EDX.
  virtual void Cpuid(UINT32 Leaf, UINT32 Registers[4]) = 0;
  virtual UINT64 ReadMsr(UINT32 Index) = 0;
  virtual UINT64 ReadTsc() = 0;
  virtual void Pause() = 0;
};

/// Makes Machine the active one (null: none). Returns the previous one.
Machine *SetActiveMachine(Machine *Active);
/// The active machine, or null when none is.
Machine *ActiveMachine();
/// Aborts the process with a message naming the primitive that found no machine active.
[[noreturn]] void NoActiveMachine(const char *Primitive);

/// The active machine (null: none). Only SetActiveMachine writes it. It is visible here so that
/// RequireActiveMachine inlines into every primitive: a mailbox time-out makes some thirty
/// million primitive calls, and an out-of-line lookup per call costs a third of the run.
extern Machine *gActiveMachine;

/// The active machine for the primitive named Primitive; aborts with a message naming it when
/// no machine is active.
inline Machine &RequireActiveMachine(const char *Primitive) {
  if (__builtin_expect(gActiveMachine == nullptr, 0)) {
    NoActiveMachine(Primitive);
  }
  return *gActiveMachine;
}

/// One module global of the firmware: its name, where it lies and how many bytes it spans.
struct ModuleDatum {
  const char *Name;
  void *Address;
  UINTN Size;
};

/// Returns every module global of the firmware to its value at image load, as a fresh load of
/// the image would. The bench calls it before each run.
void ResetModuleData();

/// Every module global of the firmware (the globals ResetModuleData resets); *Count receives
/// how many there are. The bench reads them after a run: an address they hold is memory the
/// driver keeps.
const ModuleDatum *ModuleData(UINTN *Count);

/// Where the image's module data lie in the emulated machine: the section every module global
/// is defined in (Host/ModuleDataSection.h), linked at a fixed address (cmake/module-data.ld).
struct ModuleDataRange {
  UINTN Base;
  UINTN Size;
};
ModuleDataRange ModuleDataImage();

}  // namespace tollvane::host

#endif  // TOLLVANE_HOST_HOST_SEAM_H_
