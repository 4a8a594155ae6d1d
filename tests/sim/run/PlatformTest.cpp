// The emulated DXE environment and machine as the driver meets them: through the system table,
// the protocols and the seam.
#include "sim/run/Platform.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/dxe/DxeEnvironment.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/dxe/HobListBuilder.h"
#include "sim/run/Run.h"

#include <Guid/RasRcData.h>
#include <Protocol/Arvex.h>
#include <Protocol/DebugPrint.h>
#include <Protocol/FerrinHostData.h>
#include <Protocol/Pcd.h>
#include <Protocol/SystemInfo.h>

namespace tollvane::sim {
namespace {

bool HasFinding(const RunResult &R, const std::string &Kind) {
  for (const Finding &f : R.findings) {
    if (f.kind == Kind) {
      return true;
    }
  }
  return false;
}

template <typename T>
T *Locate(EFI_BOOT_SERVICES *Bs, const EFI_GUID &Guid, EFI_STATUS *Status = nullptr) {
  void *interface = nullptr;
  const EFI_STATUS s = Bs->LocateProtocol(const_cast<EFI_GUID *>(&Guid), nullptr, &interface);
  if (Status != nullptr) {
    *Status = s;
  }
  return static_cast<T *>(interface);
}

void PrintThrough(DEBUG_PRINT_PROTOCOL *P, bool WithModule, UINT64 Level, const char *Format, ...) {
  VA_LIST args;
  VA_START(args, Format);
  if (WithModule) {
    P->PrintWithModule(Level, "Tollvane", Format, args);
  } else {
    P->Print(Level, Format, args);
  }
  VA_END(args);
}

TEST(Platform, TablesAreInTheArenaAndCarryTheHobList) {
  PlatformConfig config;
  Platform platform(config);
  EFI_SYSTEM_TABLE *st = platform.SystemTable();
  const auto address = reinterpret_cast<uintptr_t>(st);
  EXPECT_TRUE(RamArena::Contains(address, sizeof *st));
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  EXPECT_EQ(std::memcmp(&st->ConfigurationTable[0].VendorGuid, &gEfiHobListGuid, sizeof(EFI_GUID)), 0);

  // PHIT first, then the GUID HOBs, the policy with its bytes, and the end of the list.
  auto *hob = static_cast<const uint8_t *>(st->ConfigurationTable[0].VendorTable);
  EXPECT_EQ(GET_HOB_TYPE(hob), EFI_HOB_TYPE_HANDOFF);
  std::vector<std::string> names;
  const uint8_t *policy = nullptr;
  for (hob = static_cast<const uint8_t *>(GET_NEXT_HOB(hob)); !END_OF_HOB_LIST(hob);
       hob = static_cast<const uint8_t *>(GET_NEXT_HOB(hob))) {
    ASSERT_EQ(GET_HOB_TYPE(hob), EFI_HOB_TYPE_GUID_EXTENSION);
    ASSERT_EQ(GET_HOB_LENGTH(hob) % 8, 0);
    const auto *guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob);
    names.push_back(GuidText(guidHob->Name));
    if (std::memcmp(&guidHob->Name, &gRasRcPolicyHobGuid, sizeof(EFI_GUID)) == 0) {
      policy = hob + sizeof(EFI_HOB_GUID_TYPE);
    }
  }
  EXPECT_EQ(names.size(), 6u);
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(std::memcmp(policy, config.policy.bytes.data(), config.policy.bytes.size()), 0);
}

TEST(Platform, ShortPolicyHobAndMissingHobList) {
  PlatformConfig config;
  config.policy.dataSize = 0x0A;  // ends after CpuCrashLogOptionBit24
  config.hobListPresent = false;
  Platform platform(config);
  EXPECT_EQ(platform.SystemTable()->NumberOfTableEntries, 0u);
  EXPECT_EQ(platform.HobList(), nullptr);
}

TEST(Platform, SiblingProtocolsCarryTheirConfiguredValues) {
  PlatformConfig config;
  config.pcd.debugLevelSelect = 0x32;
  config.pcd.pcieMmcfgBase = 0xC0000000;
  config.systemInfo.socketPresentBitmap = 0x5;
  config.systemInfo.chopSocketIndex = 2;
  config.ferrin.preinstalled = true;
  config.ferrin.sockets[3].trelmBarBase = 0xD0000001;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;

  auto *pcd = Locate<PCD_PROTOCOL>(bs, gPcdProtocolGuid);
  ASSERT_NE(pcd, nullptr);
  EXPECT_EQ(pcd->Get8(PCD_TOKEN_DEBUG_LEVEL_SELECT), 0x32);
  EXPECT_EQ(pcd->Get64(PCD_TOKEN_PCIE_MMCFG_BASE), 0xC0000000u);
  EXPECT_EQ(pcd->Get8(99), 0);  // unknown token: a finding

  auto *info = Locate<SYSTEM_INFO>(bs, gSystemInfoProtocolGuid);
  ASSERT_NE(info, nullptr);
  const UINT32 bitmap = info->SocketPresentBitmap;  // packed: copied, never bound by reference
  const UINT8 chopSocket = info->ChopSocketIndex;
  EXPECT_EQ(bitmap, 0x5u);
  EXPECT_EQ(chopSocket, 2);

  auto *ferrin = Locate<uint8_t>(bs, gFerrinHostDataProtocolGuid);
  ASSERT_NE(ferrin, nullptr);
  uint32_t bar = 0;
  std::memcpy(&bar, ferrin + 4473, 4);  // socket 3's TrelmBarBase
  EXPECT_EQ(bar, 0xD0000001u);
  EXPECT_LT(reinterpret_cast<uintptr_t>(ferrin) + FERRIN_HOST_DATA_PAGES * 0x1000, 0x100000000ULL);

  const RunResult r = platform.Collect(EFI_SUCCESS);
  EXPECT_TRUE(HasFinding(r, "pcd-unknown-token"));
  EXPECT_EQ(r.installedProtocols.size(), 5u);
  for (const InstalledProtocol &p : r.installedProtocols) {
    EXPECT_FALSE(p.byDriver) << p.name;
  }
}

TEST(Platform, DebugPrintKeepsMessagesAndReportsWithTheirShape) {
  PlatformConfig config;
  config.debugPrint.revision = 0x10000;
  Platform platform(config);
  auto *dp = Locate<DEBUG_PRINT_PROTOCOL>(platform.SystemTable()->BootServices, gDebugPrintProtocolGuid);
  ASSERT_NE(dp, nullptr);
  PrintThrough(dp, false, 0x40, "Status = %r, n=%d\n", EFI_TIMEOUT, 3);
  dp->Assert("Driver/Dxe/Tollvane/Tollvane.cpp", 42, "gBS != ((void *) 0)");
  PrintThrough(dp, true, 0x80000000, "x");  // the module shape on an old revision
  const RunResult r = platform.Collect(EFI_SUCCESS);
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0].level, 0x40u);
  EXPECT_EQ(r.log[0].text, "Status = EFI_TIMEOUT, n=3\n");
  EXPECT_EQ(r.log[0].module, "");
  EXPECT_EQ(r.log[1].module, "Tollvane");
  ASSERT_EQ(r.assertions.size(), 1u);
  EXPECT_EQ(r.assertions[0].file, "Driver/Dxe/Tollvane/Tollvane.cpp");
  EXPECT_EQ(r.assertions[0].line, 42u);
  EXPECT_EQ(r.assertions[0].expression, "gBS != ((void *) 0)");
  EXPECT_TRUE(HasFinding(r, "debug-print-shape"));
}

