// Register access: the address records the PCI segment and CSR operations hand to the
// register-access protocol, their address checks, read-modify-write, and what an access does
// when the protocol cannot be located; the MMIO primitives' alignment checks.
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"
#include "sim/dxe/DxeEnvironment.h"

#include <Library/ArvexLib.h>
#include <Library/IoLib.h>
#include <Library/PciSegmentLib.h>

namespace tollvane::test {
namespace {

bool ConfigAccess(const std::string &Kind) {
  return Kind.rfind("pci-", 0) == 0 || Kind.rfind("csr-", 0) == 0 || Kind == "register-access-rejected";
}

constexpr const char *kCheck8 = "((Address) & (0xffff0000f0000000ULL | (0))) == 0";
constexpr const char *kCheck16 = "((Address) & (0xffff0000f0000000ULL | (1))) == 0";
constexpr const char *kCheck32 = "((Address) & (0xffff0000f0000000ULL | (3))) == 0";
constexpr const char *kLocateFailed = "!(((INTN)(RETURN_STATUS)(Status)) < 0)";
constexpr const char *kNoProtocol = "((BOOLEAN)(0==1))";

/// The chipset function the driver uses (segment 0, bus 0, device 20, function 2), declared so
/// its registers decode.
sim::PlatformConfig WithChipsetFunction(uint32_t Command = 0x00100006) {
  sim::PlatformConfig C;
  C.pciConfig[0x000A2000] = 0xABCD8086;
  C.pciConfig[0x000A2004] = Command;
  C.pciConfig[0x000A2010] = 0xFE010000;
  C.pciConfig[0x000A2014] = 0;
  return C;
}

class RegisterAccessTest : public FirmwareTest {
 protected:
  std::vector<Access> ConfigTraffic() { return ExpandTrace(Collect().trace, ConfigAccess); }
};

enum class PciOp { Read8, Read16, Read32, Write16, Write32 };

struct PciCase {
  const char *name;
  PciOp op;
  uint64_t address;
  uint32_t value;  ///< value written
  std::array<uint32_t, 4> record;
  const char *check;  ///< the address check that fails, or null
};

// Test names and failure messages show the case by its name.
void PrintTo(const PciCase &Case, std::ostream *Out) { *Out << Case.name; }

class PciRecordTest : public RegisterAccessTest, public ::testing::WithParamInterface<PciCase> {};

// Each operation hands exactly one record to the protocol: Location = bits 27:0, Qualifier =
// the segment (bits 47:32), Kind 0 and the width code in the third DWORD. A bad address is
// reported with its width's check, and the access still goes out with the bits dropped.
TEST_P(PciRecordTest, BuildsRecordAndChecksAddress) {
  const PciCase &Case = GetParam();
  Start(WithChipsetFunction());
  switch (Case.op) {
    case PciOp::Read8:
      PciSegmentRead8(Case.address);
      break;
    case PciOp::Read16:
      PciSegmentRead16(Case.address);
      break;
    case PciOp::Read32:
      PciSegmentRead32(Case.address);
      break;
    case PciOp::Write16:
      EXPECT_EQ(PciSegmentWrite16(Case.address, static_cast<UINT16>(Case.value)), Case.value);
      break;
    case PciOp::Write32:
      EXPECT_EQ(PciSegmentWrite32(Case.address, Case.value), Case.value);
      break;
  }
  std::vector<Access> Traffic = ConfigTraffic();
  ASSERT_EQ(Traffic.size(), 1u);
  EXPECT_EQ(Traffic[0].arvex, Case.record);
  std::vector<std::string> Expected;
  if (Case.check != nullptr) {
    Expected.push_back(Case.check);
  }
  EXPECT_EQ(Expressions(Collect()), Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PciRecordTest,
    ::testing::Values(
        PciCase{"Read8", PciOp::Read8, 0x000A2004, 0, {0x000A2004, 0, 0x000, 0}, nullptr},
        PciCase{"Read8HighNibble", PciOp::Read8, 0x100A2004, 0, {0x000A2004, 0, 0x000, 0}, kCheck8},
        PciCase{"Read16", PciOp::Read16, 0x000A2004, 0, {0x000A2004, 0, 0x100, 0}, nullptr},
        PciCase{"Read16Odd", PciOp::Read16, 0x000A2005, 0, {0x000A2005, 0, 0x100, 0}, kCheck16},
        PciCase{"Read32", PciOp::Read32, 0x000A2010, 0, {0x000A2010, 0, 0x200, 0}, nullptr},
        PciCase{"Read32Unaligned", PciOp::Read32, 0x000A2012, 0, {0x000A2012, 0, 0x200, 0}, kCheck32},
        PciCase{"Read32HighNibble", PciOp::Read32, 0x300A2010, 0, {0x000A2010, 0, 0x200, 0}, kCheck32},
        PciCase{"Read32SegmentAndTopBits",
                PciOp::Read32,
                0x00010002000A2010ULL,
                0,
                {0x000A2010, 2, 0x200, 0},
                kCheck32},
        PciCase{"Write16", PciOp::Write16, 0x000A2004, 0x0006, {0x000A2004, 0, 0x100, 0}, nullptr},
        PciCase{"Write16Odd", PciOp::Write16, 0x000A2007, 0x0006, {0x000A2007, 0, 0x100, 0}, kCheck16},
        PciCase{"Write32", PciOp::Write32, 0x000A2014, 0x12345678, {0x000A2014, 0, 0x200, 0}, nullptr},
        PciCase{"Write32Unaligned", PciOp::Write32, 0x000A2016, 0x1, {0x000A2016, 0, 0x200, 0}, kCheck32}),
    [](const ::testing::TestParamInfo<PciCase> &Info) { return std::string(Info.param.name); });

// The read-modify-write operations check their address as a 16-bit access does, and still go
// out with both halves.
TEST_F(RegisterAccessTest, ReadModifyWriteChecksItsAddress) {
  Start(WithChipsetFunction(0x00100006));
  PciSegmentOr16(0x000A2005, 0x0002);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kCheck16});
  PciSegmentAnd16(0x100A2004, 0xFFFD);
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kCheck16, kCheck16}));
  EXPECT_EQ(ConfigTraffic().size(), 4u);
}

