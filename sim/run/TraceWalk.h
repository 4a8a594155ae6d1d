// Walking the folded trace access by access: what tests and benchmarks count reads and writes
// with, without caring how the trace folded them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/run/RunResult.h"

namespace tollvane::sim {

/// Calls Visit(Entry, Address, Value) once for every access Trace stands for, in order: an
/// entry repeated k times k times, a group of g entries repeated k times its g entries k times
/// over, a ranged entry once per read at Address = address, address + stride, .... Value is the
/// entry's value, except for the reads of a ranged entry after its first, whose values the trace
/// does not keep (0).
template <typename Visitor>
void ForEachAccess(const std::vector<TraceEntry> &Trace, Visitor &&Visit) {
  for (size_t index = 0; index < Trace.size();) {
    const size_t groupSize = Trace[index].group > 1 ? Trace[index].group : 1;
    for (uint64_t round = 0; round < Trace[index].repeat; ++round) {
      for (size_t member = index; member < index + groupSize; ++member) {
        const TraceEntry &entry = Trace[member];
        Visit(entry, entry.address + entry.stride * round,
              round == 0 || entry.stride == 0 ? entry.value : uint64_t{0});
      }
    }
    index += groupSize;
  }
}

}  // namespace tollvane::sim
