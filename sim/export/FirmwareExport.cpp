#include "sim/export/FirmwareExport.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "sim/machine/ConfigSpace.h"
#include "sim/dxe/DxeEnvironment.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/machine/Memory.h"
#include "sim/run/Platform.h"
#include "sim/devices/pmc/PmcMailbox.h"
#include "sim/export/PlatformDescription.h"
#include "sim/run/Run.h"
#include "sim/devices/ssram/SsramFunction.h"
#include "sim/devices/trelm/TrelmFunction.h"

#include <Library/VekCrashLogLib.h>
#include <Protocol/FerrinHostData.h>
#include <Protocol/SystemInfo.h>

namespace tollvane::sim {

namespace {

constexpr uint64_t kPage = 0x1000;

/// MSRs as QEMU's software processor model reads them: every one the driver reads is 0 there.
const std::map<uint32_t, uint64_t> kQemuMsrs = {{0xCE, 0}, {0x128, 0}, {0x17, 0}};

/// Where QEMU's q35 machine with 2 GiB has nothing the harness may hide for the run: between
/// the end of RAM and the firmware's PCIe configuration window, and from there to the local
/// devices below 0xFEC00000 (I/O APIC, HPET, local APIC, flash). QEMU decodes nothing at the PMC
/// mailbox page (it reads zeros there); a scenario without the PMC gets the page that an absent
/// device gives on the bench, all ones, and one with the PMC a page of plain memory that plays
/// a mailbox ending every command at once (see MailboxPage).
constexpr uint64_t kQemuRamEnd = 0x80000000ULL;
constexpr uint64_t kQemuMmcfgBase = 0xB0000000ULL;
constexpr uint64_t kQemuMmcfgEnd = 0xC0000000ULL;
constexpr uint64_t kQemuLocalDevices = 0xFEC00000ULL;
constexpr uint64_t kPmcPage = 0xFE000000ULL;

std::string Hex8(uint64_t Value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(Value));
  return text;
}

/// The console form of a message: one line, with \\, \n, \r and other control bytes escaped.
std::string Escaped(const std::string &Text) {
  std::string out;
  for (unsigned char c : Text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class Writer {
 public:
  Writer() { bytes_.resize(sizeof(TVP_HEADER)); }
  void Section(uint32_t Type, const void *Body, size_t Size, const void *Tail = nullptr,
               size_t TailSize = 0) {
    TVP_SECTION s{Type, 0, Size + TailSize};
    Append(&s, sizeof s);
    Append(Body, Size);
    if (TailSize != 0) Append(Tail, TailSize);
    bytes_.resize((bytes_.size() + 7) & ~size_t{7}, 0);
    ++count_;
  }
  template <typename T>
  void Section(uint32_t Type, const T &Body) {
    Section(Type, &Body, sizeof Body);
  }
  std::vector<uint8_t> Finish() {
    TVP_HEADER h{TVP_MAGIC, TVP_VERSION, sizeof(TVP_HEADER), bytes_.size(), count_, 0};
    std::memcpy(bytes_.data(), &h, sizeof h);
    return std::move(bytes_);
  }

 private:
  void Append(const void *Data, size_t Size) {
    const auto *p = static_cast<const uint8_t *>(Data);
    bytes_.insert(bytes_.end(), p, p + Size);
  }
  std::vector<uint8_t> bytes_;
  uint32_t count_ = 0;
};

/// The CPUID leaf 1 EAX QEMU's processor model can report nearest to Signature: stepping,
/// model, family and their extensions; it has no processor type (bits 13:12) and sets no
/// reserved bit, and it encodes an extended family only above family 0xF.
uint32_t QemuSignature(uint32_t Signature) {
  uint32_t kept = Signature & 0x0FFF0FFFU;
  if (((kept >> 8) & 0xF) != 0xF) kept &= ~0x0FF00000U;
  return kept;
}

/// The -cpu value that gives the QEMU signature Signature.
std::string QemuCpu(uint32_t Signature) {
  const uint32_t stepping = Signature & 0xF, model = (Signature >> 4) & 0xF, family = (Signature >> 8) & 0xF;
  const uint32_t extModel = (Signature >> 16) & 0xF, extFamily = (Signature >> 20) & 0xFF;
  const uint32_t fullFamily = family == 0xF ? 0xF + extFamily : family;
  return "qemu64,family=" + std::to_string(fullFamily) + ",model=" + std::to_string((extModel << 4) | model) +
         ",stepping=" + std::to_string(stepping);
}

/// The PMC mailbox as a page of plain memory can play it: IPC_STS reads 0 (done, no error)
/// whatever was sent, and the read buffer holds the reply of the run's first DISCOVERY (the
/// chipset's discovery header), the only reply the driver reads. A run whose mailbox answered
/// otherwise (busy, an error, another reply later) then disagrees with plain memory, which
/// StaticMemoryMismatches reports.
std::vector<uint8_t> MailboxPage(const RunResult &Run) {
  std::vector<uint8_t> image(kPage, 0);
  for (const PmcTransaction &t : Run.pmc) {
    if (t.subCommand != PmcMailbox::kSubCommandDiscovery) continue;
    std::memcpy(&image[PmcMailbox::kReadBuffer0], t.reply.data(), sizeof t.reply);
    break;
  }
  return image;
}

/// What a run shows that the firmware's run is compared on, addresses and time aside.
std::string Outcome(const RunResult &Run) { return FirmwareAnswer(Run, {}, {}); }

struct MmioAccess {
  uint64_t address;
  unsigned bytes;
  bool write;
  uint64_t value;
};

std::vector<MmioAccess> MmioAccesses(const RunResult &Run) {
  std::vector<MmioAccess> out;
  for (const TraceEntry &e : Run.trace) {
    const bool read = e.kind == "mmio-read32" || e.kind == "mmio-read64";
    const bool write = e.kind == "mmio-write32" || e.kind == "mmio-write64";
    if (!read && !write) continue;
    const unsigned bytes = e.width / 8;
    if (e.stride != 0) {
      // A ranged entry keeps only the first value: the others are marked unknown by a
      // zero-width access that still claims their pages.
      out.push_back({e.address, bytes, write, e.value});
      for (uint64_t i = 1; i < e.repeat; ++i) out.push_back({e.address + i * e.stride, 0, write, 0});
    } else {
      out.push_back({e.address, bytes, write, e.value});
    }
  }
  return out;
}

}  // namespace

QemuProcessor QemuProcessorFor(uint32_t Signature) {
  const uint32_t signature = QemuSignature(Signature);
  return {signature, QemuCpu(signature)};
}

std::set<uint64_t> TouchedMmioPages(const RunResult &Run) {
  std::set<uint64_t> pages;
  for (const MmioAccess &a : MmioAccesses(Run)) {
    pages.insert(a.address & ~(kPage - 1));
    if (a.bytes != 0) pages.insert((a.address + a.bytes - 1) & ~(kPage - 1));
  }
  return pages;
}

std::vector<std::string> StaticMemoryMismatches(const RunResult &Run,
                                                std::map<uint64_t, std::vector<uint8_t>> Pages) {
  std::vector<std::string> out;
  for (const MmioAccess &a : MmioAccesses(Run)) {
    if (a.bytes == 0) continue;  // a ranged entry's later reads: their values are not kept
    auto page = Pages.find(a.address & ~(kPage - 1));
    const size_t at = a.address & (kPage - 1);
    if (page == Pages.end() || page->second.size() != kPage) {
      out.push_back("MMIO access at " + Hex8(a.address) + " to a page without contents");
      continue;
    }
    if (at + a.bytes > kPage) {
      out.push_back("MMIO access at " + Hex8(a.address) + " crosses a page");
      continue;
    }
    std::vector<uint8_t> &image = page->second;
    uint64_t held = 0;
    std::memcpy(&held, &image[at], a.bytes);
    if (a.write) {
      std::memcpy(&image[at], &a.value, a.bytes);
    } else if (held != a.value) {
      out.push_back("the device at " + Hex8(a.address) + " answers a read with " + Hex8(a.value) +
                    " where plain memory would hold " + Hex8(held));
    }
  }
  return out;
}

std::string FirmwareAnswer(const RunResult &Run,
                           const std::map<uint8_t, std::map<uint32_t, uint32_t>> &InitialCsrs,
                           const std::vector<std::pair<uint8_t, uint32_t>> &ReArmRegisters) {
  std::string logs, asserts, rest;
  // The module name shows which call shape carried the message: "[name] " before the text.
  auto shape = [](const std::string &Module) { return Module.empty() ? std::string() : "[" + Module + "] "; };
  for (const LogLine &line : Run.log) {
    logs += "log " + Hex8(line.level) + " " + shape(line.module) + Escaped(line.text) + "\n";
  }
  for (const AssertionReport &a : Run.assertions) {
    asserts += "assert " + shape(a.module) + a.file + ":" + std::to_string(a.line) + ": " +
               Escaped(a.expression) + "\n";
  }
  rest += "status " + Run.statusName + "\n";
  if (Run.bert) rest += "bert-status " + Run.bert->statusName + "\n";
  const char *kinds[] = {"cpu", "vek"};
  for (size_t i = 0; i < Run.recordRegions.size() && i < 2; ++i) {
    const RecordRegionView &view = Run.recordRegions[i];
    rest += std::string(kinds[i]) + "-regions " + (view.installed ? "installed" : "absent") + "\n";
    for (const RecordRegionEntry &e : view.entries) {
      if (e.bufferAddress == 0) continue;
      char size[24];
      std::snprintf(size, sizeof size, "0x%X", e.bufferSize);
      rest += std::string(kinds[i]) + "-entry " + std::to_string(e.index) + " size " + size +
              (e.sha256.empty() ? " unread" : " sha256 " + e.sha256) + "\n";
    }
  }
  // Whether a later component finds an interconnect host-data instance (the driver's own or
  // another module's).
  bool hostData = false;
  for (const InstalledProtocol &p : Run.installedProtocols) hostData |= p.name == "FerrinHostData";
  rest += std::string("host-data ") + (hostData ? "installed" : "absent") + "\n";
  for (const auto &[socket, registers] : Run.csrs) {
    for (const auto &[id, value] : registers) {
      auto s = InitialCsrs.find(socket);
      const bool known = s != InitialCsrs.end() && s->second.count(id) != 0;
      const bool changed = !known || s->second.at(id) != value;
      bool reArmRegister = false;
      for (const auto &[rs, rid] : ReArmRegisters) reArmRegister |= rs == socket && rid == id;
      uint32_t reArms = 0;
      if (reArmRegister) {
        for (const TrelmSocketView &t : Run.trelm) {
          if (t.socket == socket) reArms = t.state.reArms;
        }
      }
      // A register that re-arms is always shown, so that a missing re-arm reads "rearms 0".
      if (InitialCsrs.empty() || (!changed && !reArmRegister)) continue;
      rest += "csr " + std::to_string(socket) + " " + Hex8(id) + " " + Hex8(value);
      if (reArmRegister) rest += " rearms " + std::to_string(reArms);
      rest += "\n";
    }
  }
  // The mailbox keeps only the last command word it was sent: the last of the chipset's
  // commands (a CLEAR or REARM after a copy) is what the firmware's run can show.
  if (Run.pmcPresent && !Run.pmc.empty()) rest += "pmc-command " + Hex8(Run.pmc.back().commandWord) + "\n";
  return logs + asserts + rest;
}

FirmwareExport ExportForFirmware(const PlatformConfig &Config) {
  FirmwareExport out;
  auto refuse = [&](std::string Reason) { out.unhostable.push_back(std::move(Reason)); };

  if (Config.faults.failPageAllocation != 0 || Config.faults.failPoolAllocation != 0 ||
      Config.faults.failFreePages != 0 || !Config.faults.failInstall.empty() ||
      !Config.faults.appearAfterRegisterAccesses.empty() || !Config.faults.locateStatus.empty() ||
      !Config.faults.locateNullInterface.empty()) {
    refuse("Faults: injected by the bench's DXE environment, which real firmware does not have");
  }
  if (Config.tplAtEntry != 4) refuse("Tpl: the firmware core starts every image at TPL_APPLICATION (4)");
  if (!Config.pcd.present) refuse("Pcd.Present false: the firmware's own PCD protocol cannot be taken away");
  if (Config.bert.run && !Config.bert.acpiTableProtocol) {
    refuse("Bert.AcpiTableProtocol false: the firmware's own ACPI table protocol cannot be taken away");
  }
  if (Config.bert.run && Config.bert.installStatus.value_or(0) != 0) {
    refuse(
        "Bert.InstallStatus: a failing InstallAcpiTable is injected by the bench, which real firmware does "
        "not do");
  }
  const QemuProcessor processor = QemuProcessorFor(Config.processor.cpuidSignature);
  const uint32_t signature = processor.signature;
  out.qemuCpu = processor.cpuOption;
  for (const auto &[socket, trelm] : Config.trelm) {
    if (trelm.watcherBlock) {
      refuse("Trelm." + std::to_string(socket) +
             ": a watcher block acts on its command bits when written; in the harness the window is plain "
             "memory");
    }
  }

  const RunResult run = RunDriver(Config);
  // The processor QEMU models: the nearest signature, and 0 in every MSR the driver reads. The
  // scenario is hosted only when that changes nothing the comparison looks at.
  PlatformConfig qemuProcessor = Config;
  qemuProcessor.processor.msrs = kQemuMsrs;
  qemuProcessor.processor.cpuidSignature = signature;
  if (Outcome(RunDriver(qemuProcessor)) != Outcome(run)) {
    refuse("Processor: the outcome depends on the processor type bits of CPUID leaf 1 (" +
           Hex8(Config.processor.cpuidSignature) + " against QEMU's " + Hex8(signature) +
           ") or on MSRs 0xCE, 0x128 and 0x17, which read 0 on QEMU's processor model");
  }

  if (Config.pmc.present) {
    // Only the commands the driver sends matter; each is named once.
    std::set<uint8_t> sent;
    for (const PmcTransaction &t : run.pmc) sent.insert(t.subCommand);
    std::string played;
    for (const auto &[subCommand, behaviour] : Config.pmc.commands) {
      const bool atOnce = behaviour.mode == PmcCommandBehaviour::Mode::Done && !behaviour.error &&
                          behaviour.extraStatusBits == 0;
      if (atOnce || sent.count(subCommand) == 0) continue;
      played +=
          (played.empty() ? "" : ", ") + PmcSubCommandName(subCommand).value_or(std::to_string(subCommand));
    }
    if (!played.empty()) {
      refuse(
          "Pmc.Commands (" + played +
          "): the harness plays the PMC mailbox at 0xFE000000 as plain memory, which ends every command at "
          "once without error; the scenario must leave these commands to their default or say Pmc: "
          "{Present: false}");
    }
  }

  const std::set<uint64_t> pages = TouchedMmioPages(run);
  if (pages.size() > TVP_MAX_MMIO_PAGES) {
    refuse("the run touches " + std::to_string(pages.size()) + " MMIO pages; the harness plants at most " +
           std::to_string(TVP_MAX_MMIO_PAGES));
  }
  for (uint64_t page : pages) {
    if (page != kPmcPage && (page < kQemuRamEnd || page >= kQemuLocalDevices ||
                             (page >= kQemuMmcfgBase && page < kQemuMmcfgEnd))) {
      refuse("MMIO at " + Hex8(page) + ", where the QEMU machine has RAM or devices of its own");
    }
  }
  if (!out.unhostable.empty()) return out;

  Writer w;
  std::map<uint8_t, std::map<uint32_t, uint32_t>> initialCsrs;
  std::vector<std::pair<uint8_t, uint32_t>> reArmRegisters;
  {
    Platform platform(Config);
    // Platform memory as the entry finds it, in runs of pages that hold anything.
    const auto *base = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(RamArena::Base()));
    static const uint8_t kZeroPage[kPage] = {};
    auto used = [&](uint64_t offset) { return std::memcmp(base + offset, kZeroPage, kPage) != 0; };
    for (uint64_t offset = 0; offset < RamArena::kSize;) {
      if (!used(offset)) {
        offset += kPage;
        continue;
      }
      uint64_t end = offset;
      while (end < RamArena::kSize && used(end)) end += kPage;
      const uint64_t address = RamArena::Base() + offset;
      w.Section(TVP_SECTION_MEMORY, &address, sizeof address, base + offset, end - offset);
      offset = end;
    }
    const uint64_t hobList = reinterpret_cast<uintptr_t>(platform.HobList());
    w.Section(TVP_SECTION_HOB_LIST, hobList);
    for (const InstalledProtocol &p : platform.Environment().Protocols()) {
      if (p.name != "SystemInfo" && p.name != "FerrinHostData") continue;
      if (!RamArena::Contains(p.interface, 1)) {
        refuse(p.name + ": its interface lies outside the platform memory the harness plants");
        continue;
      }
      TVP_PROTOCOL_AT at{};
      const EFI_GUID &guid = p.name == "SystemInfo" ? gSystemInfoProtocolGuid : gFerrinHostDataProtocolGuid;
      at.Guid = guid;
      at.Interface = p.interface;
      w.Section(TVP_SECTION_PROTOCOL_AT, at);
    }
    if (Config.debugPrint.present) w.Section(TVP_SECTION_DEBUG_PRINT, Config.debugPrint.revision);
    const TVP_PCD pcd{Config.pcd.debugLevelSelect, Config.pcd.pcieMmcfgBase};
    w.Section(TVP_SECTION_PCD, pcd);
    if (Config.arvex.present) w.Section(TVP_SECTION_ARVEX, nullptr, 0);

    EmulatedMachine &machine = platform.Machine();
    initialCsrs = machine.Csrs().Values();
    size_t csrCount = 0;
    for (const auto &[socket, registers] : initialCsrs) csrCount += registers.size();
    if (csrCount > TVP_MAX_CSRS) {
      refuse("the platform declares " + std::to_string(csrCount) +
             " socket registers; the harness's register model holds at most " + std::to_string(TVP_MAX_CSRS));
    }
    const std::map<uint64_t, uint32_t> pciValues = machine.Pci().Registers().Values();
    if (pciValues.size() > TVP_MAX_PCI) {
      refuse("the platform declares " + std::to_string(pciValues.size()) +
             " PCI configuration DWORDs; the harness's register model holds at most " +
             std::to_string(TVP_MAX_PCI));
    }
    for (const auto &[socket, registers] : initialCsrs) {
      for (const auto &[id, value] : registers) {
        const std::optional<RegisterBits> d =
            machine.Csrs().Registers().Bits(SocketCsrSpace::Key(socket, id));
        TVP_CSR csr{socket, id, value, d->readOnly, d->writeOneToClear, 0};
        if (Config.trelm.count(socket) != 0 && id == TrelmFunction::kCrashlogCtrl) {
          csr.Flags = TVP_CSR_REARM_ON_BIT7;
          reArmRegisters.emplace_back(socket, id);
        }
        w.Section(TVP_SECTION_CSR, csr);
      }
    }
    for (const auto &[address, value] : pciValues) {
      const std::optional<RegisterBits> d = machine.Pci().Registers().Bits(address);
      const TVP_PCI pci{static_cast<uint32_t>(address), value, d->readOnly, d->writeOneToClear};
      w.Section(TVP_SECTION_PCI, pci);
    }

    // Each MMIO page the run touched, as its device holds it before the entry: a BAR window's
    // contents where the driver finds the window, any other device read through the machine.
    const SsramFunction &ssram = machine.Ssram();
    // The SSRAM where the driver finds it: at BAR0, or where the driver programs an empty BAR0.
    const uint64_t ssramBase = ssram.BarBase() != 0 ? ssram.BarBase() : PMC_SSRAM_DEFAULT_BAR;
    auto pageImage = [&](uint64_t Page) {
      if (Page == kPmcPage && Config.pmc.present) return MailboxPage(run);
      std::vector<uint8_t> image(kPage, 0);
      if (Config.vek.present && Page >= ssramBase && Page < ssramBase + ssram.Contents().size()) {
        const auto from = ssram.Contents().begin() + static_cast<std::ptrdiff_t>(Page - ssramBase);
        std::copy(
            from,
            from + static_cast<std::ptrdiff_t>(std::min<uint64_t>(kPage, ssram.Contents().end() - from)),
            image.begin());
        return image;
      }
      for (const auto &[socket, trelm] : Config.trelm) {
        TrelmFunction *f = machine.Trelm(socket);
        if (f == nullptr) continue;
        uint64_t windowBase = f->BarBase();
        if (windowBase == 0) {
          windowBase = Config.ferrin.sockets[socket].trelmBarBase & ~uint64_t{trelm.windowSize - 1} & ~0xFULL;
        }
        if (Page >= windowBase && Page < windowBase + trelm.windowSize) {
          const auto from = f->Contents().begin() + static_cast<std::ptrdiff_t>(Page - windowBase);
          std::copy(from, from + kPage, image.begin());
          return image;
        }
      }
      for (uint64_t i = 0; i < kPage; i += 4) {
        const uint32_t v = machine.MmioRead32(Page + i);
        std::memcpy(&image[i], &v, 4);
      }
      return image;
    };
    std::map<uint64_t, std::vector<uint8_t>> images;
    for (uint64_t page : pages) images[page] = pageImage(page);
    // The replay writes into its own copy: the images are planted as they are before any write.
    for (std::string &reason : StaticMemoryMismatches(run, images)) refuse(std::move(reason));
    for (const auto &[page, image] : images) {
      w.Section(TVP_SECTION_MMIO_PAGE, &page, sizeof page, image.data(), image.size());
    }
    if (Config.pmc.present && pages.count(kPmcPage) != 0) {
      const uint64_t commandRegister = PmcMailbox::kBase + PmcMailbox::kCommand;
      w.Section(TVP_SECTION_PMC_MAILBOX, commandRegister);
    }
    const uint32_t processorSection[2] = {signature, 0};
    w.Section(TVP_SECTION_PROCESSOR, processorSection);
    if (Config.bert.run) w.Section(TVP_SECTION_COMPANION, nullptr, 0);
  }
  if (!out.unhostable.empty()) return out;
  out.description = w.Finish();
  out.expected = FirmwareAnswer(run, initialCsrs, reArmRegisters);
  return out;
}

}  // namespace tollvane::sim
