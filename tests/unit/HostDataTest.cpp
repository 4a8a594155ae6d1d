// Host data sources: the interconnect host data located or built from its three HOBs, with the
// handling of missing and short HOBs, of a failed installation and of lookups that hand out no
// interface; the HOB list and its GUID HOB lookups, malformed HOBs included; the static pointer
// table, the system information, the PCD protocol and boot pool.
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"
#include "sim/dxe/DxeEnvironment.h"
#include "sim/dxe/HobListBuilder.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/RasRcDataLib.h>
#include <Library/SysHostPointerLib.h>
#include <Library/SystemInfoLib.h>
#include "sim/run/Run.h"

namespace tollvane::test {
namespace {

constexpr const char *kMissingHob = "GuidHob != ((void *) 0)";
constexpr const char *kShortHob = "HobDataSize >= Block->Size";
constexpr const char *kNoInstance = "mFerrinHostData != ((void *) 0)";
constexpr const char *kLocatedNothing = "LocatedInstance != ((void *) 0)";
constexpr const char *kStatusCheck = "!(((INTN)(RETURN_STATUS)(Status)) < 0)";
constexpr const char *kMalformedHob = "HobLength >= MinimumLength";
constexpr const char *kUnalignedHob = "HobLength % kHobAlignment == 0";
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
  /// The interface of the FerrinHostData protocol that the driver (or else the platform) installed.
  uint64_t FerrinInterface(bool ByDriver) {
    for (const auto &P : Collect().installedProtocols) {
      if (P.name == "FerrinHostData" && P.byDriver == ByDriver) {
        return P.interface;
      }
    }
    return 0;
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
  // The emulated RAM lies below 4 GiB anyway: what keeps the instance there on a real machine
  // is the limit the driver asks for.
  std::vector<std::string> PageCalls;
  for (const auto &Entry : Collect().trace) {
    if (Entry.kind == "bs:AllocatePages") {
      PageCalls.push_back(Entry.detail);
    }
  }
  EXPECT_EQ(PageCalls,
            std::vector<std::string>{"type 1, memory type 5, 5 pages, highest address 0xFFFFFFFF"});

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

// Without a single source HOB nothing is built: no pages, no installation, no instance, and the
// readers see a socket record of zeros, as without any instance. Two of three missing is still
// a partial set and builds the instance from the one HOB there is.
TEST_F(HostDataTest, NoSourceHobBuildsAndInstallsNothing) {
  sim::PlatformConfig C = WithSocketRecords();
  for (auto &Hob : C.ferrin.hobs) {
    Hob.present = false;
  }
  Start(C);
  EXPECT_EQ(InitFerrinHostData(), EFI_NOT_FOUND);
  EXPECT_EQ(mFerrinHostData, nullptr);
  EXPECT_TRUE(DriverAllocations().empty());
  EXPECT_FALSE(InstalledByDriver("FerrinHostData"));
  EXPECT_EQ(GetFerrinTrelmBarBase(3), 0u);
  EXPECT_EQ(Expressions(Collect()),
            (std::vector<std::string>{kMissingHob, kMissingHob, kMissingHob, kNoInstance}));
  bool Reported = false;
  for (const auto &Message : Collect().log) {
    Reported |= Message.text == "No interconnect host-data HOB: the instance is not built\n";
  }
  EXPECT_TRUE(Reported);
}

TEST_F(HostDataTest, OneSourceHobOfThreeStillBuildsTheInstance) {
  sim::PlatformConfig C = WithSocketRecords();
  C.ferrin.hobs[0].present = false;
  C.ferrin.hobs[2].present = false;
  Start(C);
  EXPECT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  EXPECT_TRUE(InstalledByDriver("FerrinHostData"));
  EXPECT_EQ(DriverAllocations().size(), 1u);
  EXPECT_EQ(GetFerrinTrelmBarBase(3), kSocket3Bar);
}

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

// A lookup that claims success but hands out no interface finds nothing: another module's
// instance is not taken for one, so the driver builds its own; and when the lookup after the
// installation hands out nothing either, the instance just installed stays in use (reported),
// so the installed protocol always has its instance.
TEST_F(HostDataTest, LookupsWithoutInterfaceBuildAndKeepTheOwnInstance) {
  sim::PlatformConfig C = WithSocketRecords();
  C.ferrin.preinstalled = true;
  C.faults.locateNullInterface.push_back("FerrinHostData");
  Start(C);
  EXPECT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  ASSERT_NE(mFerrinHostData, nullptr);
  EXPECT_EQ(reinterpret_cast<uint64_t>(mFerrinHostData), FerrinInterface(true));
  EXPECT_EQ(GetFerrinTrelmBarBase(3), kSocket3Bar);
  EXPECT_EQ(Lookups("FerrinHostData"), 2u);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kLocatedNothing});
}

// The lookup after the installation is taken as it comes, whatever its status: with a warning
// it hands out the first instance in the database, another module's, and that one is used.
// The first lookup's warning did not count as found, so the driver still built its own.
TEST_F(HostDataTest, LookupAfterInstallationIsTakenWhateverItsStatus) {
  sim::PlatformConfig C = WithSocketRecords();
  C.ferrin.preinstalled = true;
  C.faults.locateStatus["FerrinHostData"] = EFI_WARN_STALE_DATA;
  Start(C);
  EXPECT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  EXPECT_NE(FerrinInterface(true), 0u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(mFerrinHostData), FerrinInterface(false));
  EXPECT_TRUE(Collect().assertions.empty());
}

// The same lookup for the system information: no interface is a missing protocol, reported
// with EFI_NOT_FOUND, and every field reads as zero.
TEST_F(HostDataTest, SystemInfoLookupWithoutInterfaceIsNotFound) {
  sim::PlatformConfig C;
  C.faults.locateNullInterface.push_back("SystemInfo");
  Start(C);
  EXPECT_EQ(InitSystemInfo(), EFI_NOT_FOUND);
  EXPECT_EQ(mSystemInfo, nullptr);
  EXPECT_EQ(GetSocketPresentBitmap(), 0u);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kStatusCheck});
  EXPECT_EQ(
      LogTexts(Collect()),
      (std::vector<std::string>{
          "InitSystemInfo: system information unavailable, EFI_NOT_FOUND: no socket's crash log is read\n",
          "\nASSERT_EFI_ERROR (Status = EFI_NOT_FOUND)\n"}));
}

