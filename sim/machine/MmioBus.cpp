#include "sim/machine/MmioBus.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tollvane::sim {

void MmioBus::Claim(uint64_t Base, uint64_t Size, MmioDevice &Device) {
  if (Size == 0) {
    return;
  }
  const uint64_t last = Base + (Size - 1);
  for (const Range &r : claims_) {
    if (Base <= r.last && r.base <= last) {
      char text[160];
      std::snprintf(text, sizeof text, "MMIO range 0x%llX+0x%llX of %s overlaps %s",
                    static_cast<unsigned long long>(Base), static_cast<unsigned long long>(Size),
                    Device.Name(), r.device->Name());
      throw std::invalid_argument(text);
    }
  }
  claims_.push_back({Base, last, &Device});
  WindowsChanged();
}

void MmioBus::Attach(MmioDevice &Device) {
  attached_.push_back(&Device);
  WindowsChanged();
}

void MmioBus::Rebuild() {
  // Every range in the order in which they answer: the fixed claims, then the windows as attached.
  std::vector<Range> ranges = claims_;
  for (MmioDevice *device : attached_) {
    const std::optional<MmioDevice::Window> w = device->DecodedWindow();
    if (w && w->size != 0) {
      ranges.push_back({w->base, w->base + (w->size - 1), device});
    }
  }
  // The edges of all ranges cut the space into pieces that one range owns throughout; an end
  // past the top of the address space is kept as 2^64.
  std::vector<unsigned __int128> edges;
  for (const Range &r : ranges) {
    edges.push_back(r.base);
    edges.push_back(static_cast<unsigned __int128>(r.last) + 1);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  segments_.clear();
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const auto first = static_cast<uint64_t>(edges[i]);
    const auto last = static_cast<uint64_t>(edges[i + 1] - 1);
    const auto owner = std::find_if(ranges.begin(), ranges.end(),
                                    [&](const Range &R) { return R.base <= first && first <= R.last; });
    if (owner == ranges.end()) {
      continue;
    }
    segments_.push_back({first, last, {owner->device, owner->base, nullptr, nullptr}, owner->last, {0, 0}});
  }
  for (Segment &s : segments_) {
    const MmioDevice::PlainMemory memory = s.route.device->Memory();
    s.route.memory = memory.bytes;
    s.route.reads = memory.reads;
    // An access of Bytes at first + k fits while first + k + Bytes - 1 stays within the owner.
    auto fits = [&](uint64_t Bytes) -> uint64_t {
      if (s.ownerLast - s.first < Bytes - 1) {
        return 0;
      }
      return std::min(s.last, s.ownerLast - (Bytes - 1)) - s.first + 1;
    };
    const bool shadowed = std::any_of(shadows_.begin(), shadows_.end(),
                                      [&](const Range &R) { return s.first <= R.last && R.base <= s.last; });
    s.fits[0] = shadowed ? 0 : fits(4);
    s.fits[1] = shadowed ? 0 : fits(8);
  }
  hit_ = nullptr;
  stale_ = false;
}

const MmioBus::Route *MmioBus::Look(uint64_t Address, unsigned Bytes) {
  if (stale_) {
    Rebuild();
  }
  const Segment *s = Find(Address);
  if (s == nullptr) {
    return nullptr;
  }
  hit_ = s;
  return Bytes - 1 > s->ownerLast - Address ? nullptr : &s->route;
}

const MmioBus::Segment *MmioBus::Find(uint64_t Address) const {
  // The last segment that starts at or below Address, if Address lies in it.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), Address,
                             [](uint64_t A, const Segment &S) { return A < S.first; });
  if (it == segments_.begin()) {
    return nullptr;
  }
  --it;
  return Address <= it->last ? &*it : nullptr;
}

}  // namespace tollvane::sim
