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
#include "sim/export/CallConversation.h"
#include "sim/export/MmioConversation.h"
#include "sim/export/MmioConversationFormat.h"
#include "sim/export/PlatformDescription.h"
#include "sim/devices/trelm/TrelmFunction.h"

#include <Protocol/FerrinHostData.h>
#include <Protocol/SystemInfo.h>

namespace tollvane::sim {

namespace {

constexpr uint64_t kPage = 0x1000;

/// MSRs as QEMU's software processor model reads them: every one the driver reads is 0 there.
const std::map<uint32_t, uint64_t> kQemuMsrs = {{0xCE, 0}, {0x128, 0}, {0x17, 0}};

/// Where QEMU's q35 machine with 2 GiB has nothing the harness may hide for the run: between
/// the end of RAM and the firmware's PCIe configuration window, and from there to the local
/// devices below 0xFEC00000 (I/O APIC, HPET, local APIC, flash), which the firmware's own timer
/// interrupt reaches during the run. The harness maps every page of the conversation not present
/// and answers each access from it, so what QEMU decodes there (nothing, at the PMC mailbox page)
/// never answers the driver.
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

/// "0xCE": hexadecimal without leading zeros.
std::string HexShort(uint64_t Value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  return "0x" + digits;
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

/// What a run shows that the firmware's run is compared on, addresses and time aside.
std::string Outcome(const RunResult &Run) { return FirmwareAnswer(Run, {}, {}); }

}  // namespace

QemuProcessor QemuProcessorFor(uint32_t Signature) {
  const uint32_t signature = QemuSignature(Signature);
  return {signature, QemuCpu(signature)};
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
          // The register's own: a re-arm through the watcher block is an MMIO write, which the
          // conversation compares.
          if (t.socket == socket) reArms = t.state.registerReArms;
        }
      }
      // A register that re-arms is always shown, so that a missing re-arm reads "rearms 0".
      if (InitialCsrs.empty() || (!changed && !reArmRegister)) continue;
      rest += "csr " + std::to_string(socket) + " " + Hex8(id) + " " + Hex8(value);
      if (reArmRegister) rest += " rearms " + std::to_string(reArms);
      rest += "\n";
    }
  }
  return logs + asserts + rest;
}

