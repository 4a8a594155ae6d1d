// Whether one run of a sweep kept the driver's promise: no crash, no crash record lost, no
// allocation leaked, and every published copy in memory the driver still holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/run/RunResult.h"
#include "sim/sweep/FaultPoints.h"

namespace tollvane::sweep {

/// The finding kinds that fail a run whatever else it shows.
inline constexpr const char *kRecordLostFinding = "record-lost";
inline constexpr const char *kAllocationLeakedFinding = "allocation-leaked";

/// What the clean run published byte-exact: the records a fault must not make disappear.
struct Baseline {
  struct Copy {
    std::string protocol;  ///< "CpuCrashLogRecordRegion" or "VekCrashLogRecordRegion"
    uint32_t index = 0;    ///< the entry (CPU: socket * 8 + entry)
  };
  std::vector<Copy> copies;
};

/// Every entry of Clean's record-region protocols whose copy matches its planted record.
Baseline BaselineOf(const sim::RunResult &Clean);

/// Why a run failed; no cause: it passed.
struct Verdict {
  std::vector<std::string> causes;
  bool Passed() const { return causes.empty(); }
};

/// The records of Clean that Run lost: each copy the clean run published byte-exact whose
/// crash log was cleared in Run (its records are no longer in the hardware) and that Run does
/// not publish byte-exact at the same entry. Each is named ("CpuCrashLogRecordRegion entry 8
/// (socket 1, entry 0)").
std::vector<std::string> LostRecords(const sim::RunResult &Run, const Baseline &Clean);

/// Each published entry of Run that does not lie inside one live page allocation of the driver
/// (freed memory, the platform's, a pool block), with where it points.
std::vector<std::string> EntriesOutsideAllocations(const sim::RunResult &Run);

/// The verdict on a run that returned: a record-lost or allocation-leaked finding, an entry
/// outside the driver's allocations, a record lost against Clean (under EFI_SUCCESS said so),
/// and, for a run that Point folds, a run that does not behave as the fold says.
Verdict Judge(const sim::RunResult &Run, const Baseline &Clean, const FaultPoint &Point);

/// Why an ArvexAppearsAfter run does not stand for the counts it was folded from: the lookup
/// that first found the protocol is not the one enumerated. nullopt when it does (or for
/// another kind of point).
std::optional<std::string> FoldMismatch(const sim::RunResult &Run, const FaultPoint &Point);

/// Entries of Run's record-region protocols in use (BufferAddress not zero).
uint32_t PublishedEntries(const sim::RunResult &Run);

/// The line a sweep prints for one run: verdict, fault, status, entries published, the kinds of
/// the findings, and each cause of a failure.
///   PASS FailPageAllocation 2: EFI_OUT_OF_RESOURCES, 1 entry published, findings: none
///   FAIL FailFreePages 1: EFI_SUCCESS, 0 entries published, findings: record-lost; record-lost: ...
/// Run is null for a run that crashed (its cause says how).
std::string RunLine(const FaultPoint &Point, const sim::RunResult *Run, const Verdict &Verdict);

}  // namespace tollvane::sweep
