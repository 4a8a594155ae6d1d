// The export for real firmware: the platform description the UEFI harness plays (its header,
// the sections it carries for a hosted platform), the bench's answer in the harness's form, and
// every reason a platform cannot be hosted under OVMF.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tollvane/scenario/Scenario.h"
#include "tollvane/scenario/ScenarioFile.h"
#include "sim/export/FirmwareExport.h"
#include "sim/machine/Memory.h"
#include "sim/export/PlatformDescription.h"
#include "sim/run/Run.h"

namespace tollvane::scenario {
namespace {

struct Section {
  uint32_t type;
  std::vector<uint8_t> body;
  uint64_t Address() const {
    uint64_t a = 0;
    std::memcpy(&a, body.data(), sizeof a);
    return a;
  }
};

/// Walks the description as the harness does; fails the test on a malformed one.
std::vector<Section> Sections(const std::vector<uint8_t> &Description) {
  std::vector<Section> out;
  TVP_HEADER h{};
  EXPECT_GE(Description.size(), sizeof h);
  if (Description.size() < sizeof h) return out;
  std::memcpy(&h, Description.data(), sizeof h);
  EXPECT_EQ(h.Magic, TVP_MAGIC);
  EXPECT_EQ(h.Version, TVP_VERSION);
  EXPECT_EQ(h.HeaderSize, sizeof(TVP_HEADER));
  EXPECT_EQ(h.TotalSize, Description.size());
  size_t at = sizeof h;
  for (uint32_t i = 0; i < h.SectionCount; ++i) {
    TVP_SECTION s{};
    EXPECT_LE(at + sizeof s, Description.size());
    if (at + sizeof s > Description.size()) return out;
    std::memcpy(&s, Description.data() + at, sizeof s);
    EXPECT_LE(at + sizeof s + s.Size, Description.size());
    const auto *body = Description.data() + at + sizeof s;
    out.push_back({s.Type, std::vector<uint8_t>(body, body + s.Size)});
    at += sizeof s + ((s.Size + 7) & ~uint64_t{7});
  }
  EXPECT_EQ(at, Description.size()) << "bytes after the last section";
  return out;
}

TEST(FirmwareExport, CpuRecordSampleCarriesItsPlatformAndTheBenchsAnswer) {
  const Scenario s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/cpu-record-no-pmc.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
  // Processor type bits of 0xC1A13 dropped: QEMU cannot report them, and they change nothing here.
  EXPECT_EQ(e.qemuCpu, "qemu64,family=10,model=193,stepping=3");

  const std::vector<Section> sections = Sections(e.description);
  std::map<uint32_t, unsigned> counts;
  bool recordPlanted = false, reArmRegister = false;
  uint64_t hobList = 0, memoryBytes = 0;
  std::vector<const Section *> memory;
  std::vector<uint8_t> processor;
  for (const Section &sec : sections) {
    counts[sec.type]++;
    if (sec.type == TVP_SECTION_MMIO_PAGE && sec.Address() == 0xD0001000) {
      // The discovery table at the window's offset 0x1000, the first record right behind it.
      uint32_t first = 0;
      std::memcpy(&first, sec.body.data() + 8 + 0x20, sizeof first);
      recordPlanted = first == 0x301;
    }
    if (sec.type == TVP_SECTION_CSR) {
      TVP_CSR csr{};
      std::memcpy(&csr, sec.body.data(), sizeof csr);
      if (csr.Socket == 0 && csr.Identifier == 0x17120158) {
        reArmRegister = csr.Value == 0x2 && csr.ReadOnly == 0x2 && csr.Flags == TVP_CSR_REARM_ON_BIT7;
      }
    }
    if (sec.type == TVP_SECTION_HOB_LIST) {
      hobList = sec.Address();
      EXPECT_TRUE(sim::RamArena::Contains(hobList, 1));
    }
    if (sec.type == TVP_SECTION_MEMORY) {
      EXPECT_EQ((sec.body.size() - 8) % sim::kPageSize, 0u);
      memoryBytes += sec.body.size() - 8;
      memory.push_back(&sec);
    }
    if (sec.type == TVP_SECTION_PROCESSOR) processor = sec.body;
  }
  // The processor the harness checks the firmware's against: the signature QEMU reports (type
  // bits dropped), then a reserved DWORD.
  uint32_t signature[2] = {0, 1};
  ASSERT_EQ(processor.size(), sizeof signature) << "one processor section";
  std::memcpy(signature, processor.data(), sizeof signature);
  EXPECT_EQ(signature[0], 0xC0A13u);
  EXPECT_EQ(signature[1], 0u);
  // Only the pages that hold anything are planted, the HOB list among them: its first HOB,
  // the hand-off information table, is type 1.
  EXPECT_LT(memoryBytes, sim::RamArena::kSize / 16);
  bool hobListPlanted = false;
  for (const Section *m : memory) {
    const uint64_t start = m->Address(), end = start + m->body.size() - 8;
    if (hobList >= start && hobList < end) {
      uint16_t type = 0;
      std::memcpy(&type, m->body.data() + 8 + (hobList - start), sizeof type);
      hobListPlanted = type == 1;
    }
  }
  EXPECT_TRUE(hobListPlanted);
  EXPECT_TRUE(recordPlanted);
  EXPECT_TRUE(reArmRegister);
  EXPECT_EQ(counts[TVP_SECTION_HOB_LIST], 1u);
  EXPECT_EQ(counts[TVP_SECTION_PROTOCOL_AT], 1u) << "the system information";
  EXPECT_EQ(counts[TVP_SECTION_DEBUG_PRINT], 1u);
  EXPECT_EQ(counts[TVP_SECTION_PCD], 1u);
  EXPECT_EQ(counts[TVP_SECTION_ARVEX], 1u);
  EXPECT_GE(counts[TVP_SECTION_MEMORY], 1u);
  EXPECT_EQ(counts[TVP_SECTION_PROCESSOR], 1u);
  // The window's table and record pages, and the absent mailbox's page.
  EXPECT_GE(counts[TVP_SECTION_MMIO_PAGE], 3u);

  const sim::RunResult run = sim::RunDriver(s.platform);
  ASSERT_EQ(run.recordRegions.size(), 2u);
  ASSERT_GE(run.recordRegions[0].entries.size(), 2u);
  EXPECT_NE(e.expected.find("status EFI_SUCCESS\ncpu-regions installed\ncpu-entry 0 size 0x1008 sha256 " +
                            run.recordRegions[0].entries[0].sha256 + "\n"),
            std::string::npos)
      << e.expected;
  EXPECT_NE(
      e.expected.find("\nvek-regions absent\nhost-data installed\ncsr 0 0x17120158 0x00000002 rearms 1\n"),
      std::string::npos)
      << e.expected;
  EXPECT_EQ(e.expected.rfind("log 0x00000040 [Tollvane] TollvaneEntryPoint \\n\n", 0), 0u) << e.expected;
}

// A board with the PMC: the mailbox page is plain memory that reports every command done
// without error and holds the chipset's discovery header as the reply; the SSRAM is planted
// where the driver programs its empty BAR; the answer ends with the last command word the
// mailbox was sent. Without the PMC neither the mailbox section nor that line is there.
TEST(FirmwareExport, ChipsetSampleHostsTheMailboxAndTheSsram) {
  for (const bool pmc : {true, false}) {
    Scenario s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/chipset-crash.yaml");
    s.platform.pmc.present = pmc;
    const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
    ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
    std::map<uint64_t, std::vector<uint8_t>> pages;
    std::vector<uint64_t> mailbox;
    for (const Section &sec : Sections(e.description)) {
      if (sec.type == TVP_SECTION_MMIO_PAGE) {
        pages[sec.Address()] = std::vector<uint8_t>(sec.body.begin() + 8, sec.body.end());
      }
      if (sec.type == TVP_SECTION_PMC_MAILBOX) mailbox.push_back(sec.Address());
    }
    ASSERT_EQ(pages.count(0xFE000000), 1u);
    const std::vector<uint8_t> &page = pages[0xFE000000];
    auto dword = [](const std::vector<uint8_t> &Page, size_t At) {
      uint32_t v = 0;
      std::memcpy(&v, &Page[At], sizeof v);
      return v;
    };
    if (!pmc) {
      EXPECT_TRUE(mailbox.empty());
      EXPECT_EQ(dword(page, 0x04), 0xFFFFFFFFu) << "an absent mailbox reads all ones";
      EXPECT_EQ(e.expected.find("pmc-command"), std::string::npos) << e.expected;
      EXPECT_NE(e.expected.find("vek-regions absent\n"), std::string::npos) << e.expected;
      continue;
    }
    EXPECT_EQ(mailbox, std::vector<uint64_t>{0xFE000000});
    EXPECT_EQ(dword(page, 0x00), 0u);
    EXPECT_EQ(dword(page, 0x04), 0u) << "IPC_STS: done, no error";
    // The discovery header 0x81 with its table at 0x100 (bits 63:48), as the DISCOVERY reply.
    EXPECT_EQ(dword(page, 0x90), 0x81u);
    EXPECT_EQ(dword(page, 0x94), 0x01000000u);
    // The SSRAM's first page: the descriptor table at 0x100 (its region count, then one
    // descriptor per region: offset in bits 15:0, size in DWORDs in bits 31:16), region 0's
    // record after it.
    ASSERT_EQ(pages.count(0xFE600000), 1u);
    const sim::RunResult run = sim::RunDriver(s.platform);
    EXPECT_EQ(dword(pages[0xFE600000], 0x100), 4u);
    const uint32_t region0 = dword(pages[0xFE600000], 0x104);
    EXPECT_EQ(region0 >> 16, 0x40u) << "region 0's size in DWORDs";
    EXPECT_EQ(dword(pages[0xFE600000], region0 & 0xFFFF), 0x301u) << "region 0's first DWORD";
    ASSERT_EQ(run.recordRegions.size(), 2u);
    EXPECT_NE(e.expected.find("vek-regions installed\nvek-entry 0 size 0x100 sha256 " +
                              run.recordRegions[1].entries[0].sha256 + "\n"),
              std::string::npos)
        << e.expected;
    // The last command is the re-arm: crash-log command 0xA6, sub-command 6, 4 bytes.
    const std::string tail = "pmc-command 0x000460A6\n";
    ASSERT_GE(e.expected.size(), tail.size());
    EXPECT_EQ(e.expected.substr(e.expected.size() - tail.size()), tail) << e.expected;
  }
}

// A descriptor that reaches past the SSRAM's end: the page after it is no part of the SSRAM and
// holds what an undecoded address reads, all ones, as the bench's run read it; hosted so.
TEST(FirmwareExport, PageAfterTheSsramReadsAsNothingDecodesIt) {
  const Scenario s = LoadScenarioText(
      "Vek:\n  Header: {DescriptorTableOffset: 0x100}\n  Regions:\n    0: {Raw: 0x0100FF00}\n"
      "    1: {Offset: 0xFF00, Record: {Dwords: [0x301, 7]}}\n",
      "case.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
  bool last = false, after = false;
  for (const Section &sec : Sections(e.description)) {
    if (sec.type != TVP_SECTION_MMIO_PAGE) continue;
    uint32_t first = 0;
    std::memcpy(&first, sec.body.data() + 8 + (sec.Address() == 0xFE60F000 ? 0xF00 : 0), sizeof first);
    if (sec.Address() == 0xFE60F000) last = first == 0x301;
    if (sec.Address() == 0xFE610000) after = first == 0xFFFFFFFF;
  }
  EXPECT_TRUE(last) << "the SSRAM's last page with region 1's record";
  EXPECT_TRUE(after) << "the page after the SSRAM, all ones";
}

// A mailbox behaviour for a command the driver never sends is no obstacle: without chipset
// records nothing is cleared, so a CLEAR that would never end is never seen. A run that sends
// the mailbox nothing (the entry stops before its commands without a HOB list) gets neither the
// mailbox section nor the line: there is no page to show.
TEST(FirmwareExport, MailboxIsShownOnlyWhenTheDriverSentItSomething) {
  const struct {
    const char *yaml;
    const char *line;  ///< the answer's mailbox line; null: none
  } cases[] = {
      {"Pmc: {Commands: {CLEAR: {Mode: Never}, 9: {Error: true}}}\n", "pmc-command 0x000410A6\n"},
      {"HobList: {Present: false}\n", nullptr},
  };
  for (const auto &c : cases) {
    const Scenario s = LoadScenarioText(c.yaml, "case.yaml");
    const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
    ASSERT_TRUE(e.unhostable.empty()) << c.yaml << e.unhostable.front();
    unsigned mailbox = 0;
    for (const Section &sec : Sections(e.description)) mailbox += sec.type == TVP_SECTION_PMC_MAILBOX;
    EXPECT_EQ(mailbox, c.line ? 1u : 0u) << c.yaml;
    if (c.line) {
      EXPECT_NE(e.expected.find(c.line), std::string::npos) << e.expected;
    } else {
      EXPECT_EQ(e.expected.find("pmc-command"), std::string::npos) << e.expected;
    }
  }
}

// The companion runs after the driver only when the scenario asks for it: the description says
// so with a section of its own, and the bench's answer carries the companion's status right after
// the driver's, with its message among the log lines.
TEST(FirmwareExport, CompanionRunsOnlyWhenTheScenarioAsks) {
  for (const bool run : {true, false}) {
    Scenario s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/bert-linux.yaml");
    s.platform.bert.run = run;
    const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
    ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
    unsigned companion = 0;
    for (const Section &sec : Sections(e.description)) {
      if (sec.type == TVP_SECTION_COMPANION) {
        companion++;
        EXPECT_TRUE(sec.body.empty());
      }
    }
    EXPECT_EQ(companion, run ? 1u : 0u);
    EXPECT_EQ(e.expected.find("status EFI_SUCCESS\nbert-status EFI_SUCCESS\ncpu-regions installed\n") !=
                  std::string::npos,
              run)
        << e.expected;
    EXPECT_EQ(e.expected.find("log 0x00000040 [TollvaneBert] TollvaneBert: BERT installed, 5 sections") !=
                  std::string::npos,
              run)
        << e.expected;
    EXPECT_EQ(e.expected.find("bert-status") != std::string::npos, run);
  }
}

// A discovery table at the window's very start: the page at the BAR's address is the window's
// first, planted from the window's contents. A PCI function's DWORDs go to the register model.
TEST(FirmwareExport, WindowsFirstPageComesFromTheWindow) {
  const Scenario s = LoadScenarioText(
      "Pmc: {Present: false}\nFerrinHostData: {Sockets: {0: {TrelmBarBase: 0xD0000000}}}\n"
      "PciConfig: {0x000A2004: 0x0006}\n"
      "Trelm: {0: {CrashlogCtrl: 0x2, Capabilities: {0x100: {DiscoveryOffset: 0, Entries: {0: {Record: "
      "{Dwords: [0x301, 2]}}}}}}}\n",
      "case.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
  bool found = false, pci = false;
  for (const Section &sec : Sections(e.description)) {
    if (sec.type == TVP_SECTION_PCI) {
      TVP_PCI dword{};
      std::memcpy(&dword, sec.body.data(), sizeof dword);
      pci = dword.Location == 0xA2004 && dword.Value == 6;
    }
    if (sec.type != TVP_SECTION_MMIO_PAGE || sec.Address() != 0xD0000000) continue;
    uint64_t data0 = 0;
    std::memcpy(&data0, sec.body.data() + 8, sizeof data0);
    found = (data0 & 0xF) == 3 && (data0 & (1ULL << 31)) != 0;  // access type 3, dump complete
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(pci);
}

struct RefusalCase {
  const char *name;
  const char *yaml;
  const char *reason;  ///< a piece of the one reason expected
};

void PrintTo(const RefusalCase &Case, std::ostream *Out) { *Out << Case.name; }

class FirmwareRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FirmwareRefusal, NamesWhyAndExportsNothing) {
  const RefusalCase &c = GetParam();
  const Scenario s = LoadScenarioText(c.yaml, "case.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_EQ(e.unhostable.size(), 1u) << (e.unhostable.empty() ? "hosted" : e.unhostable.back());
  EXPECT_NE(e.unhostable[0].find(c.reason), std::string::npos) << e.unhostable[0];
  EXPECT_TRUE(e.description.empty());
  EXPECT_TRUE(e.expected.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareRefusal,
    ::testing::Values(
        RefusalCase{"PmcBusy", "Pmc: {Commands: {ON_ALL_RESET: {Mode: Busy, BusyPolls: 3}}}\n",
                    "Pmc.Commands (ON_ALL_RESET): the harness plays the PMC mailbox at 0xFE000000 as plain "
                    "memory, which ends every command at once without error; the scenario must leave these "
                    "commands to their default or say Pmc: {Present: false}"},
        RefusalCase{"PmcError", "Pmc: {Commands: {DISCOVERY: {Error: true}, ON_ALL_RESET: {Mode: Never}}}\n",
                    "Pmc.Commands (DISCOVERY, ON_ALL_RESET)"},
        RefusalCase{"PmcExtraStatusBits", "Pmc: {Commands: {ON_ALL_RESET: {ExtraStatusBits: 0x100}}}\n",
                    "Pmc.Commands (ON_ALL_RESET)"},
        RefusalCase{"FailPageAllocation", "Pmc: {Present: false}\nFaults: {FailPageAllocation: 1}\n",
                    "Faults"},
        RefusalCase{"FailPoolAllocation", "Pmc: {Present: false}\nFaults: {FailPoolAllocation: 1}\n",
                    "Faults"},
        RefusalCase{"FailFreePages", "Pmc: {Present: false}\nFaults: {FailFreePages: 1}\n", "Faults"},
        RefusalCase{"FailInstall", "Pmc: {Present: false}\nFaults: {FailInstall: [FerrinHostData]}\n",
                    "Faults"},
        RefusalCase{"AppearLate",
                    "Pmc: {Present: false}\nFaults: {AppearAfterRegisterAccesses: {Arvex: 1}}\n", "Faults"},
        RefusalCase{"LocateStatus",
                    "Pmc: {Present: false}\nFaults: {LocateStatus: {SystemInfo: EFI_NOT_FOUND}}\n", "Faults"},
        RefusalCase{"LocateNull", "Pmc: {Present: false}\nFaults: {LocateNullInterface: [SystemInfo]}\n",
                    "Faults"},
        RefusalCase{"Tpl", "Pmc: {Present: false}\nTpl: 8\n", "TPL_APPLICATION"},
        RefusalCase{"NoPcd", "Pmc: {Present: false}\nPcd: {Present: false}\n",
                    "Pcd.Present false: the firmware's own PCD protocol cannot be taken away"},
        RefusalCase{
            "NoAcpiTableProtocol", "Pmc: {Present: false}\nBert: {Run: true, AcpiTableProtocol: false}\n",
            "Bert.AcpiTableProtocol false: the firmware's own ACPI table protocol cannot be taken away"},
        RefusalCase{
            "AcpiInstallFails",
            "Pmc: {Present: false}\nBert: {Run: true, InstallStatus: EFI_OUT_OF_RESOURCES}\n",
            "Bert.InstallStatus: a failing InstallAcpiTable is injected by the bench, which real firmware "
            "does not do"},
        RefusalCase{"WindowInQemuRam",
                    "Pmc: {Present: false}\nFerrinHostData: {Sockets: {0: {TrelmBarBase: 0x20000000}}}\n"
                    "Trelm: {0: {Capabilities: {0x100: {DiscoveryOffset: 0x1000, Entries: {0: {Record: "
                    "{Dwords: [1, 2]}}}}}}}\n",
                    "MMIO at 0x20001000"},
        // Without the processor record the workaround query reads CPUID, whose family code
        // includes the type bits QEMU cannot report.
        RefusalCase{
            "ProcessorTypeMatters",
            "Pmc: {Present: false}\nWorkarounds: {Record: Absent}\n"
            "FerrinHostData: {Sockets: {0: {TrelmBarBase: 0xD0000000}}}\n"
            "Trelm: {0: {CrashlogCtrl: 0x2, Capabilities: {0x100: {DiscoveryOffset: 0x1000, Entries: {0: "
            "{Record: {Dwords: [0x301, 2]}}}}}}}\n",
            "the outcome depends on the processor type bits"},
        RefusalCase{"WatcherBlock",
                    "Pmc: {Present: false}\nFerrinHostData: {Sockets: {0: {TrelmBarBase: 0xD0000000}}}\n"
                    "Trelm: {0: {Capabilities: {0x100: {DvsecId: 3, DiscoveryOffset: 0x3000, Entries: {0: "
                    "{EntryType: 4, WatcherCfgBlk: [0x600, 0]}}}}}}\n",
                    "watcher block"}),
    [](const ::testing::TestParamInfo<RefusalCase> &Info) { return std::string(Info.param.name); });

// Where a window's first page may lie: QEMU's RAM ends at 0x80000000, its configuration window
// is 0xB0000000-0xBFFFFFFF, its local devices start at 0xFEC00000. The bench's own configuration
// window is moved out of the way.
TEST(FirmwareExport, WindowHostedOnlyWhereQemuHasNothing) {
  const struct {
    uint32_t base;
    bool hosted;
  } cases[] = {{0x80000000, true}, {0xAFF80000, true}, {0xB0000000, false}, {0xBFF80000, false},
               {0xC0000000, true}, {0xFEB80000, true}, {0xFEC00000, false}};
  for (const auto &c : cases) {
    char yaml[512];
    std::snprintf(
        yaml, sizeof yaml,
        "Pmc: {Present: false}\nSystemInfo: {PcieMmcfgBase: 0xE0000000}\n"
        "Pcd: {PcdPcieMmcfgBase: 0xE0000000}\nFerrinHostData: {Sockets: {0: {TrelmBarBase: 0x%X}}}\n"
        "Trelm: {0: {Capabilities: {0x100: {DiscoveryOffset: 0, Entries: {0: {Record: {Dwords: [1, "
        "2]}}}}}}}\n",
        c.base);
    const sim::FirmwareExport e = sim::ExportForFirmware(LoadScenarioText(yaml, "case.yaml").platform);
    char reason[64];
    std::snprintf(reason, sizeof reason, "MMIO at 0x%08X, where the QEMU machine has", c.base);
    if (c.hosted) {
      EXPECT_TRUE(e.unhostable.empty()) << std::hex << c.base << ": " << e.unhostable.front();
    } else {
      ASSERT_EQ(e.unhostable.size(), 1u) << std::hex << c.base;
      EXPECT_NE(e.unhostable[0].find(reason), std::string::npos) << e.unhostable[0];
    }
  }
}

// The harness holds a fixed number of MMIO pages, socket registers and PCI DWORDs: a platform
// that needs exactly that many is hosted, one with one more is refused by the export, not left to
// fail in the firmware.
struct CapacityCase {
  const char *name;
  uint32_t limit;
  std::string (*yaml)(uint32_t Count);  ///< a platform needing Count of them
  const char *reason;                   ///< the refusal, with %u for Count and for the limit
};

void PrintTo(const CapacityCase &Case, std::ostream *Out) { *Out << Case.name; }

class HarnessCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(HarnessCapacity, ExactlyAsManyAsTheHarnessHoldsIsHostedOneMoreIsNot) {
  const CapacityCase &c = GetParam();
  for (const uint32_t count : {c.limit, c.limit + 1}) {
    const sim::FirmwareExport e =
        sim::ExportForFirmware(LoadScenarioText(c.yaml(count), "case.yaml").platform);
    if (count == c.limit) {
      EXPECT_TRUE(e.unhostable.empty()) << count << ": " << e.unhostable.front();
      continue;
    }
    char reason[200];
    std::snprintf(reason, sizeof reason, c.reason, count, c.limit);
    ASSERT_EQ(e.unhostable.size(), 1u) << (e.unhostable.empty() ? "hosted" : e.unhostable.back());
    EXPECT_EQ(e.unhostable[0], reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HarnessCapacity,
    ::testing::Values(
        CapacityCase{
            "SocketRegisters", TVP_MAX_CSRS,
            [](uint32_t Count) {
              std::string y = "Pmc: {Present: false}\nCsr:\n  0:\n";
              for (uint32_t i = 0; i < Count; ++i)
                y += "    " + std::to_string(0x10000000U + 4 * i) + ": 1\n";
              return y;
            },
            "the platform declares %u socket registers; the harness's register model holds at most %u"},
        // The SSRAM function's five DWORDs come on top of those given.
        CapacityCase{
            "PciDwords", TVP_MAX_PCI,
            [](uint32_t Count) {
              std::string y = "Pmc: {Present: false}\nPciConfig:\n";
              for (uint32_t i = 0; i + 5 < Count; ++i)
                y += "  " + std::to_string(0x100000U + 4 * i) + ": 1\n";
              return y;
            },
            "the platform declares %u PCI configuration DWORDs; the harness's register model holds at "
            "most %u"},
        // The window's discovery page, which the record starts in, the record's further pages
        // and the absent mailbox's page.
        CapacityCase{"MmioPages", TVP_MAX_MMIO_PAGES,
                     [](uint32_t Count) {
                       return "Pmc: {Present: false}\nTrelm:\n  0:\n    Bar0: 0xC0000000\n    WindowSize: "
                              "0x1000000\n    Capabilities: {0x100: {DiscoveryOffset: 0x1000, Entries: {0: "
                              "{SizeInDwords: " +
                              std::to_string((Count - 2) * 0x400) + ", Record: {Dwords: [0x301]}}}}}\n";
                     },
                     "the run touches %u MMIO pages; the harness plants at most %u"}),
    [](const ::testing::TestParamInfo<CapacityCase> &Info) { return std::string(Info.param.name); });

TEST(FirmwareExport, QemuProcessorDropsWhatItCannotReport) {
  struct Case {
    uint32_t signature, qemu;
    const char *option;
  };
  for (const Case &c : {Case{0x000C1A13, 0x000C0A13, "qemu64,family=10,model=193,stepping=3"},
                        Case{0x00A20F10, 0x00A20F10, "qemu64,family=25,model=33,stepping=0"},
                        Case{0x01000663, 0x00000663, "qemu64,family=6,model=6,stepping=3"},
                        Case{0xF000C663, 0x00000663, "qemu64,family=6,model=6,stepping=3"}}) {
    const sim::QemuProcessor p = sim::QemuProcessorFor(c.signature);
    EXPECT_EQ(p.signature, c.qemu) << std::hex << c.signature;
    EXPECT_EQ(p.cpuOption, c.option) << std::hex << c.signature;
  }
}

// Every page an access touches counts, by either width, read or written, the pages a copy's
// ranged entry runs over and a page an access reaches into; other kinds of access do not.
TEST(FirmwareExport, TouchedPagesOfEveryMmioAccess) {
  sim::RunResult run;
  auto add = [&](const char *Kind, uint64_t Address, uint32_t Width, uint64_t Repeat = 1,
                 uint64_t Stride = 0) {
    sim::TraceEntry e;
    e.kind = Kind;
    e.address = Address;
    e.width = Width;
    e.repeat = Repeat;
    e.stride = Stride;
    run.trace.push_back(e);
  };
  add("mmio-read32", 0xD0000FF0, 32);
  add("mmio-read64", 0xD0001FF8, 64, 2, 8);  // 0xD0001FF8 and 0xD0002000, the second read alone there
  add("mmio-write32", 0xE0000000, 32);
  add("mmio-write64", 0xE0010FFC, 64);  // reaches into the next page
  add("csr-read", 0xC0000000, 32);
  add("pci-read32", 0xC1000000, 32);
  EXPECT_EQ(sim::TouchedMmioPages(run),
            (std::set<uint64_t>{0xD0000000, 0xD0001000, 0xD0002000, 0xE0000000, 0xE0010000, 0xE0011000}));
}

// Plain memory gives back what it holds and what was last written; a device that answers
// otherwise, an access across a page and one to a page without contents are each named.
TEST(FirmwareExport, StaticMemoryMismatchesNameWhatRamCannotPlay) {
  sim::RunResult run;
  auto add = [&](const char *Kind, uint64_t Address, uint64_t Value, uint32_t Width = 32, uint64_t Repeat = 1,
                 uint64_t Stride = 0) {
    sim::TraceEntry e;
    e.kind = Kind;
    e.address = Address;
    e.value = Value;
    e.width = Width;
    e.repeat = Repeat;
    e.stride = Stride;
    run.trace.push_back(e);
  };
  std::map<uint64_t, std::vector<uint8_t>> pages{{0xD0000000, std::vector<uint8_t>(0x1000, 0)}};
  pages[0xD0000000][0x10] = 0x5A;
  add("mmio-read32", 0xD0000010, 0x5A);         // as held
  add("mmio-write32", 0xD0000020, 0x12345678);  // then read back as written
  add("mmio-read32", 0xD0000020, 0x12345678);
  add("mmio-read64", 0xD0000100, 0, 64, 4, 8);  // a copy: only its first value is kept
  EXPECT_TRUE(sim::StaticMemoryMismatches(run, pages).empty());

  add("mmio-read32", 0xD0000020, 0x12345600);  // changed by itself
  add("mmio-read64", 0xD0000FFC, 0, 64);       // across the page's end
  add("mmio-read32", 0xE0000000, 0);           // no contents given
  EXPECT_EQ(
      sim::StaticMemoryMismatches(run, pages),
      (std::vector<std::string>{
          "the device at 0xD0000020 answers a read with 0x12345600 where plain memory would hold 0x12345678",
          "MMIO access at 0xD0000FFC crosses a page",
          "MMIO access at 0xE0000000 to a page without contents"}));
}

TEST(FirmwareExport, AnswerEscapesMessagesAndShowsTheCallShape) {
  sim::RunResult run;
  run.statusName = "EFI_SUCCESS";
  run.log.push_back({0x40, "a\\b\nc\x01", ""});
  run.log.push_back({0x80000000, "d", "Tollvane"});
  run.assertions.push_back({"f.cpp", 12, "x\ny", "Tollvane"});
  run.installedProtocols.push_back({"SystemInfo", "", 0, 0, false});
  EXPECT_EQ(sim::FirmwareAnswer(run, {}, {}),
            "log 0x00000040 a\\\\b\\nc\\x01\n"
            "log 0x80000000 [Tollvane] d\n"
            "assert [Tollvane] f.cpp:12: x\\ny\n"
            "status EFI_SUCCESS\n"
            "host-data absent\n");
  run.installedProtocols.push_back({"FerrinHostData", "", 0, 0, true});
  EXPECT_NE(sim::FirmwareAnswer(run, {}, {}).find("\nhost-data installed\n"), std::string::npos);
}

}  // namespace
}  // namespace tollvane::scenario
