// Host data sources: the interconnect host data located or built from its three HOBs, with the
// handling of missing and short HOBs and of a failed installation; the GUID HOB lookups.
#include <cstring>
#include <string>
#include <vector>

#include "FirmwareFixture.h"
#include "tollvane/sim/DxeEnvironment.h"
#include "tollvane/sim/HobListBuilder.h"

#include <Library/FerrinHostDataLib.h>
#include <Library/HobLib.h>
#include <Library/RasRcDataLib.h>
#include <Library/SysHostPointerLib.h>

namespace tollvane::test {
namespace {

constexpr const char *kMissingHob = "GuidHob != ((void *) 0)";
constexpr const char *kShortHob = "HobDataSize >= Block->Size";
constexpr const char *kNoInstance = "mFerrinHostData != ((void *) 0)";
constexpr uint32_t kSocket3Bar = 0x9A000005;

sim::PlatformConfig WithSocketRecords() {
  sim::PlatformConfig C;
  C.ferrin.sockets[3].trelmBarBase = kSocket3Bar;
  C.ferrin.sockets[3].chop = 0x42;
  C.ferrin.sockets[7].chopValid = 1;
  return C;
}

class HostDataTest : public FirmwareTest {
 protected:
  std::vector<sim::Allocation> DriverAllocations() {
    std::vector<sim::Allocation> Out;
    for (const auto &A : Collect().allocations) {
      if (A.byDriver) {
        Out.push_back(A);
      }
    }
    return Out;
  }
  bool InstalledByDriver(const std::string &Name) {
    for (const auto &P : Collect().installedProtocols) {
      if (P.name == Name && P.byDriver) {
        return true;
      }
    }
    return false;
  }
  /// Replaces the platform's HOB list with Builder's.
  void UseHobs(const sim::HobListBuilder &Builder) {
    Platform().Environment().SetConfigurationTable(gEfiHobListGuid, Builder.Build(Platform().Environment()));
  }
};

TEST_F(HostDataTest, BuildsTheInstanceBelow4GiBFromTheThreeHobs) {
  Start(WithSocketRecords());
  EXPECT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  ASSERT_NE(mFerrinHostData, nullptr);
  EXPECT_TRUE(InstalledByDriver("FerrinHostData"));
  std::vector<sim::Allocation> Allocations = DriverAllocations();
  ASSERT_EQ(Allocations.size(), 1u);
  EXPECT_EQ(Allocations[0].address, reinterpret_cast<uint64_t>(mFerrinHostData));
  EXPECT_EQ(Allocations[0].pages, 5u);
  EXPECT_EQ(Allocations[0].memoryType, static_cast<uint32_t>(EfiRuntimeServicesCode));
  EXPECT_LE(Allocations[0].address + 5 * EFI_PAGE_SIZE, 0x100000000ULL);

  // Socket 3's record starts at 1002 + 3 x 938 = 3816; its TrelmBarBase lies at 4473.
  uint32_t Bar = 0;
  std::memcpy(&Bar, mFerrinHostData + 4473, sizeof(Bar));
  EXPECT_EQ(Bar, kSocket3Bar);
  EXPECT_EQ(GetFerrinHostData(), mFerrinHostData + 1002);
  EXPECT_EQ(GetFerrinTrelmBarBase(3), kSocket3Bar);
  EXPECT_EQ(GetFerrinChop(3), 0x42);
  EXPECT_EQ(GetFerrinChopValid(7), 1);
  EXPECT_TRUE(Collect().assertions.empty());
}

TEST_F(HostDataTest, UsesAnInstanceAnotherModuleInstalled) {
  sim::PlatformConfig C = WithSocketRecords();
  C.ferrin.preinstalled = true;
  C.ferrin.hobs[1].present = false;  // would be reported if it were read
  Start(C);
  EXPECT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  EXPECT_TRUE(DriverAllocations().empty());
  EXPECT_FALSE(InstalledByDriver("FerrinHostData"));
  EXPECT_EQ(GetFerrinTrelmBarBase(3), kSocket3Bar);
  EXPECT_TRUE(Collect().assertions.empty());
}

struct SourceHobCase {
  const char *name;
  unsigned hob;
  bool present;
  uint32_t dataSize;  ///< 0: the block's full length
  const char *report;
  uint32_t socket3Bar;  ///< what the reader then sees
};

// Test names and failure messages show the case by its name.
void PrintTo(const SourceHobCase &Case, std::ostream *Out) { *Out << Case.name; }

class SourceHobTest : public HostDataTest, public ::testing::WithParamInterface<SourceHobCase> {};

// A missing or short source HOB is reported; its block holds what the HOB has and zeros after
// it, and the instance is still built and installed. (The bench hands out zeroed pages, so the
// zero fill itself shows only through what the copy leaves out.)
TEST_P(SourceHobTest, MissingOrShortHobIsReportedAndZeroFilled) {
  const SourceHobCase &Case = GetParam();
  sim::PlatformConfig C = WithSocketRecords();
  C.ferrin.hobs[Case.hob].present = Case.present;
  if (Case.dataSize != 0) {
    C.ferrin.hobs[Case.hob].dataSize = Case.dataSize;
  }
  Start(C);
  EXPECT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  EXPECT_TRUE(InstalledByDriver("FerrinHostData"));
  EXPECT_EQ(GetFerrinTrelmBarBase(3), Case.socket3Bar);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{Case.report});
  // Nothing of another block leaks into the zero-filled part: the block after the socket
  // records starts where it should.
  if (Case.hob == 1) {
    EXPECT_EQ(GetFerrinChopValid(7), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hobs, SourceHobTest,
    ::testing::Values(SourceHobCase{"FirstMissing", 0, false, 0, kMissingHob, kSocket3Bar},
                      SourceHobCase{"SecondMissing", 1, false, 0, kMissingHob, 0},
                      SourceHobCase{"ThirdMissing", 2, false, 0, kMissingHob, kSocket3Bar},
                      // Ends two bytes into socket 3's TrelmBarBase (the HOB pads its data to 8 with zeros).
                      SourceHobCase{"SecondCutInsideSocket3", 1, true, 3 * 938 + 0x291 + 2, kShortHob,
                                    kSocket3Bar & 0xFFFF},
                      SourceHobCase{"FirstShort", 0, true, 10, kShortHob, kSocket3Bar}),
    [](const ::testing::TestParamInfo<SourceHobCase> &Info) { return std::string(Info.param.name); });

// A failed installation: the pages go back, nothing points at them, the installation's status is
// returned, and the readers see a socket record of zeros (after reporting the missing instance).
TEST_F(HostDataTest, FailedInstallationReturnsItsStatusAndLeavesNoInstance) {
  sim::PlatformConfig C = WithSocketRecords();
  C.faults.failInstall.push_back("FerrinHostData");
  Start(C);
  EFI_STATUS Status = InitFerrinHostData();
  EXPECT_TRUE(EFI_ERROR(Status));
  EXPECT_EQ(mFerrinHostData, nullptr);
  EXPECT_TRUE(DriverAllocations().empty()) << "the instance's pages are released";
  EXPECT_EQ(GetFerrinHostData(), nullptr);
  EXPECT_EQ(GetFerrinTrelmBarBase(3), 0u);
  EXPECT_EQ(GetFerrinChopValid(3), 0);
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kNoInstance, kNoInstance, kNoInstance}));
}

