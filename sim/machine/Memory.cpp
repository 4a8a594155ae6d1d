#include "sim/machine/Memory.h"

#include <Host/HostSeam.h>

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tollvane::sim {

namespace {

// The range stays mapped from the first arena to the end of the process: mapping 64 MiB and
// unmapping it for every run, and faulting in afresh every page a run uses, cost more than the
// rest of building a small platform. Each arena hands it back zero-filled (see ~RamArena).
bool gMapped = false;
bool gAlive = false;
// The lowest address any allocation of the live arena reached; the allocators hand out pages
// from the top down, so everything they wrote lies in [gLowWater, End()).
uint64_t gLowWater = RamArena::End();

// Above this, handing the pages back to the kernel costs less than clearing them.
constexpr uint64_t kClearLimit = 8ULL << 20;

}  // namespace

RamArena::RamArena() {
  if (gAlive) {
    throw std::runtime_error(
        "cannot map the emulated RAM at 0x40000000: address taken (is another platform alive?)");
  }
  if (!gMapped) {
    void *p = mmap(reinterpret_cast<void *>(kBase), kSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED || p != reinterpret_cast<void *>(kBase)) {
      const int error = errno;
      if (p != MAP_FAILED) {
        munmap(p, kSize);  // an old kernel that ignores the flag placed it elsewhere
      }
      throw std::runtime_error("cannot map the emulated RAM at 0x40000000: " +
                               std::string(p == MAP_FAILED ? std::strerror(error) : "address taken") +
                               " (is another platform alive?)");
    }
    gMapped = true;
  }
  gAlive = true;
  gLowWater = End();
}

// The next arena must find nothing of this one: the pages the allocators handed out are cleared
// (or, when many, dropped), and any page below them, which only a stray write can have touched,
// is dropped; the kernel maps a dropped page in zero-filled again.
RamArena::~RamArena() {
  const uint64_t used = End() - gLowWater;
  if (used <= kClearLimit) {
    std::memset(At(gLowWater), 0, used);
    madvise(At(kBase), gLowWater - kBase, MADV_DONTNEED);
  } else {
    madvise(At(kBase), kSize, MADV_DONTNEED);
  }
  gLowWater = End();
  gAlive = false;
}

void RamArena::NoteAllocated(uint64_t Address) { gLowWater = std::min(gLowWater, Address); }

DriverData DriverData::Of(uint64_t Base, uint64_t Bytes) {
  return {Base, Base + (Bytes + kPageSize - 1) / kPageSize * kPageSize};
}

DriverData DriverData::OfImage() {
  // The section starts on a page boundary (cmake/module-data.ld).
  const host::ModuleDataRange image = host::ModuleDataImage();
  return Of(image.Base, image.Size);
}

bool PageAllocator::ValidType(uint32_t MemoryType) {
  constexpr uint32_t kConventional = 7;
  constexpr uint32_t kPersistent = 14;
  constexpr uint32_t kMaxMemoryType = 16;
  constexpr uint32_t kOemStart = 0x70000000;
  if (MemoryType >= kOemStart) {
    return true;
  }
  return MemoryType < kMaxMemoryType && MemoryType != kConventional && MemoryType != kPersistent;
}

bool PageAllocator::RangeFree(uint64_t Address, uint64_t Bytes) const {
  auto it = blocks_.upper_bound(Address);
  if (it != blocks_.end() && it->first < Address + Bytes) {
    return false;
  }
  if (it != blocks_.begin()) {
    --it;
    if (it->first + it->second.pages * kPageSize > Address) {
      return false;
    }
  }
  return true;
}

uint64_t PageAllocator::Allocate(AllocateType Type, uint32_t MemoryType, uint64_t Pages, uint64_t &Memory,
                                 bool ByDriver) {
  if (!ValidType(MemoryType) || Pages == 0) {
    return status::kInvalidParameter;
  }
  // More pages than the RAM holds is a request that cannot be met, not a malformed one (and
  // keeps the byte count below from overflowing).
  if (Pages > RamArena::kSize / kPageSize) {
    return Type == AllocateType::Address ? status::kNotFound : status::kOutOfResources;
  }
  const uint64_t bytes = Pages * kPageSize;
  uint64_t chosen = 0;
  switch (Type) {
    case AllocateType::Address:
      if ((Memory & (kPageSize - 1)) != 0) {
        return status::kInvalidParameter;
      }
      if (!RamArena::Contains(Memory, bytes) || !RangeFree(Memory, bytes)) {
        return status::kNotFound;
      }
      chosen = Memory;
      break;
    case AllocateType::AnyPages:
    case AllocateType::MaxAddress: {
      // Highest free range whose last byte is at or below the limit.
      uint64_t limit = RamArena::End() - 1;
      if (Type == AllocateType::MaxAddress && Memory < limit) {
        limit = Memory;
      }
      if (limit < RamArena::Base() || limit - RamArena::Base() + 1 < bytes) {
        return status::kOutOfResources;
      }
      uint64_t top = (limit + 1) & ~(kPageSize - 1);  // end (exclusive) of the gap looked at
      // Walk the blocks from the top down and take the first gap below the limit that fits.
      for (auto it = blocks_.rbegin();; ++it) {
        const uint64_t gapLow =
            it == blocks_.rend() ? RamArena::Base() : it->first + it->second.pages * kPageSize;
        if (gapLow < top && top - gapLow >= bytes) {
          chosen = top - bytes;
          break;
        }
        if (it == blocks_.rend()) {
          return status::kOutOfResources;
        }
        if (it->first < top) {
          top = it->first;
        }
      }
      break;
    }
    default:
      return status::kInvalidParameter;
  }
  blocks_[chosen] = PageBlock{chosen, Pages, MemoryType, ByDriver};
  RamArena::NoteAllocated(chosen);
  // The boot services do not clear what they hand out: the driver's pages come filled with a
  // pattern, so that a driver relying on zeroed memory shows it. The bench's own are zeroed.
  std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(chosen)), ByDriver ? kUnclearedFill : 0, bytes);
  Memory = chosen;
  return status::kSuccess;
}

