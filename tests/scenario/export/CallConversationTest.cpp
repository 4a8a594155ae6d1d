// The driver's calls to the platform's software as the export carries them for the UEFI
// harness: the register-access conversation (unfolded from the trace's groups, refolded by
// equal calls), the service conversation (addresses masked, frees referring to their
// allocation) and the faults the harness's wrappers play.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/export/CallConversation.h"
#include "sim/dxe/DxeEnvironment.h"
#include "sim/export/FirmwareExport.h"
#include "sim/run/Platform.h"
#include "sim/run/Run.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/file/ScenarioFile.h"

#include <Uefi.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/Arvex.h>
#include <Protocol/CrashLogRecordRegion.h>
#include <Protocol/FerrinHostData.h>
#include <Protocol/Pcd.h>
#include <Protocol/SystemInfo.h>

namespace tollvane::scenario {
namespace {

using sim::ServiceCall;

sim::TraceEntry Entry(const char *Kind, uint64_t Value, uint64_t Repeat = 1, uint32_t Group = 1,
                      std::array<uint32_t, 4> Arvex = {}) {
  sim::TraceEntry e;
  e.kind = Kind;
  e.value = Value;
  e.repeat = Repeat;
  e.group = Group;
  e.arvex = Arvex;
  return e;
}

constexpr std::array<uint32_t, 4> kCsrCtrl = {0x17120158, 0x0100, ARVEX_KIND_CSR, 0};
constexpr std::array<uint32_t, 4> kPciCommand = {0x000A2004, 0,
                                                 ARVEX_KIND_PCI_SEGMENT | (ARVEX_WIDTH_16 << 8), 0};

TEST(ConfigConversation, UnfoldsGroupsKeepsOrderAndFoldsEqualCalls) {
  sim::RunResult run;
  run.trace = {
      Entry("mmio-read32", 1),
      // A poll: the CSR read and an MSR read in turn, three times.
      Entry("csr-read", 2, 3, 2, kCsrCtrl),
      Entry("msr", 0, 3, 0),
      // The same read once more after the group joins its run.
      Entry("csr-read", 2, 1, 1, kCsrCtrl),
      Entry("csr-read", 0x82, 1, 1, kCsrCtrl),
      Entry("pci-write16", 0x0006, 2, 1, kPciCommand),
      Entry("bs:LocateProtocol", 0),
      // Refused calls: the bench's text says which direction, in either of its two forms.
      Entry("register-access-rejected", 0, 1, 1, {1, 2, 9, 0}),
      Entry("register-access-rejected", 0, 1, 1, {1, 2, 9, 1}),
      Entry("register-access-rejected", 0),
      Entry("register-access-rejected", 0),
      Entry("csr-write", 0x82, 1, 1, kCsrCtrl),
      // Two register calls in turn, twice: the order within the group is kept.
      Entry("pci-write16", 0x0002, 2, 2, kPciCommand),
      Entry("csr-read", 0x82, 2, 0, kCsrCtrl),
  };
  run.trace[7].detail = "write: access kind 9 in ARVEX_ADDRESS {...}";
  run.trace[8].detail = "read: access kind 9 in ARVEX_ADDRESS {...}";
  run.trace[9].detail = "Read with a null address record";
  run.trace[10].detail = "Write with a null buffer";
  const std::vector<TVP_CONFIG_ACCESS> c = sim::ConfigConversation(run);
  ASSERT_EQ(c.size(), 12u);
  struct Want {
    uint8_t op;
    uint32_t value;
    uint64_t status, repeat;
    std::array<uint32_t, 4> record;
  } want[] = {{TVP_CONFIG_READ, 2, EFI_SUCCESS, 4, kCsrCtrl},
              {TVP_CONFIG_READ, 0x82, EFI_SUCCESS, 1, kCsrCtrl},
              {TVP_CONFIG_WRITE, 6, EFI_SUCCESS, 2, kPciCommand},
              {TVP_CONFIG_WRITE, 0, EFI_INVALID_PARAMETER, 1, {1, 2, 9, 0}},
              {TVP_CONFIG_READ, 0, EFI_INVALID_PARAMETER, 1, {1, 2, 9, 1}},
              {TVP_CONFIG_READ, 0, EFI_INVALID_PARAMETER, 1, {}},
              {TVP_CONFIG_WRITE, 0, EFI_INVALID_PARAMETER, 1, {}},
              {TVP_CONFIG_WRITE, 0x82, EFI_SUCCESS, 1, kCsrCtrl},
              {TVP_CONFIG_WRITE, 2, EFI_SUCCESS, 1, kPciCommand},
              {TVP_CONFIG_READ, 0x82, EFI_SUCCESS, 1, kCsrCtrl},
              {TVP_CONFIG_WRITE, 2, EFI_SUCCESS, 1, kPciCommand},
              {TVP_CONFIG_READ, 0x82, EFI_SUCCESS, 1, kCsrCtrl}};
  for (size_t i = 0; i < c.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c[i].Operation, want[i].op);
    EXPECT_EQ(c[i].Value, want[i].value);
    EXPECT_EQ(c[i].Status, want[i].status);
    EXPECT_EQ(c[i].Repeat, want[i].repeat);
    EXPECT_EQ(std::memcmp(c[i].Record, want[i].record.data(), 16), 0);
  }
}

ServiceCall Call(ServiceCall::Service Service, uint64_t Size, uint64_t Address,
                 uint64_t Status = EFI_SUCCESS) {
  ServiceCall c;
  c.service = Service;
  c.size = Size;
  c.address = Address;
  c.status = Status;
  return c;
}

TEST(ServiceConversation, MasksAddressesAndNamesTheAllocationAFreeReturns) {
  sim::RunResult run;
  ServiceCall limited = Call(ServiceCall::Service::AllocatePages, 3, 0x7F000000);
  limited.allocateType = AllocateMaxAddress;
  limited.requested = 0xFFFFFFFF;
  limited.memoryType = EfiRuntimeServicesCode;
  ServiceCall any = Call(ServiceCall::Service::AllocatePages, 2, 0x41000000);
  any.memoryType = EfiBootServicesData;
  any.requested = 0x1234;  // not an input for AllocateAnyPages: masked
  ServiceCall pool = Call(ServiceCall::Service::AllocatePool, 0x30, 0x41000010);
  pool.memoryType = EfiBootServicesData;
  ServiceCall lookup = Call(ServiceCall::Service::LocateProtocol, 0, 0, EFI_NOT_FOUND);
  std::memcpy(lookup.guid.data(), &gSystemInfoProtocolGuid, 16);
  ServiceCall install = Call(ServiceCall::Service::InstallProtocolInterface, 0, 0);
  std::memcpy(install.guid.data(), &gCpuCrashLogRecordRegionProtocolGuid, 16);
  install.newHandle = true;
  run.serviceCalls = {limited, any, pool, lookup, lookup,
                      // Inside the second page of call 2's block: still call 2's.
                      Call(ServiceCall::Service::FreePages, 1, 0x41001000),
                      // The pool block's address lies in call 2's pages too: a pool free is the pool's.
                      Call(ServiceCall::Service::FreePool, 0, 0x41000010),
                      Call(ServiceCall::Service::FreePages, 1, 0x50000000, EFI_NOT_FOUND), install,
                      // A pool block is freed by its address, not by one inside it.
                      Call(ServiceCall::Service::FreePool, 0, 0x41000018, EFI_INVALID_PARAMETER)};
  const std::vector<TVP_SERVICE_CALL> s = sim::ServiceConversation(run);
  ASSERT_EQ(s.size(), 9u);
  EXPECT_EQ(s[0].Service, TVP_SERVICE_ALLOCATE_PAGES);
  EXPECT_EQ(s[0].AllocateType, static_cast<uint32_t>(AllocateMaxAddress));
  EXPECT_EQ(s[0].Limit, 0xFFFFFFFFu);
  EXPECT_EQ(s[0].MemoryType, static_cast<uint32_t>(EfiRuntimeServicesCode));
  EXPECT_EQ(s[0].Size, 3u);
  EXPECT_EQ(s[1].Limit, 0u);
  EXPECT_EQ(s[1].Size, 2u);
  EXPECT_EQ(s[2].Service, TVP_SERVICE_ALLOCATE_POOL);
  EXPECT_EQ(s[2].Size, 0x30u);
  EXPECT_EQ(s[3].Service, TVP_SERVICE_LOCATE_PROTOCOL);
  EXPECT_EQ(s[3].Repeat, 2u) << "two equal lookups in a row are one entry";
  EXPECT_EQ(s[3].Status, static_cast<uint64_t>(EFI_NOT_FOUND));
  EXPECT_EQ(s[3].Flags, 0u);
  EXPECT_EQ(std::memcmp(&s[3].Guid, &gSystemInfoProtocolGuid, 16), 0);
  EXPECT_EQ(s[4].Service, TVP_SERVICE_FREE_PAGES);
  EXPECT_EQ(s[4].Reference, 2u);
  EXPECT_EQ(s[4].Size, 1u);
  EXPECT_EQ(s[5].Service, TVP_SERVICE_FREE_POOL);
  EXPECT_EQ(s[5].Reference, 3u);
  EXPECT_EQ(s[6].Reference, 0u);
  EXPECT_EQ(s[6].Status, static_cast<uint64_t>(EFI_NOT_FOUND));
  EXPECT_EQ(s[7].Service, TVP_SERVICE_INSTALL_PROTOCOL);
  EXPECT_EQ(s[7].Flags, TVP_CALL_NEW_HANDLE);
  EXPECT_EQ(s[8].Service, TVP_SERVICE_FREE_POOL);
  EXPECT_EQ(s[8].Reference, 0u);
  // Nothing of a bench address is left in any entry.
  for (const TVP_SERVICE_CALL &c : s) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&c);
    for (uint64_t bench :
         {0x7F000000ULL, 0x41000000ULL, 0x41001000ULL, 0x41000010ULL, 0x41000018ULL, 0x50000000ULL}) {
      for (size_t at = 0; at + 8 <= sizeof c; at += 8) {
        uint64_t v = 0;
        std::memcpy(&v, bytes + at, 8);
        EXPECT_NE(v, bench);
      }
    }
  }
}