TEST_F(RegisterAccessTest, ReadsReturnTheRegisterOfTheirWidth) {
  Start(WithChipsetFunction(0x00100006));
  EXPECT_EQ(PciSegmentRead32(0x000A2000), 0xABCD8086u);
  EXPECT_EQ(PciSegmentRead16(0x000A2000), 0x8086u);
  EXPECT_EQ(PciSegmentRead16(0x000A2002), 0xABCDu);
  EXPECT_EQ(PciSegmentRead8(0x000A2001), 0x80u);
}

// One record for both halves of a read-modify-write; the value written is returned.
TEST_F(RegisterAccessTest, ReadModifyWriteUsesOneRecordAndReturnsTheNewValue) {
  const std::array<uint32_t, 4> Record = {0x000A2004, 0, 0x100, 0};
  Start(WithChipsetFunction(0x00100006));
  EXPECT_EQ(PciSegmentOr16(0x000A2004, 0x0002), 0x0006);
  std::vector<Access> Traffic = ConfigTraffic();
  ASSERT_EQ(Traffic.size(), 2u);
  EXPECT_EQ(Traffic[0].kind, "pci-read16");
  EXPECT_EQ(Traffic[1], (Access{"pci-write16", 0x000A2004, 0x0006, Record}));
  EXPECT_EQ(Traffic[0].arvex, Record);

  Start(WithChipsetFunction(0x00100007));
  EXPECT_EQ(PciSegmentAnd16(0x000A2004, 0xFFFC), 0x0004);
  Traffic = ConfigTraffic();
  ASSERT_EQ(Traffic.size(), 2u);
  EXPECT_EQ(Traffic[1], (Access{"pci-write16", 0x000A2004, 0x0004, Record}));
  EXPECT_EQ(PciSegmentRead16(0x000A2004), 0x0004);
}

