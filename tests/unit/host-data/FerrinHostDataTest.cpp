// The interconnect host data: located, or built below 4 GiB from its three HOBs and installed;
// missing and short HOBs, no HOB at all, a failed allocation, installation or release, lookups
// that hand out no interface, and socket fields beyond the last socket.
#include "tests/unit/host-data/HostDataFixture.h"

namespace tollvane::test {
namespace {

constexpr const char *kMissingHob = "GuidHob != ((void *) 0)";
constexpr const char *kShortHob = "HobDataSize >= Block->Size";
constexpr const char *kNoInstance = "mFerrinHostData != ((void *) 0)";
constexpr const char *kLocatedNothing = "LocatedInstance != ((void *) 0)";
constexpr uint32_t kSocket3Bar = 0x9A000005;

sim::PlatformConfig WithSocketRecords() {
  sim::PlatformConfig C;
  C.ferrin.sockets[3].trelmBarBase = kSocket3Bar;
  C.ferrin.sockets[3].chop = 0x42;
  C.ferrin.sockets[7].chopValid = 1;
  return C;
}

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

}  // namespace
}  // namespace tollvane::test
