/*
 * Answers the emulated machine's MMIO, configuration-register, CPUID and MSR accesses and traces
 * them, with findings for those that break a rule or reach nothing. An MMIO address is tried as
 * RAM or driver data first, then decoded by the bus to a device window. A configuration access
 * arrives as a four-word record, is decoded into a PCI or CSR access and goes to pci_ or csrs_,
 * whose change hooks tell the bus that windows may have moved. MMIO and configuration accesses
 * share one counter, which sets off the hooks registered by OnRegisterAccesses.
 */
#include "sim/machine/EmulatedMachine.h"
#include "sim/audit/RecordAudit.h"
#include "sim/run/RunResult.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tollvane::sim {

namespace {

constexpr uint32_t kKindPciSegment = 0;
constexpr uint32_t kKindCsr = 2;
constexpr uint32_t kPciLocationMask = 0x0FFFFFFFU;
constexpr uint32_t kPciSegmentMask = 0x0000FFFFU;
constexpr uint32_t kCsrSocketShift = 8;
constexpr uint32_t kCsrSocketMask = 0x0000FF00U;
constexpr unsigned kMaxSockets = 8;
/// The name of the one fixed range a device answers in (the others are memory or claimed apart).
constexpr const char *kMmcfgRegion = "the PCIe MMCFG region";

}  // namespace

EmulatedMachine::EmulatedMachine(const PlatformConfig &Config)
    : cpu_(Config.processor, clock_),
      pmc_(Config.pmc, findings_),
      pci_(Config.pciConfig),
      mmcfg_(pci_, findings_),
      ssram_(Config.vek, pci_, findings_),
      csrs_(Config.csrs) {
  // The seam's counter primitives reach the clock directly.
  Counter = &clock_.Counter();
  trace_.SetClock(&clock_.Counter());
  // The windows of the BAR-backed devices come from these registers.
  pci_.Registers().OnChange([this] { bus_.WindowsChanged(); });
  csrs_.Registers().OnChange([this] { bus_.WindowsChanged(); });
  // Memory the machine answers itself, before it asks the bus.
  bus_.Shadow(RamArena::Base(), RamArena::End() - RamArena::Base());
  bus_.Shadow(driverData_.base, driverData_.end - driverData_.base);
  if (Config.pmc.present) {
    bus_.Claim(PmcMailbox::kBase, PmcMailbox::kSize, pmc_);
  }
  pmc_.Serve(ssram_);
  bus_.Attach(ssram_);
  for (const FixedRange &range : FixedRanges(Config)) {
    // FixedRanges has already kept this range clear of the mailbox, so the two claims cannot
    // overlap; with a zero base there is no such range and mmcfg_ is not claimed.
    if (range.name == kMmcfgRegion) {
      bus_.Claim(range.base, range.end - range.base, mmcfg_);
    }
  }
  for (const auto &[socket, trelm] : Config.trelm) {
    if (trelm.present) {
      // The function keeps references to its TrelmConfig, csrs_ and findings_, so Config has to
      // outlive the machine.
      trelm_.push_back(std::make_unique<TrelmFunction>(socket, trelm, csrs_, findings_));
      bus_.Attach(*trelm_.back());
    }
  }
}

std::vector<EmulatedMachine::FixedRange> EmulatedMachine::FixedRanges(const PlatformConfig &Config) {
  const DriverData data = DriverData::OfImage();
  std::vector<FixedRange> ranges = {
      {RamArena::Base(), RamArena::End(), "the RAM"},
      {data.base, data.end, "the driver image's data"},
      {PmcMailbox::kBase, PmcMailbox::kBase + PmcMailbox::kSize, "the PMC mailbox"}};
  // The configuration region stops short of the mailbox when a base places them together.
  const uint64_t mmcfgBase = PcieMmcfgWindow::BaseOf(Config);
  // The end is exclusive. If the region would run into the mailbox, a base 0x1000 below it leaves
  // a region of 0x1000 bytes.
  const uint64_t mmcfgEnd =
      mmcfgBase < PmcMailbox::kBase && mmcfgBase + PcieMmcfgWindow::kSize > PmcMailbox::kBase
          ? PmcMailbox::kBase
          : mmcfgBase + PcieMmcfgWindow::kSize;
  // A zero base means no region, and a base inside the mailbox's range drops the region, leaving
  // those addresses to the mailbox.
  if (mmcfgBase != 0 &&
      !(mmcfgBase >= PmcMailbox::kBase && mmcfgBase < PmcMailbox::kBase + PmcMailbox::kSize)) {
    ranges.push_back({mmcfgBase, mmcfgEnd, kMmcfgRegion});
  }
  return ranges;
}

