/*
 * Emulates a PCI function whose BAR0 maps a memory that holds a crash log's descriptor table and
 * records. The constructor declares the registers with their write hooks and then plants the
 * contents. Decoding keeps no copy of the registers: MemorySpaceOn, BarBase and DecodedWindow peek
 * the configuration space when asked, so a driver's write takes effect at the next access.
 * Accesses within the window reach contents_, while undecoded ones go to ExplainUndecoded, which
 * compares them with the present base and the history in bases_. Clear and ReArm change the
 * crash-log state, which View reports beside the registers captured at construction.
 */
#include "sim/devices/ssram/SsramFunction.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tollvane::sim {

namespace {

// The low 16 bits of a descriptor are its record's byte offset in the SSRAM: 0x00400C00 points at
// 0xC00.
constexpr uint32_t kDescriptorOffsetMask = 0xFFFF;

}  // namespace

// present_ is settled in the initialiser list, before the body declares registers of this same
// function in Pci. The contents are planted even when the function is absent; Records and
// DecodedWindow then hide them.
SsramFunction::SsramFunction(const VekConfig &Config, PciConfigSpace &Pci, FindingLog &Findings)
    : config_(Config),
      pci_(Pci),
      findings_(Findings),
      present_(Config.present && !Pci.FunctionExists(VekConfig::kFunction)),
      contents_(Config.windowSize) {
  if (present_) {
    RegisterDeclaration id;
    id.reset = (uint32_t{Config.deviceId} << 16) | Config.vendorId;
    id.readOnly = ~0U;
    pci_.Declare(kVendorId, std::move(id));
    // The status half is not modelled: it reads as zero and ignores writes.
    RegisterDeclaration command;
    command.reset = Config.command;
    command.readOnly = 0xFFFF0000U;
    pci_.Declare(kCommand, std::move(command));
    // BAR0's bits below the SSRAM's size are fixed, so writing all ones sizes it.
    RegisterDeclaration low;
    low.reset = Config.bar0Low;
    // The mask works only for a power-of-two size. With 0x4000 bytes the fixed bits are 0x3FFF, so
    // writing all ones leaves 0xFFFFC000 plus the reset value's low bits.
    low.readOnly = (Config.windowSize - 1) | kBarAttributeMask;
    // The new low half comes from After and the other half from its register. A driver that moves
    // both halves therefore leaves an intermediate base in bases_ as well.
    low.onWrite = [this](uint32_t, uint32_t &After) {
      Moved(BaseOf(After, Dword(kBar0High), config_.windowSize));
    };
    pci_.Declare(kBar0Low, std::move(low));
    RegisterDeclaration high;
    high.reset = Config.bar0High;
    high.onWrite = [this](uint32_t, uint32_t &After) {
      Moved(BaseOf(Dword(kBar0Low), After, config_.windowSize));
    };
    pci_.Declare(kBar0High, std::move(high));
  }
  // Moved compares with bases_.back(), so the list must hold a base before the first BAR0 write.
  // An absent function contributes 0, which matches no address.
  bases_.push_back(BarBase());

  const uint32_t table = Config.DescriptorTableOffset();
  // The loader refuses what does not fit; a configuration built in code is planted as far as it fits.
  auto plantBytes = [&](uint64_t Offset, const uint8_t *Bytes, uint64_t Length) {
    // Testing the offset first keeps the subtraction from wrapping. In a 0x4000-byte SSRAM, a
    // DWORD at 0x3FFE is cut to two bytes.
    if (Offset < contents_.size()) {
      std::memcpy(contents_.data() + Offset, Bytes, std::min<uint64_t>(Length, contents_.size() - Offset));
    }
  };
  auto plant = [&](uint64_t Offset, uint32_t Value) {
    plantBytes(Offset, reinterpret_cast<const uint8_t *>(&Value), sizeof Value);
  };
  // Raw values go in first, so the table and the records overwrite them where they overlap.
  for (const auto &[offset, value] : Config.raw) {
    plant(offset, value);
  }
  if (Config.numOfRegions != 0 || !Config.descriptors.empty()) {
    plant(table, Config.numOfRegions);
  }
  for (size_t i = 0; i < Config.descriptors.size(); ++i) {
    // The region count takes the table's first DWORD, so descriptor 2 lands at table + 12.
    plant(table + 4 + 4 * static_cast<uint32_t>(i), Config.descriptors[i]);
  }
  for (const auto &[index, bytes] : Config.records) {
    if (index < Config.descriptors.size()) {
      const uint32_t offset = Config.descriptors[index] & kDescriptorOffsetMask;
      plantBytes(offset, bytes.data(), bytes.size());
      // Only a record that fits whole is tracked, because Records spans its full size from the
      // offset. planted_ and reads_ grow together, so one index names the same record in both.
      if (offset + bytes.size() <= contents_.size()) {
        planted_.push_back({index, offset, &bytes});
        reads_.Plant(offset, bytes.size());
      }
    }
  }
  // A crash log that holds records captured a failure and waits to be re-armed.
  state_.recordsPresent = !Config.records.empty();
  state_.armed = Config.records.empty();
  initialRegisters_ = Registers();
}

uint16_t SsramFunction::Word(uint32_t Address) const {
  // Peeks the aligned DWORD and shifts by 0 or 16: an address ending in 6 has bit 1 set and yields
  // the upper half.
  return static_cast<uint16_t>(Dword(Address & ~3U) >> (8 * (Address & 2)));
}