TEST(Platform, ProtocolDatabase) {
  PlatformConfig config;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  static const EFI_GUID kGuid = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  static const EFI_GUID kOther = {0x9, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  uint64_t instance = 0;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(
      bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&kGuid), EFI_NATIVE_INTERFACE, &instance),
      EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Locate<uint64_t>(bs, kGuid), &instance);
  // The same protocol twice on one handle is refused; another protocol on it is fine.
  EXPECT_EQ(
      bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&kGuid), EFI_NATIVE_INTERFACE, &instance),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&kOther), EFI_NATIVE_INTERFACE, &instance),
      EFI_SUCCESS);
  void *found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, const_cast<EFI_GUID *>(&kOther), &found), EFI_SUCCESS);
  EXPECT_EQ(found, &instance);
  EFI_STATUS status = EFI_SUCCESS;
  static const EFI_GUID kAbsent = {0x77, 0, 0, {0}};
  EXPECT_EQ(Locate<void>(bs, kAbsent, &status), nullptr);
  EXPECT_EQ(status, EFI_NOT_FOUND);

  const RunResult r = platform.Collect(EFI_SUCCESS);
  int byDriver = 0;
  for (const InstalledProtocol &p : r.installedProtocols) {
    byDriver += p.byDriver ? 1 : 0;
  }
  EXPECT_EQ(byDriver, 2);
  EXPECT_TRUE(HasFinding(r, "boot-service-misuse"));
}