TEST_F(HostDataTest, FailedAllocationIsReportedAndReturned) {
  sim::PlatformConfig C;
  C.faults.failPageAllocation = 1;
  Start(C);
  EXPECT_EQ(InitFerrinHostData(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(mFerrinHostData, nullptr);
  EXPECT_FALSE(InstalledByDriver("FerrinHostData"));
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"!(((INTN)(RETURN_STATUS)(Status)) < 0)"});
  EXPECT_EQ(LogTexts(Collect()),
            std::vector<std::string>{"\nASSERT_EFI_ERROR (Status = EFI_OUT_OF_RESOURCES)\n"});
}

constexpr EFI_GUID kTestGuid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(HostDataTest, LookupReturnsTheFirstHobOfItsName) {
  Start(sim::PlatformConfig{});
  sim::HobListBuilder Builder;
  Builder.AddGuidHob(gRasRcConfigHobGuid, {9});
  Builder.AddGuidHob(kTestGuid, {1, 2, 3});
  Builder.AddGuidHob(kTestGuid, {4, 5, 6});
  UseHobs(Builder);
  auto *Data = static_cast<const uint8_t *>(GetRasRcHobData(&kTestGuid));
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(Data[0], 1);
  EXPECT_EQ(static_cast<uint8_t *>(FindFirstGuidHob(&kTestGuid)) + 24, Data);
  EXPECT_EQ(GetRasRcHobDataSize(&kTestGuid), 8u) << "the HOB's data is padded to 8 bytes";
  EXPECT_EQ(GetRasRcHobData(&gRasRcPolicyHobGuid), nullptr);
  EXPECT_TRUE(Collect().assertions.empty());
}

