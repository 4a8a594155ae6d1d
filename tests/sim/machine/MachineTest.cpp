// The emulated machine through the seam: MMIO and processor primitives, findings about accesses,
// and the PCIe MMCFG region.
#include "sim/run/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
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

#include "tests/sim/PlatformFixture.h"

namespace tollvane::sim {
namespace {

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
  const auto msr = std::find_if(r.findings.begin(), r.findings.end(),
                                [](const Finding &F) { return F.kind == "msr-unknown"; });
  ASSERT_NE(msr, r.findings.end());
  EXPECT_EQ(msr->detail, "RDMSR 0x999 (reads 0)");
  EXPECT_TRUE(HasFinding(r, "mmio-unclaimed"));
  EXPECT_EQ(r.tscTicks, r.modelledNanoseconds * 24 / 10);
  EXPECT_EQ(r.accessCounts.at("pause"), r.accessCounts.at("tsc") - 2);
  EXPECT_GE(r.modelledNanoseconds, 10000u);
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