uint64_t PageAllocator::Free(uint64_t Memory, uint64_t Pages) {
  if ((Memory & (kPageSize - 1)) != 0) {
    return status::kInvalidParameter;
  }
  auto it = blocks_.find(Memory);
  if (it == blocks_.end() || it->second.pages != Pages) {
    return status::kNotFound;
  }
  blocks_.erase(it);
  return status::kSuccess;
}

std::optional<PageBlock> PageAllocator::BlockAt(uint64_t Address) const {
  auto it = blocks_.find(Address);
  if (it == blocks_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::vector<PageBlock> PageAllocator::Blocks() const {
  std::vector<PageBlock> out;
  for (const auto &[address, block] : blocks_) {
    out.push_back(block);
  }
  return out;
}

uint64_t PoolAllocator::Allocate(uint32_t MemoryType, uint64_t Size, uint64_t &Buffer, bool ByDriver) {
  if (!PageAllocator::ValidType(MemoryType)) {
    return status::kInvalidParameter;
  }
  if (Size > RamArena::kSize) {
    return status::kOutOfResources;
  }
  const uint64_t pages = (Size + kHeader + kPageSize - 1) / kPageSize;
  uint64_t page = 0;
  const uint64_t result = pages_.Allocate(AllocateType::AnyPages, MemoryType, pages, page, ByDriver);
  if (result != status::kSuccess) {
    return result == status::kInvalidParameter ? result : status::kOutOfResources;
  }
  // The header makes the block look like firmware pool memory to anyone who peeks before it.
  const uint64_t header[2] = {0x6C6F6F70ULL /* "pool" */ | (uint64_t{MemoryType} << 32), Size};
  std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(page)), header, sizeof header);
  Buffer = page + kHeader;
  blocks_[Buffer] = Block{Buffer, Size, MemoryType, ByDriver};
  return status::kSuccess;
}

uint64_t PoolAllocator::Free(uint64_t Buffer) {
  auto it = blocks_.find(Buffer);
  if (it == blocks_.end()) {
    return status::kInvalidParameter;
  }
  const uint64_t pages = (it->second.size + kHeader + kPageSize - 1) / kPageSize;
  pages_.Free(Buffer - kHeader, pages);
  blocks_.erase(it);
  return status::kSuccess;
}

std::vector<PoolAllocator::Block> PoolAllocator::Blocks() const {
  std::vector<Block> out;
  for (const auto &[address, block] : blocks_) {
    out.push_back(block);
  }
  return out;
}

bool PoolAllocator::IsPoolPage(uint64_t PageAddress) const {
  return blocks_.count(PageAddress + kHeader) != 0;
}

}  // namespace tollvane::sim