TEST(ServiceConversation, FreeOfAFreedAndReallocatedAddressNamesTheLatestAllocation) {
  sim::RunResult run;
  run.serviceCalls = {Call(ServiceCall::Service::AllocatePages, 1, 0x41000000),
                      Call(ServiceCall::Service::FreePages, 1, 0x41000000),
                      Call(ServiceCall::Service::AllocatePages, 1, 0x41000000),
                      // A failed allocation hands out nothing, even where its address field points.
                      Call(ServiceCall::Service::AllocatePages, 1, 0x41000000, EFI_OUT_OF_RESOURCES),
                      Call(ServiceCall::Service::FreePages, 1, 0x41000000)};
  run.serviceCalls[3].address = 0;
  const std::vector<TVP_SERVICE_CALL> s = sim::ServiceConversation(run);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[1].Reference, 1u);
  EXPECT_EQ(s[4].Reference, 3u);
}

TEST(ProtocolGuid, NamesAndRegistryTextBothWay) {
  for (const EFI_GUID *g :
       {&gArvexProtocolGuid, &gFerrinHostDataProtocolGuid, &gVekCrashLogRecordRegionProtocolGuid}) {
    const std::optional<EFI_GUID> back = sim::ProtocolGuid(sim::ProtocolName(*g));
    ASSERT_TRUE(back.has_value()) << sim::ProtocolName(*g);
    EXPECT_EQ(std::memcmp(&*back, g, 16), 0);
  }
  const EFI_GUID other = {0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
  const std::optional<EFI_GUID> parsed = sim::ProtocolGuid("01234567-89AB-CDEF-1032-547698BADCFE");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(std::memcmp(&*parsed, &other, 16), 0);
  for (const char *bad :
       {"Arvx", "01234567-89AB-CDEF-1032-547698BADCFEX", "01234567-89AB-CDEF-1032-547698BADCF",
        "0123456-789AB-CDEF-1032-547698BADCFE", ""}) {
    EXPECT_FALSE(sim::ProtocolGuid(bad).has_value()) << bad;
  }
}

struct FaultCase {
  const char *name;
  const char *yaml;
  std::vector<TVP_FAULT> want;
};

void PrintTo(const FaultCase &Case, std::ostream *Out) { *Out << Case.name; }

class FaultPlanCase : public ::testing::TestWithParam<FaultCase> {};

/// The faults section of a hosted export.
std::vector<TVP_FAULT> ExportedFaults(const sim::FirmwareExport &E) {
  std::vector<TVP_FAULT> out;
  size_t at = sizeof(TVP_HEADER);
  while (at + sizeof(TVP_SECTION) <= E.description.size()) {
    TVP_SECTION s{};
    std::memcpy(&s, E.description.data() + at, sizeof s);
    if (s.Type == TVP_SECTION_FAULTS) {
      out.resize(s.Size / sizeof(TVP_FAULT));
      std::memcpy(out.data(), E.description.data() + at + sizeof s, out.size() * sizeof(TVP_FAULT));
    }
    at += sizeof s + ((s.Size + 7) & ~uint64_t{7});
  }
  return out;
}

TEST_P(FaultPlanCase, HostedWithTheAnswersTheWrappersGive) {
  const FaultCase &c = GetParam();
  const Scenario s = LoadScenarioText(c.yaml, "case.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
  const std::vector<TVP_FAULT> got = ExportedFaults(e);
  ASSERT_EQ(got.size(), c.want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Service, c.want[i].Service);
    EXPECT_EQ(got[i].Flags, c.want[i].Flags);
    EXPECT_EQ(got[i].Occurrence, c.want[i].Occurrence);
    EXPECT_EQ(got[i].Status, c.want[i].Status);
    EXPECT_EQ(std::memcmp(&got[i].Guid, &c.want[i].Guid, 16), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultPlanCase,
    ::testing::Values(
        FaultCase{"NoFaults", "Pmc: {Present: false}\n", {}},
        FaultCase{"FailPageAllocation",
                  "Pmc: {Present: false}\nFaults: {FailPageAllocation: 2}\n",
                  {{TVP_SERVICE_ALLOCATE_PAGES, 0, 2, EFI_OUT_OF_RESOURCES, {}}}},
        FaultCase{"FailPoolAllocation",
                  "Pmc: {Present: false}\nFaults: {FailPoolAllocation: 1}\n",
                  {{TVP_SERVICE_ALLOCATE_POOL, 0, 1, EFI_OUT_OF_RESOURCES, {}}}},
        FaultCase{"FailFreePages",
                  "Pmc: {Present: false}\nFaults: {FailFreePages: 3}\n",
                  {{TVP_SERVICE_FREE_PAGES, 0, 3, EFI_NOT_FOUND, {}}}},
        FaultCase{"FailInstall",
                  "Pmc: {Present: false}\nFaults: {FailInstall: [FerrinHostData]}\n",
                  {{TVP_SERVICE_INSTALL_PROTOCOL, TVP_FAULT_BY_GUID, 0, EFI_OUT_OF_RESOURCES,
                    gFerrinHostDataProtocolGuid}}},
        // A null interface first: it wins over a forced status for the same protocol.
        FaultCase{"LocateNullAndStatus",
                  "Pmc: {Present: false}\nFaults: {LocateStatus: {SystemInfo: EFI_WARN_STALE_DATA}, "
                  "LocateNullInterface: [CpuCrashLogRecordRegion]}\n",
                  {{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID | TVP_FAULT_NULL_INTERFACE, 0, EFI_SUCCESS,
                    gCpuCrashLogRecordRegionProtocolGuid},
                   {TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, 0, EFI_WARN_STALE_DATA,
                    gSystemInfoProtocolGuid}}},
        // The register-access protocol appears after the first access: the driver's first
        // lookup of it (the only one that counts as an access) found nothing.
        FaultCase{"AppearLate",
                  "Pmc: {Present: false}\nFaults: {AppearAfterRegisterAccesses: {Arvex: 1}}\n",
                  {{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, 1, EFI_NOT_FOUND, gArvexProtocolGuid}}},
        // The firmware's own protocols, hidden from the images' lookups.
        FaultCase{"NoPcd",
                  "Pmc: {Present: false}\nPcd: {Present: false}\n",
                  {{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, 0, EFI_NOT_FOUND, gPcdProtocolGuid}}},
        FaultCase{
            "NoAcpiTableProtocol",
            "Pmc: {Present: false}\nBert: {Run: true, AcpiTableProtocol: false}\n",
            {{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, 0, EFI_NOT_FOUND, gEfiAcpiTableProtocolGuid}}},
        FaultCase{"AcpiInstallFails",
                  "Pmc: {Present: false}\nBert: {Run: true, InstallStatus: EFI_OUT_OF_RESOURCES}\n",
                  {{TVP_SERVICE_INSTALL_ACPI_TABLE, 0, 0, EFI_OUT_OF_RESOURCES, {}}}},
        // The bench's 64 MiB cannot hold a 64 MiB copy; QEMU's 2 GiB could: the wrappers refuse
        // that allocation (the second of the pages, after the interconnect instance's) as the
        // bench did.
        FaultCase{"AllocationTheBenchCannotGrant",
                  "Pmc: {Present: false}\nFerrinHostData: {Sockets: {0: {TrelmBarBase: 0xC0000000}}}\n"
                  "Trelm: {0: {Capabilities: {0x100: {DiscoveryOffset: 0x1000, Entries: {0: {SizeInDwords: "
                  "0x1000000}}}}}}\n",
                  {{TVP_SERVICE_ALLOCATE_PAGES, 0, 2, EFI_OUT_OF_RESOURCES, {}}}},
        // The second copy's allocation fails by the fault, the first by the bench's small memory.
        FaultCase{"AllocationTheBenchCannotGrantBesideAnInjectedFailure",
                  "Pmc: {Present: false}\nFerrinHostData: {Sockets: {0: {TrelmBarBase: 0xC0000000}}}\n"
                  "Trelm: {0: {Capabilities: {0x100: {DiscoveryOffset: 0x1000, Entries: {0: {SizeInDwords: "
                  "0x1000000}, 1: {SizeInDwords: 0x10}}}}}}\n"
                  "Faults: {FailPageAllocation: 3}\n",
                  {{TVP_SERVICE_ALLOCATE_PAGES, 0, 3, EFI_OUT_OF_RESOURCES, {}},
                   {TVP_SERVICE_ALLOCATE_PAGES, 0, 2, EFI_OUT_OF_RESOURCES, {}}}},
        // Never reached: no lookup finds it, the consumer's included.
        FaultCase{
            "NeverAppears",
            "Pmc: {Present: false}\nFaults: {AppearAfterRegisterAccesses: {SystemInfo: 4000000000}}\n",
            {{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, 0, EFI_NOT_FOUND, gSystemInfoProtocolGuid}}}),
    [](const ::testing::TestParamInfo<FaultCase> &Info) { return std::string(Info.param.name); });

/// A sibling protocol that appears during the run is planted all the same, at the address the
/// bench installed it at; only the lookups before it appeared are answered "not found".
TEST(FaultPlan, LateProtocolIsPlantedAndOnlyItsEarlyLookupsFail) {
  const Scenario s = LoadScenarioText(
      "Pmc: {Present: false}\nFaults: {AppearAfterRegisterAccesses: {SystemInfo: 3}}\n", "case.yaml");
  const sim::FirmwareExport e = sim::ExportForFirmware(s.platform);
  ASSERT_TRUE(e.unhostable.empty()) << e.unhostable.front();
  bool planted = false;
  size_t at = sizeof(TVP_HEADER);
  while (at + sizeof(TVP_SECTION) <= e.description.size()) {
    TVP_SECTION sec{};
    std::memcpy(&sec, e.description.data() + at, sizeof sec);
    if (sec.Type == TVP_SECTION_PROTOCOL_AT) {
      TVP_PROTOCOL_AT p{};
      std::memcpy(&p, e.description.data() + at + sizeof sec, sizeof p);
      planted |= std::memcmp(&p.Guid, &gSystemInfoProtocolGuid, 16) == 0 && p.Interface != 0;
    }
    at += sizeof sec + ((sec.Size + 7) & ~uint64_t{7});
  }
  EXPECT_TRUE(planted);
  const std::vector<TVP_FAULT> faults = ExportedFaults(e);
  ASSERT_FALSE(faults.empty());
  for (const TVP_FAULT &f : faults) {
    EXPECT_EQ(f.Service, TVP_SERVICE_LOCATE_PROTOCOL);
    EXPECT_NE(f.Occurrence, 0u) << "a protocol that appeared is found by the later lookups";
  }
}

TEST(FaultPlan, AcpiTableProtocolIsHiddenOnlyFromACompanion) {
  sim::PlatformConfig config;
  config.bert.acpiTableProtocol = false;
  std::vector<std::string> unhostable;
  EXPECT_TRUE(sim::FaultPlan(config, sim::RunResult{}, unhostable).empty());
  config.bert.run = true;
  EXPECT_EQ(sim::FaultPlan(config, sim::RunResult{}, unhostable).size(), 1u);
  EXPECT_TRUE(unhostable.empty());
}

sim::ServiceCall Call(sim::ServiceCall::Service Service, uint64_t Status) {
  sim::ServiceCall c;
  c.service = Service;
  c.status = Status;
  return c;
}

/// Each allocation the bench refused for want of memory is answered so by its number among the
/// calls of its own service; other calls do not count, and the injected failure is not doubled.
TEST(FaultPlan, AllocationsTheBenchRefusedAreAnsweredByTheirNumber) {
  using S = sim::ServiceCall::Service;
  sim::PlatformConfig config;
  config.faults.failPoolAllocation = 3;
  sim::RunResult run;
  run.serviceCalls = {
      Call(S::AllocatePool, EFI_SUCCESS),           Call(S::LocateProtocol, EFI_OUT_OF_RESOURCES),
      Call(S::AllocatePages, EFI_OUT_OF_RESOURCES), Call(S::FreePool, EFI_OUT_OF_RESOURCES),
      Call(S::AllocatePool, EFI_OUT_OF_RESOURCES),  Call(S::AllocatePages, EFI_SUCCESS),
      Call(S::AllocatePool, EFI_OUT_OF_RESOURCES),  Call(S::AllocatePages, EFI_INVALID_PARAMETER),
      Call(S::AllocatePages, EFI_OUT_OF_RESOURCES)};
  std::vector<std::string> unhostable;
  const std::vector<TVP_FAULT> got = sim::FaultPlan(config, run, unhostable);
  EXPECT_TRUE(unhostable.empty());
  const std::vector<std::pair<uint32_t, uint64_t>> want = {{TVP_SERVICE_ALLOCATE_POOL, 3},
                                                           {TVP_SERVICE_ALLOCATE_PAGES, 1},
                                                           {TVP_SERVICE_ALLOCATE_POOL, 2},
                                                           {TVP_SERVICE_ALLOCATE_PAGES, 4}};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Service, want[i].first);
    EXPECT_EQ(got[i].Occurrence, want[i].second);
    EXPECT_EQ(got[i].Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(got[i].Flags, 0u);
  }
}

/// The harness holds TVP_MAX_FAULTS answers: one more is not hosted, with the figures.
TEST(FaultPlan, AsManyAnswersAsTheHarnessHoldsOneMoreIsNotHosted) {
  sim::RunResult run;
  run.serviceCalls.assign(TVP_MAX_FAULTS,
                          Call(sim::ServiceCall::Service::AllocatePool, EFI_OUT_OF_RESOURCES));
  std::vector<std::string> unhostable;
  EXPECT_EQ(sim::FaultPlan(sim::PlatformConfig{}, run, unhostable).size(), TVP_MAX_FAULTS);
  EXPECT_TRUE(unhostable.empty());
  run.serviceCalls.push_back(run.serviceCalls.back());
  sim::FaultPlan(sim::PlatformConfig{}, run, unhostable);
  const std::vector<std::string> want = {
      "the run needs 65 answers of the service wrappers; the harness holds at most 64"};
  EXPECT_EQ(unhostable, want);
}

TEST(FaultPlan, ProtocolWithoutAGuidIsNotHostedNamingTheKey) {
  sim::PlatformConfig config;
  config.faults.failInstall = {"NoSuchProtocol"};
  config.faults.locateNullInterface = {"NoSuchProtocol"};
  config.faults.locateStatus = {{"NoSuchProtocol", EFI_NOT_FOUND}};
  config.faults.appearAfterRegisterAccesses = {{"NoSuchProtocol", 3}};
  std::vector<std::string> unhostable;
  EXPECT_TRUE(sim::FaultPlan(config, sim::RunResult{}, unhostable).empty());
  const std::vector<std::string> want = {
      "Faults.FailInstall: NoSuchProtocol names no protocol GUID the harness can look for",
      "Faults.LocateNullInterface: NoSuchProtocol names no protocol GUID the harness can look for",
      "Faults.LocateStatus: NoSuchProtocol names no protocol GUID the harness can look for",
      "Faults.AppearAfterRegisterAccesses: NoSuchProtocol names no protocol GUID the harness can look for"};
  EXPECT_EQ(unhostable, want);
}

/// A sample's whole service conversation as the export carries it, and its register calls: the
/// control register's re-arm write follows its read.
TEST(CallConversation, CpuRecordSampleCarriesItsAllocationsAndRegisterCalls) {
  const Scenario s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/cpu-record-no-pmc.yaml");
  const sim::RunResult run = sim::RunDriver(s.platform);
  const std::vector<TVP_SERVICE_CALL> calls = sim::ServiceConversation(run);
  // The host data built from its HOBs below 4 GiB, the sibling protocols looked up, one copy
  // per record, the record regions installed.
  const struct {
    uint32_t service;
    const char *protocol;
    uint64_t status;
    uint32_t flags, allocateType, memoryType;
    uint64_t size, limit;
  } want[] = {
      {TVP_SERVICE_LOCATE_PROTOCOL, "Pcd", EFI_SUCCESS, TVP_CALL_FOUND, 0, 0, 0, 0},
      {TVP_SERVICE_LOCATE_PROTOCOL, "FerrinHostData", EFI_NOT_FOUND, 0, 0, 0, 0, 0},
      {TVP_SERVICE_ALLOCATE_PAGES, "", EFI_SUCCESS, 0, AllocateMaxAddress, EfiRuntimeServicesCode, 5,
       0xFFFFFFFF},
      {TVP_SERVICE_INSTALL_PROTOCOL, "FerrinHostData", EFI_SUCCESS, TVP_CALL_NEW_HANDLE, 0, 0, 0, 0},
      {TVP_SERVICE_LOCATE_PROTOCOL, "FerrinHostData", EFI_SUCCESS, TVP_CALL_FOUND, 0, 0, 0, 0},
      {TVP_SERVICE_LOCATE_PROTOCOL, "SystemInfo", EFI_SUCCESS, TVP_CALL_FOUND, 0, 0, 0, 0},
      {TVP_SERVICE_LOCATE_PROTOCOL, "DebugPrint", EFI_SUCCESS, TVP_CALL_FOUND, 0, 0, 0, 0},
      {TVP_SERVICE_LOCATE_PROTOCOL, "Arvex", EFI_SUCCESS, TVP_CALL_FOUND, 0, 0, 0, 0},
      // 0x1008 bytes take two pages, 0x104 one.
      {TVP_SERVICE_ALLOCATE_PAGES, "", EFI_SUCCESS, 0, AllocateAnyPages, EfiBootServicesData, 2, 0},
      {TVP_SERVICE_ALLOCATE_PAGES, "", EFI_SUCCESS, 0, AllocateAnyPages, EfiBootServicesData, 1, 0},
      {TVP_SERVICE_INSTALL_PROTOCOL, "CpuCrashLogRecordRegion", EFI_SUCCESS, TVP_CALL_NEW_HANDLE, 0, 0, 0, 0},
  };
  ASSERT_EQ(calls.size(), std::size(want));
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const TVP_SERVICE_CALL &c = calls[i];
    EXPECT_EQ(c.Service, want[i].service);
    const bool protocol =
        c.Service == TVP_SERVICE_LOCATE_PROTOCOL || c.Service == TVP_SERVICE_INSTALL_PROTOCOL;
    EXPECT_EQ(protocol ? sim::ProtocolName(c.Guid) : "", want[i].protocol);
    EXPECT_EQ(c.Status, want[i].status);
    EXPECT_EQ(c.Flags, want[i].flags);
    EXPECT_EQ(c.AllocateType, want[i].allocateType);
    EXPECT_EQ(c.MemoryType, want[i].memoryType);
    EXPECT_EQ(c.Size, want[i].size);
    EXPECT_EQ(c.Limit, want[i].limit);
    EXPECT_EQ(c.Repeat, 1u);
  }
  const std::vector<TVP_CONFIG_ACCESS> config = sim::ConfigConversation(run);
  bool reArmed = false;
  for (size_t i = 1; i < config.size(); ++i) {
    const TVP_CONFIG_ACCESS &w = config[i];
    reArmed |= w.Operation == TVP_CONFIG_WRITE && w.Record[0] == 0x17120158 && (w.Value & 0x80) != 0 &&
               config[i - 1].Operation == TVP_CONFIG_READ && config[i - 1].Record[0] == 0x17120158;
  }
  EXPECT_TRUE(reArmed);
  // Every register-access call the run counted is in the conversation, each once.
  uint64_t total = 0, counted = 0;
  for (const TVP_CONFIG_ACCESS &a : config) total += a.Repeat;
  for (const auto &[kind, n] : run.accessCounts) {
    if (kind.rfind("csr-", 0) == 0 || kind.rfind("pci-", 0) == 0 || kind == "register-access-rejected")
      counted += n;
  }
  EXPECT_EQ(total, counted);
}

/// The bench records every call of the list as it is made, the ones no run of the driver makes
/// today (pool, a lookup without a GUID, a failed allocation) included.
TEST(ServiceCalls, BenchRecordsWhatEachCallAskedAndGot) {
  sim::PlatformConfig config;
  config.pmc.present = false;
  sim::Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  VOID *pool = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesCode, 0x30, &pool), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePool(pool), EFI_SUCCESS);
  VOID *found = nullptr;
  EXPECT_EQ(bs->LocateProtocol(nullptr, nullptr, &found), EFI_INVALID_PARAMETER);
  EFI_PHYSICAL_ADDRESS at = 0x1000;  // outside the bench's RAM
  EXPECT_NE(bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &at), EFI_SUCCESS);
  const sim::RunResult r = platform.Collect(EFI_SUCCESS);
  ASSERT_EQ(r.serviceCalls.size(), 4u);
  const ServiceCall &allocated = r.serviceCalls[0], &freed = r.serviceCalls[1], &lookup = r.serviceCalls[2],
                    &refused = r.serviceCalls[3];
  EXPECT_EQ(allocated.service, ServiceCall::Service::AllocatePool);
  EXPECT_EQ(allocated.memoryType, static_cast<uint32_t>(EfiBootServicesCode));
  EXPECT_EQ(allocated.size, 0x30u);
  EXPECT_EQ(allocated.address, reinterpret_cast<uintptr_t>(pool));
  EXPECT_EQ(freed.service, ServiceCall::Service::FreePool);
  EXPECT_EQ(freed.address, reinterpret_cast<uintptr_t>(pool));
  EXPECT_EQ(freed.status, EFI_SUCCESS);
  EXPECT_EQ(lookup.service, ServiceCall::Service::LocateProtocol);
  EXPECT_EQ(lookup.status, static_cast<uint64_t>(EFI_INVALID_PARAMETER));
  EXPECT_FALSE(lookup.found);
  EXPECT_EQ(refused.service, ServiceCall::Service::AllocatePages);
  EXPECT_EQ(refused.allocateType, static_cast<uint32_t>(AllocateAddress));
  EXPECT_EQ(refused.requested, 0x1000u);
  EXPECT_EQ(refused.address, 0u) << "a failed allocation hands out nothing";
  EXPECT_NE(refused.status, EFI_SUCCESS);
}

