// The bench's MMIO conversation with the driver, as the UEFI harness replays it: every MMIO
// access the driver's entry makes through the seam, in order, with the value read or written,
// folded into runs (MmioConversationFormat.h) so that a mailbox polled until it times out stays
// a few bytes.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::sim {

class MmioConversation {
 public:
  /// MaxRunCount: the most accesses one run stands for; a longer run goes on in a new one. The
  /// body's count field is 32 bits wide; tests give a smaller limit.
  explicit MmioConversation(uint64_t MaxRunCount = UINT32_MAX) : maxRunCount_(MaxRunCount) {}

  /// Appends one access of Bytes (4 or 8), folding it into the run before it: the same access
  /// again raises a plain run's count; the access of the same width and direction at the
  /// address right after a run's last one extends it into a block of its own values.
  void Add(uint64_t Address, unsigned Bytes, bool Write, uint64_t Value);

  uint64_t Accesses() const { return accesses_; }
  size_t Runs() const { return runs_.size(); }
  /// Every 4 KiB page an access touches (both pages of one that crosses a boundary).
  std::set<uint64_t> Pages() const;
  /// The body of the description's MMIO conversation section.
  std::vector<uint8_t> Body() const;

 private:
  struct Run {
    uint64_t address;
    unsigned bytes;
    bool write;
    bool block;
    uint64_t count;
    std::vector<uint64_t> values;  ///< a plain run: one; a block: one per access
  };
  std::vector<Run> runs_;
  uint64_t accesses_ = 0;
  uint64_t maxRunCount_;
};

/// Runs the driver as RunDriver does, adding every MMIO access its entry makes through the
/// seam to Conversation (the companion's and the bench's own reads after the entry are not
/// part of it). Throws what RunDriver throws.
RunResult RunDriverRecordingMmio(const PlatformConfig &Config, MmioConversation &Conversation);

}  // namespace tollvane::sim
