#include "sim/machine/DeviceMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace tollvane::sim {

namespace {

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

/// Mappings that devices gave back, zero-filled, for the next devices of the same length. Runs
/// repeat in one process (benchmarks, the sweep, tests) and build the same windows each time; a
/// fresh mapping costs a page fault for every page a device writes, and unmapping it the
/// kernel's teardown of those pages, which at 4 MiB of planted records was a fifth of a run.
class KeptMappings {
 public:
  /// A kept mapping of Length bytes (its guard page included), or null.
  uint8_t *Take(size_t Length) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it =
        std::find_if(kept_.begin(), kept_.end(), [&](const Kept &K) { return K.length == Length; });
    if (it == kept_.end()) return nullptr;
    uint8_t *bytes = it->bytes;
    bytesKept_ -= it->length;
    kept_.erase(it);
    return bytes;
  }

  /// Whether a mapping of Length bytes would be kept (not too much is kept already).
  bool HasRoom(size_t Length) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesKept_ + Length <= kLimit;
  }

  /// Takes Bytes (a mapping of Length bytes whose contents are zero) to hand out again, or
  /// returns false when enough is kept already.
  bool Keep(uint8_t *Bytes, size_t Length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytesKept_ + Length > kLimit) return false;
    kept_.push_back(Kept{Bytes, Length});
    bytesKept_ += Length;
    return true;
  }

 private:
  /// More than the windows of a whole platform (eight sockets' and the SSRAM's).
  static constexpr size_t kLimit = 64U << 20;
  struct Kept {
    uint8_t *bytes;
    size_t length;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
  size_t bytesKept_ = 0;
};

KeptMappings &Kept() {
  static KeptMappings *const kept = new KeptMappings;  // outlives every static device
  return *kept;
}

/// Leaves the Length bytes at Bytes (page aligned) all zero, touching only the pages that are
/// mapped in: one that holds a byte that is not zero is cleared; one that is not mapped in is
/// zero unless it was swapped out, so those are dropped (the kernel maps them in zero-filled).
/// Returns false when the kernel cannot tell which pages are mapped in.
bool Clear(uint8_t *Bytes, size_t Length) {
  const size_t page = PageSize();
  const size_t pages = Length / page;
  std::vector<unsigned char> resident(pages);
  if (mincore(Bytes, Length, resident.data()) != 0) return false;
  size_t absentFrom = pages;  // the first page of the present run of pages not mapped in
  for (size_t i = 0; i <= pages; ++i) {
    const bool present = i < pages && (resident[i] & 1) != 0;
    if (i < pages && !present) {
      absentFrom = std::min(absentFrom, i);
      continue;
    }
    if (absentFrom < i) {
      if (madvise(Bytes + absentFrom * page, (i - absentFrom) * page, MADV_DONTNEED) != 0) return false;
      absentFrom = pages;
    }
    if (present) {
      uint8_t *p = Bytes + i * page;
      // A page read but never written maps the kernel's zero page: clearing it would copy it.
      if (p[0] != 0 || std::memcmp(p, p + 1, page - 1) != 0) std::memset(p, 0, page);
    }
  }
  return true;
}

}  // namespace

DeviceMemory::DeviceMemory(size_t Bytes) {
  if (Bytes == 0) {
    return;
  }
  const size_t page = PageSize();
  const size_t length = (Bytes + page - 1) / page * page + page;
  uint8_t *bytes = Kept().Take(length);
  if (bytes == nullptr) {
    void *p =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      throw std::bad_alloc();
    }
    // The guard page after the last whole page of the contents.
    if (mprotect(static_cast<uint8_t *>(p) + length - page, page, PROT_NONE) != 0) {
      munmap(p, length);
      throw std::bad_alloc();
    }
    bytes = static_cast<uint8_t *>(p);
  }
  bytes_ = bytes;
  size_ = Bytes;
  mapped_ = length;
}

DeviceMemory::~DeviceMemory() { Release(); }

DeviceMemory::DeviceMemory(DeviceMemory &&Other) noexcept
    : bytes_(std::exchange(Other.bytes_, nullptr)),
      size_(std::exchange(Other.size_, 0)),
      mapped_(std::exchange(Other.mapped_, 0)) {}

DeviceMemory &DeviceMemory::operator=(DeviceMemory &&Other) noexcept {
  if (this != &Other) {
    Release();
    bytes_ = std::exchange(Other.bytes_, nullptr);
    size_ = std::exchange(Other.size_, 0);
    mapped_ = std::exchange(Other.mapped_, 0);
  }
  return *this;
}

void DeviceMemory::Release() {
  if (bytes_ != nullptr) {
    const size_t contents = mapped_ - PageSize();  // the guard page stays as it is
    bool kept = false;
    try {
      kept = Kept().HasRoom(mapped_) && Clear(bytes_, contents) && Kept().Keep(bytes_, mapped_);
    } catch (...) {  // no memory to note it: give it back instead
    }
    if (!kept) {
      munmap(bytes_, mapped_);
    }
  }
  bytes_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace tollvane::sim
