/*
 * Models the Trelm function of one socket: its registers and the memory window that one of its
 * BARs maps. The registers live in the shared CSR space, so the window's place and whether it
 * decodes are worked out from the current register values at each question. The window's contents
 * are kept here apart from its address, so they survive a move of the BAR. A history of the bases
 * it has had lets ExplainUndecoded turn a stray access into a finding that says what went wrong.
 */
#include "tollvane/sim/TrelmFunction.h"

#include <algorithm>
#include <cstring>

namespace tollvane::sim {

TrelmFunction::TrelmFunction(uint8_t Socket, const TrelmConfig &Config, SocketCsrSpace &Csrs,
                             FindingLog &Findings)
    : socket_(Socket), config_(Config), csrs_(Csrs), findings_(Findings) {
  // ReadOnly is a mask of fixed bits: ~0U fixes the whole register and 0 leaves all of it
  // writable.
  auto declare = [&](uint32_t Identifier, uint32_t Reset, uint32_t ReadOnly) {
    RegisterDeclaration d;
    d.reset = Reset;
    d.readOnly = ReadOnly;
    csrs_.Registers().Declare(SocketCsrSpace::Key(Socket, Identifier), std::move(d));
  };
  declare(kIdentification, Config.identification, ~0U);
  declare(kStatusCommand, Config.statusCommand, kStatusMask);
  // The BAR that does not map the window is a plain register with its attribute bits fixed.
  const unsigned other = Config.windowBar == 0 ? 1 : 0;
  declare(other == 0 ? kBar0 : kBar1, Config.bars[other], kBarAttributeMask);
  // Offsets the configuration does not name are declared too, with reset value 0. The crash log
  // control register is left out because it is declared below as writable.
  for (uint32_t offset = kFirstExtended; offset <= kLastExtended; offset += 4) {
    if (offset == kCrashlogCtrlOffset) {
      continue;
    }
    auto it = Config.extended.find(offset);
    declare(kCsrBase + offset, it == Config.extended.end() ? 0 : it->second, ~0U);
  }
  declare(kCrashlogCtrl, Config.crashlogCtrl, 0);
  declare(kCrashlogFlags, Config.crashlogFlags, 0);

  // The mapping BAR sizes the window: its bits below the window's size are fixed.
  RegisterDeclaration bar;
  bar.reset = Config.bars[Config.windowBar];
  // The window size must be a power of two for size - 1 to be a mask. A size of 0x10000 fixes the
  // low 16 bits, so a written base lands on a 64 KiB boundary.
  bar.readOnly = (Config.windowSize - 1) | kBarAttributeMask;
  // Adds a base when a write changes the address bits; writing the same base again adds nothing.
  // The hook keeps this object's address, so the object must not move or die while the register
  // can still be written.
  bar.onWrite = [this](uint32_t Before, uint32_t &After) {
    const uint32_t base = After & ~(config_.windowSize - 1) & ~kBarAttributeMask;
    if ((Before & ~(config_.windowSize - 1) & ~kBarAttributeMask) != base) {
      bases_.push_back(base);
    }
  };
  csrs_.Registers().Declare(SocketCsrSpace::Key(Socket, MappingBar()), std::move(bar));
  // BarBase reads the register back, so the reset base can be recorded only after the declaration
  // above.
  bases_.push_back(BarBase());
}

uint32_t TrelmFunction::Csr(uint32_t Identifier) const {
  return csrs_.Registers().Peek(SocketCsrSpace::Key(socket_, Identifier)).value_or(0);
}

bool TrelmFunction::MemorySpaceOn() const { return (Csr(kStatusCommand) & kCommandMemorySpace) != 0; }

uint32_t TrelmFunction::BarBase() const {
  return Csr(MappingBar()) & ~(config_.windowSize - 1) & ~kBarAttributeMask;
}

// A base of 0 counts as unassigned, even with memory space on.
std::optional<MmioDevice::Window> TrelmFunction::DecodedWindow() const {
  if (!MemorySpaceOn() || BarBase() == 0) {
    return std::nullopt;
  }
  return Window{BarBase(), config_.windowSize};
}

// The backing store is created, zero-filled, at the first write. Until then Read answers 0 without
// allocating.
std::vector<uint8_t> &TrelmFunction::Contents() {
  if (contents_.empty()) {
    contents_.assign(config_.windowSize, 0);
  }
  return contents_;
}

// The caller keeps Offset + Bytes within the window and Bytes at 8 or less; bytes of value that
// are not copied stay 0.
uint64_t TrelmFunction::Read(uint64_t Offset, unsigned Bytes) {
  if (contents_.empty()) {
    return 0;
  }
  uint64_t value = 0;
  std::memcpy(&value, contents_.data() + Offset, Bytes);
  return value;
}

void TrelmFunction::Write(uint64_t Offset, unsigned Bytes, uint64_t Value) {
  std::memcpy(Contents().data() + Offset, &Value, Bytes);
}

// The current base is tried before the old ones, as the window may have returned to an earlier
// place. An address in none of them adds no finding.
void TrelmFunction::ExplainUndecoded(uint64_t Address, unsigned Bytes, bool Write) {
  const std::string access =
      std::to_string(Bytes * 8) + "-bit " + (Write ? "write of " : "read of ") + Hex(Address);
  auto inside = [&](uint32_t Base) {
    return Base != 0 && Address >= Base && Address - Base < config_.windowSize;
  };
  const std::string where = " on socket " + std::to_string(socket_);
  if (inside(BarBase())) {
    if (!MemorySpaceOn()) {
      findings_.Add("trelm-memory-space-off",
                    access + ": the Trelm window" + where + " decodes only with memory space on");
    } else {
      // The window decodes and the first byte is inside, so the access is too long: 4 bytes at
      // offset 0xFFFE of a 0x10000-byte window, for example.
      findings_.Add("trelm-window-end", access + " runs past the end of the Trelm window" + where);
    }
    return;
  }
  if (std::any_of(bases_.begin(), bases_.end(), inside)) {
    findings_.Add("trelm-window-moved",
                  access + ": the Trelm window" + where + " is now at " + Hex(BarBase()));
  }
}

}  // namespace tollvane::sim
