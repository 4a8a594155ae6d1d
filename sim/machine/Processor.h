// The emulated boot processor: CPUID leaf 1, the MSRs of the platform, a virtual time-stamp
// counter, and the virtual clock that every access of the driver advances by a modelled cost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "sim/run/PlatformConfig.h"

#include <Host/HostSeam.h>

namespace tollvane::sim {

/// Modelled costs, in picoseconds, of what the driver does to the machine. They are figures of a
/// current server part, so that the modelled time of a run says what it would cost for real.
namespace cost {
/// PAUSE and RDTSC: priced by the clock the seam reaches (host::TscClock).
constexpr uint64_t kPausePs = host::TscClock::kPausePs;
constexpr uint64_t kTscReadPs = host::TscClock::kTscReadPs;
/// RDMSR: about 120 cycles for an architectural MSR.
constexpr uint64_t kMsrReadPs = 50'000;
/// CPUID: about 100 cycles on bare metal.
constexpr uint64_t kCpuidPs = 40'000;
/// An uncached MMIO read: the processor waits for the completion to come back from the device
/// across the fabric, a few hundred nanoseconds.
constexpr uint64_t kMmioReadPs = 400'000;
/// An MMIO write is posted: the processor goes on once it leaves the core.
constexpr uint64_t kMmioWritePs = 100'000;
/// A plain (cached) access to RAM through the MMIO primitives.
constexpr uint64_t kRamAccessPs = 5'000;
/// A configuration-register access through the register-access protocol: the protocol call and
/// a non-posted configuration transaction, about a microsecond.
constexpr uint64_t kConfigAccessPs = 1'000'000;
/// One call of a boot service.
constexpr uint64_t kBootServicePs = 200'000;
}  // namespace cost

/// What a modelled cost is spent on, for the breakdown of a run's time. PAUSE and TSC reads (the
/// waits of a bounded poll) are not among them: they are counted apart (VirtualClock::Pauses).
enum class TimeCategory : uint8_t {
  MmioRead,       ///< an MMIO read a device answers
  MmioWrite,      ///< an MMIO write a device takes
  RamAccess,      ///< RAM or the image's data reached through the MMIO primitives
  Configuration,  ///< a configuration access through the register-access protocol
  Processor,      ///< CPUID and RDMSR
  BootService,    ///< a boot-service call
  Count
};

/// Time since the start of the run, advanced by every modelled cost. PAUSE and TSC reads are
/// kept as counts and priced when the time is read: a spinning wait makes millions of them, and
/// a counter each keeps them off the one running sum every other access adds to. The counts and
/// the counter live in the plain structure the seam's primitives reach directly (Counter()).
class VirtualClock {
 public:
  void Advance(uint64_t Picoseconds, TimeCategory Category) {
    state_.Picoseconds += Picoseconds;
    spent_[static_cast<size_t>(Category)] += Picoseconds;
  }
  void CountPause() { state_.Pause(); }
  uint64_t Picoseconds() const { return state_.Now(); }
  uint64_t Nanoseconds() const { return Picoseconds() / 1000; }
  uint64_t Pauses() const { return state_.Pauses; }
  uint64_t TscReads() const { return state_.TscReads; }
  /// The time Advance added for Category.
  uint64_t Spent(TimeCategory Category) const { return spent_[static_cast<size_t>(Category)]; }
  host::TscClock &Counter() { return state_; }
  const host::TscClock &Counter() const { return state_; }

 private:
  host::TscClock state_;
  std::array<uint64_t, static_cast<size_t>(TimeCategory::Count)> spent_{};
};

class Processor {
 public:
  /// MSR 0xCE: the nominal ratio in bits 15:8.
  static constexpr uint32_t kPlatformInfoMsr = 0xCE;
  /// The counter runs at the nominal ratio times the 100 MHz bus clock. A platform whose MSR
  /// says ratio 0 (or has no such MSR) still has a running counter: it then runs at 100 MHz.
  static uint64_t TscRatio(const ProcessorConfig &Config);

  Processor(const ProcessorConfig &Config, VirtualClock &Clock);

  /// CPUID Leaf; false for a leaf the model does not know (registers then 0).
  bool Cpuid(uint32_t Leaf, uint32_t Registers[4]);
  /// False for an MSR the platform does not have (Value then 0).
  bool ReadMsr(uint32_t Index, uint64_t &Value);
  uint64_t ReadTsc() { return clock_.Counter().ReadTsc(); }
  void Pause() { clock_.CountPause(); }

  /// The counter's value at the clock's present time (no cost).
  uint64_t Tsc() const { return clock_.Counter().TscStart + Ticks(); }
  uint64_t Ticks() const { return clock_.Counter().Ticks(); }

 private:
  uint32_t signature_;
  std::map<uint32_t, uint64_t> msrs_;
  VirtualClock &clock_;
};

}  // namespace tollvane::sim
