/*
 * Emulates one socket's crash-log function: registers reached through CSR identifiers and a memory
 * window mapped by one of two BARs. The constructor declares the registers, plants the window and
 * captures the starting state for View. Two paths lead to the crash-log commands: a write to
 * CrashlogCtrl runs its hook, and a window write that touches the watcher block goes from Write to
 * WatcherWritten. Both can end in ReArm, but only the watcher block reaches Clear. Window memory
 * is created on first need through Contents, and until then reads return zero. Accesses that
 * nothing decoded are matched against the present and former bases in ExplainUndecoded.
 */
#include "sim/devices/trelm/TrelmFunction.h"

#include <algorithm>
#include <cstring>

namespace tollvane::sim {

TrelmFunction::TrelmFunction(uint8_t Socket, const TrelmConfig &Config, SocketCsrSpace &Csrs,
                             FindingLog &Findings)
    : socket_(Socket), config_(Config), csrs_(Csrs), findings_(Findings) {
  // About a thousand registers: room for them at once, and the decoder told once they are there.
  constexpr uint32_t kRegisters = 5 + (kLastExtended - kFirstExtended) / 4 + 1;
  // That makes 965 registers: 960 DWORDs from 0x100 to 0xFFC and five outside that range.
  Csrs.Registers().Reserve(kRegisters);
  // The batch lives until the constructor returns, so it spans all the declarations below.
  const RegisterFile::Batch batch(Csrs.Registers());
  auto declare = [&](uint32_t Identifier, uint32_t Reset, uint32_t ReadOnly) {
    csrs_.Registers().Declare(SocketCsrSpace::Key(Socket, Identifier), RegisterBits{Reset, ReadOnly, 0});
  };
  // In the order of their identifiers: the register file keeps them ordered, and a thousand
  // declarations that each append cost far less than a few that insert in front of them.
  static_assert(kCrashlogFlags < kIdentification && kIdentification < kStatusCommand &&
                kStatusCommand < kBar0 && kBar0 < kBar1 && kBar1 < kCsrBase + kFirstExtended);
  // The last argument marks read-only bits: 0 leaves the flags fully writable, while ~0U fixes the
  // whole identification.
  declare(kCrashlogFlags, Config.crashlogFlags, 0);
  declare(kIdentification, Config.identification, ~0U);
  declare(kStatusCommand, Config.statusCommand, kStatusMask);
  // The mapping BAR sizes the window: its bits below the window's size are fixed. The BAR that
  // does not map the window is a plain register with its attribute bits fixed.
  const unsigned mapping = Config.windowBar == 0 ? 0 : 1;
  for (const unsigned index : {0U, 1U}) {
    if (index != mapping) {
      declare(index == 0 ? kBar0 : kBar1, Config.bars[index], kBarAttributeMask);
      continue;
    }
    RegisterDeclaration bar;
    bar.reset = Config.bars[Config.windowBar];
    // For a 0x10000-byte window the low 16 bits are fixed. The size must be a power of two for
    // this mask and for the base computation.
    bar.readOnly = (Config.windowSize - 1) | kBarAttributeMask;
    bar.onWrite = [this](uint32_t Before, uint32_t &After) {
      const uint32_t base = After & ~(config_.windowSize - 1) & ~kBarAttributeMask;
      // Both values are reduced to their base first, so a write that moves nothing adds no entry
      // to the history.
      if ((Before & ~(config_.windowSize - 1) & ~kBarAttributeMask) != base) {
        bases_.push_back(base);
      }
    };
    csrs_.Registers().Declare(SocketCsrSpace::Key(Socket, MappingBar()), std::move(bar));
  }
  for (uint32_t offset = kFirstExtended; offset <= kLastExtended; offset += 4) {
    // CrashlogCtrl lies inside this range at 0x158. It is declared in its turn, which keeps the
    // identifiers ascending.
    if (offset != kCrashlogCtrlOffset) {
      auto it = Config.extended.find(offset);
      // Offsets the configuration does not list read as zero and ignore writes.
      declare(kCsrBase + offset, it == Config.extended.end() ? 0 : it->second, ~0U);
      continue;
    }
    RegisterDeclaration ctrl;
    ctrl.reset = Config.crashlogCtrl;
    // Only bit 1 is fixed: whether the log can be controlled is up to the configuration, not the
    // driver.
    ctrl.readOnly = kCtrlControllable;
    ctrl.onWrite = [this](uint32_t, uint32_t &After) {
      if ((After & kCtrlReArm) == 0) {
        return;
      }
      // The command bit is dropped before the decision, so it reads back clear either way. A value
      // of 0x82 re-arms and leaves 0x02; 0x80 leaves 0 and adds a finding.
      After &= ~kCtrlReArm;
      if ((After & kCtrlControllable) != 0) {
        ReArm();
        // Counts re-arms through this register alone, while reArms, raised in ReArm, also includes
        // those from the watcher block.
        ++state_.registerReArms;
      } else {
        findings_.Add("trelm-not-controllable", "CrashlogCtrl re-arm (bit 7) written on socket " +
                                                    std::to_string(socket_) +
                                                    " while bit 1 says the crash log cannot be controlled");
      }
    };
    csrs_.Registers().Declare(SocketCsrSpace::Key(Socket, kCrashlogCtrl), std::move(ctrl));
  }
  // BarBase peeks the mapping BAR, so this has to follow its declaration.
  bases_.push_back(BarBase());

  // With nothing to plant, the window stays unallocated until something calls Contents, such as
  // the first write.
  if (!Config.window.empty() || !Config.records.empty()) {
    DeviceMemory &window = Contents();
    for (const auto &[offset, bytes] : Config.window) {
      std::copy(bytes.begin(), bytes.end(), window.begin() + offset);
    }
    // Records are copied after the plain window bytes and win where the two overlap.
    for (const TrelmConfig::Record &record : Config.records) {
      std::copy(record.bytes.begin(), record.bytes.end(), window.begin() + record.offset);
    }
  }
  for (const TrelmConfig::Record &record : Config.records) {
    reads_.Plant(record.offset, record.bytes.size());
  }
  // A socket with records has failed, and its log stays frozen until it is re-armed.
  state_.recordsPresent = !Config.records.empty();
  state_.armed = Config.records.empty();
  // Taken once registers and window are complete, as these become the "before" values in View.
  initialRegisters_ = Registers();
  initialWatcher_ = WatcherBlock();
}

TrelmRegisters TrelmFunction::Registers() const {
  return {Csr(kStatusCommand), Csr(kBar0), Csr(kBar1), Csr(kCrashlogCtrl), Csr(kCrashlogFlags)};
}

uint64_t TrelmFunction::Qword(uint32_t Offset) const {
  uint64_t value = 0;
  // A const reader cannot create the window, so an unallocated one yields the zero it would hold.
  if (!contents_.empty()) {
    std::memcpy(&value, contents_.data() + Offset, sizeof value);
  }
  return value;
}

void TrelmFunction::SetQword(uint32_t Offset, uint64_t Value) {
  std::memcpy(Contents().data() + Offset, &Value, sizeof Value);
}

std::array<uint64_t, 2> TrelmFunction::WatcherBlock() const {
  if (!config_.watcherBlock) {
    return {};
  }
  return {Qword(*config_.watcherBlock), Qword(*config_.watcherBlock + 8)};
}

std::vector<RecordInHardware> TrelmFunction::Records() const {
  std::vector<RecordInHardware> records;
  for (size_t i = 0; i < config_.records.size(); ++i) {
    const TrelmConfig::Record &planted = config_.records[i];
    RecordInHardware r;
    r.cpu = true;
    r.socket = socket_;
    r.entry = planted.entry;
    r.planted = planted.bytes;
    // The window exists whenever there are records, because the constructor allocates it to plant
    // them. The span shows later changes, such as the zeros Clear writes.
    r.now = std::span(contents_.data() + planted.offset, planted.bytes.size());
    r.dumpComplete = planted.dumpComplete;
    r.read = reads_.Read(i);
    records.push_back(std::move(r));
  }
  return records;
}

TrelmSocketView TrelmFunction::View() const {
  TrelmSocketView view;
  view.socket = socket_;
  view.before = initialRegisters_;
  view.after = Registers();
  view.watcherOffset = config_.watcherBlock;
  view.watcherBefore = initialWatcher_;
  view.watcherAfter = WatcherBlock();
  view.records = static_cast<uint32_t>(config_.records.size());
  view.state = state_;
  return view;
}

void TrelmFunction::Clear() {
  DeviceMemory &window = Contents();
  for (const TrelmConfig::Record &record : config_.records) {
    std::fill_n(window.begin() + record.offset, record.bytes.size(), uint8_t{0});
  }
  for (uint32_t entry : config_.crashLogEntries) {
    // Only bit 31 drops, so the rest of the entry survives: 0x80000005 becomes 0x5.
    SetQword(entry, Qword(entry) & ~kCrashDumpComplete);
  }
  state_.recordsPresent = false;
  ++state_.clears;
}

void TrelmFunction::ReArm() {
  state_.armed = true;
  ++state_.reArms;
}

// Runs after the bytes are stored and judges the whole merged QWORD, so a 4-byte write can
// complete a command. It needs a configured watcher block. Writing 0x50100000 clears, then
// re-arms, and leaves 0.
void TrelmFunction::WatcherWritten() {
  const uint32_t block = *config_.watcherBlock;
  const uint64_t value = Qword(block);
  const uint64_t clear = value & kWatcherClear;
  if (clear == kWatcherClear) {
    Clear();
  } else if (clear != 0) {
    // One bit alone, such as 0x40000000, clears nothing, yet it is still removed from the block
    // below.
    findings_.Add("trelm-watcher-half-clear", "watcher block Data64[0] written as " + Hex(value) +
                                                  " on socket " + std::to_string(socket_) +
                                                  ": a clear sets bits 30 and 20 together");
  }
  if ((value & kWatcherReArm) != 0) {
    ReArm();
  }
  // SetQword bypasses Write, so storing the result does not trigger the commands again.
  SetQword(block, value & ~(kWatcherClear | kWatcherReArm));
}

uint32_t TrelmFunction::Csr(uint32_t Identifier) const {
  return csrs_.Registers().Peek(SocketCsrSpace::Key(socket_, Identifier)).value_or(0);
}

bool TrelmFunction::MemorySpaceOn() const { return (Csr(kStatusCommand) & kCommandMemorySpace) != 0; }

uint32_t TrelmFunction::BarBase() const {
  return Csr(MappingBar()) & ~(config_.windowSize - 1) & ~kBarAttributeMask;
}

std::optional<MmioDevice::Window> TrelmFunction::DecodedWindow() const {
  return BarWindow(MemorySpaceOn(), BarBase(), config_.windowSize);
}

DeviceMemory &TrelmFunction::Contents() {
  if (contents_.empty()) {
    contents_ = DeviceMemory(config_.windowSize);
  }
  return contents_;
}

uint64_t TrelmFunction::Read(uint64_t Offset, unsigned Bytes) {
  // Without contents no record was planted, so there is no read to note.
  if (contents_.empty()) {
    return 0;
  }
  reads_.Note(Offset, Bytes);
  return LoadAccess(contents_.data() + Offset, Bytes);
}

void TrelmFunction::Write(uint64_t Offset, unsigned Bytes, uint64_t Value) {
  StoreAccess(Contents().data() + Offset, Bytes, Value);
  // Tests for overlap with the block's first 8 bytes. For a block at 0x100, 4 bytes at 0x104
  // count, and so do 4 bytes at 0xFE, but a write at 0x108 does not.
  if (config_.watcherBlock && Offset < *config_.watcherBlock + 8 && Offset + Bytes > *config_.watcherBlock) {
    WatcherWritten();
  }
}

void TrelmFunction::ExplainUndecoded(uint64_t Address, unsigned Bytes, bool Write) {
  std::string access = std::to_string(Bytes * 8) + "-bit " + (Write ? "write of " : "read of ");
  auto inside = [&](uint32_t Base) {
    return Base != 0 && Address >= Base && Address - Base < config_.windowSize;
  };
  const std::string where = " on socket " + std::to_string(socket_);
  // An access that starts inside the window with memory space on can only have gone undecoded by
  // crossing the end, for example 8 bytes starting at the last 4.
  if (inside(BarBase())) {
    if (!MemorySpaceOn()) {
      findings_.AddAccess("trelm-memory-space-off", std::move(access), Address, Bytes,
                          ": the Trelm window" + where + " decodes only with memory space on");
    } else {
      findings_.AddAccess("trelm-window-end", std::move(access), Address, Bytes,
                          " runs past the end of the Trelm window" + where);
    }
    return;
  }
  // The present base is in the list too, but it was ruled out above, so a match here is a former
  // one.
  if (std::any_of(bases_.begin(), bases_.end(), inside)) {
    findings_.AddAccess("trelm-window-moved", std::move(access), Address, Bytes,
                        ": the Trelm window" + where + " is now at " + Hex(BarBase()));
  }
}

}  // namespace tollvane::sim
