/*
 * Records the MMIO accesses of the driver's entry while the emulated machine still answers them,
 * then serializes them for replay. The recorder stands in as the active machine and forwards each
 * access, passing it with its value to the conversation, which folds it into the last run where it
 * can. Pages and body are computed from those runs on request, so they cover only what was added
 * before the call.
 */
#include "sim/export/MmioConversation.h"

#include <cstring>

#include "sim/export/MmioConversationFormat.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/run/Platform.h"

#include <Driver/Dxe/Tollvane/Tollvane.h>
#include <Host/HostSeam.h>

namespace tollvane::sim {

namespace {

constexpr uint64_t kPage = 0x1000;

/// The machine the driver's primitives reach during the recorded entry: every MMIO access goes
/// on to the platform's machine, and is added with its value to the conversation.
class RecordingMachine : public host::Machine {
 public:
  RecordingMachine(EmulatedMachine &Inner, MmioConversation &Conversation)
      : inner_(Inner), conversation_(Conversation) {
    Counter = Inner.Counter;
  }
  UINT32 MmioRead32(UINT64 Address) override {
    // A read goes to the platform first because its value exists only afterwards; a write is added
    // before it is forwarded, so it is kept even if the platform's machine throws.
    const UINT32 value = inner_.MmioRead32(Address);
    conversation_.Add(Address, 4, false, value);
    return value;
  }
  void MmioWrite32(UINT64 Address, UINT32 Value) override {
    conversation_.Add(Address, 4, true, Value);
    inner_.MmioWrite32(Address, Value);
  }
  UINT64 MmioRead64(UINT64 Address) override {
    const UINT64 value = inner_.MmioRead64(Address);
    conversation_.Add(Address, 8, false, value);
    return value;
  }
  void MmioWrite64(UINT64 Address, UINT64 Value) override {
    conversation_.Add(Address, 8, true, Value);
    inner_.MmioWrite64(Address, Value);
  }
  void Cpuid(UINT32 Leaf, UINT32 Registers[4]) override { inner_.Cpuid(Leaf, Registers); }
  UINT64 ReadMsr(UINT32 Index) override { return inner_.ReadMsr(Index); }

 private:
  EmulatedMachine &inner_;
  MmioConversation &conversation_;
};

// Emits the low byte first whatever the host's byte order: 0x1000 in 4 bytes becomes 00 10 00 00.
void Put(std::vector<uint8_t> &Out, uint64_t Value, unsigned Bytes) {
  for (unsigned i = 0; i < Bytes; ++i) Out.push_back(static_cast<uint8_t>(Value >> (8 * i)));
}

}  // namespace

void MmioConversation::Add(uint64_t Address, unsigned Bytes, bool Write, uint64_t Value) {
  ++accesses_;
  if (!runs_.empty()) {
    Run &last = runs_.back();
    const bool alike = last.bytes == Bytes && last.write == Write;
    const bool room = last.count < maxRunCount_;
    if (alike && room && !last.block && last.address == Address && last.values[0] == Value) {
      ++last.count;
      return;
    }
    // Only a plain run of one access can turn into a block, since a longer one keeps a single
    // value for all its accesses. Reads of 4 bytes at 0x100, 0x104 and 0x108 make one block: the
    // third matches 0x100 + 2 * 4.
    if (alike && room && (last.block || last.count == 1) && Address == last.address + last.count * Bytes) {
      last.block = true;
      last.values.push_back(Value);
      ++last.count;
      return;
    }
  }
  runs_.push_back({Address, Bytes, Write, false, 1, {Value}});
}

std::set<uint64_t> MmioConversation::Pages() const {
  std::set<uint64_t> pages;
  for (const Run &r : runs_) {
    const uint64_t span = r.block ? r.count * r.bytes : r.bytes;
    // The end is the last byte touched, so 8 bytes at 0x1FFC reach 0x2003 and give pages 0x1000
    // and 0x2000, while 8 bytes at 0x1FF8 give only 0x1000.
    for (uint64_t page = r.address & ~(kPage - 1); page <= ((r.address + span - 1) & ~(kPage - 1));
         page += kPage) {
      pages.insert(page);
    }
  }
  return pages;
}

std::vector<uint8_t> MmioConversation::Body() const {
  const std::set<uint64_t> pages = Pages();
  std::vector<uint8_t> out;
  Put(out, accesses_, 8);
  Put(out, pages.size(), 4);
  Put(out, runs_.size(), 4);
  for (uint64_t page : pages) Put(out, page, 8);
  for (const Run &r : runs_) {
    Put(out, r.address, 8);
    Put(out, r.block ? 0 : r.values[0], 8);
    Put(out, r.count, 4);
    Put(out, r.bytes, 1);
    Put(out, (r.write ? TVP_MMIO_WRITE : 0U) | (r.block ? TVP_MMIO_BLOCK : 0U), 1);
    Put(out, 0, 2);
    if (r.block) {
      for (uint64_t v : r.values) Put(out, v, r.bytes);
      // Padding the whole buffer equals padding the values, because everything before them is a
      // multiple of 8 bytes: three 4-byte values take 12 bytes and get 4 zeros.
      out.resize((out.size() + 7) & ~size_t{7}, 0);
    }
  }
  return out;
}

RunResult RunDriverRecordingMmio(const PlatformConfig &Config, MmioConversation &Conversation) {
  Platform platform(Config);
  RecordingMachine recorder(platform.Machine(), Conversation);
  EFI_STATUS status;
  {
    // The platform's machine is active again once the entry is done, however it ends.
    struct Restore {
      host::Machine *previous;
      ~Restore() { host::SetActiveMachine(previous); }
    } restore{host::SetActiveMachine(&recorder)};
    // The inner scope ends right after the entry, so the companion and Finish run without the
    // recorder.
    status = TollvaneModuleEntryPoint(platform.ImageHandle(), platform.SystemTable());
  }
  if (Config.bert.run) platform.RunCompanion();
  return platform.Finish(status);
}

}  // namespace tollvane::sim
