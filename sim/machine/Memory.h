// The emulated machine's RAM and the boot services' allocators over it.
//
// RamArena is host memory at a fixed low address, so that physical address = host address:
// everything the driver dereferences lies there, below 4 GiB and at the same address on every
// run. PageAllocator hands out whole pages of it with a memory type; PoolAllocator carves pool
// blocks out of pages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tollvane::sim {

class RamArena {
 public:
  /// Below 2 GiB (and below 4 GiB for allocations asking for that), clear of sanitizer shadow.
  static constexpr uint64_t kBase = 0x40000000ULL;
  static constexpr uint64_t kSize = 64ULL << 20;

  /// Makes the arena available, zero-filled. Throws std::runtime_error when the range cannot be
  /// mapped, or another arena is alive. The range is mapped once per process and kept; an arena
  /// going away leaves it zero-filled for the next.
  RamArena();
  ~RamArena();
  /// Called by the page allocator for every allocation, so the arena knows what to clear.
  static void NoteAllocated(uint64_t Address);
  RamArena(const RamArena &) = delete;
  RamArena &operator=(const RamArena &) = delete;

  static constexpr uint64_t Base() { return kBase; }
  static constexpr uint64_t End() { return kBase + kSize; }
  static bool Contains(uint64_t Address, uint64_t Bytes) {
    return Address >= kBase && Address < End() && Bytes <= End() - Address;
  }
  void *At(uint64_t Address) const { return reinterpret_cast<void *>(static_cast<uintptr_t>(Address)); }
};

/// The driver image's module data: memory of the machine beside the RAM, the whole pages of the
/// section the host executables link at a fixed address past the RAM (cmake/module-data.ld).
/// The driver's globals are there, so the addresses it prints are the same in every run.
struct DriverData {
  uint64_t base = 0;
  uint64_t end = 0;  ///< exclusive, a page boundary

  /// The section's whole pages: Base (a page boundary) up to the end of the page its last byte
  /// is in.
  static DriverData Of(uint64_t Base, uint64_t Bytes);
  /// Of the section the executable was linked with.
  static DriverData OfImage();
  bool Contains(uint64_t Address, uint64_t Bytes) const {
    return Address >= base && Address < end && Bytes <= end - Address;
  }
};

/// UEFI memory types as numbers (the firmware headers' enum), and the allocation types.
enum class AllocateType : uint32_t { AnyPages = 0, MaxAddress = 1, Address = 2 };

constexpr uint64_t kPageSize = 0x1000;
/// What the driver finds in memory it allocates: boot services never clear an allocation.
constexpr uint8_t kUnclearedFill = 0xAF;

/// Status values the allocators return (EFI_STATUS encoding).
namespace status {
constexpr uint64_t kSuccess = 0;
constexpr uint64_t kErrorBit = 0x8000000000000000ULL;
constexpr uint64_t kInvalidParameter = kErrorBit | 2;
constexpr uint64_t kUnsupported = kErrorBit | 3;
constexpr uint64_t kDeviceError = kErrorBit | 7;
constexpr uint64_t kOutOfResources = kErrorBit | 9;
constexpr uint64_t kNotFound = kErrorBit | 14;
constexpr uint64_t kTimeout = kErrorBit | 18;
}  // namespace status

struct PageBlock {
  uint64_t address = 0;
  uint64_t pages = 0;
  uint32_t memoryType = 0;
  bool byDriver = false;
};

/// Whole-page allocations from the arena, top down as firmware does, with a memory type each.
/// Addresses depend only on the sequence of calls, so they are the same on every run.
class PageAllocator {
 public:
  /// Types a caller may ask for: the UEFI types below EfiMaxMemoryType other than conventional
  /// and persistent memory, and the OEM and OS ranges (0x70000000 and up).
  static bool ValidType(uint32_t MemoryType);

  /// AllocatePages semantics. On success *Memory holds the first page's address. Statuses:
  /// EFI_INVALID_PARAMETER (bad type or allocate type, zero pages, unaligned AllocateAddress),
  /// EFI_OUT_OF_RESOURCES (no room, also for more pages than the RAM holds), EFI_NOT_FOUND
  /// (AllocateAddress not free or not RAM).
  uint64_t Allocate(AllocateType Type, uint32_t MemoryType, uint64_t Pages, uint64_t &Memory, bool ByDriver);
  /// FreePages semantics: the range must be exactly one earlier allocation.
  /// EFI_INVALID_PARAMETER when Memory is not page aligned, EFI_NOT_FOUND otherwise.
  uint64_t Free(uint64_t Memory, uint64_t Pages);

  std::optional<PageBlock> BlockAt(uint64_t Address) const;
  std::vector<PageBlock> Blocks() const;

 private:
  std::map<uint64_t, PageBlock> blocks_;  // by address
  bool RangeFree(uint64_t Address, uint64_t Bytes) const;
};

/// Pool blocks, each in pages of its own with a header that names its type and size; the
/// address handed out is 8-byte aligned, as the pool services promise.
class PoolAllocator {
 public:
  explicit PoolAllocator(PageAllocator &Pages) : pages_(Pages) {}

  /// AllocatePool semantics: EFI_INVALID_PARAMETER for a bad type,
  /// EFI_OUT_OF_RESOURCES when no pages are left.
  uint64_t Allocate(uint32_t MemoryType, uint64_t Size, uint64_t &Buffer, bool ByDriver);
  /// FreePool semantics: EFI_INVALID_PARAMETER for anything but a live pool block.
  uint64_t Free(uint64_t Buffer);

  struct Block {
    uint64_t address = 0;
    uint64_t size = 0;
    uint32_t memoryType = 0;
    bool byDriver = false;
  };
  std::vector<Block> Blocks() const;
  bool IsPoolPage(uint64_t PageAddress) const;

 private:
  static constexpr uint64_t kHeader = 16;
  PageAllocator &pages_;
  std::map<uint64_t, Block> blocks_;  // by the address handed out
};

}  // namespace tollvane::sim