// CSR form: Location = the identifier, the socket in Qualifier bits 15:8, Kind 2, Width 0.
TEST_F(RegisterAccessTest, CsrRecordsCarryTheSocketAndNoWidth) {
  sim::PlatformConfig C;
  C.csrs[3][TRELM_CSR_CRASHLOG_CTRL] = 0xCAFE0001;
  C.csrs[7][CRASHLOG_FLAGS_CSR] = 0;
  Start(C);
  EXPECT_EQ(CsrRead32(3, TRELM_CSR_CRASHLOG_CTRL), 0xCAFE0001u);
  EXPECT_EQ(CsrWrite32(7, CRASHLOG_FLAGS_CSR, 0x00000010), EFI_SUCCESS);
  std::vector<Access> Traffic = ConfigTraffic();
  ASSERT_EQ(Traffic.size(), 2u);
  EXPECT_EQ(Traffic[0].arvex, (std::array<uint32_t, 4>{TRELM_CSR_CRASHLOG_CTRL, 0x300, 0x002, 0}));
  EXPECT_EQ(Traffic[1].arvex, (std::array<uint32_t, 4>{CRASHLOG_FLAGS_CSR, 0x700, 0x002, 0}));
  EXPECT_TRUE(Collect().assertions.empty());
  EXPECT_EQ(Lookups("Arvex"), 1u) << "the protocol is located once and kept";
}

// A CSR read-modify-write reads and writes the same record, writing (read AND AndData) OR OrData
// and returning the write's status. When the read finds no protocol nothing is written and the
// read's status is returned, although the protocol appears in time for the write.
TEST_F(RegisterAccessTest, CsrReadModifyWriteWritesOnlyAValueItRead) {
  sim::PlatformConfig C;
  C.csrs[3][TRELM_CSR_CRASHLOG_CTRL] = 0xCAFE00F1;
  Start(C);
  EXPECT_EQ(CsrModify32(3, TRELM_CSR_CRASHLOG_CTRL, 0xFFFF0F0F, 0x00000600), EFI_SUCCESS);
  std::vector<Access> Traffic = ConfigTraffic();
  ASSERT_EQ(Traffic.size(), 2u);
  const std::array<uint32_t, 4> Record = {TRELM_CSR_CRASHLOG_CTRL, 0x300, 0x002, 0};
  EXPECT_EQ(Traffic[0], (Access{"csr-read", Traffic[0].address, 0xCAFE00F1, Record}));
  EXPECT_EQ(Traffic[1], (Access{"csr-write", Traffic[0].address, 0xCAFE0601, Record}));
  EXPECT_EQ(CsrRead32(3, TRELM_CSR_CRASHLOG_CTRL), 0xCAFE0601u);

  C.faults.appearAfterRegisterAccesses["Arvex"] = 1;
  Start(C);
  EXPECT_EQ(CsrModify32(3, TRELM_CSR_CRASHLOG_CTRL, 0, 0), EFI_DEVICE_ERROR);
  EXPECT_TRUE(ConfigTraffic().empty());
  EXPECT_EQ(CsrRead32(3, TRELM_CSR_CRASHLOG_CTRL), 0xCAFE00F1u) << "the protocol is there now";
}