uint32_t SsramFunction::Dword(uint32_t Address) const {
  return pci_.Registers().Peek(Address).value_or(0xFFFFFFFFU);
}

uint64_t SsramFunction::BaseOf(uint32_t Low, uint32_t High, uint32_t WindowSize) {
  // With a 0x4000-byte window, a low half of 0xFE00400C gives the base 0xFE004000.
  return (uint64_t{High} << 32) | (Low & ~(WindowSize - 1) & ~kBarAttributeMask);
}

void SsramFunction::Moved(uint64_t Base) {
  if (bases_.back() != Base) {
    bases_.push_back(Base);
  }
}

// An absent function's command register can peek as all ones, which would look like memory space
// on; present_ rules that out.
bool SsramFunction::MemorySpaceOn() const { return present_ && (Word(kCommand) & kCommandMemorySpace) != 0; }

uint64_t SsramFunction::BarBase() const {
  if (!present_) {
    return 0;
  }
  return BaseOf(Dword(kBar0Low), Dword(kBar0High), config_.windowSize);
}

std::optional<MmioDevice::Window> SsramFunction::DecodedWindow() const {
  return BarWindow(MemorySpaceOn(), BarBase(), config_.windowSize);
}

uint64_t SsramFunction::Read(uint64_t Offset, unsigned Bytes) {
  reads_.Note(Offset, Bytes);
  return LoadAccess(contents_.data() + Offset, Bytes);
}

void SsramFunction::Write(uint64_t Offset, unsigned Bytes, uint64_t Value) {
  // The write is reported and still stored, so Records shows what it changed.
  findings_.Add("ssram-write", std::to_string(Bytes * 8) + "-bit write of " + Hex(Value) +
                                   " to SSRAM offset " + Hex(Offset) + ": the crash log is only read");
  StoreAccess(contents_.data() + Offset, Bytes, Value);
}

void SsramFunction::ExplainUndecoded(uint64_t Address, unsigned Bytes, bool Write) {
  std::string access = std::to_string(Bytes * 8) + "-bit " + (Write ? "write of " : "read of ");
  auto inside = [&](uint64_t Base) {
    // Checking Address >= Base first keeps the unsigned subtraction from wrapping.
    return Base != 0 && Address >= Base && Address - Base < config_.windowSize;
  };
  const uint64_t base = BarBase();
  if (inside(base) && !MemorySpaceOn()) {
    findings_.AddAccess("ssram-memory-space-off", std::move(access), Address, Bytes,
                        ": the SSRAM decodes only with memory space on");
    return;
  }
  // Also catches an access that straddles the end, such as 8 bytes starting 4 before it. The upper
  // bound is base + 0x4FFFF, as kReach is 0x4FFFB.
  if (MemorySpaceOn() && base != 0 && Address + Bytes > base + config_.windowSize &&
      Address < base + kReach + 4) {
    // Folded into one finding with a count: a region past the end reads many DWORDs.
    findings_.Add("ssram-window-end", std::to_string(Bytes * 8) + "-bit " + (Write ? "write" : "read") +
                                          " past the end of the SSRAM at " + Hex(base) + " (" +
                                          Hex(config_.windowSize) + " bytes)");
    return;
  }
  if (!inside(base) && std::any_of(bases_.begin(), bases_.end(), inside)) {
    findings_.AddAccess("ssram-window-moved", std::move(access), Address, Bytes,
                        ": the SSRAM is now at " + Hex(base));
  }
}

// Works from the configured descriptors, not from planted_, so a record cut off at the end of the
// SSRAM is still marked if its first DWORD fits. A first DWORD of 0x00000012 becomes 0x80000012.
void SsramFunction::Clear() {
  for (const auto &[index, bytes] : config_.records) {
    if (index >= config_.descriptors.size()) {
      continue;
    }
    const uint32_t offset = config_.descriptors[index] & kDescriptorOffsetMask;
    if (offset + 4 > contents_.size()) {
      continue;
    }
    uint32_t first = 0;
    std::memcpy(&first, contents_.data() + offset, 4);
    if (first != 0) {
      first |= kRecordConsumed;
      std::memcpy(contents_.data() + offset, &first, 4);
    }
  }
  state_.recordsPresent = false;
  ++state_.clears;
}

void SsramFunction::ReArm() {
  state_.armed = true;
  ++state_.reArms;
}

SsramRegisters SsramFunction::Registers() const {
  // An absent function's registers read all ones, as the bus answers for it.
  return {Word(kVendorId), Word(kCommand), Dword(kBar0Low), Dword(kBar0High)};
}

std::vector<RecordInHardware> SsramFunction::Records() const {
  std::vector<RecordInHardware> records;
  if (!present_) return records;
  for (size_t i = 0; i < planted_.size(); ++i) {
    const PlantedRegion &p = planted_[i];
    RecordInHardware r;
    r.cpu = false;
    r.region = p.region;
    r.planted = *p.bytes;
    r.now = std::span(contents_.data() + p.offset, p.bytes->size());
    r.read = reads_.Read(i);
    records.push_back(std::move(r));
  }
  return records;
}

VekView SsramFunction::View() const {
  VekView view;
  view.functionPresent = present_;
  view.before = initialRegisters_;
  view.after = Registers();
  view.header = config_.header;
  // Counts the configured records, including those that were not planted whole.
  view.records = static_cast<uint32_t>(config_.records.size());
  view.state = state_;
  return view;
}

}  // namespace tollvane::sim
