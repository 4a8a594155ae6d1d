// The chop: read afresh per row that needs it, taken from the host data or from each processor
// group's register, a socket beyond the host data, invalid bus numbers, and the MMCFG base's
// fallback.
#include "tests/unit/cpu-and-revision/CpuAndRevisionFixture.h"

namespace tollvane::test {
namespace {

// The chop is read afresh for every row that reaches the chop test, and once more for the
// undefined message; rows for any chop read nothing.
TEST_F(CpuAndRevisionTest, LookupReadsTheChopPerRowThatNeedsIt) {
  struct Case {
    uint8_t stepping;
    uint32_t chopRegister;
    uint16_t revision;
    size_t reads;
  } Cases[] = {{0, 0x80, 0x2100, 0}, {2, 0x00, 0x2110, 1}, {2, 0x40, 0x2111, 2}, {2, 0x80, 0, 3}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << +C.stepping << " " << C.chopRegister);
    sim::PlatformConfig Config = NeedingLookup(CPU_TYPE_ARDEN, C.stepping);
    Config.ferrin.sockets[0].chopValid = 0;
    Config.processor.msrs[MSR_CPUBUSNO] = kBusNumbers;
    Config.pciConfig[(0x05U << 20) | (6U << 15) | CHOP_REGISTER_OFFSET] = C.chopRegister;
    Boot(Config);
    UpdateCpuRevision(Slot());
    EXPECT_EQ(+Slot()->Revision, C.revision);
    EXPECT_EQ(Accesses("mmio-read32").size(), C.reads);
    EXPECT_EQ(Count("msr", MSR_CPUBUSNO), C.reads);
  }
}

TEST_F(CpuAndRevisionTest, ChopFromHostDataTouchesNoRegister) {
  sim::PlatformConfig C;
  C.systemInfo.chopSocketIndex = 2;
  C.ferrin.sockets[0].chop = 1;
  C.ferrin.sockets[2].chopValid = 1;
  C.ferrin.sockets[2].chop = 2;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), 2u);
  EXPECT_TRUE(Accesses("msr").empty());
  EXPECT_TRUE(Accesses("mmio-read32").empty());

  C.ferrin.sockets[2].chopValid = 2;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), CHOP_INVALID);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kFailed});
  EXPECT_TRUE(Accesses("msr").empty());
}

TEST_F(CpuAndRevisionTest, ChopRegisterOfEachGroup) {
  struct Case {
    uint8_t type;
    uint32_t function;  // bus << 20 | device << 15 | function << 12
  } Cases[] = {
      {CPU_TYPE_ARDEN, (0x05U << 20) | (6U << 15)},
      {CPU_TYPE_CALDER, (0x05U << 20) | (6U << 15)},
      {CPU_TYPE_BRENT, (0x05U << 20) | (5U << 15)},
      {CPU_TYPE_DUNMORE, (0x2AU << 20) | (30U << 15) | (3U << 12)},
      {CPU_TYPE_COUNT, (0x2AU << 20) | (30U << 15) | (3U << 12)},
  };
  for (const Case &C : Cases) {
    for (uint32_t Value : {0xFFFFFF3FU, 0x00000040U, 0x000000C0U, 0x00000080U}) {
      SCOPED_TRACE(::testing::Message() << +C.type << " " << std::hex << Value);
      sim::PlatformConfig Config;
      Config.ferrin.sockets[0].chopValid = 0;
      Config.processor.msrs[MSR_CPUBUSNO] = kBusNumbers;
      Config.pciConfig[C.function | CHOP_REGISTER_OFFSET] = Value;
      Boot(Config);
      EXPECT_EQ(GetChop(C.type), (Value >> 6) & 3);
      EXPECT_EQ(
          Accesses("mmio-read32"),
          (std::vector<Access>{{"mmio-read32", kMmcfgBase | C.function | CHOP_REGISTER_OFFSET, Value, {}}}));
      EXPECT_TRUE(Collect().findings.empty());
    }
  }
}

// A socket index beyond the host data's records reads as "not filled in": the registers decide.
TEST_F(CpuAndRevisionTest, ChopSocketBeyondTheHostDataUsesTheRegister) {
  sim::PlatformConfig C;
  C.systemInfo.chopSocketIndex = 8;
  C.ferrin.sockets[7].chopValid = 1;
  C.ferrin.sockets[7].chop = 1;
  C.processor.msrs[MSR_CPUBUSNO] = kBusNumbers;
  C.pciConfig[(0x05U << 20) | (6U << 15) | CHOP_REGISTER_OFFSET] = 0x80;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), 2u);
  EXPECT_EQ(Count("msr", MSR_CPUBUSNO), 1u);
}

TEST_F(CpuAndRevisionTest, InvalidBusNumbersGiveChop3WithAReport) {
  sim::PlatformConfig C;
  C.ferrin.sockets[0].chopValid = 0;
  C.processor.msrs[MSR_CPUBUSNO] = kBusNumbers & ~CPUBUSNO_VALID;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), CHOP_BUS_INVALID);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"BusNumber.Bits.Valid == 1"});
  EXPECT_EQ(Log(), std::vector<std::string>{"GetChop: Error: CPUBUSNO invalid.\n"});
  EXPECT_TRUE(Accesses("mmio-read32").empty());
}

// Without a base from the system information, the low half of the platform setting serves.
TEST_F(CpuAndRevisionTest, MmcfgBaseFallsBackToTheSettingsLowHalf) {
  sim::PlatformConfig C;
  C.ferrin.sockets[0].chopValid = 0;
  C.processor.msrs[MSR_CPUBUSNO] = kBusNumbers;
  C.systemInfo.pcieMmcfgBase = 0;
  C.pcd.pcieMmcfgBase = 0x1C0000000ULL;
  C.pciConfig[(0x05U << 20) | (6U << 15) | CHOP_REGISTER_OFFSET] = 0x40;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), 1u);
  EXPECT_EQ(Accesses("mmio-read32").at(0).address, 0xC0000000ULL | (0x05U << 20) | (6U << 15) | 0x94);
}

}  // namespace
}  // namespace tollvane::test