// Any status but EFI_SUCCESS leaves no system information, so no socket is present: that is
// said at DEBUG_ERROR with the status, a warning (which the status check lets by) as plainly as
// an error, and the status is returned as it came.
TEST_F(HostDataTest, SystemInfoUnavailableSaysNoSocketIsRead) {
  struct Case {
    EFI_STATUS status;
    const char *message;
    bool reported;  ///< by the status check
  } Cases[] = {
      {EFI_WARN_STALE_DATA,
       "InitSystemInfo: system information unavailable, EFI_WARN_STALE_DATA: no socket's crash log is read\n",
       false},
      {EFI_DEVICE_ERROR,
       "InitSystemInfo: system information unavailable, EFI_DEVICE_ERROR: no socket's crash log is read\n",
       true},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.message);
    sim::PlatformConfig C;
    C.systemInfo.socketPresentBitmap = 0x3;
    C.faults.locateStatus["SystemInfo"] = K.status;
    Start(C);
    EXPECT_EQ(InitSystemInfo(), K.status);
    EXPECT_EQ(mSystemInfo, nullptr);
    EXPECT_EQ(GetSocketPresentBitmap(), 0u);
    const sim::RunResult R = Collect();
    ASSERT_FALSE(R.log.empty());
    EXPECT_EQ(R.log[0].text, K.message);
    EXPECT_EQ(R.log[0].level, DEBUG_ERROR);
    EXPECT_EQ(R.log.size(), K.reported ? 2u : 1u);
    EXPECT_EQ(Expressions(R),
              K.reported ? std::vector<std::string>{kStatusCheck} : std::vector<std::string>{});
  }
  // Found: nothing to say.
  Start(sim::PlatformConfig{});
  EXPECT_EQ(InitSystemInfo(), EFI_SUCCESS);
  EXPECT_TRUE(Collect().log.empty());
}

// And for the PCD protocol, as start-up first meets it through the level mask: the mask of an
// unknown selector applies, the missing protocol is reported in both forms, nothing is cached
// and the next call looks again.
TEST_F(HostDataTest, PcdLookupWithoutInterfaceIsNotFound) {
  sim::PlatformConfig C;
  C.faults.locateNullInterface.push_back("Pcd");
  Start(C);
  EXPECT_EQ(GetDebugLevelMask(), 0x00800000u);
  EXPECT_EQ(mPcd, nullptr);
  EXPECT_EQ(Lookups("Pcd"), 2u) << "the quiet lookup, then the reporting one";
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kStatusCheck, "mPcd != ((void *) 0)"}));
  EXPECT_EQ(GetPcdProtocolQuietly(), nullptr);
  EXPECT_EQ(Lookups("Pcd"), 3u);
}