TEST(Platform, TplRaiseAndRestore) {
  PlatformConfig config;
  config.tplAtEntry = TPL_CALLBACK;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(old, TPL_CALLBACK);
  bs->RestoreTPL(old);
  EXPECT_EQ(platform.Environment().CurrentTpl(), TPL_CALLBACK);
  EXPECT_TRUE(platform.Collect(EFI_SUCCESS).findings.empty());

  bs->RaiseTPL(TPL_APPLICATION);  // lowering through RaiseTPL
  const RunResult r = platform.Collect(EFI_SUCCESS);
  EXPECT_TRUE(HasFinding(r, "tpl"));
  EXPECT_EQ(r.tplAtExit, TPL_APPLICATION);
}

TEST(Platform, InjectedFaults) {
  PlatformConfig config;
  config.faults.failPageAllocation = 2;
  config.faults.failPoolAllocation = 1;
  config.faults.failInstall = {"FerrinHostData"};
  config.faults.locateStatus["Pcd"] = 4;                        // a warning
  config.faults.locateStatus["SystemInfo"] = EFI_DEVICE_ERROR;  // an error
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;

  EFI_PHYSICAL_ADDRESS pages[3] = {};
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages[0]), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages[1]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages[2]), EFI_SUCCESS);
  void *pool = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 31, &pool), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 31, &pool), EFI_SUCCESS);

  uint8_t instance[16] = {};
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&gFerrinHostDataProtocolGuid),
                                         EFI_NATIVE_INTERFACE, instance),
            EFI_OUT_OF_RESOURCES);
  EFI_STATUS status = EFI_SUCCESS;
  // A warning hands out the interface with it; an error hands out nothing.
  EXPECT_NE(Locate<void>(bs, gPcdProtocolGuid, &status), nullptr);
  EXPECT_EQ(status, 4u);
  EXPECT_EQ(Locate<void>(bs, gSystemInfoProtocolGuid, &status), nullptr);
  EXPECT_EQ(status, EFI_DEVICE_ERROR);

  const RunResult r = platform.Collect(EFI_SUCCESS);
  ASSERT_EQ(r.allocations.size(), 3u);  // two page blocks and one pool block
}

// The register-access protocol appears only after two register accesses: a failed lookup of it
// counts as one, as does any MMIO access.
TEST(Platform, ProtocolAppearsAfterRegisterAccesses) {
  PlatformConfig config;
  config.faults.appearAfterRegisterAccesses["Arvex"] = 2;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  EXPECT_EQ(Locate<ARVEX_PROTOCOL>(bs, gArvexProtocolGuid), nullptr);
  EXPECT_EQ(Locate<ARVEX_PROTOCOL>(bs, gArvexProtocolGuid), nullptr);
  EXPECT_NE(Locate<ARVEX_PROTOCOL>(bs, gArvexProtocolGuid), nullptr);
}