TrelmFunction *EmulatedMachine::Trelm(uint8_t Socket) {
  for (auto &t : trelm_) {
    if (t->Socket() == Socket) {
      return t.get();
    }
  }
  return nullptr;
}

void EmulatedMachine::Unclaimed(uint64_t Address, unsigned Bytes, bool Write, std::string Before) {
  // The general finding goes in first; the Trelm functions and the SSRAM are then asked whether
  // they can explain the address.
  findings_.AddAccess("mmio-unclaimed", std::move(Before), Address, Bytes);
  for (auto &t : trelm_) {
    t->ExplainUndecoded(Address, Bytes, Write);
  }
  ssram_.ExplainUndecoded(Address, Bytes, Write);
}

void EmulatedMachine::OnRegisterAccesses(uint64_t Threshold, std::function<void()> Hook) {
  hooks_.emplace(Threshold, std::move(Hook));
  // nextHook_ caches the lowest pending threshold, so the quick read path compares one number. A
  // threshold already reached runs its hook at once.
  nextHook_ = hooks_.begin()->first;
  if (registerAccesses_ >= Threshold) {
    RunHooks();
  }
}

void EmulatedMachine::RunHooks() {
  while (!hooks_.empty() && hooks_.begin()->first <= registerAccesses_) {
    // Taken out of the container before it is called, so a hook may register further hooks, even
    // ones that run at once, without disturbing this loop. With thresholds 10 and 20 and 15
    // accesses made, the first runs and nextHook_ becomes 20.
    auto hook = std::move(hooks_.begin()->second);
    hooks_.erase(hooks_.begin());
    hook();
  }
  nextHook_ = hooks_.empty() ? UINT64_MAX : hooks_.begin()->first;
}

void EmulatedMachine::Unaligned(uint64_t Address, unsigned Bytes, bool Write) {
  findings_.AddAccess("mmio-unaligned",
                      std::to_string(Bytes * 8) + (Write ? "-bit write of " : "-bit read of "), Address,
                      Bytes);
}

void EmulatedMachine::UnclaimedRead(uint64_t Address, unsigned Bytes) {
  Unclaimed(Address, Bytes, false, std::to_string(Bytes * 8) + "-bit read of ");
}

void EmulatedMachine::UnclaimedWrite(uint64_t Address, unsigned Bytes, uint64_t Value) {
  Unclaimed(Address, Bytes, true, std::to_string(Bytes * 8) + "-bit write of " + Hex(Value) + " to ");
}

template <unsigned Bytes>
uint64_t EmulatedMachine::MmioRead(uint64_t Address) {
  // A copy's read: aligned, of a device's plain memory in the window hit last, marking no record
  // afresh, reaching no hook's threshold and extending the trace's ranged entry. It has exactly
  // the effects MmioReadAny would have, in fewer steps.
  constexpr AccessKind kKind = Bytes == 4 ? AccessKind::MmioRead32 : AccessKind::MmioRead64;
  const MmioBus::Route *route = bus_.Hit<Bytes>(Address);
  // With nextHook_ at 100, the access that raises the count to 99 may pass here, while the
  // hundredth goes to MmioReadAny, which counts through CountRegisterAccess.
  if (route != nullptr && route->memory != nullptr && (Address & (Bytes - 1)) == 0 &&
      registerAccesses_ + 1 < nextHook_ && route->reads->Quiet(Address - route->base, Bytes) &&
      trace_.ContinuesRange(kKind, Bytes * 8, Address)) {
    ++registerAccesses_;
    clock_.Advance(cost::kMmioReadPs, TimeCategory::MmioRead);
    trace_.ExtendRange();
    return LoadAccess(route->memory + (Address - route->base), Bytes);
  }
  return MmioReadAny<Bytes>(Address);
}

template <unsigned Bytes>
uint64_t EmulatedMachine::MmioReadAny(uint64_t Address) {
  CountRegisterAccess();
  if ((Address & (Bytes - 1)) != 0) {
    Unaligned(Address, Bytes, false);
  }
  uint64_t value = Bytes == 4 ? 0xFFFFFFFFULL : ~0ULL;
  // These addresses are the process's own, so the access is made through them directly and the bus
  // is not asked.
  if (RamArena::Contains(Address, Bytes) || driverData_.Contains(Address, Bytes)) {
    clock_.Advance(cost::kRamAccessPs, TimeCategory::RamAccess);
    value = LoadAccess(reinterpret_cast<const void *>(static_cast<uintptr_t>(Address)), Bytes);
  } else {
    clock_.Advance(cost::kMmioReadPs, TimeCategory::MmioRead);
    const MmioBus::Route *route = bus_.Decode<Bytes>(Address);
    if (route != nullptr && route->memory != nullptr) {
      const uint64_t offset = Address - route->base;
      route->reads->Note(offset, Bytes);
      value = LoadAccess(route->memory + offset, Bytes);
    } else if (route != nullptr) {
      value = route->device->Read(Address - route->base, Bytes);
      if (Bytes == 4) {
        value &= 0xFFFFFFFFULL;
      }
    } else {
      UnclaimedRead(Address, Bytes);
    }
  }
  trace_.RecordMmio(Bytes == 4 ? AccessKind::MmioRead32 : AccessKind::MmioRead64, Bytes * 8, Address, value);
  return value;
}

