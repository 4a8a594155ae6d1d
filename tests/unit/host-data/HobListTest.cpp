// The HOB list and its GUID HOB lookups: the first HOB of a name, no HOB list, policy bytes
// beyond their HOB, the first HOB list of the configuration table, malformed HOBs ending the walk
// where they lie, and a null GUID or start.
#include "tests/unit/host-data/HostDataFixture.h"
#include "sim/run/Run.h"

namespace tollvane::test {
namespace {

constexpr const char *kMalformedHob = "HobLength >= MinimumLength";
constexpr const char *kUnalignedHob = "HobLength % kHobAlignment == 0";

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

// The HOB list is the table of the first configuration-table entry with its GUID; a later entry
// with the same GUID is not looked at.
TEST_F(HostDataTest, FirstHobListEntryOfTheConfigurationTableWins) {
  Start(sim::PlatformConfig{});
  sim::HobListBuilder Other;
  Other.AddGuidHob(kTestGuid, {1});
  // A faulty platform: a second entry under the HOB list's GUID, written past the first.
  EFI_SYSTEM_TABLE *St = Platform().SystemTable();
  St->ConfigurationTable[St->NumberOfTableEntries] = {gEfiHobListGuid, Other.Build(Platform().Environment())};
  ++St->NumberOfTableEntries;
  EXPECT_EQ(FindHobList(), Platform().HobList());
  EXPECT_EQ(FindFirstGuidHob(&kTestGuid), nullptr);
  EXPECT_NE(FindFirstGuidHob(&gRasRcPolicyHobGuid), nullptr);
  EXPECT_TRUE(Collect().assertions.empty());
}

struct MalformedHobCase {
  const char *name;
  std::vector<uint8_t> bytes;  ///< planted before every GUID HOB of the list
  bool malformed;
  const char *expression = kMalformedHob;  ///< the report's expression when malformed
};

void PrintTo(const MalformedHobCase &Case, std::ostream *Out) { *Out << Case.name; }

class MalformedHobTest : public ::testing::TestWithParam<MalformedHobCase> {};

// A HOB too short to step over (or a GUID HOB too short for its name) ends every walk there, so
// the whole run ends and behaves as if the list ended: no policy, no interconnect HOBs, no
// static pointer table. However many lookups cross it, it is reported once. A HOB just long
// enough is stepped over and the run is the healthy one. A length that is not a multiple of 8
// would put the next header out of alignment: the walk ends after that HOB in the same way.
TEST_P(MalformedHobTest, EndsTheWalkWithOneReport) {
  const MalformedHobCase &Case = GetParam();
  sim::PlatformConfig C;
  C.rawHobs = {Case.bytes};
  for (int Run = 0; Run < 2; ++Run) {  // a second load of the image reports again
    sim::RunResult R = sim::RunDriver(C);
    size_t Reports = 0;
    for (const auto &A : R.assertions) {
      if (A.expression == Case.expression) {
        EXPECT_EQ(A.file, "firmware/Library/DxeHobLib/HobLib.cpp");
        ++Reports;
      }
    }
    EXPECT_EQ(Reports, Case.malformed ? 1u : 0u);
    EXPECT_EQ(R.status, Case.malformed ? EFI_UNSUPPORTED : EFI_SUCCESS);
    if (!Case.malformed) {
      EXPECT_TRUE(R.assertions.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, MalformedHobTest,
    ::testing::Values(
        MalformedHobCase{"LengthZero", {0x03, 0x00, 0x00, 0x00, 0, 0, 0, 0}, true},
        MalformedHobCase{"ShorterThanItsHeader", {0x03, 0x00, 0x07, 0x00, 0, 0, 0, 0}, true},
        MalformedHobCase{"GuidHobWithoutRoomForItsName",
                         {0x04, 0x00, 0x17, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                         true},
        MalformedHobCase{"JustAHeader", {0x03, 0x00, 0x08, 0x00, 0, 0, 0, 0}, false},
        MalformedHobCase{
            "LengthNotAMultipleOfEight", {0x03, 0x00, 0x09, 0x00, 0, 0, 0, 0, 0}, true, kUnalignedHob},
        MalformedHobCase{
            "LengthOfTwoWholeQwords", {0x03, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        MalformedHobCase{"GuidHobWithJustItsName",
                         {0x04, 0x00, 0x18, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                         false}),
    [](const ::testing::TestParamInfo<MalformedHobCase> &Info) { return std::string(Info.param.name); });

// A malformed HOB after the one looked for does not hide it: the walk stops only where it must.
TEST_F(HostDataTest, MalformedHobEndsTheWalkOnlyWhereItLies) {
  Start(sim::PlatformConfig{});
  sim::HobListBuilder Builder;
  Builder.AddGuidHob(kTestGuid, {7});
  Builder.AddRawHob({0x03, 0x00, 0x00, 0x00, 0, 0, 0, 0});
  Builder.AddGuidHob(gRasRcConfigHobGuid, {9});
  UseHobs(Builder);
  auto *Data = static_cast<const uint8_t *>(GetRasRcHobData(&kTestGuid));
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(*Data, 7);
  EXPECT_TRUE(Collect().assertions.empty()) << "the walk found its HOB before the malformed one";
  EXPECT_EQ(GetRasRcHobData(&gRasRcConfigHobGuid), nullptr);
  EXPECT_EQ(GetRasRcHobData(&gRasRcPolicyHobGuid), nullptr);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kMalformedHob});
}

// A null GUID is reported and finds nothing, in both lookups of the RAS records.
TEST_F(HostDataTest, RasLookupOfANullGuidIsReported) {
  Start(sim::PlatformConfig{});
  EXPECT_EQ(GetRasRcHobData(nullptr), nullptr);
  EXPECT_EQ(GetRasRcHobDataSize(nullptr), 0u);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"HobGuid != ((void *) 0)"});
}

// A walk started at null is reported and finds nothing.
TEST_F(HostDataTest, WalkFromNullIsReported) {
  Start(sim::PlatformConfig{});
  EXPECT_EQ(FindNextGuidExtensionHob(nullptr), nullptr);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"HobStart != ((void *) 0)"});
}

}  // namespace
}  // namespace tollvane::test
