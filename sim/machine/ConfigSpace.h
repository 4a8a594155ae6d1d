// Configuration registers of the emulated machine: PCI functions on segment 0, addressed by the
// PCI segment address of their DWORDs, and each socket's configuration registers, addressed by
// socket and register identifier.
//
// Every register is declared with its reset value, its read-only and write-1-to-clear bits and
// optional hooks, so a device's behaviour is data next to its registers. A register nobody
// declared does not exist: it reads all ones, as an absent device answers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::sim {

struct RegisterDeclaration {
  uint32_t reset = 0;
  uint32_t readOnly = 0;         ///< bits a write leaves alone
  uint32_t writeOneToClear = 0;  ///< bits a written 1 clears and a written 0 leaves alone
  /// Called on a read with the current value; returns what the read sees.
  std::function<uint32_t(uint32_t Value)> onRead;
  /// Called after a write with the value before and after it (the hook may change After).
  std::function<void(uint32_t Before, uint32_t &After)> onWrite;
};

/// How a register's bits behave, without its hooks.
struct RegisterBits {
  uint32_t reset = 0;
  uint32_t readOnly = 0;
  uint32_t writeOneToClear = 0;
};

/// A set of declared 32-bit registers under some key. The registers lie in one array ordered by
/// key, their hooks beside it: a device declares about a thousand of them, and every run builds
/// and reads them all, so neither a declaration nor a lookup allocates a node of its own.
/// Hooks must not declare registers.
class RegisterFile {
 public:
  /// Declares (or redeclares) the register at Key; its value becomes the reset value.
  void Declare(uint64_t Key, RegisterDeclaration Declaration);
  /// The same for a register without hooks.
  void Declare(uint64_t Key, const RegisterBits &Bits);
  bool Declared(uint64_t Key) const { return Find(Key) != nullptr; }
  /// The value a read sees, or nullopt for an undeclared register.
  std::optional<uint32_t> Read(uint64_t Key);
  /// Writes the bytes of Value selected by ByteMask (bit n: byte n), honouring the read-only
  /// and write-1-to-clear bits. False for an undeclared register.
  bool Write(uint64_t Key, uint32_t Value, uint32_t ByteMask = 0xF);
  /// The current value, without side effects.
  std::optional<uint32_t> Peek(uint64_t Key) const;
  /// Every declared register's current value by key, without side effects.
  std::map<uint64_t, uint32_t> Values() const;
  /// Calls Visit(Key, Value) for every declared register in the order of their keys.
  template <typename Visitor>
  void ForEach(Visitor &&Visit) const {
    for (const Register &r : registers_) Visit(r.key, r.value);
  }
  /// Adds a hook called after every declaration and write: a value worked out from the registers
  /// (a device's decoded window) may have changed.
  void OnChange(std::function<void()> Hook) { onChange_.push_back(std::move(Hook)); }
  /// How the register at Key is declared, or nullopt for an undeclared register.
  std::optional<RegisterBits> Bits(uint64_t Key) const;
  /// Makes room for More registers beyond those declared (a device about to declare them).
  void Reserve(size_t More) { registers_.reserve(registers_.size() + More); }

  /// While one lives, declarations do not call the change hooks each; the last one to end calls
  /// them once if anything was declared (a device declaring a thousand registers at once).
  class Batch {
   public:
    explicit Batch(RegisterFile &File) : file_(File) { ++file_.batches_; }
    ~Batch() {
      if (--file_.batches_ == 0 && file_.changedInBatch_) {
        file_.changedInBatch_ = false;
        file_.Changed();
      }
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

   private:
    RegisterFile &file_;
  };

 private:
  static constexpr uint32_t kNoHooks = ~0U;
  struct Register {
    uint64_t key;
    uint32_t value;
    RegisterBits bits;
    uint32_t hooks;  ///< index into hooks_, or kNoHooks
  };
  struct Hooks {
    std::function<uint32_t(uint32_t Value)> onRead;
    std::function<void(uint32_t Before, uint32_t &After)> onWrite;
  };
  void Changed() const {
    for (const std::function<void()> &hook : onChange_) hook();
  }
  /// A declaration's change: now, or when the last batch ends.
  void Declared() {
    if (batches_ != 0) {
      changedInBatch_ = true;
    } else {
      Changed();
    }
  }
  void Place(const Register &R);
  Register *Find(uint64_t Key);
  const Register *Find(uint64_t Key) const;

  std::vector<Register> registers_;  // ordered by key
  std::vector<Hooks> hooks_;
  std::vector<std::function<void()>> onChange_;
  unsigned batches_ = 0;
  bool changedInBatch_ = false;
};

/// PCI configuration space of segment 0. Key: bits 27:0 of the PCI segment address of a DWORD.
class PciConfigSpace {
 public:
  /// Declares the DWORDs given (keyed by their 4-byte aligned PCI segment address) as plain
  /// read-write registers.
  explicit PciConfigSpace(const std::map<uint64_t, uint32_t> &Initial);

  RegisterFile &Registers() { return registers_; }
  /// Declares the register of the DWORD at Address (4-byte aligned); its function exists from
  /// then on.
  void Declare(uint32_t Address, RegisterDeclaration Declaration);
  /// Whether any register of the function holding the register at Address is declared.
  bool FunctionExists(uint32_t Address) const;

  /// Reads Bytes (1, 2 or 4) at Address, which may be unaligned, into Value. False if any byte
  /// lies in an undeclared DWORD; those bytes read as ones.
  bool Read(uint32_t Address, unsigned Bytes, uint32_t &Value);
  /// Writes Bytes at Address. False if any byte lies in an undeclared DWORD.
  bool Write(uint32_t Address, unsigned Bytes, uint32_t Value);

  static constexpr uint32_t FunctionOf(uint32_t Address) { return Address & 0x0FFFF000U; }

 private:
  RegisterFile registers_;
  std::map<uint32_t, unsigned> functions_;  // function base -> declared DWORDs
};

/// The sockets' configuration registers. Key: socket << 32 | identifier.
class SocketCsrSpace {
 public:
  explicit SocketCsrSpace(const std::map<uint8_t, std::map<uint32_t, uint32_t>> &Initial);

  RegisterFile &Registers() { return registers_; }
  static constexpr uint64_t Key(uint8_t Socket, uint32_t Identifier) {
    return (uint64_t{Socket} << 32) | Identifier;
  }
  std::optional<uint32_t> Read(uint8_t Socket, uint32_t Identifier) {
    return registers_.Read(Key(Socket, Identifier));
  }
  bool Write(uint8_t Socket, uint32_t Identifier, uint32_t Value) {
    return registers_.Write(Key(Socket, Identifier), Value);
  }
  /// Every declared register's current value: socket -> identifier -> value.
  std::map<uint8_t, std::map<uint32_t, uint32_t>> Values() const;
  /// The same as flat lists, as a run's result holds them.
  std::map<uint8_t, SocketCsrValues> Snapshot() const;

 private:
  RegisterFile registers_;
};

}  // namespace tollvane::sim