// Each kind of finding about an access folds the accesses that follow each other by its width:
// configuration registers through the register-access protocol, and unaligned MMIO.
TEST(Platform, FindingsAboutAccessesFoldByAddress) {
  PlatformConfig config;
  config.pciConfig[0x000A2004] = 0x00000006;
  Platform platform(config);
  auto *arvex = Locate<ARVEX_PROTOCOL>(platform.SystemTable()->BootServices, gArvexProtocolGuid);
  ASSERT_NE(arvex, nullptr);
  UINT32 value = 0;
  for (UINT32 offset : {0x40u, 0x44u}) {
    ARVEX_ADDRESS pci = {0x000A2000 + offset, 0, ARVEX_KIND_PCI_SEGMENT, ARVEX_WIDTH_32, 0, 0};
    arvex->Read(&pci, &value);
  }
  value = 1;
  for (UINT32 offset : {0x48u, 0x4Cu}) {
    ARVEX_ADDRESS pci = {0x000A2000 + offset, 0, ARVEX_KIND_PCI_SEGMENT, ARVEX_WIDTH_32, 0, 0};
    arvex->Write(&pci, &value);
  }
  for (UINT32 id : {0x17120004u, 0x17120008u}) {
    ARVEX_ADDRESS csr = {id, 1 << 8, ARVEX_KIND_CSR, 0, 0, 0};
    arvex->Read(&csr, &value);
  }
  value = 2;
  for (UINT32 id : {0x17120010u, 0x17120014u}) {
    ARVEX_ADDRESS csr = {id, 1 << 8, ARVEX_KIND_CSR, 0, 0, 0};
    arvex->Write(&csr, &value);
  }
  host::Machine *m = host::ActiveMachine();
  m->MmioRead32(0xFD000001);
  m->MmioRead32(0xFD000005);
  m->MmioWrite64(0xFD000101, 0);
  m->MmioWrite64(0xFD000109, 0);
  std::vector<std::string> findings;
  for (const Finding &f : platform.Collect(0).findings) findings.push_back(f.kind + ": " + f.detail);
  EXPECT_EQ(findings,
            (std::vector<std::string>{
                "pci-unmodelled: 32-bit read of PCI 0xA2040 x2 at addresses 4 bytes apart",
                "pci-unmodelled: 32-bit write of 0x1 to PCI 0xA2048 x2 at addresses 4 bytes apart",
                "csr-unmodelled: read of CSR 0x17120004 x2 at addresses 4 bytes apart on socket 1",
                "csr-unmodelled: write of 0x2 to CSR 0x17120010 x2 at addresses 4 bytes apart on socket 1",
                "mmio-unaligned: 32-bit read of 0xFD000001 x2 at addresses 4 bytes apart",
                "mmio-unclaimed: 32-bit read of 0xFD000001 x2 at addresses 4 bytes apart",
                "mmio-unaligned: 64-bit write of 0xFD000101 x2 at addresses 8 bytes apart",
                "mmio-unclaimed: 64-bit write of 0x0 to 0xFD000101 x2 at addresses 8 bytes apart",
            }));
}

