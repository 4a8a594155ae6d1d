/*
 * Works out which faults a sweep should inject into a scenario, from what its clean run did.
 * CountCalls totals the clean run's calls, ArvexLookupCounts places each Arvex lookup among the
 * register accesses, and EnumerateFaultPoints turns both into a list of points plus the reasons
 * for the kinds it skipped. ApplyFaultPoint then writes one point into a run's fault
 * configuration. IsRegisterAccess is shared by both counts, so the totals and the lookup positions
 * use the same scale.
 */
#include "sim/sweep/FaultPoints.h"

#include <algorithm>
#include <string_view>

#include "sim/run/Trace.h"
#include "sim/run/TraceWalk.h"

namespace tollvane::sweep {
namespace {

constexpr uint64_t kNotFound = 0x800000000000000EULL;  // EFI_NOT_FOUND

/// TRUE for the trace kinds of a register access the driver makes or tries: every kind from the
/// first MMIO access to a rejected register-access call, as the trace's kinds are ordered.
bool IsRegisterAccessKind(std::string_view Kind) {
  // Depends on the enumerators between these two being contiguous; a kind added between them
  // counts as a register access.
  for (auto k = static_cast<size_t>(sim::AccessKind::MmioRead32);
       k <= static_cast<size_t>(sim::AccessKind::RegisterAccessRejected); ++k) {
    if (Kind == sim::AccessKindName(static_cast<sim::AccessKind>(k))) return true;
  }
  return false;
}

// Stops one short of kNeverAppears, so a large count cannot turn into the value that means the
// protocol never appears: 2^32 becomes 0xFFFFFFFE.
uint32_t Clamp(uint64_t Value) { return static_cast<uint32_t>(std::min<uint64_t>(Value, kNeverAppears - 1)); }

}  // namespace

std::string FaultPoint::Label() const {
  switch (kind) {
    case FaultKind::None:
      return "no added fault";
    case FaultKind::FailPageAllocation:
      return "FailPageAllocation " + std::to_string(index);
    case FaultKind::FailPoolAllocation:
      return "FailPoolAllocation " + std::to_string(index);
    case FaultKind::FailFreePages:
      return "FailFreePages " + std::to_string(index);
    case FaultKind::FailInstall:
      return "FailInstall " + protocol;
    case FaultKind::ArvexAppearsAfter: {
      // Appended, not a literal put in front of a temporary: GCC 12 at -O3 warns (-Wrestrict) on
      // the insert that operator+ makes of that, a false positive inside libstdc++.
      std::string label = "AppearAfterRegisterAccesses Arvex " + std::to_string(index);
      // A point that stands for a single count is shown without a range.
      if (lastIndex != index) label.append("-").append(std::to_string(lastIndex));
      return label;
    }
  }
  return "?";
}

bool IsArvexLookup(const sim::TraceEntry &Entry) {
  return Entry.kind == "bs:LocateProtocol" && Entry.detail == "Arvex";
}

bool IsRegisterAccess(const sim::TraceEntry &Entry) {
  // Lookups are settled here by their status: one that found the protocol, or failed in some other
  // way, does not count.
  if (IsArvexLookup(Entry)) return Entry.value == kNotFound;
  return IsRegisterAccessKind(Entry.kind);
}

CallCounts CountCalls(const sim::RunResult &Run) {
  CallCounts counts;
  for (const sim::TraceEntry &entry : Run.trace) {
    // A group member carries its group's repeat count, so each entry's count is its own.
    if (entry.kind == "bs:AllocatePages") counts.pageAllocations += entry.repeat;
    if (entry.kind == "bs:AllocatePool") counts.poolAllocations += entry.repeat;
    if (entry.kind == "bs:FreePages") counts.freePages += entry.repeat;
    if (IsRegisterAccess(entry)) counts.registerAccesses += entry.repeat;
  }
  // Names are kept once, in order of first installation, because FailInstall works by name and a
  // second installation would only repeat the same point.
  for (const sim::InstalledProtocol &p : Run.installedProtocols) {
    if (p.byDriver &&
        std::find(counts.installed.begin(), counts.installed.end(), p.name) == counts.installed.end()) {
      counts.installed.push_back(p.name);
    }
  }
  return counts;
}

// Walks single accesses rather than entries, since a folded group interleaves its members and
// adding up repeats would misplace the lookups.
std::vector<uint64_t> ArvexLookupCounts(const std::vector<sim::TraceEntry> &Trace) {
  std::vector<uint64_t> lookups;
  uint64_t accesses = 0;
  sim::ForEachAccess(Trace, [&](const sim::TraceEntry &Entry, uint64_t, uint64_t) {
    // The lookup is recorded before it is counted, so its number leaves itself out. Three reads, a
    // lookup that finds nothing, two reads and another lookup give 3 and 6.
    if (IsArvexLookup(Entry)) lookups.push_back(accesses);
    if (IsRegisterAccess(Entry)) ++accesses;
  });
  return lookups;
}

std::optional<std::string> ArvexNotSwept(const sim::PlatformConfig &Platform) {
  const sim::FaultConfig &faults = Platform.faults;
  if (!Platform.arvex.present) return "the platform has no Arvex protocol";
  const auto set = faults.appearAfterRegisterAccesses.find("Arvex");
  // Being in the map is what matters: an explicit 0 also counts as set by the scenario.
  if (set != faults.appearAfterRegisterAccesses.end()) {
    return "the scenario sets it to " + std::to_string(set->second);
  }
  const auto &nulls = faults.locateNullInterface;
  if (faults.locateStatus.count("Arvex") != 0 ||
      std::find(nulls.begin(), nulls.end(), "Arvex") != nulls.end()) {
    return "the scenario forces what its lookups return";
  }
  return std::nullopt;
}

Enumeration EnumerateFaultPoints(const CallCounts &Clean, const sim::PlatformConfig &Platform,
                                 const std::vector<uint64_t> &ArvexLookups) {
  const sim::FaultConfig &Existing = Platform.faults;
  Enumeration out;
  // Set is the scenario's own index for this fault, where 0 means unset. Two calls in the clean
  // run give points 1, 2 and 3, and no calls still give point 1.
  const auto indices = [&](FaultKind Kind, const char *Key, uint32_t Set, uint64_t Calls) {
    if (Set != 0) {
      out.skipped.push_back(std::string(Key) + ": the scenario sets it to " + std::to_string(Set));
      return;
    }
    for (uint64_t i = 1; i <= Calls + 1; ++i) {
      const uint32_t index = Clamp(i);
      out.points.push_back(FaultPoint{Kind, index, index, 0, ""});
    }
  };
  indices(FaultKind::FailPageAllocation, "FailPageAllocation", Existing.failPageAllocation,
          Clean.pageAllocations);
  indices(FaultKind::FailPoolAllocation, "FailPoolAllocation", Existing.failPoolAllocation,
          Clean.poolAllocations);
  indices(FaultKind::FailFreePages, "FailFreePages", Existing.failFreePages, Clean.freePages);
  // There is no skip here: failInstall is a list, so the new failure fits beside the scenario's
  // own.
  for (const std::string &protocol : Clean.installed) {
    out.points.push_back(FaultPoint{FaultKind::FailInstall, 0, 0, 0, protocol});
  }
  if (auto why = ArvexNotSwept(Platform)) {
    out.skipped.push_back("AppearAfterRegisterAccesses Arvex: " + *why);
    return out;
  }
  // Counts up to a lookup's own make that lookup the first to find the protocol; counts past
  // the last lookup make none find it.
  const uint64_t last = Clean.registerAccesses + 1;
  uint64_t low = 0;
  // Each pass covers the counts from low up to this lookup's own. With lookups at 3 and 6 and 7
  // clean accesses, last is 8, and the points are 0-3 (lookup 1), 4-6 (lookup 2) and, after the
  // loop, 7-8 (none).
  for (size_t i = 0; i < ArvexLookups.size() && low <= last; ++i) {
    const uint64_t high = std::min(ArvexLookups[i], last);
    // Two lookups with no counted access between them share a count; the earlier one finds the
    // protocol first, so the later gets no point.
    if (low <= high) {
      out.points.push_back(FaultPoint{FaultKind::ArvexAppearsAfter, Clamp(low), Clamp(high),
                                      static_cast<uint32_t>(i + 1), ""});
    }
    low = std::max(low, ArvexLookups[i] + 1);
  }
  // The leftover counts are too high for any lookup to succeed. Without lookups, this single point
  // covers 0 to last.
  if (low <= last) {
    out.points.push_back(FaultPoint{FaultKind::ArvexAppearsAfter, Clamp(low), Clamp(last), 0, ""});
  }
  return out;
}

// The single-valued keys are overwritten, which is why EnumerateFaultPoints skips those the
// scenario has set.
void ApplyFaultPoint(const FaultPoint &Point, sim::FaultConfig &Faults) {
  switch (Point.kind) {
    case FaultKind::None:
      break;
    case FaultKind::FailPageAllocation:
      Faults.failPageAllocation = Point.index;
      break;
    case FaultKind::FailPoolAllocation:
      Faults.failPoolAllocation = Point.index;
      break;
    case FaultKind::FailFreePages:
      Faults.failFreePages = Point.index;
      break;
    case FaultKind::FailInstall:
      Faults.failInstall.push_back(Point.protocol);
      break;
    case FaultKind::ArvexAppearsAfter:
      // The lowest count stands for the whole range; lastIndex plays no part in the run itself.
      Faults.appearAfterRegisterAccesses["Arvex"] = Point.index;
      break;
  }
}

}  // namespace tollvane::sweep