FirmwareExport ExportForFirmware(const PlatformConfig &Config) {
  FirmwareExport out;
  auto refuse = [&](std::string Reason) { out.unhostable.push_back(std::move(Reason)); };

  if (Config.tplAtEntry != 4) refuse("Tpl: the firmware core starts every image at TPL_APPLICATION (4)");
  const QemuProcessor processor = QemuProcessorFor(Config.processor.cpuidSignature);
  const uint32_t signature = processor.signature;
  out.qemuCpu = processor.cpuOption;
  MmioConversation conversation;
  const RunResult run = RunDriverRecordingMmio(Config, conversation);
  // The harness's service wrappers play the bench's faults.
  const std::vector<TVP_FAULT> faults = FaultPlan(Config, run, out.unhostable);
  // The processor QEMU models: the nearest signature, and 0 in every MSR the driver reads. The
  // scenario is hosted only when that changes nothing the comparison looks at, the MMIO
  // conversation included; otherwise the reason names which of the two it depends on.
  auto differs = [&](const PlatformConfig &Other) {
    MmioConversation otherConversation;
    const RunResult other = RunDriverRecordingMmio(Other, otherConversation);
    return Outcome(other) != Outcome(run) || otherConversation.Body() != conversation.Body();
  };
  PlatformConfig qemuProcessor = Config;
  qemuProcessor.processor.msrs = kQemuMsrs;
  qemuProcessor.processor.cpuidSignature = signature;
  if (differs(qemuProcessor)) {
    PlatformConfig qemuSignature = Config;
    qemuSignature.processor.cpuidSignature = signature;
    const bool bySignature = differs(qemuSignature);
    const std::string signatures = "the CPUID leaf 1 signature " + Hex8(Config.processor.cpuidSignature) +
                                   ", which QEMU's processor model reports as " + Hex8(signature);
    if (bySignature) {
      refuse("Processor: the outcome depends on " + signatures +
             " (it has no processor type bits 13:12 and no reserved bits, and an extended family only above "
             "family 0xF)");
    }
    // Each MSR the scenario gives a value QEMU's model has not, by itself; and all of them.
    std::string alone, all;
    for (const auto &[index, qemuValue] : kQemuMsrs) {
      auto given = Config.processor.msrs.find(index);
      const uint64_t value = given != Config.processor.msrs.end() ? given->second : 0;
      if (value == qemuValue) continue;
      const std::string text = "MSR " + HexShort(index) + " = " + HexShort(value);
      all += (all.empty() ? "" : ", ") + text;
      PlatformConfig qemuMsr = Config;
      qemuMsr.processor.msrs[index] = qemuValue;
      if (differs(qemuMsr)) alone += (alone.empty() ? "" : ", ") + text;
    }
    if (!alone.empty()) {
      refuse("Processor: the outcome depends on " + alone + ", which QEMU's processor model reads as 0");
    } else if (!bySignature) {
      refuse("Processor: the outcome depends on " + signatures + " together with " + all +
             ", which QEMU's processor model reads as 0");
    }
  }

  const std::set<uint64_t> pages = conversation.Pages();
  if (pages.size() > TVP_MAX_MMIO_PAGES) {
    refuse("the run touches " + std::to_string(pages.size()) + " MMIO pages; the harness traps at most " +
           std::to_string(TVP_MAX_MMIO_PAGES));
  }
  for (uint64_t page : pages) {
    if (page != kPmcPage && (page < kQemuRamEnd || page >= kQemuLocalDevices ||
                             (page >= kQemuMmcfgBase && page < kQemuMmcfgEnd))) {
      refuse("MMIO at " + Hex8(page) + ", where the QEMU machine has RAM or devices of its own");
    }
  }
  const std::vector<uint8_t> conversationBody = conversation.Body();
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
    // The platform's protocols before the entry, and those that appeared during the run (the
    // harness installs them before it; the lookups made before they appeared are faults).
    std::vector<InstalledProtocol> platformProtocols = platform.Environment().Protocols();
    for (const InstalledProtocol &late : run.installedProtocols) {
      bool listed = late.byDriver;
      for (const InstalledProtocol &p : platformProtocols) listed |= p.name == late.name;
      if (!listed) platformProtocols.push_back(late);
    }
    for (const InstalledProtocol &p : platformProtocols) {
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

    // Every MMIO access of the entry, in order: the harness answers the driver's from it.
    w.Section(TVP_SECTION_MMIO_CONVERSATION, conversationBody.data(), conversationBody.size());
    const uint32_t processorSection[2] = {signature, 0};
    w.Section(TVP_SECTION_PROCESSOR, processorSection);
    if (Config.bert.run) w.Section(TVP_SECTION_COMPANION, nullptr, 0);
    const std::vector<TVP_CONFIG_ACCESS> config = ConfigConversation(run);
    w.Section(TVP_SECTION_CONFIG_CONVERSATION, config.data(), config.size() * sizeof config[0]);
    const std::vector<TVP_SERVICE_CALL> calls = ServiceConversation(run);
    w.Section(TVP_SECTION_SERVICE_CONVERSATION, calls.data(), calls.size() * sizeof calls[0]);
    if (!faults.empty()) w.Section(TVP_SECTION_FAULTS, faults.data(), faults.size() * sizeof faults[0]);
  }
  if (!out.unhostable.empty()) return out;
  out.description = w.Finish();
  out.expected = FirmwareAnswer(run, initialCsrs, reArmRegisters);
  return out;
}

}  // namespace tollvane::sim
