// The export for real firmware: the platform description the UEFI harness plays (its header,
// the sections it carries for a hosted platform), the bench's answer in the harness's form, and
// every reason a platform cannot be hosted under OVMF.
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/file/ScenarioFile.h"
#include "sim/export/FirmwareExport.h"
#include "sim/export/MmioConversationFormat.h"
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

struct Access {
  uint64_t address;
  unsigned bytes;
  bool write;
  uint64_t value;
};

/// The MMIO conversation of a description, access by access through the harness's cursor; fails
/// the test unless there is exactly one, and one the harness's check takes.
std::vector<Access> Conversation(const std::vector<Section> &Sections) {
  std::vector<Access> out;
  unsigned found = 0;
  for (const Section &sec : Sections) {
    if (sec.type != TVP_SECTION_MMIO_CONVERSATION) continue;
    ++found;
    UINT64 where = 0;
    const CHAR8 *error = TvpMmioCheck(sec.body.data(), sec.body.size(), &where);
    EXPECT_EQ(error, nullptr) << error << " " << where;
    if (error != nullptr) continue;
    TVP_MMIO_CURSOR cursor;
    TvpMmioStart(sec.body.data(), &cursor);
    TVP_MMIO_ACCESS a;
    while (TvpMmioNext(&cursor, &a)) out.push_back({a.Address, a.Bytes, a.Write != 0, a.Value});
  }
  EXPECT_EQ(found, 1u) << "MMIO conversation sections";
  return out;
}

/// The value of the first access of Conversation that matches; nullopt when none does.
std::optional<uint64_t> First(const std::vector<Access> &Conversation, uint64_t Address, bool Write) {
  for (const Access &a : Conversation) {
    if (a.address == Address && a.write == Write) return a.value;
  }
  return std::nullopt;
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
  // The discovery table at the window's offset 0x1000, the first record right behind it, read
  // as the bench's window answered.
  const std::vector<Access> conversation = Conversation(sections);
  recordPlanted = First(conversation, 0xD0001020, false) == 0x301u;
  for (const Section &sec : sections) {
    counts[sec.type]++;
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
  EXPECT_EQ(counts[TVP_SECTION_MMIO_CONVERSATION], 1u);
  // The absent mailbox reads all ones, as on the bench.
  EXPECT_EQ(First(conversation, 0xFE000004, false), 0xFFFFFFFFu);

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

// A board with the PMC: the conversation carries the commands written to the mailbox, the
// status and the DISCOVERY reply the bench's mailbox gave, and the SSRAM's reads where the driver
// programs its empty BAR. Without the PMC the mailbox reads all ones, and the chipset's records
// are absent.
TEST(FirmwareExport, ChipsetSampleHostsTheMailboxAndTheSsram) {
  for (const bool pmc : {true, false}) {
    Scenario s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/chipset-crash.yaml");
    s.platform.pmc.present = pmc;
    const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
    ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
    const std::vector<Access> conversation = Conversation(Sections(e.description));
    if (!pmc) {
      EXPECT_EQ(First(conversation, 0xFE000004, false), 0xFFFFFFFFu) << "an absent mailbox reads all ones";
      EXPECT_NE(e.expected.find("vek-regions absent\n"), std::string::npos) << e.expected;
      continue;
    }
    // The command words (0xA6, the sub-command in bits 15:12, 4 bytes): ON_ALL_RESET first, then
    // DISCOVERY, the re-arm last; the status read done without error, the DISCOVERY reply: the
    // discovery header 0x81 with its table at 0x100 (bits 63:48).
    std::vector<uint32_t> commands;
    for (const Access &a : conversation) {
      if (a.address == 0xFE000000 && a.write) commands.push_back(static_cast<uint32_t>(a.value));
    }
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], 0x000450A6u);
    EXPECT_EQ(commands[1], 0x000410A6u);
    EXPECT_EQ(commands.back(), 0x000460A6u) << "the re-arm: sub-command 6";
    EXPECT_EQ(First(conversation, 0xFE000004, false), 0u) << "IPC_STS: done, no error";
    EXPECT_EQ(First(conversation, 0xFE000090, false), 0x81u);
    EXPECT_EQ(First(conversation, 0xFE000094, false), 0x01000000u);
    // The SSRAM's first page: the descriptor table at 0x100 (its region count, then one
    // descriptor per region: offset in bits 15:0, size in DWORDs in bits 31:16), region 0's
    // record after it.
    EXPECT_EQ(First(conversation, 0xFE600100, false), 4u);
    const std::optional<uint64_t> region0 = First(conversation, 0xFE600104, false);
    ASSERT_TRUE(region0.has_value());
    EXPECT_EQ(*region0 >> 16, 0x40u) << "region 0's size in DWORDs";
    EXPECT_EQ(First(conversation, 0xFE600000 + (*region0 & 0xFFFF), false), 0x301u)
        << "region 0's first DWORD";
    const sim::RunResult run = sim::RunDriver(s.platform);
    ASSERT_EQ(run.recordRegions.size(), 2u);
    EXPECT_NE(e.expected.find("vek-regions installed\nvek-entry 0 size 0x100 sha256 " +
                              run.recordRegions[1].entries[0].sha256 + "\n"),
              std::string::npos)
        << e.expected;
  }
}