TEST(Platform, RegisterAccessProtocolRoutesAndTracesTheRecord) {
  PlatformConfig config;
  config.pciConfig[0x000A2004] = 0x00000006;
  config.csrs[3][0x17120158] = 0x1234;
  Platform platform(config);
  auto *arvex = Locate<ARVEX_PROTOCOL>(platform.SystemTable()->BootServices, gArvexProtocolGuid);
  ASSERT_NE(arvex, nullptr);

  ARVEX_ADDRESS pci = {0x000A2004, 0, ARVEX_KIND_PCI_SEGMENT, ARVEX_WIDTH_16, 0, 0};
  UINT16 command = 0;
  EXPECT_EQ(arvex->Read(&pci, &command), EFI_SUCCESS);
  EXPECT_EQ(command, 0x0006);
  command = 0x0004;
  EXPECT_EQ(arvex->Write(&pci, &command), EFI_SUCCESS);

  ARVEX_ADDRESS csr = {0x17120158, 3 << 8, ARVEX_KIND_CSR, 0, 0, 0};
  UINT32 value = 0;
  EXPECT_EQ(arvex->Read(&csr, &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0x1234u);
  // An absent Trelm function reads all ones without a finding; another absent register is one.
  ARVEX_ADDRESS id = {0x17120000, 1 << 8, ARVEX_KIND_CSR, 0, 0, 0};
  arvex->Read(&id, &value);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  const size_t findingsBefore = platform.Collect(0).findings.size();
  ARVEX_ADDRESS other = {0x17120004, 1 << 8, ARVEX_KIND_CSR, 0, 0, 0};
  arvex->Read(&other, &value);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  ARVEX_ADDRESS bad = {0, 0, 7, 0, 0, 0};
  EXPECT_EQ(arvex->Read(&bad, &value), EFI_INVALID_PARAMETER);

  const RunResult r = platform.Collect(EFI_SUCCESS);
  EXPECT_EQ(findingsBefore, 0u);
  EXPECT_TRUE(HasFinding(r, "csr-unmodelled"));
  EXPECT_TRUE(HasFinding(r, "register-access-rejected"));
  std::vector<TraceEntry> config_accesses;
  for (const TraceEntry &e : r.trace) {
    if (e.kind.rfind("bs:", 0) != 0) {
      config_accesses.push_back(e);
    }
  }
  ASSERT_EQ(config_accesses.size(), 6u);
  EXPECT_EQ(config_accesses[0].kind, "pci-read16");
  EXPECT_EQ(config_accesses[0].arvex, (std::array<uint32_t, 4>{0x000A2004, 0, 0x100, 0}));
  EXPECT_EQ(config_accesses[1].kind, "pci-write16");
  EXPECT_EQ(config_accesses[1].value, 0x0004u);
  EXPECT_EQ(config_accesses[2].kind, "csr-read");
  EXPECT_EQ(config_accesses[2].arvex, (std::array<uint32_t, 4>{0x17120158, 0x300, 0x002, 0}));
  EXPECT_EQ(config_accesses[5].kind, "register-access-rejected");
  EXPECT_EQ(r.accessCounts.at("csr-read"), 3u);
}

TEST(Platform, MachineThroughTheSeam) {
  PlatformConfig config;
  config.processor.msrs[0xCE] = 0x1800;  // ratio 24: 2.4 GHz counter
  Platform platform(config);
  host::Machine *m = host::ActiveMachine();
  ASSERT_EQ(m, &platform.Machine());
  UINT32 regs[4] = {};
  m->Cpuid(1, regs);
  EXPECT_EQ(regs[0], config.processor.cpuidSignature);
  EXPECT_EQ(m->ReadMsr(0xCE), 0x1800u);
  EXPECT_EQ(m->ReadMsr(0x999), 0u);
  // Ten microseconds of PAUSE at 2.4 GHz: the wait ends within one PAUSE and one counter read
  // (68 ns, 163 ticks) after the counter passes start + 24000.
  const UINT64 start = m->ReadTsc();
  UINT64 now = start;
  while ((now = m->ReadTsc()) <= start + 24000) {
    m->Pause();
  }
  EXPECT_LE(now - start, 24000u + 164u);
  EXPECT_EQ(m->MmioRead32(0xFE000004), 0u);           // the PMC is idle
  EXPECT_EQ(m->MmioRead32(0xFD000000), 0xFFFFFFFFu);  // nothing there
  uint64_t page = 0;
  platform.Environment().AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page);
  m->MmioWrite64(page, 0x1122334455667788ULL);  // RAM answers MMIO
  EXPECT_EQ(m->MmioRead64(page), 0x1122334455667788ULL);

  const RunResult r = platform.Collect(EFI_SUCCESS);
  EXPECT_TRUE(HasFinding(r, "msr-unknown"));
  EXPECT_TRUE(HasFinding(r, "mmio-unclaimed"));
  EXPECT_EQ(r.tscTicks, r.modelledNanoseconds * 24 / 10);
  EXPECT_EQ(r.accessCounts.at("pause"), r.accessCounts.at("tsc") - 2);
  EXPECT_GE(r.modelledNanoseconds, 10000u);
}

TEST(Platform, RunsAreIndependent) {
  PlatformConfig config;
  auto addresses = [&config] {
    Platform platform(config);
    EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
    EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
    bs->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, 5, &page);
    host::ActiveMachine()->MmioRead32(0xFE000004);
    return std::vector<uint64_t>{reinterpret_cast<uintptr_t>(platform.SystemTable()), page,
                                 reinterpret_cast<uintptr_t>(Locate<void>(bs, gDebugPrintProtocolGuid)),
                                 platform.Collect(0).trace.size()};
  };
  const auto first = addresses();
  EXPECT_EQ(host::ActiveMachine(), nullptr);
  EXPECT_EQ(first, addresses());
  Platform one(config);
  EXPECT_THROW(Platform two(config), std::runtime_error);
}

}  // namespace
}  // namespace tollvane::sim