template <unsigned Bytes>
void EmulatedMachine::MmioWrite(uint64_t Address, uint64_t Value) {
  CountRegisterAccess();
  // Traced before routing, since the value is already known, so the early return for RAM leaves an
  // entry too.
  trace_.RecordMmio(Bytes == 4 ? AccessKind::MmioWrite32 : AccessKind::MmioWrite64, Bytes * 8, Address,
                    Value);
  if ((Address & (Bytes - 1)) != 0) {
    Unaligned(Address, Bytes, true);
  }
  if (RamArena::Contains(Address, Bytes) || driverData_.Contains(Address, Bytes)) {
    clock_.Advance(cost::kRamAccessPs, TimeCategory::RamAccess);
    StoreAccess(reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), Bytes, Value);
    return;
  }
  clock_.Advance(cost::kMmioWritePs, TimeCategory::MmioWrite);
  const MmioBus::Route *route = bus_.Decode<Bytes>(Address);
  if (route != nullptr) {
    // Writes go to the device even where the route offers plain memory, so the device sees them;
    // only reads bypass it.
    route->device->Write(Address - route->base, Bytes, Value);
  } else {
    UnclaimedWrite(Address, Bytes, Value);
  }
}

UINT32 EmulatedMachine::MmioRead32(UINT64 Address) { return static_cast<UINT32>(MmioRead<4>(Address)); }
void EmulatedMachine::MmioWrite32(UINT64 Address, UINT32 Value) { MmioWrite<4>(Address, Value); }
UINT64 EmulatedMachine::MmioRead64(UINT64 Address) { return MmioRead<8>(Address); }
void EmulatedMachine::MmioWrite64(UINT64 Address, UINT64 Value) { MmioWrite<8>(Address, Value); }

void EmulatedMachine::Cpuid(UINT32 Leaf, UINT32 Registers[4]) {
  uint32_t regs[4];
  if (!cpu_.Cpuid(Leaf, regs)) {
    findings_.Add("cpuid-unknown-leaf", "CPUID leaf " + Hex(Leaf));
  }
  // Copied out for an unknown leaf too, so cpu_.Cpuid has to fill all four words whatever it
  // returns. The trace keeps only the first.
  for (int i = 0; i < 4; ++i) {
    Registers[i] = regs[i];
  }
  TraceRecord r;
  r.kind = AccessKind::Cpuid;
  r.width = 32;
  r.address = Leaf;
  r.value = regs[0];
  trace_.Record(r);
}

UINT64 EmulatedMachine::ReadMsr(UINT32 Index) {
  uint64_t value = 0;
  if (!cpu_.ReadMsr(Index, value)) {
    findings_.Add("msr-unknown", "RDMSR " + Hex(Index) + " (reads 0)");
  }
  TraceRecord r;
  r.kind = AccessKind::Msr;
  r.width = 64;
  r.address = Index;
  r.value = value;
  trace_.Record(r);
  return value;
}

std::map<std::string, uint64_t> EmulatedMachine::AccessCounts() const {
  std::map<std::string, uint64_t> counts = trace_.Counts();
  // These two counts come from the clock, not the trace, so they are merged in here; when one is
  // zero, no key is added for it.
  if (clock_.TscReads() != 0) {
    counts[AccessKindName(AccessKind::Tsc)] = clock_.TscReads();
  }
  if (clock_.Pauses() != 0) {
    counts[AccessKindName(AccessKind::Pause)] = clock_.Pauses();
  }
  return counts;
}

void EmulatedMachine::ConfigRejected(const char *Why) {
  CountRegisterAccess();
  clock_.Advance(cost::kConfigAccessPs, TimeCategory::Configuration);
  TraceRecord r;
  r.kind = AccessKind::RegisterAccessRejected;
  r.detail = trace_.AddDetail(Why);
  trace_.Record(r);
  findings_.Add("register-access-rejected", Why);
}

