// The findings of a run: misuses of the machine and the environment that a run reports.
//
// The log is on the per-access path of anything the driver does wrong, and a driver that copies a
// region past a window's end misses on every read of it, so the log folds as the trace does: the
// same finding again is kept once with a count, and findings about accesses of one kind and text at
// addresses that follow each other become one ranged finding ("64-bit read of 0xC0080000 x4096 at
// addresses 8 bytes apart"). What it keeps grows with the distinct events, not with the accesses,
// and each access costs the same whatever came before.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/run/RunResult.h"

namespace tollvane::sim {

class FindingLog {
 public:
  /// A finding of Kind with Detail. The same finding again is kept once with a count.
  void Add(std::string Kind, std::string Detail);
  /// A finding about one access at Address, whose detail reads Before + Address + After (Before
  /// "64-bit read of ", After ": the SSRAM is now at 0x..."). The next finding of the same Kind,
  /// Before, After and Step at Address + Step extends it into a range; a walk that starts again at
  /// the first address of one already kept goes over it again, counted, without a new finding.
  void AddAccess(std::string Kind, std::string Before, uint64_t Address, uint64_t Step,
                 std::string After = "");
  bool Empty() const { return entries_.empty(); }
  /// Findings in the order they first occurred. A ranged one names its first address, how many
  /// addresses and how far apart, and carries them in Finding::range; one that occurred more
  /// often than it has addresses says how often in all.
  std::vector<Finding> Findings() const;

 private:
  /// What the findings of one kind and text share; `open` is the entry a walk is on and `position`
  /// how many of its addresses the walk has covered.
  struct Shape {
    std::string kind;
    std::string before;
    std::string after;
    uint64_t step = 0;
    bool access = false;
    size_t open = 0;
    uint64_t position = 0;
  };
  struct Entry {
    size_t shape = 0;
    uint64_t first = 0;
    uint64_t count = 1;  ///< addresses in the range
    uint64_t hits = 1;   ///< findings folded into it
  };
  struct StartHash {
    size_t operator()(const std::pair<size_t, uint64_t> &Key) const {
      return std::hash<uint64_t>()(Key.second * 0x9E3779B97F4A7C15ULL ^ Key.first);
    }
  };

  size_t ShapeOf(std::string Kind, std::string Before, std::string After, uint64_t Step, bool Access);
  /// Starts a new entry for Shape at Address.
  void Start(size_t Shape, uint64_t Address);

  std::vector<Shape> shapes_;
  std::unordered_map<std::string, size_t> shapeIndex_;
  std::vector<Entry> entries_;
  /// The entry that starts at each (shape, address).
  std::unordered_map<std::pair<size_t, uint64_t>, size_t, StartHash> starts_;
};

}  // namespace tollvane::sim
