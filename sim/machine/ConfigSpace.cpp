/*
 * Keeps 32-bit configuration registers in one array sorted by key and maps PCI and socket accesses
 * onto it. Declarations go through Place, which maintains the order that the binary search in Find
 * needs; reads and writes go through Find and then the register's optional hooks. PciConfigSpace
 * cuts accesses into DWORD keys, while SocketCsrSpace packs socket and identifier into a 64-bit
 * key. Declarations and successful writes lead to the change hooks; a read does not call them.
 */
#include "sim/machine/ConfigSpace.h"

#include <algorithm>

namespace tollvane::sim {

RegisterFile::Register *RegisterFile::Find(uint64_t Key) {
  return const_cast<Register *>(static_cast<const RegisterFile *>(this)->Find(Key));
}

const RegisterFile::Register *RegisterFile::Find(uint64_t Key) const {
  auto it = std::lower_bound(registers_.begin(), registers_.end(), Key,
                             [](const Register &R, uint64_t K) { return R.key < K; });
  return it == registers_.end() || it->key != Key ? nullptr : &*it;
}

void RegisterFile::Declare(uint64_t Key, RegisterDeclaration Declaration) {
  uint32_t hooks = kNoHooks;
  if (Declaration.onRead || Declaration.onWrite) {
    hooks = static_cast<uint32_t>(hooks_.size());
    hooks_.push_back(Hooks{std::move(Declaration.onRead), std::move(Declaration.onWrite)});
  }
  Place(Register{Key, Declaration.reset,
                 RegisterBits{Declaration.reset, Declaration.readOnly, Declaration.writeOneToClear}, hooks});
}

void RegisterFile::Declare(uint64_t Key, const RegisterBits &Bits) {
  Place(Register{Key, Bits.reset, Bits, kNoHooks});
}

void RegisterFile::Place(const Register &R) {
  // Devices declare mostly in ascending order.
  if (registers_.empty() || registers_.back().key < R.key) {
    registers_.push_back(R);
  } else {
    auto it = std::lower_bound(registers_.begin(), registers_.end(), R.key,
                               [](const Register &Existing, uint64_t K) { return Existing.key < K; });
    if (it != registers_.end() && it->key == R.key) {
      *it = R;  // the earlier declaration's hooks stay unused in hooks_
    } else {
      registers_.insert(it, R);
    }
  }
  Declared();
}

std::optional<uint32_t> RegisterFile::Read(uint64_t Key) {
  const Register *r = Find(Key);
  if (r == nullptr) {
    return std::nullopt;
  }
  if (r->hooks != kNoHooks && hooks_[r->hooks].onRead) {
    return hooks_[r->hooks].onRead(r->value);
  }
  return r->value;
}

std::optional<uint32_t> RegisterFile::Peek(uint64_t Key) const {
  const Register *r = Find(Key);
  if (r == nullptr) {
    return std::nullopt;
  }
  return r->value;
}

std::optional<RegisterBits> RegisterFile::Bits(uint64_t Key) const {
  const Register *r = Find(Key);
  if (r == nullptr) {
    return std::nullopt;
  }
  return r->bits;
}

std::map<uint64_t, uint32_t> RegisterFile::Values() const {
  std::map<uint64_t, uint32_t> values;
  for (const Register &r : registers_) values.emplace_hint(values.end(), r.key, r.value);
  return values;
}

bool RegisterFile::Write(uint64_t Key, uint32_t Value, uint32_t ByteMask) {
  Register *r = Find(Key);
  if (r == nullptr) {
    return false;
  }
  uint32_t lanes = 0;
  // Widens each mask bit to a byte lane: ByteMask 0x5 gives lanes 0x00FF00FF.
  for (unsigned i = 0; i < 4; ++i) {
    if (ByteMask & (1U << i)) {
      lanes |= 0xFFU << (8 * i);
    }
  }
  const uint32_t before = r->value;
  // Example with all lanes on: value 0x0F, readOnly 0x01, writeOneToClear 0x02 and a write of
  // 0xF2. The plain bits are then 0xFFFFFFFC, cleared is 0x02 and the result is 0xF1: bit 0 kept,
  // bit 1 cleared, the rest taken from Value.
  const uint32_t plain = lanes & ~r->bits.readOnly & ~r->bits.writeOneToClear;
  const uint32_t cleared = lanes & r->bits.writeOneToClear & Value;
  uint32_t after = ((before & ~plain) | (Value & plain)) & ~cleared;
  // The hook runs before the store and may alter after, which then goes in without the bit masks
  // being applied again. Because r points into the array, a hook that declared a register could
  // move the array and leave r dangling.
  if (r->hooks != kNoHooks && hooks_[r->hooks].onWrite) {
    hooks_[r->hooks].onWrite(before, after);
  }
  r->value = after;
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
  // Tested before the declaration below, which would make it declared, so that redeclaring a DWORD
  // does not count it twice.
  if (!registers_.Declared(key)) {
    ++functions_[FunctionOf(key)];
  }
  registers_.Declare(key, std::move(Declaration));
}

bool PciConfigSpace::FunctionExists(uint32_t Address) const {
  // Only Declare above adds to functions_, so a register placed straight through Registers() does
  // not make its function exist.
  return functions_.count(FunctionOf(Address)) != 0;
}

bool PciConfigSpace::Read(uint32_t Address, unsigned Bytes, uint32_t &Value) {
  Value = 0;
  bool complete = true;
  // Byte by byte, so an access that straddles two DWORDs reads both.
  std::optional<uint32_t> dword;
  // No key has its low two bits set, so this value matches none and the first byte fetches its
  // DWORD. Keeping the DWORD afterwards runs a read hook once per DWORD, not once per byte.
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
      // For two bytes 0xBBAA at an address ending in 3, the first pass sends data 0xAA000000 with
      // mask 0x8, and the second sends 0xBB with mask 0x1 to the next DWORD.
      const unsigned lane = (Address + i) & 3;
      data |= ((Value >> (8 * i)) & 0xFF) << (8 * lane);
      mask |= 1U << lane;
    }
    // Write stands on the left of && so that a missing DWORD does not stop the later ones from
    // being written.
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
  registers_.ForEach([&](uint64_t Key, uint32_t Value) {
    // The upper half of the key is the socket, and the cast below drops it; keys arrive ascending,
    // so the end is the right insertion hint.
    std::map<uint32_t, uint32_t> &socket = values[static_cast<uint8_t>(Key >> 32)];
    socket.emplace_hint(socket.end(), static_cast<uint32_t>(Key), Value);
  });
  return values;
}

std::map<uint8_t, SocketCsrValues> SocketCsrSpace::Snapshot() const {
  std::map<uint8_t, SocketCsrValues> values;
  // In key order: socket by socket, each socket's identifiers ascending.
  registers_.ForEach([&](uint64_t Key, uint32_t Value) {
    values[static_cast<uint8_t>(Key >> 32)].emplace_back(static_cast<uint32_t>(Key), Value);
  });
  return values;
}

}  // namespace tollvane::sim
