// The sibling modules as the driver meets them through their protocols: configured values, the
// debug print module, a protocol that appears late, and the register-access protocol.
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

#include "tests/sim/PlatformFixture.h"

namespace tollvane::sim {
namespace {

TEST(Platform, SiblingProtocolsCarryTheirConfiguredValues) {
  PlatformConfig config;
  config.pcd.debugLevelSelect = 0x32;
  config.pcd.pcieMmcfgBase = 0xC0000000;
  config.systemInfo.socketPresentBitmap = 0x5;
  config.systemInfo.chopSocketIndex = 2;
  config.ferrin.preinstalled = true;
  config.ferrin.sockets[3].trelmBarBase = 0xD0000001;
  // The platform works on its own copy of the configuration, so every value must be set before
  // this line.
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
  // The offset counts bytes and is odd, so the field is copied out with memcpy; reading it through
  // a uint32_t pointer would be a misaligned access.
  std::memcpy(&bar, ferrin + 4473, 4);  // socket 3's TrelmBarBase
  EXPECT_EQ(bar, 0xD0000001u);
  // The whole block, not just its first byte, must end below 4 GiB, so the size in 4 KiB pages is
  // added before comparing.
  EXPECT_LT(reinterpret_cast<uintptr_t>(ferrin) + FERRIN_HOST_DATA_PAGES * 0x1000, 0x100000000ULL);

  // Collected after the lookups and reads above, so that the finding from the unknown token is
  // included.
  const RunResult r = platform.Collect(EFI_SUCCESS);
  EXPECT_TRUE(HasFinding(r, "pcd-unknown-token"));
  EXPECT_EQ(r.installedProtocols.size(), 5u);
  for (const InstalledProtocol &p : r.installedProtocols) {
    // No driver runs in this test, so each protocol listed must be marked as the platform's own.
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
  // The mismatch is reported but the message is not lost: it becomes the second log line, with its
  // module name, and the finding is checked at the end.
  PrintThrough(dp, true, 0x80000000, "x");  // the module shape on an old revision
  const RunResult r = platform.Collect(EFI_SUCCESS);
  // Two lines from three calls, because the assertion is kept in its own list and not in the log.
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

// The register-access protocol appears only after two register accesses: a failed lookup of it
// counts as one, as does any MMIO access.
TEST(Platform, ProtocolAppearsAfterRegisterAccesses) {
  PlatformConfig config;
  // Two failed lookups use up the count: the first brings it to one, the second to two, and the
  // third finds the protocol. The three calls below therefore depend on their order and number.
  config.faults.appearAfterRegisterAccesses["Arvex"] = 2;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  EXPECT_EQ(Locate<ARVEX_PROTOCOL>(bs, gArvexProtocolGuid), nullptr);
  EXPECT_EQ(Locate<ARVEX_PROTOCOL>(bs, gArvexProtocolGuid), nullptr);
  EXPECT_NE(Locate<ARVEX_PROTOCOL>(bs, gArvexProtocolGuid), nullptr);
}

// The trace shows a PCI access at its segment and location, a CSR access at its socket and
// identifier, each in the upper and lower half; an access on a segment the machine lacks is
// still traced where the driver aimed it.
TEST(Platform, TracedAddressOfAConfigurationAccessCarriesItsSegmentOrSocket) {
  PlatformConfig config;
  // The first index is the socket and the second the register identifier, matching the 3 << 8 and
  // the 0x17120158 in the access record below.
  config.csrs[3][0x17120158] = 0x1234;
  Platform platform(config);
  auto *arvex = Locate<ARVEX_PROTOCOL>(platform.SystemTable()->BootServices, gArvexProtocolGuid);
  ASSERT_NE(arvex, nullptr);
  UINT32 value = 0;
  // Segment 0x8001 goes to the upper half of the traced address and 0x000A2010 to the lower,
  // giving 0x00008001000A2010. The status of the read is not checked, as only the trace matters
  // here.
  ARVEX_ADDRESS segment = {0x000A2010, 0x8001, ARVEX_KIND_PCI_SEGMENT, ARVEX_WIDTH_32, 0, 0};
  arvex->Read(&segment, &value);
  // The socket is held from bit 8 up in the record but is traced as a plain number: 3 << 8 becomes
  // 3 in the upper half.
  ARVEX_ADDRESS csr = {0x17120158, 3 << 8, ARVEX_KIND_CSR, 0, 0, 0};
  arvex->Read(&csr, &value);
  std::vector<std::pair<std::string, uint64_t>> traced;
  for (const TraceEntry &e : platform.Collect(EFI_SUCCESS).trace) {
    // Boot service calls, such as the protocol lookup above, are traced as well under kinds that
    // begin with "bs:". Calling rfind with position 0 tests for just that prefix.
    if (e.kind.rfind("bs:", 0) != 0) traced.emplace_back(e.kind, e.address);
  }
  EXPECT_EQ(traced, (std::vector<std::pair<std::string, uint64_t>>{{"pci-read32", 0x00008001000A2010ULL},
                                                                   {"csr-read", 0x0000000317120158ULL}}));
}

TEST(Platform, RegisterAccessProtocolRoutesAndTracesTheRecord) {
  PlatformConfig config;
  // Configured as a 32-bit register; the 16-bit read below gets its low half, 0x0006.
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
  // This count must be taken between the two absent reads: the first adds no finding, the second
  // does, and a later count could not tell them apart.
  const size_t findingsBefore = platform.Collect(0).findings.size();
  ARVEX_ADDRESS other = {0x17120004, 1 << 8, ARVEX_KIND_CSR, 0, 0, 0};
  arvex->Read(&other, &value);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // Kind 7 is not one the protocol accepts. The access is refused with an error status, yet it
  // still leaves a trace entry and a finding.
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
  // In order: the 16-bit PCI read and write, three CSR reads (one present, two absent) and the
  // rejected access.
  ASSERT_EQ(config_accesses.size(), 6u);
  EXPECT_EQ(config_accesses[0].kind, "pci-read16");
  // The entry keeps the caller's record as four 32-bit words. The third carries kind and width:
  // 0x100 for this 16-bit PCI access, and 0x002 for the CSR access below, whose width is zero.
  EXPECT_EQ(config_accesses[0].arvex, (std::array<uint32_t, 4>{0x000A2004, 0, 0x100, 0}));
  EXPECT_EQ(config_accesses[1].kind, "pci-write16");
  EXPECT_EQ(config_accesses[1].value, 0x0004u);
  EXPECT_EQ(config_accesses[2].kind, "csr-read");
  EXPECT_EQ(config_accesses[2].arvex, (std::array<uint32_t, 4>{0x17120158, 0x300, 0x002, 0}));
  EXPECT_EQ(config_accesses[5].kind, "register-access-rejected");
  // Reads of absent registers count like the others, while the rejected access does not count as a
  // CSR read.
  EXPECT_EQ(r.accessCounts.at("csr-read"), 3u);
}

}  // namespace
}  // namespace tollvane::sim