/// A real run's conversation around a failed install: the host data's pages asked for below its
/// limit, the install refused, and the free naming that very allocation by its call's number.
TEST(CallConversation, FailedInstallGivesBackTheAllocationItNames) {
  const Scenario s =
      LoadScenarioFile(TOLLVANE_SOURCE_DIR "/tests/scenarios/faults/interconnect-install-fails.yaml");
  const sim::RunResult run = sim::RunDriver(s.platform);
  const std::vector<TVP_SERVICE_CALL> calls = sim::ServiceConversation(run);
  uint64_t number = 0;  // the number of the call before entry i
  for (size_t i = 0; i + 2 < calls.size(); ++i) {
    const TVP_SERVICE_CALL &a = calls[i], &install = calls[i + 1], &free = calls[i + 2];
    if (a.Service != TVP_SERVICE_ALLOCATE_PAGES) {
      number += a.Repeat;
      continue;
    }
    EXPECT_EQ(a.AllocateType, static_cast<uint32_t>(AllocateMaxAddress));
    EXPECT_EQ(a.Limit, 0xFFFFFFFFu) << "the host data lives below 4 GiB";
    EXPECT_EQ(a.MemoryType, static_cast<uint32_t>(EfiRuntimeServicesCode));
    EXPECT_EQ(a.Size, FERRIN_HOST_DATA_PAGES);
    EXPECT_EQ(a.Status, EFI_SUCCESS);
    EXPECT_EQ(install.Service, TVP_SERVICE_INSTALL_PROTOCOL);
    EXPECT_EQ(std::memcmp(&install.Guid, &gFerrinHostDataProtocolGuid, 16), 0);
    EXPECT_EQ(install.Flags, TVP_CALL_NEW_HANDLE);
    EXPECT_EQ(install.Status, static_cast<uint64_t>(EFI_OUT_OF_RESOURCES));
    EXPECT_EQ(free.Service, TVP_SERVICE_FREE_PAGES);
    EXPECT_EQ(free.Size, FERRIN_HOST_DATA_PAGES);
    EXPECT_EQ(free.Reference, number + 1);
    EXPECT_EQ(free.Status, EFI_SUCCESS);
    return;
  }
  ADD_FAILURE() << "no AllocatePages followed by an install and a free";
}

}  // namespace
}  // namespace tollvane::scenario
