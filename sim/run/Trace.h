// The ordered record of everything the driver did to the machine and the DXE environment (the
// findings, misuses of the machine that a run reports, are in FindingLog.h).
//
// The trace is on the per-access path, so it stores compact records (no strings) and folds as it
// goes: a record identical to the one before it raises that one's repeat count, and a pair of
// records that keeps recurring (a status read followed by the MSR read of the wait between
// polls) becomes one group of two with a repeat count, and kMinRangedReads or more MMIO reads of
// one width at addresses that follow each other (a copy of a region) become one ranged entry.
// Time-stamp counter reads and PAUSE are only counted, never recorded: a long poll makes millions
// of them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/run/FindingLog.h"
#include "sim/run/RunResult.h"

#include <Host/HostSeam.h>

namespace tollvane::sim {

/// The kinds from MmioRead32 to RegisterAccessRejected are the register accesses the driver makes
/// or tries, the ones a protocol's late appearance counts; they stay together at the front.
enum class AccessKind : uint8_t {
  MmioRead32,
  MmioWrite32,
  MmioRead64,
  MmioWrite64,
  PciRead8,
  PciRead16,
  PciRead32,
  PciWrite8,
  PciWrite16,
  PciWrite32,
  CsrRead,
  CsrWrite,
  RegisterAccessRejected,  ///< an ARVEX call the machine could not route
  Msr,
  Cpuid,
  Tsc,
  Pause,
  BootService,
  Count
};

/// Name of an access kind as the trace and the counts show it ("mmio-read32", "csr-write", ...).
const char *AccessKindName(AccessKind Kind);

/// One compact trace record. `name` (boot services) must point to a string with static lifetime.
struct TraceRecord {
  AccessKind kind = AccessKind::MmioRead32;
  uint8_t width = 0;  ///< access width in bits
  uint64_t address = 0;
  uint64_t value = 0;
  /// The raw ARVEX_ADDRESS of a configuration access, as four little-endian DWORDs.
  std::array<uint32_t, 4> arvex{};
  const char *name = nullptr;
  uint32_t detail = 0;  ///< index into the trace's detail texts; 0 = none

  bool SameAccess(const TraceRecord &Other) const {
    return kind == Other.kind && width == Other.width && address == Other.address && value == Other.value &&
           arvex == Other.arvex && name == Other.name && detail == Other.detail;
  }
};

/// How many sequential MMIO reads make a ranged entry. Register blocks that the driver reads one
/// by one (the mailbox's four reply registers) stay separate entries with their values; a longer
/// run is a region being copied, whose values are the copy's business, not the trace's.
inline constexpr uint64_t kMinRangedReads = 8;

class Trace {
 public:
  Trace();

  /// Appends one access (counted by its kind), folding it into the entries before it when it
  /// repeats them. The two folds of the per-access path, the next read of a ranged entry and the
  /// same access again after a lone entry, cost a few comparisons and allocate nothing.
  void Record(const TraceRecord &Record) {
    ++counts_[static_cast<size_t>(Record.kind)];
    if (!ExtendsRange(Record.kind, Record.width, Record.address) && !Repeats(Record)) {
      Append(Record);
    }
  }
  /// Record of the MMIO access of Kind, Width bits, Address and Value (no other field set); the
  /// record is only built when the access does not extend a ranged entry.
  void RecordMmio(AccessKind Kind, uint8_t Width, uint64_t Address, uint64_t Value) {
    ++counts_[static_cast<size_t>(Kind)];
    if (ExtendsRange(Kind, Width, Address)) {
      return;
    }
    TraceRecord r;
    r.kind = Kind;
    r.width = Width;
    r.address = Address;
    r.value = Value;
    if (!Repeats(r)) {
      Append(r);
    }
  }
  /// Whether an MMIO read of Kind, Width bits at Address is the next read of the ranged entry at
  /// the end; if it is, ExtendRange records it as Record would.
  bool ContinuesRange(AccessKind Kind, uint8_t Width, uint64_t Address) const {
    return Kind == nextKind_ && Address == nextAddress_ && Width / 8 == nextStride_;
  }
  void ExtendRange() {
    ++counts_[static_cast<size_t>(nextKind_)];
    ++entries_.back().repeat;
    nextAddress_ += nextStride_;
  }
  /// Counts an access of Kind without recording it (TSC reads, PAUSE).
  void Count(AccessKind Kind) { ++counts_[static_cast<size_t>(Kind)]; }
  /// The clock whose time each new entry records (none: entries carry time 0). It must outlive
  /// the trace's use.
  void SetClock(const host::TscClock *Clock) { clock_ = Clock; }
  /// Stores a detail text for a record and returns its index.
  uint32_t AddDetail(std::string Text);

  uint64_t CountOf(AccessKind Kind) const { return counts_[static_cast<size_t>(Kind)]; }
  size_t EntryCount() const { return entries_.size(); }

  /// The folded trace in the report's form.
  std::vector<TraceEntry> Entries() const;
  /// Every access kind seen, with its count (folded or not).
  std::map<std::string, uint64_t> Counts() const;

 private:
  struct Entry {
    TraceRecord record;
    uint64_t repeat = 1;
    uint64_t picoseconds = 0;  ///< the clock's time when the entry's first access was recorded
    uint64_t stride = 0;       ///< a ranged entry: the address step between its `repeat` reads
    uint8_t group = 1;         ///< on the first entry of a group: its size
    bool inGroup = false;      ///< part of a group of more than one entry
  };

  /// The next read of the ranged entry at the end (already counted): it raises the entry's count.
  bool ExtendsRange(AccessKind Kind, uint8_t Width, uint64_t Address) {
    if (!ContinuesRange(Kind, Width, Address)) {
      return false;
    }
    ++entries_.back().repeat;
    nextAddress_ += nextStride_;
    return true;
  }
  /// The same access as the lone entry at the end: it raises the entry's count.
  bool Repeats(const TraceRecord &Record) {
    if (!repeatOpen_ || !entries_.back().record.SameAccess(Record)) {
      return false;
    }
    ++entries_.back().repeat;
    return true;
  }
  /// Record's other folds: a run of sequential reads becoming ranged, a new entry, a group.
  void Append(const TraceRecord &Record);
  /// Folds a recurring pair of entries at the end into a group.
  void Fold();
  /// Works out what the per-access folds look for after the last entry changed.
  void Predict();

  std::vector<Entry> entries_;
  /// The last entry is ranged: the kind, address and step of the read that extends it (kind
  /// Count: none does).
  AccessKind nextKind_ = AccessKind::Count;
  uint64_t nextAddress_ = 0;
  uint64_t nextStride_ = 0;
  /// The last entry is a lone one that a repeat of its access raises.
  bool repeatOpen_ = false;
  std::vector<std::string> details_;
  const host::TscClock *clock_ = nullptr;
  std::array<uint64_t, static_cast<size_t>(AccessKind::Count)> counts_{};
};

}  // namespace tollvane::sim