// The PCD protocol is located once and kept: later calls, reporting or not, make no lookup.
TEST_F(HostDataTest, PcdProtocolIsLocatedOnceAndCached) {
  Start(sim::PlatformConfig{});
  PCD_PROTOCOL *First = GetPcdProtocol();
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(GetPcdProtocol(), First);
  EXPECT_EQ(GetPcdProtocolQuietly(), First);
  EXPECT_EQ(Lookups("Pcd"), 1u);

  Start(sim::PlatformConfig{});
  ASSERT_NE(GetPcdProtocolQuietly(), nullptr);
  EXPECT_EQ(GetPcdProtocol(), mPcd);
  EXPECT_EQ(Lookups("Pcd"), 1u);
  EXPECT_TRUE(Collect().assertions.empty());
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
// and reports again. Its size is the HOB's data as the HOB's length gives it (padding included).
TEST_F(HostDataTest, WorkaroundDataFallsBackToItsHobWithAReportEachTime) {
  sim::PlatformConfig C;
  C.workarounds.settingsPlace = sim::WorkaroundsConfig::Place::Absent;
  Start(C);
  sim::HobListBuilder Builder = sim::HobListBuilder::FromConfig(C);
  Builder.AddGuidHob(gWorkaroundDataHobGuid, {0xAA, 0xBB});
  UseHobs(Builder);
  ASSERT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
  VOID *Data = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(GetWorkaroundData(&Data, &Size), EFI_SUCCESS);
  ASSERT_NE(Data, nullptr);
  EXPECT_EQ(*static_cast<uint8_t *>(Data), 0xAA);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(mStaticPointerTable->WorkaroundData, 0u);
  Data = nullptr;
  EXPECT_EQ(GetWorkaroundData(&Data, &Size), EFI_SUCCESS);
  EXPECT_NE(Data, nullptr);
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{"((BOOLEAN)(0==1))", "((BOOLEAN)(0==1))"}));

  Start(C);
  ASSERT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
  Data = &C;
  Size = 5;
  EXPECT_EQ(GetWorkaroundData(&Data, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(Data, nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_TRUE(Collect().assertions.empty());
}

// A GUID HOB whose length is not a multiple of 8 (the walk accepts any length that holds the
// name) gives exactly the data its length covers.
TEST_F(HostDataTest, WorkaroundDataSizeIsTheFallbackHobsOwnLength) {
  sim::PlatformConfig C;
  C.workarounds.settingsPlace = sim::WorkaroundsConfig::Place::Absent;
  std::vector<uint8_t> Hob(sizeof(EFI_HOB_GUID_TYPE) + 8, 0x02);
  EFI_HOB_GUID_TYPE Header{};
  Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Header.Header.HobLength = static_cast<UINT16>(Hob.size());
  Header.Name = gWorkaroundDataHobGuid;
  std::memcpy(Hob.data(), &Header, sizeof Header);
  C.rawHobs = {Hob};
  Start(C);
  ASSERT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
  VOID *Data = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(GetWorkaroundData(&Data, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 8u);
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

// Once the table is known, start-up does not look for it again: nothing is searched (without a
// HOB list a search would report), and the table in use stays.
TEST_F(HostDataTest, StaticPointerTableAlreadyKnownIsKept) {
  sim::PlatformConfig C;
  C.hobListPresent = false;
  Start(C);
  STATIC_POINTER_TABLE Known = {};
  mStaticPointerTable = &Known;
  EXPECT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
  EXPECT_EQ(mStaticPointerTable, &Known);
  EXPECT_TRUE(Collect().assertions.empty());
}

// Each slot is read from its own place; the store into the read-only table only reports.
TEST_F(HostDataTest, StaticPointerTableSlots) {
  sim::PlatformConfig C;
  C.staticPointerTable.workaroundData = 0x11110000;
  C.staticPointerTable.cpuAndRevisionInfo = 0x22220000;
  Start(C);
  ASSERT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint64_t>(GetCpuAndRevisionInfo()), 0x22220000u);
  VOID *Data = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(GetWorkaroundData(&Data, &Size), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint64_t>(Data), 0x11110000u);
  EXPECT_EQ(Size, WORKAROUND_DATA_SIZE_UNKNOWN) << "the slot is a bare address";
  EXPECT_TRUE(Collect().assertions.empty());

  SetCpuAndRevisionInfo(reinterpret_cast<VOID *>(0x33330000));
  EXPECT_EQ(reinterpret_cast<uint64_t>(GetCpuAndRevisionInfo()), 0x22220000u);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"((BOOLEAN)(0==1))"});
}

// Boot pool is boot-services data of exactly the size asked for; a failed allocation is null.
TEST_F(HostDataTest, BootPoolIsBootServicesData) {
  Start(sim::PlatformConfig{});
  VOID *Buffer = AllocateBootPool(31);
  ASSERT_NE(Buffer, nullptr);
  std::vector<sim::Allocation> Allocations = DriverAllocations();
  ASSERT_EQ(Allocations.size(), 1u);
  EXPECT_TRUE(Allocations[0].pool);
  EXPECT_EQ(Allocations[0].poolSize, 31u);
  EXPECT_EQ(Allocations[0].memoryType, static_cast<uint32_t>(EfiBootServicesData));

  sim::PlatformConfig C;
  C.faults.failPoolAllocation = 1;
  Start(C);
  EXPECT_EQ(AllocateBootPool(31), nullptr);
}

// The system-information fields as the sibling module gives them; without the protocol every
// field reads as zero.
TEST_F(HostDataTest, SystemInfoFieldsReadAsGivenOrZero) {
  sim::PlatformConfig C;
  C.systemInfo.socketPresentBitmap = 0xA5;
  C.systemInfo.pcieMmcfgBase = 0x90000000;
  C.systemInfo.chopSocketIndex = 6;
  Start(C);
  ASSERT_EQ(InitSystemInfo(), EFI_SUCCESS);
  EXPECT_EQ(GetSocketPresentBitmap(), 0xA5u);
  EXPECT_EQ(GetSystemInfoPcieMmcfgBase(), 0x90000000u);
  EXPECT_EQ(GetChopSocketIndex(), 6);

  C.systemInfo.present = false;
  Start(C);
  EXPECT_EQ(InitSystemInfo(), EFI_NOT_FOUND);
  EXPECT_EQ(GetSocketPresentBitmap(), 0u);
  EXPECT_EQ(GetSystemInfoPcieMmcfgBase(), 0u);
  EXPECT_EQ(GetChopSocketIndex(), 0);
}

// A null GUID is reported and finds nothing, in both lookups of the RAS records.
TEST_F(HostDataTest, RasLookupOfANullGuidIsReported) {
  Start(sim::PlatformConfig{});
  EXPECT_EQ(GetRasRcHobData(nullptr), nullptr);
  EXPECT_EQ(GetRasRcHobDataSize(nullptr), 0u);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"HobGuid != ((void *) 0)"});
}