// Without a register-access protocol every read returns all ones, each access reports the
// failed lookup and the missing protocol, and tries the lookup again.
TEST_F(RegisterAccessTest, MissingProtocolReadsAllOnesAndRetriesEachTime) {
  sim::PlatformConfig C = WithChipsetFunction();
  C.arvex.present = false;
  Start(C);
  EXPECT_EQ(PciSegmentRead8(0x000A2000), 0xFFu);
  EXPECT_EQ(PciSegmentRead16(0x000A2000), 0xFFFFu);
  EXPECT_EQ(PciSegmentRead32(0x000A2000), 0xFFFFFFFFu);
  EXPECT_EQ(CsrRead32(0, TRELM_CSR_ID), 0xFFFFFFFFu);
  EXPECT_EQ(CsrWrite32(0, TRELM_CSR_STS_CMD, 0), EFI_DEVICE_ERROR);
  // The protocol calls themselves say why nothing was read.
  ARVEX_ADDRESS Record = {};
  UINT32 Value = 0;
  EXPECT_EQ(ArvexRegisterRead(&Record, &Value), EFI_DEVICE_ERROR);
  EXPECT_EQ(mArvex, nullptr);
  EXPECT_EQ(Lookups("Arvex"), 6u);
  std::vector<std::string> Expected;
  for (int Access = 0; Access < 6; ++Access) {
    Expected.insert(Expected.end(), {kLocateFailed, kNoProtocol});
  }
  EXPECT_EQ(Expressions(Collect()), Expected);
  EXPECT_EQ(LogTexts(Collect()).at(0), "\nASSERT_EFI_ERROR (Status = EFI_NOT_FOUND)\n");
  EXPECT_TRUE(ConfigTraffic().empty());
}

// A warning from LocateProtocol is no usable protocol: the access fails like a missing one,
// but a warning is not an error, so only the missing protocol is reported.
TEST_F(RegisterAccessTest, LocateWarningCountsAsNoProtocol) {
  sim::PlatformConfig C;
  C.csrs[1][TRELM_CSR_ID] = 0x12345678;
  C.faults.locateStatus["Arvex"] = EFI_WARN_STALE_DATA;
  Start(C);
  EXPECT_EQ(CsrRead32(1, TRELM_CSR_ID), 0xFFFFFFFFu);
  EXPECT_EQ(mArvex, nullptr);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kNoProtocol});
  EXPECT_TRUE(ConfigTraffic().empty());
}

// A protocol installed after the first access: that access fails inside the operation, the next
// one finds the protocol and keeps it.
TEST_F(RegisterAccessTest, LateProtocolIsFoundByALaterAccessAndKept) {
  sim::PlatformConfig C;
  C.csrs[2][TRELM_CSR_ID] = 0x0B5D8086;
  C.faults.appearAfterRegisterAccesses["Arvex"] = 1;
  Start(C);
  EXPECT_EQ(CsrRead32(2, TRELM_CSR_ID), 0xFFFFFFFFu);
  EXPECT_EQ(mArvex, nullptr);
  EXPECT_EQ(CsrRead32(2, TRELM_CSR_ID), 0x0B5D8086u);
  EXPECT_NE(mArvex, nullptr);
  EXPECT_EQ(CsrRead32(2, TRELM_CSR_ID), 0x0B5D8086u);
  EXPECT_EQ(Lookups("Arvex"), 2u);
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kLocateFailed, kNoProtocol}));
}

// A lookup that claims success but hands out no interface is no protocol: the read answers all
// ones, the lookup is reported as not found, and nothing is kept.
TEST_F(RegisterAccessTest, LookupWithoutInterfaceCountsAsNoProtocol) {
  sim::PlatformConfig C;
  C.csrs[1][TRELM_CSR_ID] = 0x12345678;
  C.faults.locateNullInterface.push_back("Arvex");
  Start(C);
  EXPECT_EQ(CsrRead32(1, TRELM_CSR_ID), 0xFFFFFFFFu);
  EXPECT_EQ(mArvex, nullptr);
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kLocateFailed, kNoProtocol}));
  EXPECT_EQ(LogTexts(Collect()), std::vector<std::string>{"\nASSERT_EFI_ERROR (Status = EFI_NOT_FOUND)\n"});
  EXPECT_TRUE(ConfigTraffic().empty());
}

enum class MmioOp { Read32, Write32, Read64, Write64 };

struct MmioCase {
  const char *name;
  MmioOp op;
  uint64_t offset;  ///< from a page boundary
  bool reported;
};

void PrintTo(const MmioCase &Case, std::ostream *Out) { *Out << Case.name; }

class MmioAlignmentTest : public FirmwareTest, public ::testing::WithParamInterface<MmioCase> {};

