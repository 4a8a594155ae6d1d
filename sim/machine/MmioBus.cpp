#include "sim/machine/MmioBus.h"

#include <cstdio>
#include <stdexcept>

namespace tollvane::sim {

void MmioBus::Claim(uint64_t Base, uint64_t Size, MmioDevice &Device) {
  for (const Range &r : ranges_) {
    if (Base < r.base + r.size && r.base < Base + Size) {
      char text[160];
      std::snprintf(text, sizeof text, "MMIO range 0x%llX+0x%llX of %s overlaps %s",
                    static_cast<unsigned long long>(Base), static_cast<unsigned long long>(Size),
                    Device.Name(), r.device->Name());
      throw std::invalid_argument(text);
    }
  }
  ranges_.push_back({Base, Size, &Device});
}

}  // namespace tollvane::sim
