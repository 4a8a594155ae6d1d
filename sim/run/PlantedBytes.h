// The bytes of a crash record a scenario plants. They are made once (by the scenario loader, a
// benchmark or a test) and never change after; every copy of a configuration shares them, so
// that a run, which copies its configuration into the platform it builds, does not copy
// megabytes of records with it. To change a record, assign it new bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace tollvane::sim {

class PlantedBytes {
 public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t *;
  using iterator = const_iterator;

  PlantedBytes() = default;
  PlantedBytes(std::vector<uint8_t> Bytes)  // NOLINT: stands for its bytes wherever they are given
      : bytes_(std::make_shared<const std::vector<uint8_t>>(std::move(Bytes))) {}
  PlantedBytes(std::initializer_list<uint8_t> Bytes) : PlantedBytes(std::vector<uint8_t>(Bytes)) {}

  const uint8_t *data() const { return bytes_ ? bytes_->data() : nullptr; }
  size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size(); }
  uint8_t operator[](size_t Offset) const { return data()[Offset]; }
  operator std::span<const uint8_t>() const { return {data(), size()}; }  // NOLINT
  /// The bytes as a vector (empty when none were given).
  const std::vector<uint8_t> &Vector() const {
    static const std::vector<uint8_t> kNone;
    return bytes_ ? *bytes_ : kNone;
  }

  friend bool operator==(const PlantedBytes &A, const PlantedBytes &B) { return A.Vector() == B.Vector(); }
  friend bool operator==(const PlantedBytes &A, const std::vector<uint8_t> &B) { return A.Vector() == B; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace tollvane::sim
