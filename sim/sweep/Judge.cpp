/*
 * Decides whether a run with an injected fault went wrong, using the clean run as the measure.
 * BaselineOf notes which records the clean run published correctly; Judge then collects causes
 * from the bench's findings, from published buffers outside the driver's page allocations, from
 * records lost against that baseline, and from a fault point whose folding did not hold. RunLine
 * turns the verdict into one line of output. Nothing here changes a run; the functions only read
 * its results.
 */
#include "sim/sweep/Judge.h"

#include <algorithm>

#include "sim/run/TraceWalk.h"

namespace tollvane::sweep {
namespace {

constexpr uint64_t kPageSize = 4096;
constexpr uint32_t kCpuEntriesPerSocket = 8;  // the CPU protocol's entries of one socket
constexpr const char *kCpuProtocol = "CpuCrashLogRecordRegion";

// For the CPU protocol the flat index is also split by socket: entry 13 is socket 1, entry 5.
std::string EntryName(const std::string &Protocol, uint32_t Index) {
  std::string name = Protocol + " entry " + std::to_string(Index);
  if (Protocol == kCpuProtocol) {
    name += " (socket " + std::to_string(Index / kCpuEntriesPerSocket) + ", entry " +
            std::to_string(Index % kCpuEntriesPerSocket) + ")";
  }
  return name;
}

// Whether the crash log that held the record of Protocol's entry Index still holds its records.
bool StillInHardware(const sim::RunResult &Run, const std::string &Protocol, uint32_t Index) {
  // Protocols other than the CPU one are answered from the Vek state.
  if (Protocol != kCpuProtocol) return Run.vek.state.recordsPresent;
  const uint32_t socket = Index / kCpuEntriesPerSocket;
  for (const sim::TrelmSocketView &view : Run.trelm) {
    if (view.socket == socket) return view.state.recordsPresent;
  }
  // With no view of the socket, nothing shows that the record is still there, so LostRecords goes
  // on to look for a published copy.
  return false;
}

// The pointer leads into Run and is good only while Run lives. Null means that no installed region
// of that name has the entry.
const sim::RecordRegionEntry *Entry(const sim::RunResult &Run, const std::string &Protocol, uint32_t Index) {
  for (const sim::RecordRegionView &view : Run.recordRegions) {
    if (view.name != Protocol || !view.installed) continue;
    for (const sim::RecordRegionEntry &entry : view.entries) {
      if (entry.index == Index) return &entry;
    }
  }
  return nullptr;
}

}  // namespace

// Entries that are empty or whose record does not match are left out, so a later run is not blamed
// for something the clean run did not deliver either.
Baseline BaselineOf(const sim::RunResult &Clean) {
  Baseline baseline;
  for (const sim::RecordRegionView &view : Clean.recordRegions) {
    if (!view.installed) continue;
    for (const sim::RecordRegionEntry &entry : view.entries) {
      if (entry.bufferAddress != 0 && entry.record == "matches") {
        baseline.copies.push_back(Baseline::Copy{view.name, entry.index});
      }
    }
  }
  return baseline;
}

std::vector<std::string> LostRecords(const sim::RunResult &Run, const Baseline &Clean) {
  std::vector<std::string> lost;
  for (const Baseline::Copy &copy : Clean.copies) {
    // A record that the hardware still holds is not lost, even when this run published nothing, so
    // a run that fails before clearing the log passes this test.
    if (StillInHardware(Run, copy.protocol, copy.index)) continue;
    const sim::RecordRegionEntry *entry = Entry(Run, copy.protocol, copy.index);
    // A wrong record is as bad as a missing one: an entry with an address but no match is listed
    // as lost.
    if (entry == nullptr || entry->bufferAddress == 0 || entry->record != "matches") {
      lost.push_back(EntryName(copy.protocol, copy.index));
    }
  }
  return lost;
}

std::vector<std::string> EntriesOutsideAllocations(const sim::RunResult &Run) {
  std::vector<std::string> outside;
  for (const sim::RecordRegionView &view : Run.recordRegions) {
    if (!view.installed) continue;
    for (const sim::RecordRegionEntry &entry : view.entries) {
      // An address of 0 marks an entry without a buffer, so there is nothing to place.
      if (entry.bufferAddress == 0) continue;
      const uint64_t start = entry.bufferAddress;
      const uint64_t size = entry.bufferSize;
      // The buffer must fit in one allocation; one that spans two neighbours fails. Comparing the
      // size with the room left avoids start + size, which could wrap. In 2 pages at 0x10000, a
      // buffer at 0x11000 has 0x1000 bytes of room, so size 0x1000 passes and 0x1001 does not.
      const bool inside =
          std::any_of(Run.allocations.begin(), Run.allocations.end(), [&](const sim::Allocation &A) {
            return A.byDriver && !A.pool && start >= A.address && start - A.address <= A.pages * kPageSize &&
                   size <= A.pages * kPageSize - (start - A.address);
          });
      if (!inside) {
        outside.push_back(EntryName(view.name, entry.index) + " at " + sim::Hex(start) + " (" +
                          sim::Hex(size) + " bytes)");
      }
    }
  }
  return outside;
}

// Checks the assumption behind the folded counts: the lookup that first finds Arvex must be the
// one EnumerateFaultPoints predicted.
std::optional<std::string> FoldMismatch(const sim::RunResult &Run, const FaultPoint &Point) {
  if (Point.kind != FaultKind::ArvexAppearsAfter) return std::nullopt;
  // The lookups in the order they were made: a folded group interleaves them with other calls.
  uint32_t lookup = 0;
  uint32_t firstFound = 0;
  sim::ForEachAccess(Run.trace, [&](const sim::TraceEntry &Entry, uint64_t, uint64_t) {
    if (!IsArvexLookup(Entry)) return;
    ++lookup;
    // A lookup that handed out an interface found the protocol.
    if (firstFound == 0 && Entry.address != 0) firstFound = lookup;
  });
  // Zero means no lookup on both sides, so a run in which none was expected to succeed and none
  // did also matches.
  if (firstFound == Point.firstFindingLookup) return std::nullopt;
  const auto said = [](uint32_t Lookup) {
    return Lookup == 0 ? std::string("no lookup") : "lookup " + std::to_string(Lookup);
  };
  return "the counts " + std::to_string(Point.index) + "-" + std::to_string(Point.lastIndex) +
         " were folded as making " + said(Point.firstFindingLookup) + " of Arvex find it first, but " +
         said(firstFound) + " did";
}

Verdict Judge(const sim::RunResult &Run, const Baseline &Clean, const FaultPoint &Point) {
  Verdict verdict;
  // Remembers a record-lost finding apart from its cause, because it also matters for the success
  // test further down.
  bool lostFinding = false;
  for (const sim::Finding &finding : Run.findings) {
    if (finding.kind == kRecordLostFinding || finding.kind == kAllocationLeakedFinding) {
      verdict.causes.push_back(finding.kind + ": " + finding.detail);
      lostFinding = lostFinding || finding.kind == kRecordLostFinding;
    }
  }
  for (const std::string &entry : EntriesOutsideAllocations(Run)) {
    verdict.causes.push_back(entry + " is published but not inside one live page allocation of the driver");
  }
  const std::vector<std::string> lost = LostRecords(Run, Clean);
  // Either sign is enough: a baseline record that is gone, or the bench's own record-lost finding
  // in a run that reported success. If the run returned an error and only the finding is there,
  // the loop above has already listed it.
  if (!lost.empty() || (lostFinding && Run.status == 0)) {
    std::string cause = Run.status == 0 ? "EFI_SUCCESS with a record lost" : "record lost";
    // With an empty list the cause stays at the bare "EFI_SUCCESS with a record lost".
    for (size_t i = 0; i < lost.size(); ++i) cause += (i == 0 ? ": " : ", ") + lost[i];
    if (!lost.empty()) cause += " (published by the clean run, cleared from the hardware, not published now)";
    verdict.causes.push_back(cause);
  }
  if (auto mismatch = FoldMismatch(Run, Point)) verdict.causes.push_back(*mismatch);
  return verdict;
}

// Counts entries that have a buffer address, whether or not their record matches.
uint32_t PublishedEntries(const sim::RunResult &Run) {
  uint32_t published = 0;
  for (const sim::RecordRegionView &view : Run.recordRegions) {
    if (!view.installed) continue;
    for (const sim::RecordRegionEntry &entry : view.entries) published += entry.bufferAddress != 0 ? 1 : 0;
  }
  return published;
}

// Run may be null, in which case the line has only the label and the causes.
std::string RunLine(const FaultPoint &Point, const sim::RunResult *Run, const Verdict &Verdict) {
  std::string line = (Verdict.Passed() ? "PASS " : "FAIL ") + Point.Label() + ": ";
  if (Run != nullptr) {
    const uint32_t published = PublishedEntries(*Run);
    line += sim::StatusName(Run->status) + ", " + std::to_string(published) +
            (published == 1 ? " entry published" : " entries published") + ", findings: ";
    std::vector<std::string> kinds;
    for (const sim::Finding &finding : Run->findings) {
      // Each kind is shown once, in order of first appearance, however many findings share it.
      if (std::find(kinds.begin(), kinds.end(), finding.kind) == kinds.end()) kinds.push_back(finding.kind);
    }
    if (kinds.empty()) line += "none";
    for (size_t i = 0; i < kinds.size(); ++i) line += (i == 0 ? "" : ", ") + kinds[i];
  }
  for (size_t i = 0; i < Verdict.causes.size(); ++i) {
    // The label already ends in ": ", so without a run the first cause needs no separator: causes
    // a and b read "a; b". With a run they follow the findings, as in "findings: none; a; b".
    line += (Run == nullptr && i == 0 ? "" : "; ") + Verdict.causes[i];
  }
  return line;
}

}  // namespace tollvane::sweep