// When the pages of a failed installation cannot be given back either, that is reported too;
// the installation's status is still the one returned, and nothing points at the pages.
TEST_F(HostDataTest, FailedReleaseAfterAFailedInstallationIsReported) {
  sim::PlatformConfig C;
  C.faults.failInstall.push_back("FerrinHostData");
  C.faults.failFreePages = 1;
  Start(C);
  EXPECT_EQ(InitFerrinHostData(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(mFerrinHostData, nullptr);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kStatusCheck});
  EXPECT_EQ(LogTexts(Collect()), std::vector<std::string>{"\nASSERT_EFI_ERROR (Status = EFI_NOT_FOUND)\n"});
}

// Socket indices end at 7: what lies after socket 7's record in the second block is no socket's.
TEST_F(HostDataTest, SocketFieldsBeyondTheLastSocketReadAsZero) {
  Start(sim::PlatformConfig{});
  ASSERT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  UINT8 *Record8 = GetFerrinHostData() + FERRIN_MAX_SOCKETS * FERRIN_SOCKET_RECORD_STRIDE;
  SetMem(Record8, FERRIN_SOCKET_RECORD_STRIDE, 0x5A);
  EXPECT_EQ(GetFerrinTrelmBarBase(FERRIN_MAX_SOCKETS), 0u);
  EXPECT_EQ(GetFerrinChopValid(FERRIN_MAX_SOCKETS), 0);
  EXPECT_EQ(GetFerrinChop(FERRIN_MAX_SOCKETS), 0);
  EXPECT_EQ(GetFerrinChopValid(FERRIN_MAX_SOCKETS - 1), 1) << "socket 7 is still read";
}

// A walk started at null is reported and finds nothing.
TEST_F(HostDataTest, WalkFromNullIsReported) {
  Start(sim::PlatformConfig{});
  EXPECT_EQ(FindNextGuidExtensionHob(nullptr), nullptr);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"HobStart != ((void *) 0)"});
}

}  // namespace
}  // namespace tollvane::test