namespace {

// One decoded record. A non-empty problem means the access is refused and the other fields must
// not be used; otherwise exactly one of pci and csr is set. An access that is not reachable is
// still traced and succeeds, but touches no register.
struct Decoded {
  bool pci = false;
  bool csr = false;
  unsigned bytes = 4;
  uint32_t location = 0;
  uint8_t socket = 0;
  bool reachable = true;  // false: the machine has no such segment or socket
  std::string problem;    // why the record is malformed, if it is
};

// Word 0 is the location, word 1 the segment or socket, word 2 the kind and width code. For
// example {0x10004, 0, 0x200, 0} is a 4-byte PCI access at 0x10004, and {0x17120158, 0x300, 2, 0}
// is a CSR access on socket 3. Stray bits are reported and ignored; only an unknown kind or a PCI
// width code above 2 refuses the record.
Decoded DecodeRecord(const std::array<uint32_t, 4> &Record, FindingLog &Findings) {
  Decoded d;
  const uint32_t kind = Record[2] & 0xFF;
  const uint32_t width = (Record[2] >> 8) & 0xFF;
  const uint32_t reserved = (Record[2] >> 16) | Record[3];
  auto text = [&Record] {
    return "ARVEX_ADDRESS {" + Hex(Record[0]) + ", " + Hex(Record[1]) + ", " + Hex(Record[2]) + ", " +
           Hex(Record[3]) + "}";
  };
  if (reserved != 0) {
    Findings.Add("arvex-reserved-bits", text());
  }
  if (kind == kKindPciSegment) {
    d.pci = true;
    // Codes 0, 1 and 2 give 1, 2 and 4 bytes; a larger code would not fit the 32-bit value the
    // callers move.
    if (width > 2) {
      d.problem = "PCI width code " + std::to_string(width) + " in " + text();
      return d;
    }
    d.bytes = 1U << width;
    if ((Record[0] & ~kPciLocationMask) != 0) {
      Findings.Add("arvex-location-high-bits", text());
    }
    if ((Record[1] & ~kPciSegmentMask) != 0) {
      Findings.Add("arvex-qualifier-bits", text());
    }
    d.location = Record[0] & kPciLocationMask;
    if ((Record[1] & kPciSegmentMask) != 0) {
      Findings.Add("pci-segment-absent", text());
      d.reachable = false;
    }
    // Reported but not refused, because PciConfigSpace splits an access that straddles two DWORDs.
    if ((d.location & (d.bytes - 1)) != 0) {
      Findings.Add("pci-unaligned", text());
    }
    return d;
  }
  if (kind == kKindCsr) {
    d.csr = true;
    if (width != 0) {
      Findings.Add("arvex-csr-width", text());
    }
    if ((Record[1] & ~kCsrSocketMask) != 0) {
      Findings.Add("arvex-qualifier-bits", text());
    }
    d.location = Record[0];
    const uint32_t socket = (Record[1] & kCsrSocketMask) >> kCsrSocketShift;
    d.socket = static_cast<uint8_t>(socket);
    // A qualifier of 0x900 names socket 9, which passes the mask but lies past the last socket, 7.
    if (socket >= kMaxSockets) {
      Findings.Add("csr-socket-absent", text());
      d.reachable = false;
    }
    return d;
  }
  d.problem = "access kind " + std::to_string(kind) + " in " + text();
  return d;
}

/// Decodes the record of one register access in Direction ("read" or "write") into Entry's
/// record. A record the protocol refuses (Decoded::problem set) is traced and reported here; the
/// caller then answers EFI_INVALID_PARAMETER.
Decoded AdmitRecord(const std::array<uint32_t, 4> &Record, const char *Direction, Trace &Accesses,
                    FindingLog &Findings, TraceRecord &Entry) {
  Decoded d = DecodeRecord(Record, Findings);
  Entry.arvex = Record;
  if (!d.problem.empty()) {
    const std::string what = std::string(Direction) + ": " + d.problem;
    Entry.kind = AccessKind::RegisterAccessRejected;
    Entry.detail = Accesses.AddDetail(what);
    Accesses.Record(Entry);
    Findings.Add("register-access-rejected", what);
  }
  return d;
}

/// The trace address of a decoded access: segment and location for PCI, socket and identifier
/// for a CSR, each in the upper and lower half.
uint64_t TraceAddress(const std::array<uint32_t, 4> &Record, const Decoded &D) {
  // Socket 3 and identifier 0x17120158 give 0x317120158. The segment comes from the raw record, so
  // an absent one still shows in the trace.
  return D.pci ? (uint64_t{Record[1] & kPciSegmentMask} << 32) | D.location
               : (uint64_t{D.socket} << 32) | D.location;
}

AccessKind PciKind(bool Write, unsigned Bytes) {
  if (Write) {
    return Bytes == 1 ? AccessKind::PciWrite8 : Bytes == 2 ? AccessKind::PciWrite16 : AccessKind::PciWrite32;
  }
  return Bytes == 1 ? AccessKind::PciRead8 : Bytes == 2 ? AccessKind::PciRead16 : AccessKind::PciRead32;
}

}  // namespace