TEST_F(HostDataTest, WithoutHobListEveryLookupReturnsNull) {
  sim::PlatformConfig C;
  C.hobListPresent = false;
  Start(C);
  EXPECT_EQ(FindFirstGuidHob(&gRasRcPolicyHobGuid), nullptr);
  EXPECT_EQ(GetRasRcHobData(&gRasRcConfigHobGuid), nullptr);
  EXPECT_EQ(InitStaticPointerTable(), EFI_NOT_FOUND);
  EXPECT_EQ(GetCpuAndRevisionInfo(), nullptr);
  // Each lookup reports the missing list (status and null pointer); the table adds its own.
  std::vector<std::string> Expected;
  for (int Lookup = 0; Lookup < 3; ++Lookup) {
    Expected.insert(Expected.end(), {"!(((INTN)(RETURN_STATUS)(Status)) < 0)", "mHobList != ((void *) 0)"});
  }
  Expected.push_back("HobPtr != ((void *) 0)");
  EXPECT_EQ(Expressions(Collect()), Expected);
}

TEST_F(HostDataTest, PolicyBytesBeyondTheHobReadAsOff) {
  sim::PlatformConfig C;
  C.policy.dataSize = 0x10;  // ends before VekCrashLogOnAllResetEnable
  Start(C);
  auto *Policy = static_cast<const RAS_RC_POLICY *>(GetRasRcHobData(&gRasRcPolicyHobGuid));
  ASSERT_NE(Policy, nullptr);
  UINTN Size = GetRasRcHobDataSize(&gRasRcPolicyHobGuid);
  EXPECT_EQ(Size, 0x10u);
  EXPECT_EQ(RasRcPolicyByte(Policy, Size, OFFSET_OF(RAS_RC_POLICY, VekCrashLogEnable)), 1);
  EXPECT_EQ(RasRcPolicyByte(Policy, Size, OFFSET_OF(RAS_RC_POLICY, VekCrashLogOnAllResetEnable)), 0);
  EXPECT_EQ(RasRcPolicyByte(nullptr, 0, OFFSET_OF(RAS_RC_POLICY, CpuCrashLogEnable)), 0);
}

// The fallback workaround HOB is never written back into the table: every call searches again
// and reports again.
TEST_F(HostDataTest, WorkaroundDataFallsBackToItsHobWithAReportEachTime) {
  sim::PlatformConfig C;
  Start(C);
  sim::HobListBuilder Builder = sim::HobListBuilder::FromConfig(C);
  Builder.AddGuidHob(gWorkaroundDataHobGuid, {0xAA, 0xBB});
  UseHobs(Builder);
  ASSERT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
  VOID *Data = nullptr;
  EXPECT_EQ(GetWorkaroundData(&Data), EFI_SUCCESS);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(*static_cast<uint8_t *>(Data), 0xAA);
  EXPECT_EQ(mStaticPointerTable->WorkaroundData, 0u);
  Data = nullptr;
  EXPECT_EQ(GetWorkaroundData(&Data), EFI_SUCCESS);
  EXPECT_NE(Data, nullptr);
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{"((BOOLEAN)(0==1))", "((BOOLEAN)(0==1))"}));

  Start(C);
  ASSERT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
  Data = &C;
  EXPECT_EQ(GetWorkaroundData(&Data), EFI_NOT_FOUND);
  EXPECT_EQ(Data, nullptr);
  EXPECT_TRUE(Collect().assertions.empty());
}

}  // namespace
}  // namespace tollvane::test
