// The physical address space seen by MMIO accesses: devices claim address ranges and decode
// them; RAM is the arena. Who answers an access is decided here; what it costs and how it is
// traced is the machine's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tollvane::sim {

class FindingLog;

/// A device with registers in the MMIO space. One state object with read and write callbacks;
/// Offset is relative to the start of the claimed range, Bytes is 4 or 8.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual const char *Name() const = 0;
  /// Whether the device answers at all right now (a BAR-backed device decodes only while its
  /// function's memory decode is on and its BAR points at the range).
  virtual bool Decodes() const { return true; }
  /// A device attached rather than claimed: the range it decodes right now, if any (a BAR-backed
  /// window moves when its BAR is programmed).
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

/// A BAR-backed device's decoded window, worked out again only once the registers it comes from
/// have changed (their register file's generation moved): the bus asks every attached device
/// on every access.
class DecodedWindowCache {
 public:
  template <typename Compute>
  std::optional<MmioDevice::Window> Get(uint64_t Generation, Compute &&Work) const {
    if (!known_ || Generation != generation_) {
      window_ = Work();
      generation_ = Generation;
      known_ = true;
    }
    return window_;
  }

 private:
  mutable bool known_ = false;
  mutable uint64_t generation_ = 0;
  mutable std::optional<MmioDevice::Window> window_;
};

class MmioBus {
 public:
  /// Claims [Base, Base + Size) for Device. Throws std::invalid_argument when the range overlaps
  /// another claim.
  void Claim(uint64_t Base, uint64_t Size, MmioDevice &Device);

  /// Attaches Device, whose range is what its DecodedWindow says at the time of each access.
  /// Fixed claims take precedence; among attached devices the first attached answers.
  void Attach(MmioDevice &Device) { attached_.push_back(&Device); }

  struct Decoded {
    MmioDevice *device = nullptr;  ///< null: nothing decodes the address
    uint64_t offset = 0;
  };
  /// The device that answers an access of Bytes at Address right now.
  Decoded Decode(uint64_t Address, unsigned Bytes) const {
    for (const Range &r : ranges_) {
      if (Address >= r.base && Address - r.base < r.size) {
        if (r.size - (Address - r.base) < Bytes || !r.device->Decodes()) {
          return {};
        }
        return {r.device, Address - r.base};
      }
    }
    for (MmioDevice *device : attached_) {
      const std::optional<MmioDevice::Window> w = device->DecodedWindow();
      if (w && Address >= w->base && Address - w->base < w->size) {
        if (w->size - (Address - w->base) < Bytes) {
          return {};
        }
        return {device, Address - w->base};
      }
    }
    return {};
  }

 private:
  struct Range {
    uint64_t base;
    uint64_t size;
    MmioDevice *device;
  };
  std::vector<Range> ranges_;
  std::vector<MmioDevice *> attached_;
};

}  // namespace tollvane::sim
