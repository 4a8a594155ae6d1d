#include "sim/audit/AllocationAudit.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "sim/machine/Memory.h"

#include <Host/HostSeam.h>

namespace tollvane::sim {

namespace {

/// The bytes an allocation hands out: a pool block's size as asked for (at least its first
/// byte), a page allocation's whole pages.
uint64_t Length(const Allocation &A) {
  return A.pool ? std::max<uint64_t>(A.poolSize, 1) : A.pages * kPageSize;
}

std::span<const uint8_t> BytesOf(const Allocation &A) {
  return {reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(A.address)),
          static_cast<size_t>(Length(A))};
}

/// Which allocations the addresses found so far lead to, searching each reached allocation's own
/// contents in turn.
class Reach {
 public:
  explicit Reach(const std::vector<Allocation> &Allocations)
      : all_(Allocations), reached_(Allocations.size(), false), data_(Allocations.size(), false) {
    if (!all_.empty()) {
      low_ = all_.front().address;
      const uint64_t last = all_.back().address;
      high_ = last + std::min(Length(all_.back()) - 1, UINT64_MAX - last);
    }
  }

  /// Notes that Address is held; the allocation it lies in is reached.
  void Address(uint64_t Address) {
    const auto i = Holding(Address);
    if (!i || reached_[*i]) return;
    reached_[*i] = true;
    if (!data_[*i]) pending_.push_back(*i);
  }
  /// The allocation that Address lies in is data: reached, and never searched.
  void Data(uint64_t Address) {
    if (const auto i = Holding(Address)) {
      data_[*i] = true;
      reached_[*i] = true;
    }
  }
  /// Every 64-bit value at an 8-byte aligned offset of Bytes is held.
  void SearchAligned(std::span<const uint8_t> Bytes) {
    for (size_t at = 0; at + sizeof(uint64_t) <= Bytes.size(); at += sizeof(uint64_t))
      Address(Load(Bytes, at));
  }
  /// Every 64-bit value at any offset of Bytes is held.
  void SearchPacked(std::span<const uint8_t> Bytes) {
    for (size_t at = 0; at + sizeof(uint64_t) <= Bytes.size(); ++at) Address(Load(Bytes, at));
  }
  /// Searches every allocation reached so far, and those they lead to.
  void Follow() {
    while (!pending_.empty()) {
      const size_t i = pending_.back();
      pending_.pop_back();
      SearchAligned(BytesOf(all_[i]));
    }
  }
  bool Reached(size_t Index) const { return reached_[Index]; }

 private:
  static uint64_t Load(std::span<const uint8_t> Bytes, size_t At) {
    uint64_t value = 0;
    std::memcpy(&value, Bytes.data() + At, sizeof value);
    return value;
  }
  /// The allocation Address lies in (they are in address order and do not overlap).
  std::optional<size_t> Holding(uint64_t Address) const {
    // Most values searched are no address at all (zeros, counts, flags): outside the span of
    // the allocations they need no search.
    if (Address < low_ || Address > high_) return std::nullopt;
    const auto after = std::upper_bound(all_.begin(), all_.end(), Address,
                                        [](uint64_t A, const Allocation &B) { return A < B.address; });
    if (after == all_.begin()) return std::nullopt;
    const auto &a = *std::prev(after);
    if (Address - a.address >= Length(a)) return std::nullopt;
    return static_cast<size_t>(std::prev(after) - all_.begin());
  }

  const std::vector<Allocation> &all_;
  std::vector<bool> reached_;
  std::vector<bool> data_;
  std::vector<size_t> pending_;
  uint64_t low_ = 1;  ///< the first and last byte of all allocations (none: an empty span)
  uint64_t high_ = 0;
};

std::string Describe(const Allocation &A) {
  const std::string size =
      A.pool ? "pool block of " + std::to_string(A.poolSize) + (A.poolSize == 1 ? " byte" : " bytes")
             : std::to_string(A.pages) + (A.pages == 1 ? " page" : " pages");
  return size + " at " + Hex(A.address) + ", memory type " + std::to_string(A.memoryType);
}

}  // namespace

std::vector<std::span<const uint8_t>> ModuleDataBytes() {
  UINTN count = 0;
  const host::ModuleDatum *data = host::ModuleData(&count);
  std::vector<std::span<const uint8_t>> bytes;
  for (UINTN i = 0; i < count; ++i) {
    bytes.emplace_back(static_cast<const uint8_t *>(data[i].Address), data[i].Size);
  }
  return bytes;
}

void AuditAllocations(const RunResult &Run, const std::vector<std::span<const uint8_t>> &ModuleData,
                      std::vector<Finding> &Findings) {
  Reach reach(Run.allocations);
  for (const RecordRegionView &view : Run.recordRegions) {
    if (!view.installed) continue;
    for (const RecordRegionEntry &entry : view.entries) {
      if (entry.bufferAddress != 0) reach.Data(entry.bufferAddress);
    }
  }
  for (const InstalledProtocol &protocol : Run.installedProtocols) {
    if (protocol.byDriver) reach.Address(protocol.interface);
  }
  for (const AcpiTable &table : Run.acpiTables) reach.SearchPacked(table.bytes);
  for (const auto bytes : ModuleData) reach.SearchAligned(bytes);
  reach.Follow();

  std::set<uint64_t> givenBack;
  for (const TraceEntry &e : Run.trace) {
    if (e.kind == "bs:FreePages" || e.kind == "bs:FreePool") givenBack.insert(e.address);
  }
  for (size_t i = 0; i < Run.allocations.size(); ++i) {
    const Allocation &a = Run.allocations[i];
    if (reach.Reached(i) || givenBack.count(a.address) != 0) continue;
    Findings.push_back(
        Finding{"allocation-leaked",
                Describe(a) + ": neither published, nor freed, nor held by the driver's module data"});
  }
}

}  // namespace tollvane::sim
