#include "sim/machine/ConfigSpace.h"

namespace tollvane::sim {

void RegisterFile::Declare(uint64_t Key, RegisterDeclaration Declaration) {
  const uint32_t reset = Declaration.reset;
  registers_[Key] = Register{std::move(Declaration), reset};
  Changed();
}

std::optional<uint32_t> RegisterFile::Read(uint64_t Key) {
  auto it = registers_.find(Key);
  if (it == registers_.end()) {
    return std::nullopt;
  }
  Register &r = it->second;
  return r.declaration.onRead ? r.declaration.onRead(r.value) : r.value;
}

std::optional<uint32_t> RegisterFile::Peek(uint64_t Key) const {
  auto it = registers_.find(Key);
  if (it == registers_.end()) {
    return std::nullopt;
  }
  return it->second.value;
}

std::map<uint64_t, uint32_t> RegisterFile::Values() const {
  std::map<uint64_t, uint32_t> values;
  for (const auto &[key, r] : registers_) values.emplace(key, r.value);
  return values;
}

bool RegisterFile::Write(uint64_t Key, uint32_t Value, uint32_t ByteMask) {
  auto it = registers_.find(Key);
  if (it == registers_.end()) {
    return false;
  }
  Register &r = it->second;
  uint32_t lanes = 0;
  for (unsigned i = 0; i < 4; ++i) {
    if (ByteMask & (1U << i)) {
      lanes |= 0xFFU << (8 * i);
    }
  }
  const uint32_t before = r.value;
  const uint32_t plain = lanes & ~r.declaration.readOnly & ~r.declaration.writeOneToClear;
  const uint32_t cleared = lanes & r.declaration.writeOneToClear & Value;
  uint32_t after = ((before & ~plain) | (Value & plain)) & ~cleared;
  if (r.declaration.onWrite) {
    r.declaration.onWrite(before, after);
  }
  r.value = after;
  Changed();
  return true;
}

PciConfigSpace::PciConfigSpace(const std::map<uint64_t, uint32_t> &Initial) {
  for (const auto &[address, value] : Initial) {
    const uint32_t key = static_cast<uint32_t>(address) & 0x0FFFFFFCU;
    RegisterDeclaration declaration;
    declaration.reset = value;
    Declare(key, std::move(declaration));
  }
}

void PciConfigSpace::Declare(uint32_t Address, RegisterDeclaration Declaration) {
  const uint32_t key = Address & 0x0FFFFFFCU;
  if (!registers_.Declared(key)) {
    ++functions_[FunctionOf(key)];
  }
  registers_.Declare(key, std::move(Declaration));
}

bool PciConfigSpace::FunctionExists(uint32_t Address) const {
  return functions_.count(FunctionOf(Address)) != 0;
}

bool PciConfigSpace::Read(uint32_t Address, unsigned Bytes, uint32_t &Value) {
  Value = 0;
  bool complete = true;
  // Byte by byte, so an access that straddles two DWORDs reads both.
  std::optional<uint32_t> dword;
  uint32_t dwordKey = ~0U;
  for (unsigned i = 0; i < Bytes; ++i) {
    const uint32_t byteAddress = (Address + i) & 0x0FFFFFFFU;
    const uint32_t key = byteAddress & ~3U;
    if (key != dwordKey) {
      dword = registers_.Read(key);
      dwordKey = key;
    }
    uint32_t byte = 0xFF;
    if (dword) {
      byte = (*dword >> (8 * (byteAddress & 3))) & 0xFF;
    } else {
      complete = false;
    }
    Value |= byte << (8 * i);
  }
  return complete;
}

bool PciConfigSpace::Write(uint32_t Address, unsigned Bytes, uint32_t Value) {
  bool complete = true;
  unsigned i = 0;
  while (i < Bytes) {
    const uint32_t byteAddress = (Address + i) & 0x0FFFFFFFU;
    const uint32_t key = byteAddress & ~3U;
    uint32_t data = 0;
    uint32_t mask = 0;
    // The bytes of this access that fall into this DWORD.
    for (; i < Bytes && (((Address + i) & 0x0FFFFFFFU) & ~3U) == key; ++i) {
      const unsigned lane = (Address + i) & 3;
      data |= ((Value >> (8 * i)) & 0xFF) << (8 * lane);
      mask |= 1U << lane;
    }
    complete = registers_.Write(key, data, mask) && complete;
  }
  return complete;
}

SocketCsrSpace::SocketCsrSpace(const std::map<uint8_t, std::map<uint32_t, uint32_t>> &Initial) {
  for (const auto &[socket, registers] : Initial) {
    for (const auto &[identifier, value] : registers) {
      RegisterDeclaration declaration;
      declaration.reset = value;
      registers_.Declare(Key(socket, identifier), std::move(declaration));
    }
  }
}

std::map<uint8_t, std::map<uint32_t, uint32_t>> SocketCsrSpace::Values() const {
  std::map<uint8_t, std::map<uint32_t, uint32_t>> values;
  for (const auto &[key, value] : registers_.Values()) {
    values[static_cast<uint8_t>(key >> 32)][static_cast<uint32_t>(key)] = value;
  }
  return values;
}

}  // namespace tollvane::sim