// Fills Buffer with d.bytes bytes and returns success even when no register answers, in which case
// the bytes are ones; a refused record leaves Buffer alone.
uint64_t EmulatedMachine::ConfigRead(const std::array<uint32_t, 4> &Record, void *Buffer) {
  CountRegisterAccess();
  clock_.Advance(cost::kConfigAccessPs, TimeCategory::Configuration);
  TraceRecord r;
  const Decoded d = AdmitRecord(Record, "read", trace_, findings_, r);
  if (!d.problem.empty()) {
    return status::kInvalidParameter;
  }
  uint32_t value = 0xFFFFFFFFU;
  if (d.pci) {
    bool found = false;
    if (d.reachable) {
      found = pci_.Read(d.location, d.bytes, value);
    }
    // A function with no declared registers may be probed at its first DWORD without a finding, as
    // PCI enumeration reads the ID there and takes all ones for an absent device. Reading 0x10000
    // of such a function is silent, reading 0x10010 is not.
    if (!found && !(d.reachable && !pci_.FunctionExists(d.location) && (d.location & 0xFFF) < 4)) {
      findings_.AddAccess("pci-unmodelled", std::to_string(d.bytes * 8) + "-bit read of PCI ", d.location,
                          d.bytes);
    }
    // Needed when the segment is absent and value still holds 32 ones: a 1-byte read keeps 0xFF.
    // The guard also avoids a shift by 32, which is undefined.
    if (d.bytes < 4) {
      value &= (1U << (8 * d.bytes)) - 1;
    }
    r.kind = PciKind(false, d.bytes);
    r.address = TraceAddress(Record, d);
  } else {
    std::optional<uint32_t> v;
    if (d.reachable) {
      v = csrs_.Read(d.socket, d.location);
    }
    // Reading kTrelmIdentification where it is not declared is no finding on an existing socket,
    // and value stays all ones there.
    if (v) {
      value = *v;
    } else if (d.location != kTrelmIdentification || !d.reachable) {
      findings_.AddAccess("csr-unmodelled", "read of CSR ", d.location, d.bytes,
                          " on socket " + std::to_string(d.socket));
    }
    r.kind = AccessKind::CsrRead;
    r.address = TraceAddress(Record, d);
  }
  r.width = static_cast<uint8_t>(d.bytes * 8);
  r.value = value;
  trace_.Record(r);
  // Copies the low bytes of value, which relies on a little-endian host.
  std::memcpy(Buffer, &value, d.bytes);
  return status::kSuccess;
}

uint64_t EmulatedMachine::ConfigWrite(const std::array<uint32_t, 4> &Record, const void *Buffer) {
  CountRegisterAccess();
  clock_.Advance(cost::kConfigAccessPs, TimeCategory::Configuration);
  TraceRecord r;
  const Decoded d = AdmitRecord(Record, "write", trace_, findings_, r);
  if (!d.problem.empty()) {
    return status::kInvalidParameter;
  }
  uint32_t value = 0;
  std::memcpy(&value, Buffer, d.bytes);
  if (d.pci) {
    r.kind = PciKind(true, d.bytes);
    r.address = TraceAddress(Record, d);
    // pci_.Write may have stored part of a straddling access before returning false. A write that
    // reaches no register is dropped with a finding, and the caller still sees success.
    if (!d.reachable || !pci_.Write(d.location, d.bytes, value)) {
      findings_.AddAccess("pci-unmodelled",
                          std::to_string(d.bytes * 8) + "-bit write of " + Hex(value) + " to PCI ",
                          d.location, d.bytes);
    }
  } else {
    r.kind = AccessKind::CsrWrite;
    r.address = TraceAddress(Record, d);
    if (!d.reachable || !csrs_.Write(d.socket, d.location, value)) {
      findings_.AddAccess("csr-unmodelled", "write of " + Hex(value) + " to CSR ", d.location, d.bytes,
                          " on socket " + std::to_string(d.socket));
    }
  }
  r.width = static_cast<uint8_t>(d.bytes * 8);
  r.value = value;
  trace_.Record(r);
  return status::kSuccess;
}

}  // namespace tollvane::sim
