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
#include <optional>
#include <vector>

namespace tollvane::sim {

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
  virtual uint64_t Read(uint64_t Offset, unsigned Bytes) = 0;
  virtual void Write(uint64_t Offset, unsigned Bytes, uint64_t Value) = 0;
};

/// The window a BAR-backed device decodes: Size bytes at Base while memory space is on and the
/// BAR is programmed (Base not 0); none otherwise.
inline std::optional<MmioDevice::Window> BarWindow(bool MemorySpaceOn, uint64_t Base, uint64_t Size) {
  if (!MemorySpaceOn || Base == 0) return std::nullopt;
  return MmioDevice::Window{Base, Size};
}

class MmioBus {
 public:
  /// Claims [Base, Base + Size) for Device. Throws std::invalid_argument when the range overlaps
  /// another claim.
  void Claim(uint64_t Base, uint64_t Size, MmioDevice &Device);

  /// Attaches Device, whose range is what its DecodedWindow says. Fixed claims take precedence;
  /// where attached windows overlap, the first attached answers.
  void Attach(MmioDevice &Device);

  /// Some window may have moved, appeared or gone: the next access rebuilds the table.
  void WindowsChanged() { stale_ = true; }

  struct Decoded {
    MmioDevice *device = nullptr;  ///< null: nothing decodes the address
    uint64_t offset = 0;
  };
  /// The device that answers an access of Bytes at Address right now. An access that starts in
  /// a range but runs past its end is answered by no one, whatever lies behind the range.
  Decoded Decode(uint64_t Address, unsigned Bytes) {
    if (stale_) {
      Rebuild();
    }
    const Segment *s = hit_;
    if (s == nullptr || Address - s->first > s->last - s->first) {
      s = Find(Address);
      if (s == nullptr) {
        return {};
      }
      hit_ = s;
    }
    if (Bytes - 1 > s->ownerLast - Address) {
      return {};
    }
    return {s->device, Address - s->ownerBase};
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
    MmioDevice *device;
    uint64_t ownerBase;
    uint64_t ownerLast;
  };

  void Rebuild();
  const Segment *Find(uint64_t Address) const;

  std::vector<Range> claims_;
  std::vector<MmioDevice *> attached_;
  std::vector<Segment> segments_;  ///< by address, disjoint
  const Segment *hit_ = nullptr;   ///< the segment the last access fell into
  bool stale_ = true;
};

}  // namespace tollvane::sim
