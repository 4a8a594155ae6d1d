// The fault points of a scenario: what its clean run called that a fault can hit, and one
// point per fault the bench can inject there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::sweep {

enum class FaultKind : uint8_t {
  None,                ///< the scenario as written (the clean run)
  FailPageAllocation,  ///< Faults.FailPageAllocation: index
  FailPoolAllocation,  ///< Faults.FailPoolAllocation: index
  FailFreePages,       ///< Faults.FailFreePages: index
  FailInstall,         ///< Faults.FailInstall: [protocol]
  ArvexAppearsAfter,   ///< Faults.AppearAfterRegisterAccesses: {Arvex: index}
};

/// One run of a sweep: the fault it adds to the scenario's own faults.
struct FaultPoint {
  FaultKind kind = FaultKind::None;
  /// The call that fails (1-based), or for ArvexAppearsAfter the access count the run uses.
  uint32_t index = 0;
  /// ArvexAppearsAfter: the run stands for every count from index to lastIndex, which behave
  /// alike (see EnumerateFaultPoints); index otherwise.
  uint32_t lastIndex = 0;
  /// ArvexAppearsAfter: which lookup of the protocol (1-based) is the first to find it; 0 when
  /// none does.
  uint32_t firstFindingLookup = 0;
  std::string protocol;  ///< FailInstall: the protocol whose installation fails

  /// The fault as the scenario's Faults keys would say it ("FailPageAllocation 2",
  /// "FailInstall CpuCrashLogRecordRegion", "AppearAfterRegisterAccesses Arvex 0-37").
  std::string Label() const;
  bool operator==(const FaultPoint &) const = default;
};

/// What a run called of each injectable kind.
struct CallCounts {
  uint64_t pageAllocations = 0;  ///< AllocatePages calls
  uint64_t poolAllocations = 0;  ///< AllocatePool calls
  uint64_t freePages = 0;        ///< FreePages calls
  /// Protocols the driver (or the companion) installed, in the order they were installed.
  std::vector<std::string> installed;
  /// Accesses that count for AppearAfterRegisterAccesses.
  uint64_t registerAccesses = 0;
};

/// The calls Run made, from its trace and its installed protocols.
CallCounts CountCalls(const sim::RunResult &Run);

/// Whether one access of Entry counts for AppearAfterRegisterAccesses: every MMIO and
/// configuration access, one the register-access protocol refused, and a lookup of that
/// protocol that found none.
bool IsRegisterAccess(const sim::TraceEntry &Entry);
/// Whether Entry is a lookup of the register-access protocol (Arvex).
bool IsArvexLookup(const sim::TraceEntry &Entry);

/// For each lookup of the register-access protocol in Trace, in order: the register accesses
/// made before it.
std::vector<uint64_t> ArvexLookupCounts(const std::vector<sim::TraceEntry> &Trace);

/// The kinds a sweep leaves out, each with why ("FailPageAllocation: the scenario sets it").
struct Enumeration {
  std::vector<FaultPoint> points;
  std::vector<std::string> skipped;
};

/// Why a sweep of Platform cannot vary when the register-access protocol appears (the
/// platform has none, the scenario sets its appearance or forces its lookups), or nullopt when
/// it can.
std::optional<std::string> ArvexNotSwept(const sim::PlatformConfig &Platform);

/// Every fault point of Platform, whose clean run made Clean's calls: each index kind at 1 to one past the
/// clean run's calls, an installation failure of each protocol the clean run installed, and the
/// register-access protocol appearing after 0 to one past the clean run's register accesses.
///
/// The appearance counts are folded into one run per set of counts that cannot behave
/// differently: the driver sees the protocol only by looking it up, so every count between two
/// of its lookups (in the run where it never appears) makes the same run. A run per such set
/// stands for all of its counts; the lookup it first finds the protocol at is kept, so that the
/// run can be checked against it.
///
/// ArvexLookups are the ArvexLookupCounts of a run of Platform in which the protocol never
/// appears (unused when ArvexNotSwept says why not).
///
/// A kind whose key the scenario already sets to a single value (an index, the protocol's
/// appearance) is skipped and named in `skipped`: a second fault of it cannot be added on top.
Enumeration EnumerateFaultPoints(const CallCounts &Clean, const sim::PlatformConfig &Platform,
                                 const std::vector<uint64_t> &ArvexLookups);

/// Adds Point's fault to Faults.
void ApplyFaultPoint(const FaultPoint &Point, sim::FaultConfig &Faults);

/// The appearance count that makes the register-access protocol never appear in a run.
inline constexpr uint32_t kNeverAppears = UINT32_MAX;

}  // namespace tollvane::sweep