namespace tollvane::sim {
namespace {

TEST(Platform, UnprovidedServicesAreFindingsByName) {
  PlatformConfig config;
  Platform platform(config);
  using StallFn = EFI_STATUS(EFIAPI *)(UINTN);
  auto stall = reinterpret_cast<StallFn>(platform.SystemTable()->BootServices->Stall);
  EXPECT_EQ(stall(10), EFI_UNSUPPORTED);
  using GetTimeFn = EFI_STATUS(EFIAPI *)(void *, void *);
  auto getTime = reinterpret_cast<GetTimeFn>(platform.SystemTable()->RuntimeServices->GetTime);
  EXPECT_EQ(getTime(nullptr, nullptr), EFI_UNSUPPORTED);
  const RunResult r = platform.Collect(EFI_SUCCESS);
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].detail, "boot services member Stall called");
  EXPECT_EQ(r.findings[1].detail, "runtime services member GetTime called");
}

// Everything a run shows, in a form two runs can be compared by.
std::vector<std::string> Fingerprint(const RunResult &R) {
  std::vector<std::string> out{R.statusName};
  for (const LogLine &l : R.log) {
    out.push_back(std::to_string(l.level) + l.text);
  }
  for (const TraceEntry &e : R.trace) {
    out.push_back(e.kind + std::to_string(e.address) + "=" + std::to_string(e.value) + "x" +
                  std::to_string(e.repeat));
  }
  for (const InstalledProtocol &p : R.installedProtocols) {
    out.push_back(p.name + std::to_string(p.interface));
  }
  for (const Allocation &a : R.allocations) {
    out.push_back(std::to_string(a.address) + "/" + std::to_string(a.pages));
  }
  out.push_back(std::to_string(R.modelledNanoseconds));
  return out;
}

// A run leaves nothing behind for the next one: not in the module data, not in the RAM, not in
// the protocol database.
TEST(RunDriver, RunsInOneProcessAreIndependent) {
  PlatformConfig healthy;
  PlatformConfig failing;
  PmcCommandBehaviour stuck;
  stuck.mode = PmcCommandBehaviour::Mode::BusyPolls;
  stuck.busyPolls = 3;
  stuck.error = true;
  failing.pmc.commands[5] = stuck;
  failing.debugPrint.revision = 0x10000;

  const auto first = Fingerprint(RunDriver(healthy));
  const auto other = Fingerprint(RunDriver(failing));
  const auto second = Fingerprint(RunDriver(healthy));
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_EQ(host::ActiveMachine(), nullptr);
}

}  // namespace
}  // namespace tollvane::sim

namespace tollvane::sim {
namespace {

// Memory and protocol services are only for TPL_NOTIFY and below: a driver that calls them
// above it gets a finding, whatever the call returns.
TEST(Platform, ServicesAboveTplNotifyAreFindings) {
  PlatformConfig config;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_NE(Locate<void>(bs, gPcdProtocolGuid), nullptr);  // at TPL_NOTIFY: fine
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_NE(Locate<void>(bs, gPcdProtocolGuid), nullptr);
  bs->RestoreTPL(old);
  const RunResult r = platform.Collect(EFI_SUCCESS);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].detail, "LocateProtocol called at TPL 31, above TPL_NOTIFY");
}

}  // namespace
}  // namespace tollvane::sim

