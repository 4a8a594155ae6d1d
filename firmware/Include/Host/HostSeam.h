/** @file
  Host side of the seam: the emulated machine that the host backends of the MMIO and
  processor primitives call. Only the host build includes this header.
**/
#ifndef TOLLVANE_HOST_HOST_SEAM_H_
#define TOLLVANE_HOST_HOST_SEAM_H_

#include "../Base.h"

namespace tollvane::host {

/// The emulated processor's time-stamp counter and PAUSE count, kept where the two primitives of
/// a spinning wait reach them with no call into the machine: a mailbox time-out makes some thirty
/// million of these calls, and a virtual call each made up most of such a run. The machine owns
/// it and adds every other modelled cost to Picoseconds; PAUSE and counter reads are counted and
/// priced only when the time is read, so that a spin touches no more than its own counter.
struct TscClock {
  /// PAUSE: about 140 core cycles on current cores, at the modelled 2.4 GHz.
  static constexpr UINT64 kPausePs = 58'000;
  /// RDTSC: about 25 cycles.
  static constexpr UINT64 kTscReadPs = 10'000;

  /// Time the other modelled accesses have added since the start of the run.
  UINT64 Picoseconds = 0;
  UINT64 Pauses = 0;
  UINT64 TscReads = 0;
  /// The counter's value at the start of the run.
  UINT64 TscStart = 0;
  /// Counter ticks per 10,000 ps (the nominal ratio times the 100 MHz bus clock).
  UINT64 Ratio = 1;

  /// Time since the start of the run.
  UINT64 Now() const { return Picoseconds + Pauses * kPausePs + TscReads * kTscReadPs; }
  /// The counter's ticks since the start of the run, at Now().
  UINT64 Ticks() const { return Now() * Ratio / 10'000; }
  /// One counter read: counts it and returns the counter's value at its end.
  UINT64 ReadTsc() {
    ++TscReads;
    return TscStart + Ticks();
  }
  void Pause() { ++Pauses; }
};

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
  /// The processor's counter and PAUSE: the machine's clock, no call into the machine.
  UINT64 ReadTsc() { return Counter->ReadTsc(); }
  void Pause() { Counter->Pause(); }

  /// The machine's counter and PAUSE count; set once, by the machine, before it is made active.
  TscClock *Counter = nullptr;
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
/// The active machine's clock (null: no machine active); SetActiveMachine writes it with
/// gActiveMachine, so that the counter primitives reach it with one load.
extern TscClock *gActiveClock;

/// The active machine for the primitive named Primitive; aborts with a message naming it when
/// no machine is active.
inline Machine &RequireActiveMachine(const char *Primitive) {
  if (__builtin_expect(gActiveMachine == nullptr, 0)) {
    NoActiveMachine(Primitive);
  }
  return *gActiveMachine;
}

/// The active machine's clock for the primitive named Primitive; aborts with a message naming it
/// when no machine is active.
inline TscClock &RequireActiveClock(const char *Primitive) {
  if (__builtin_expect(gActiveClock == nullptr, 0)) {
    NoActiveMachine(Primitive);
  }
  return *gActiveClock;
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
