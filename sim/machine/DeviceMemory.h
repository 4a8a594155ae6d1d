// The memory behind a device window: zero-filled pages of their own, mapped straight from the
// kernel, so building a device costs only the pages that are written or read, not a clear of
// the whole window (a socket's window is 512 KiB, and a run builds up to eight of them). A page
// without access follows the last one, so a read or write past the end faults at once.
//
// A mapping given back is cleared (only its pages that were mapped in and hold a byte that is not
// zero) and kept for the next window of the same length, up to 64 MiB in all, so that repeated
// runs do not fault the same pages in and tear them down again every time. A window handed out
// holds zeros, whether its mapping is new or kept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tollvane::sim {

class DeviceMemory {
 public:
  DeviceMemory() = default;
  /// Maps Bytes of zeros. Throws std::bad_alloc when the kernel refuses the mapping.
  explicit DeviceMemory(size_t Bytes);
  ~DeviceMemory();
  DeviceMemory(DeviceMemory &&Other) noexcept;
  DeviceMemory &operator=(DeviceMemory &&Other) noexcept;
  DeviceMemory(const DeviceMemory &) = delete;
  DeviceMemory &operator=(const DeviceMemory &) = delete;

  uint8_t *data() { return bytes_; }
  const uint8_t *data() const { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t *begin() { return bytes_; }
  uint8_t *end() { return bytes_ + size_; }
  const uint8_t *begin() const { return bytes_; }
  const uint8_t *end() const { return bytes_ + size_; }
  uint8_t &operator[](size_t Offset) { return bytes_[Offset]; }
  uint8_t operator[](size_t Offset) const { return bytes_[Offset]; }

 private:
  void Release();

  uint8_t *bytes_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  ///< the mapping's length, the guard page included
};

}  // namespace tollvane::sim