namespace tollvane::sim {
namespace {

const EFI_HOB_GUID_TYPE *FindGuidHob(const void *List, const EFI_GUID &Name) {
  for (auto *hob = static_cast<const uint8_t *>(List); !END_OF_HOB_LIST(hob);
       hob = static_cast<const uint8_t *>(GET_NEXT_HOB(hob))) {
    const auto *guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob);
    if (GET_HOB_TYPE(hob) == EFI_HOB_TYPE_GUID_EXTENSION &&
        std::memcmp(&guidHob->Name, &Name, sizeof Name) == 0) {
      return guidHob;
    }
  }
  return nullptr;
}

TEST(HobListBuilder, InterconnectHobsCarrySocketRecordsAndConfiguredSizes) {
  PlatformConfig config;
  config.ferrin.sockets[3].trelmBarBase = 0xC8000000;
  config.ferrin.sockets[3].chopValid = 1;
  config.ferrin.sockets[3].chop = 2;
  config.ferrin.hobs[0].dataSize = 100;  // shorter than its block
  config.ferrin.hobs[2].present = false;
  Platform platform(config);

  const EFI_HOB_GUID_TYPE *block1 = FindGuidHob(platform.HobList(), gFerrinHostDataBlock1HobGuid);
  ASSERT_NE(block1, nullptr);
  EXPECT_EQ(block1->Header.HobLength, (24 + FERRIN_HOST_DATA_BLOCK1_SIZE + 7) / 8 * 8);
  const auto *data = reinterpret_cast<const uint8_t *>(block1 + 1);
  uint32_t bar = 0;
  std::memcpy(&bar, data + 3 * 938 + 0x291, 4);
  EXPECT_EQ(bar, 0xC8000000u);
  EXPECT_EQ(data[3 * 938 + 0x3A6], 1);
  EXPECT_EQ(data[3 * 938 + 0x3A7], 2);
  EXPECT_EQ(data[2 * 938 + 0x3A6], 1);  // the default: Chop valid, 0

  const EFI_HOB_GUID_TYPE *block0 = FindGuidHob(platform.HobList(), gFerrinHostDataBlock0HobGuid);
  ASSERT_NE(block0, nullptr);
  EXPECT_EQ(block0->Header.HobLength, 128);  // 24 + 100, padded to 8
  EXPECT_EQ(FindGuidHob(platform.HobList(), gFerrinHostDataBlock2HobGuid), nullptr);
}

// Raw HOBs are planted byte for byte, unpadded, right after the hand-off HOB and before every
// GUID HOB the configuration describes; the list still ends with its end-of-list HOB.
TEST(HobListBuilder, RawHobsComeFirstAsTheirExactBytes) {
  PlatformConfig config;
  config.rawHobs = {{0x03, 0x00, 0x00, 0x00, 0xAA}, {}, {0x04, 0x00, 0x10, 0x00, 0, 0, 0, 0, 1, 2, 3}};
  Platform platform(config);
  const auto *list = static_cast<const uint8_t *>(platform.HobList());
  const auto *phit = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(list);
  ASSERT_EQ(phit->HobType, EFI_HOB_TYPE_HANDOFF);
  const uint8_t *raw = list + phit->HobLength;
  const std::vector<uint8_t> expected = {0x03, 0x00, 0x00, 0x00, 0xAA, 0x04, 0x00, 0x10,
                                         0x00, 0,    0,    0,    0,    1,    2,    3};
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + expected.size()), expected);

  // The first GUID HOB of the configuration (the policy) follows at once.
  const auto *policy = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(raw + expected.size());
  EXPECT_EQ(policy->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(std::memcmp(&policy->Name, &gRasRcPolicyHobGuid, sizeof(EFI_GUID)), 0);

  // The hand-off HOB's end of list points at the end-of-list HOB after everything.
  const auto *handoff = reinterpret_cast<const uint64_t *>(list + 48);
  const auto *end = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(static_cast<uintptr_t>(*handoff));
  EXPECT_EQ(end->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(end->HobLength, 8);
}

TEST(HobListBuilder, OversizedHobIsRefusedWithItsKey) {
  PlatformConfig config;
  config.ferrin.hobs[1].dataSize = 0x10000;
  try {
    Platform platform(config);
    FAIL() << "built a platform with a HOB too large for its length field";
  } catch (const std::invalid_argument &e) {
    EXPECT_NE(std::string(e.what()).find("ferrin.hobs[1].dataSize"), std::string::npos) << e.what();
  }
  Platform after(PlatformConfig{});  // the failed one left nothing mapped behind
}

// The gate byte replaces only the low byte of its DWORD, on the bus MSR 0x128 names first; a
// settings record too large for its fallback HOB is refused, naming the key.
TEST(Platform, WorkaroundDataIsPlantedWhereTheFirmwareLooks) {
  PlatformConfig config;
  config.processor.msrs[0x128] = 0x2A05;
  config.pciConfig[0x501F00] = 0x12345678;
  config.workarounds.gateByte = 0x04;
  {
    Platform platform(config);
    uint32_t value = 0;
    ASSERT_TRUE(platform.Machine().Pci().Read(0x501F00, 4, value));
    EXPECT_EQ(value, 0x12345604u);
  }
  config.workarounds.settingsPlace = WorkaroundsConfig::Place::Hob;
  config.workarounds.settings.assign(HobListBuilder::kMaxGuidHobData + 1, 0);
  try {
    Platform platform(config);
    ADD_FAILURE() << "a settings record larger than a HOB was planted";
  } catch (const std::invalid_argument &error) {
    EXPECT_EQ(std::string(error.what()).rfind("Workarounds.Settings: ", 0), 0u) << error.what();
  }
}

// The MMCFG region shows segment 0's configuration space at the firmware's base: bus << 20 |
// device << 15 | function << 12 | register.
TEST(Platform, MmcfgRegionServesSegmentZerosConfigSpace) {
  PlatformConfig config;
  config.pciConfig = {{0x30090, 0x55667788}, {0x30094, 0x11223344}};
  Platform platform(config);
  EmulatedMachine &m = platform.Machine();
  const uint64_t base = config.systemInfo.pcieMmcfgBase;
  EXPECT_EQ(m.MmioRead32(base + 0x30094), 0x11223344u);
  EXPECT_EQ(m.MmioRead64(base + 0x30090), 0x1122334455667788ULL);
  m.MmioWrite32(base + 0x30090, 0xA5A5A5A5);
  uint32_t value = 0;
  ASSERT_TRUE(m.Pci().Read(0x30090, 4, value));
  EXPECT_EQ(value, 0xA5A5A5A5u);
  m.MmioWrite64(base + 0x30090, 0x0102030405060708ULL);
  ASSERT_TRUE(m.Pci().Read(0x30094, 4, value));
  EXPECT_EQ(value, 0x01020304u);
  ASSERT_TRUE(m.Pci().Read(0x30090, 4, value));
  EXPECT_EQ(value, 0x05060708u);
  // An absent function reads all ones, as hardware answers; an undeclared register of a present
  // one is a finding.
  EXPECT_EQ(m.MmioRead32(base + 0x40000), 0xFFFFFFFFu);
  EXPECT_TRUE(platform.Collect(0).findings.empty());
  EXPECT_EQ(m.MmioRead32(base + 0x30100), 0xFFFFFFFFu);
  m.MmioWrite64(base + 0x30098, 1);
  std::vector<std::string> findings;
  for (const Finding &f : platform.Collect(0).findings) {
    findings.push_back(f.kind + ": " + f.detail);
  }
  // The 64-bit write reaches two registers, one after the other: one finding for both.
  EXPECT_EQ(findings, (std::vector<std::string>{
                          "pci-unmodelled: MMCFG read of PCI 0x30100",
                          "pci-unmodelled: MMCFG write to PCI 0x30098 x2 at addresses 4 bytes apart"}));
}

TEST(Platform, MmcfgBaseIsTheFirmwaresAndStopsShortOfTheMailbox) {
  PlatformConfig config;
  config.pciConfig = {{0x94, 0x40}, {0x5F00094, 0x80}};
  config.systemInfo.pcieMmcfgBase = 0;
  config.pcd.pcieMmcfgBase = 0x1F8000000ULL;  // the low half, 0xF8000000, is the base
  {
    Platform platform(config);
    EmulatedMachine &m = platform.Machine();
    EXPECT_EQ(m.MmioRead32(0xF8000094), 0x40u);
    EXPECT_EQ(m.MmioRead32(0xFDF00094), 0x80u);
    // The bus numbers that would reach the mailbox's page belong to the mailbox.
    EXPECT_EQ(m.MmioRead32(PmcMailbox::kBase + PmcMailbox::kStatus), 0u);
  }

  {
    config.pcd.pcieMmcfgBase = PmcMailbox::kBase + PmcMailbox::kSize;  // right after the mailbox
    Platform after(config);
    EXPECT_EQ(after.Machine().MmioRead32(PmcMailbox::kBase + PmcMailbox::kSize + 0x94), 0x40u);
  }
  config.pcd.pcieMmcfgBase = PmcMailbox::kBase;  // no region where the mailbox sits
  Platform inside(config);
  EXPECT_EQ(inside.Machine().MmioRead32(PmcMailbox::kBase + PmcMailbox::kStatus), 0u);
  EXPECT_EQ(inside.Machine().MmioRead32(0xF8000094), 0xFFFFFFFFu);
  EXPECT_TRUE(HasFinding(inside.Collect(0), "mmio-unclaimed"));
}

}  // namespace
}  // namespace tollvane::sim
