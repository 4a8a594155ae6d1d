#include "sim/machine/DeviceMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace tollvane::sim {

DeviceMemory::DeviceMemory(size_t Bytes) {
  if (Bytes == 0) {
    return;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (Bytes + page - 1) / page * page + page;
  void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    throw std::bad_alloc();
  }
  // The guard page after the last whole page of the contents.
  if (mprotect(static_cast<uint8_t *>(p) + length - page, page, PROT_NONE) != 0) {
    munmap(p, length);
    throw std::bad_alloc();
  }
  bytes_ = static_cast<uint8_t *>(p);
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
    munmap(bytes_, mapped_);
  }
  bytes_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

}  // namespace tollvane::sim