// Each width reports any address not aligned to it, and only those; the access itself still
// goes out after the report.
TEST_P(MmioAlignmentTest, ReportsAddressesNotAlignedToTheWidth) {
  const MmioCase &Case = GetParam();
  Start(sim::PlatformConfig{});
  const UINTN Address =
      reinterpret_cast<UINTN>(Platform().Environment().AllocatePlatformPages(4096)) + Case.offset;
  const bool Wide = Case.op == MmioOp::Read64 || Case.op == MmioOp::Write64;
  switch (Case.op) {
    case MmioOp::Read32:
      MmioRead32(Address);
      break;
    case MmioOp::Write32:
      EXPECT_EQ(MmioWrite32(Address, 0x1234), 0x1234u);
      break;
    case MmioOp::Read64:
      MmioRead64(Address);
      break;
    case MmioOp::Write64:
      EXPECT_EQ(MmioWrite64(Address, 0x123456789ULL), 0x123456789ULL);
      break;
  }
  const std::string Check = Wide ? "(Address & 7) == 0" : "(Address & 3) == 0";
  EXPECT_EQ(Expressions(Collect()),
            Case.reported ? std::vector<std::string>{Check} : std::vector<std::string>{});
  std::vector<Access> Traffic =
      ExpandTrace(Collect().trace, [](const std::string &Kind) { return Kind.rfind("mmio-", 0) == 0; });
  ASSERT_EQ(Traffic.size(), 1u);
  EXPECT_EQ(Traffic[0].address, Address);
}

INSTANTIATE_TEST_SUITE_P(Widths, MmioAlignmentTest,
                         ::testing::Values(MmioCase{"Read32Aligned", MmioOp::Read32, 4, false},
                                           MmioCase{"Read32OffByOne", MmioOp::Read32, 1, true},
                                           MmioCase{"Read32OffByTwo", MmioOp::Read32, 2, true},
                                           MmioCase{"Write32Aligned", MmioOp::Write32, 12, false},
                                           MmioCase{"Write32OffByTwo", MmioOp::Write32, 2, true},
                                           MmioCase{"Write32OffByOne", MmioOp::Write32, 1, true},
                                           MmioCase{"Read64Aligned", MmioOp::Read64, 8, false},
                                           MmioCase{"Read64OffByFour", MmioOp::Read64, 4, true},
                                           MmioCase{"Read64OffByTwo", MmioOp::Read64, 2, true},
                                           MmioCase{"Read64OffByOne", MmioOp::Read64, 1, true},
                                           MmioCase{"Write64Aligned", MmioOp::Write64, 16, false},
                                           MmioCase{"Write64OffByFour", MmioOp::Write64, 4, true},
                                           MmioCase{"Write64OffByOne", MmioOp::Write64, 1, true}),
                         [](const ::testing::TestParamInfo<MmioCase> &Info) {
                           return std::string(Info.param.name);
                         });

}  // namespace
}  // namespace tollvane::test

namespace tollvane::test {
namespace {

// A read-modify-write whose read half finds no protocol writes nothing, even when the protocol
// appears in time for the write half: the all-ones stand-in would switch on every bit.
TEST_F(RegisterAccessTest, ReadModifyWriteWithAFailedReadWritesNothing) {
  for (bool Or : {true, false}) {
    sim::PlatformConfig C = WithChipsetFunction(0x00100004);
    C.faults.appearAfterRegisterAccesses["Arvex"] = 1;
    Start(C);
    EXPECT_EQ(Or ? PciSegmentOr16(0x000A2004, 0x0002) : PciSegmentAnd16(0x000A2004, 0xFFFC), 0xFFFFu);
    for (const Access &A : ConfigTraffic()) {
      EXPECT_NE(A.kind, "pci-write16") << (Or ? "Or16" : "And16");
    }
    EXPECT_EQ(PciSegmentRead16(0x000A2004), 0x0004u) << (Or ? "Or16" : "And16");
  }
}

}  // namespace
}  // namespace tollvane::test
