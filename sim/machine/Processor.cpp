/*
 * Answers CPUID and MSR reads from the configured values and charges each to the shared clock,
 * whose counter the constructor sets up first.
 */
#include "sim/machine/Processor.h"

namespace tollvane::sim {

uint64_t Processor::TscRatio(const ProcessorConfig &Config) {
  auto it = Config.msrs.find(kPlatformInfoMsr);
  // Bits 15:8 hold the ratio: an MSR value of 0x1800 gives 24, a counter at 2.4 GHz.
  const uint64_t ratio = it == Config.msrs.end() ? 0 : (it->second >> 8) & 0xFF;
  return ratio == 0 ? 1 : ratio;
}

Processor::Processor(const ProcessorConfig &Config, VirtualClock &Clock)
    : signature_(Config.cpuidSignature), msrs_(Config.msrs), clock_(Clock) {
  clock_.Counter().TscStart = Config.tscStart;
  clock_.Counter().Ratio = TscRatio(Config);
}

bool Processor::Cpuid(uint32_t Leaf, uint32_t Registers[4]) {
  // Charged before the leaf is examined, so an unknown leaf costs time too.
  clock_.Advance(cost::kCpuidPs, TimeCategory::Processor);
  Registers[0] = Registers[1] = Registers[2] = Registers[3] = 0;
  switch (Leaf) {
    case 0:
      Registers[0] = 1;  // highest basic leaf
      return true;
    case 1:
      Registers[0] = signature_;
      return true;
    default:
      return false;
  }
}

bool Processor::ReadMsr(uint32_t Index, uint64_t &Value) {
  clock_.Advance(cost::kMsrReadPs, TimeCategory::Processor);
  auto it = msrs_.find(Index);
  if (it == msrs_.end()) {
    Value = 0;
    return false;
  }
  Value = it->second;
  return true;
}

}  // namespace tollvane::sim