// A descriptor that reaches past the SSRAM's end: the page after it is no part of the SSRAM and
// reads what an undecoded address reads, all ones, as the bench's run read it; hosted so.
TEST(FirmwareExport, PageAfterTheSsramReadsAsNothingDecodesIt) {
  const Scenario s = LoadScenarioText(
      "Vek:\n  Header: {DescriptorTableOffset: 0x100}\n  Regions:\n    0: {Raw: 0x0100FF00}\n"
      "    1: {Offset: 0xFF00, Record: {Dwords: [0x301, 7]}}\n",
      "case.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
  const std::vector<Access> conversation = Conversation(Sections(e.description));
  EXPECT_EQ(First(conversation, 0xFE60FF00, false), 0x301u) << "the SSRAM's last page with region 1's record";
  EXPECT_EQ(First(conversation, 0xFE610000, false), 0xFFFFFFFFu) << "the page after the SSRAM, all ones";
}

// What the mailbox page could not play as plain memory is part of the conversation: a command
// that stays busy for a while and errs, one that never ends (100,002 status reads, one folded run
// and a small section), an error, further status bits; each hosted with the status reads the
// bench's mailbox answered.
TEST(FirmwareExport, PmcBehavioursAreHostedAsTheBenchsMailboxAnswered) {
  const struct {
    const char *yaml;
    uint64_t busyReads;   ///< status reads with the busy bit before the last
    uint32_t lastStatus;  ///< the last status read of the command
  } cases[] = {
      {"Pmc: {Commands: {ON_ALL_RESET: {Mode: Busy, BusyPolls: 3}}}\n", 3, 0},
      {"Pmc: {Commands: {ON_ALL_RESET: {Mode: Busy, BusyPolls: 50, Error: true}}}\n", 50, 2},
      {"Pmc: {Commands: {ON_ALL_RESET: {Mode: Never}}}\n", 100001, 1},
      {"Pmc: {Commands: {ON_ALL_RESET: {Error: true}}}\n", 0, 2},
      {"Pmc: {Commands: {ON_ALL_RESET: {ExtraStatusBits: 0x100}}}\n", 0, 0x100},
  };
  for (const auto &c : cases) {
    const Scenario s = LoadScenarioText(c.yaml, "case.yaml");
    const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
    ASSERT_TRUE(e.unhostable.empty()) << c.yaml << e.unhostable.front();
    const std::vector<Section> sections = Sections(e.description);
    const std::vector<Access> conversation = Conversation(sections);
    // The status reads after the ON_ALL_RESET command word (sub-command 5).
    std::vector<uint32_t> statuses;
    bool after = false;
    for (const Access &a : conversation) {
      if (a.address == 0xFE000000 && a.write) after = (a.value >> 12 & 0xF) == 5;
      if (after && a.address == 0xFE000004 && !a.write) statuses.push_back(static_cast<uint32_t>(a.value));
    }
    ASSERT_EQ(statuses.size(), c.busyReads + 1) << c.yaml;
    for (uint64_t i = 0; i < c.busyReads; ++i) EXPECT_EQ(statuses[i] & 1, 1u) << c.yaml << i;
    EXPECT_EQ(statuses.back(), c.lastStatus) << c.yaml;
    for (const Section &sec : sections) {
      if (sec.type == TVP_SECTION_MMIO_CONVERSATION) EXPECT_LT(sec.body.size(), 4096u) << c.yaml;
    }
  }
}

// A watcher block acts on its command bits when written: the bench's block answers the reads
// after the driver's writes as it acted, and the conversation carries those answers.
TEST(FirmwareExport, WatcherSampleIsHostedWithTheBlocksAnswers) {
  const Scenario s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/cpu-crash-watcher.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
  const std::vector<Access> conversation = Conversation(Sections(e.description));
  // Some read of an address the driver wrote before answers other than what was written: the
  // block's own doing, which plain memory could not play.
  std::map<uint64_t, uint64_t> written;
  bool changedByDevice = false;
  for (const Access &a : conversation) {
    if (a.write) {
      written[a.address] = a.value;
    } else if (written.count(a.address) != 0 && written[a.address] != a.value) {
      changedByDevice = true;
    }
  }
  EXPECT_TRUE(changedByDevice);
}

// The default sample re-arms socket 0 through its watcher block, an MMIO write the conversation
// carries, and socket 1 through its control register: only the latter counts as the register's.
TEST(FirmwareExport, ControlRegisterShowsOnlyItsOwnReArms) {
  const Scenario s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/default.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
  EXPECT_NE(e.expected.find("\ncsr 0 0x17120158 0x00000002 rearms 0\ncsr 1 0x17120158 0x00000002 rearms 1\n"),
            std::string::npos)
      << e.expected;
  const sim::RunResult run = sim::RunDriver(s.platform);
  ASSERT_EQ(run.trelm.size(), 2u);
  EXPECT_EQ(run.trelm[0].state.reArms, 1u) << "socket 0 is re-armed all the same, through its block";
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

// A discovery table at the window's very start: the first read at the BAR's address answers the
// window's first DWORDs. A PCI function's DWORDs go to the register model.
TEST(FirmwareExport, WindowsFirstPageComesFromTheWindow) {
  const Scenario s = LoadScenarioText(
      "Pmc: {Present: false}\nFerrinHostData: {Sockets: {0: {TrelmBarBase: 0xD0000000}}}\n"
      "PciConfig: {0x000A2004: 0x0006}\n"
      "Trelm: {0: {CrashlogCtrl: 0x2, Capabilities: {0x100: {DiscoveryOffset: 0, Entries: {0: {Record: "
      "{Dwords: [0x301, 2]}}}}}}}\n",
      "case.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
  bool pci = false;
  const std::vector<Section> sections = Sections(e.description);
  for (const Section &sec : sections) {
    if (sec.type == TVP_SECTION_PCI) {
      TVP_PCI dword{};
      std::memcpy(&dword, sec.body.data(), sizeof dword);
      pci = dword.Location == 0xA2004 && dword.Value == 6;
    }
  }
  const std::vector<Access> conversation = Conversation(sections);
  const std::optional<uint64_t> data0 = First(conversation, 0xD0000000, false);
  ASSERT_TRUE(data0.has_value());
  EXPECT_EQ(*data0 & 0xF, 3u) << "access type 3";
  EXPECT_NE(*data0 & (1ULL << 31), 0u) << "dump complete";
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
        RefusalCase{"Tpl", "Pmc: {Present: false}\nTpl: 8\n", "TPL_APPLICATION"},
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
            "Processor: the outcome depends on the CPUID leaf 1 signature 0x000C1A13, which QEMU's processor "
            "model reports as 0x000C0A13 (it has no processor type bits 13:12 and no reserved bits, and an "
            "extended family only above family 0xF)"},
        // The platform ID of MSR 0x17 (bits 52:50; the low bits take no part) picks the
        // processor's revision (C1 instead of C0), whose workarounds differ; of the scenario's MSRs
        // only that one is named, the default nominal ratio and bus numbers change nothing here.
        RefusalCase{
            "PlatformIdMsrMatters",
            "Pmc: {Present: false}\nProcessor: {Msrs: {0x17: 0x140000ABCDEF09}}\n"
            "FerrinHostData: {Sockets: {0: {TrelmBarBase: 0xD0000000}}}\n"
            "Trelm: {0: {CrashlogCtrl: 0x2, Capabilities: {0x100: {DiscoveryOffset: 0x1000, Entries: {0: "
            "{Record: {Dwords: [0x301, 2]}}}}}}}\n",
            "Processor: the outcome depends on MSR 0x17 = 0x140000ABCDEF09, which QEMU's processor model "
            "reads as "
            "0"}),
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
                     "the run touches %u MMIO pages; the harness traps at most %u"}),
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
