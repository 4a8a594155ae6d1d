// The physical address space seen by MMIO accesses: devices claim address ranges and decode
// them; RAM is the arena. Who answers an access is decided here; what it costs and how it is
// traced is the machine's business.
//
// The bus keeps one decode table: the address space cut into segments, each owned by the fixed
// claim or the device window that answers there, sorted by address. A BAR-backed device's window
// is asked for only when the table is rebuilt, which happens on the first access after
// WindowsChanged (the machine calls it whenever a register a window comes from may have changed).
// An access then costs one comparison against the segment hit last (copies are sequential), or a
// binary search.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace tollvane::sim {

class RecordReads;

/// A device with registers in the MMIO space. One state object with read and write callbacks;
/// Offset is relative to the start of the claimed range, Bytes is 4 or 8.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual const char *Name() const = 0;
  /// A device attached rather than claimed: the range it decodes right now, if any (a BAR-backed
  /// window moves when its BAR is programmed, and is gone while memory space is off).
  struct Window {
    uint64_t base = 0;
    uint64_t size = 0;
  };
  virtual std::optional<Window> DecodedWindow() const { return std::nullopt; }
  /// A device whose reads (every read that fits its range) only load the little-endian bytes at
  /// their offset in memory it holds, and note them in a record of reads: that memory, which
  /// the bus then reads itself. Null bytes: every read is the device's own business. Asked again
  /// whenever the decode table is rebuilt, so the memory must stay where it is until then.
  struct PlainMemory {
    const uint8_t *bytes = nullptr;
    RecordReads *reads = nullptr;
  };
  virtual PlainMemory Memory() { return {}; }
  virtual uint64_t Read(uint64_t Offset, unsigned Bytes) = 0;
  virtual void Write(uint64_t Offset, unsigned Bytes, uint64_t Value) = 0;
};

/// The window a BAR-backed device decodes: Size bytes at Base while memory space is on and the
/// BAR is programmed (Base not 0); none otherwise.
inline std::optional<MmioDevice::Window> BarWindow(bool MemorySpaceOn, uint64_t Base, uint64_t Size) {
  if (!MemorySpaceOn || Base == 0) return std::nullopt;
  return MmioDevice::Window{Base, Size};
}

/// The value of an access of Bytes (4 or 8) to the little-endian bytes at Data, and the store of
/// one: a single load or store of the access's width, where a copy of a length known only at run
/// time would call memcpy and stall the wider load that reads its result.
inline uint64_t LoadAccess(const void *Data, unsigned Bytes) {
  if (Bytes == 4) {
    uint32_t value;
    std::memcpy(&value, Data, sizeof value);
    return value;
  }
  uint64_t value;
  std::memcpy(&value, Data, sizeof value);
  return value;
}
inline void StoreAccess(void *Data, unsigned Bytes, uint64_t Value) {
  if (Bytes == 4) {
    const auto value = static_cast<uint32_t>(Value);
    std::memcpy(Data, &value, sizeof value);
  } else {
    std::memcpy(Data, &Value, sizeof Value);
  }
}

class MmioBus {
 public:
  /// Claims [Base, Base + Size) for Device. Throws std::invalid_argument when the range overlaps
  /// another claim.
  void Claim(uint64_t Base, uint64_t Size, MmioDevice &Device);

  /// Attaches Device, whose range is what its DecodedWindow says. Fixed claims take precedence;
  /// where attached windows overlap, the first attached answers.
  void Attach(MmioDevice &Device);

  /// Addresses that the machine answers before it asks the bus (its RAM): Hit answers for no
  /// segment that touches them, so an access there always takes the machine's own way first.
  void Shadow(uint64_t Base, uint64_t Size) {
    if (Size != 0) {
      shadows_.push_back({Base, Base + (Size - 1), nullptr});
    }
    WindowsChanged();
  }

  /// Some window may have moved, appeared or gone: the next access rebuilds the table.
  void WindowsChanged() {
    stale_ = true;
    hit_ = nullptr;
  }

  /// Where an access goes: the device that answers it, at offset address - base.
  struct Route {
    MmioDevice *device = nullptr;
    uint64_t base = 0;
    /// The device's plain memory (see MmioDevice::Memory), if its reads are plain loads.
    const uint8_t *memory = nullptr;
    RecordReads *reads = nullptr;
  };
  /// The route of an access of Bytes (4 or 8) at Address right now, or null when nothing
  /// decodes it. An access that starts in a range but runs past its end is answered by no one,
  /// whatever lies behind the range.
  template <unsigned Bytes>
  const Route *Decode(uint64_t Address) {
    const Route *route = Hit<Bytes>(Address);
    return route != nullptr ? route : Look(Address, Bytes);
  }
  /// Decode's common case, without side effects: the route of an access of Bytes (4 or 8) that
  /// lies in the segment hit last, fits its owner and is clear of every shadow; null otherwise
  /// (Decode then looks it up).
  template <unsigned Bytes>
  const Route *Hit(uint64_t Address) const {
    static_assert(Bytes == 4 || Bytes == 8);
    const Segment *s = hit_;
    if (s != nullptr && Address - s->first < s->fits[Bytes / 8]) {
      return &s->route;
    }
    return nullptr;
  }
  const Route *Decode(uint64_t Address, unsigned Bytes) {
    return Bytes == 4 ? Decode<4>(Address) : Bytes == 8 ? Decode<8>(Address) : Look(Address, Bytes);
  }

 private:
  /// A range as claimed or decoded: [base, last], last inclusive so that a window ending at the
  /// top of the address space needs no end past it.
  struct Range {
    uint64_t base;
    uint64_t last;
    MmioDevice *device;
  };
  /// Addresses [first, last] that one range answers; the owner's own bounds decide whether an
  /// access fits.
  struct Segment {
    uint64_t first;
    uint64_t last;
    Route route;
    uint64_t ownerLast;
    /// fits[0] and fits[1]: an access of 4 and of 8 bytes at first + k lies in the segment and
    /// fits its owner for every k below this (0: for none, and for a segment touching a shadow).
    uint64_t fits[2];
  };

  /// Decode's way when the access misses the segment hit last: rebuilds a stale table, finds
  /// the segment, checks the fit.
  const Route *Look(uint64_t Address, unsigned Bytes);
  void Rebuild();
  const Segment *Find(uint64_t Address) const;

  std::vector<Range> claims_;
  std::vector<MmioDevice *> attached_;
  std::vector<Segment> segments_;  ///< by address, disjoint
  const Segment *hit_ = nullptr;   ///< the segment the last access fell into
  bool stale_ = true;
  std::vector<Range> shadows_;  ///< no device: only their bounds count
};

}  // namespace tollvane::sim
