// The record-region publish step and the module instances: installation on a new handle, the
// message, the failure report, the published flag, and the consumer's view of what was installed.
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"

#include <Driver/Dxe/Tollvane/RecordRegions.h>
#include <Driver/Dxe/Tollvane/Tollvane.h>
#include <Library/DebugLib.h>

namespace tollvane::test {
namespace {

constexpr const char *kStatusCheck = "!(((INTN)(RETURN_STATUS)(Status)) < 0)";
constexpr const char *kPublishFile = "firmware/Driver/Dxe/Tollvane/RecordRegions.cpp";
// SHA-256 of the three bytes "abc".
constexpr const char *kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

/// One of the two protocols: its name on the bench, its instance, its first entry, its size and
/// its publish message with the expected text for an instance address.
struct Shape {
  const char *name;
  const EFI_GUID *guid;
  VOID *instance;
  CRASHLOG_RECORD_REGION *entries;
  UINT32 size;
  size_t count;
  const CHAR8 *message;
  const char *messageStart;
  const char *messageEnd;
};

void PrintTo(const Shape &S, std::ostream *Out) { *Out << S.name; }

std::vector<Shape> Shapes() {
  return {
      {"CpuCrashLogRecordRegion", &gCpuCrashLogRecordRegionProtocolGuid, &mCpuCrashLogProt,
       &mCpuCrashLogProt.RegionInfo[0][0], sizeof(mCpuCrashLogProt), 64, CPU_CRASHLOG_PUBLISH_MESSAGE,
       "mCpuCrashLogProt = 0x", ", sizeof (CPU_CRASHLOG_RECORD_REGION_PROTOCOL) : 0x400 \n"},
      {"VekCrashLogRecordRegion", &gVekCrashLogRecordRegionProtocolGuid, &mVekCrashLogProt,
       &mVekCrashLogProt.RegionInfo[0], sizeof(mVekCrashLogProt), 6, VEK_CRASHLOG_PUBLISH_MESSAGE,
       "mVekCrashLogProt = 0x", ", sizeof (VEK_CRASHLOG_RECORD_REGION_PROTOCOL) : 0x60 \n"},
  };
}

std::string Upper(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "%llX", static_cast<unsigned long long>(Value));
  return Text;
}

class RecordRegions : public FirmwareTest, public ::testing::WithParamInterface<Shape> {
 protected:
  /// One page of boot-services data holding "abc", as a collector's copy.
  UINT64 AbcCopy() {
    EFI_PHYSICAL_ADDRESS Address = 0;
    EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Address), EFI_SUCCESS);
    std::memset(reinterpret_cast<void *>(Address), 0, 0x1000);
    std::memcpy(reinterpret_cast<void *>(Address), "abc", 3);
    return Address;
  }
  const sim::RecordRegionView &View(const sim::RunResult &R, const std::string &Name) {
    for (const auto &V : R.recordRegions) {
      if (V.name == Name) return V;
    }
    ADD_FAILURE() << "no view of " << Name;
    static const sim::RecordRegionView None;
    return None;
  }
};

// The interface installed is the module instance itself, on a handle of its own, as a native
// interface; the message names the instance and its size; a consumer finds the entries as filled
// (the second and last entries used, the first left empty) with the copies' hashes.
TEST_P(RecordRegions, PublishInstallsTheInstanceOnANewHandleAndLogs) {
  const Shape S = GetParam();
  Start(sim::PlatformConfig{});
  std::vector<uint64_t> HandlesBefore;
  for (const auto &P : Collect().installedProtocols) HandlesBefore.push_back(P.handle);
  const UINT64 Copy = AbcCopy();
  const UINT64 Other = AbcCopy();
  S.entries[1] = {Copy, 3, 0};
  S.entries[S.count - 1] = {Other, 3, 0};

  PublishCrashLogRecordRegions(S.guid, S.instance, S.size, S.message);

  sim::RunResult R = Platform().Finish(EFI_SUCCESS);
  EXPECT_TRUE(mRecordRegionsPublished);
  EXPECT_TRUE(R.assertions.empty());
  ASSERT_FALSE(R.log.empty());
  EXPECT_EQ(R.log.back().level, DEBUG_INFO);
  const uint64_t Instance = reinterpret_cast<uintptr_t>(S.instance);
  EXPECT_EQ(R.log.back().text, S.messageStart + Upper(Instance & 0xFFFFFFFFU) + S.messageEnd);

  std::vector<sim::InstalledProtocol> Ours;
  for (const auto &P : R.installedProtocols) {
    if (P.name == S.name) Ours.push_back(P);
  }
  ASSERT_EQ(Ours.size(), 1u);
  EXPECT_TRUE(Ours[0].byDriver);
  EXPECT_EQ(Ours[0].interface, Instance) << "the module instance itself, not a copy";
  EXPECT_NE(Ours[0].handle, reinterpret_cast<uintptr_t>(gImageHandle));
  for (uint64_t H : HandlesBefore) EXPECT_NE(Ours[0].handle, H) << "a new handle";
  const auto Installs =
      ExpandTrace(R.trace, [](const std::string &K) { return K == "bs:InstallProtocolInterface"; });
  ASSERT_EQ(Installs.size(), 1u);
  EXPECT_EQ(Installs[0].value, EFI_SUCCESS);

  const sim::RecordRegionView &V = View(R, S.name);
  EXPECT_TRUE(V.installed);
  EXPECT_EQ(V.interface, Instance);
  ASSERT_EQ(V.entries.size(), S.count);
  EXPECT_EQ(V.entries[0].bufferAddress, 0u);
  EXPECT_EQ(V.entries[1].bufferAddress, Copy);
  EXPECT_EQ(V.entries[1].bufferSize, 3u);
  EXPECT_EQ(V.entries[1].sha256, kAbcSha256);
  EXPECT_EQ(V.entries[S.count - 1].bufferAddress, Other);
  EXPECT_EQ(V.entries[S.count - 1].sha256, kAbcSha256);
  EXPECT_TRUE(R.findings.empty()) << R.findings[0].detail;
  for (const auto &Other : R.recordRegions) {
    if (Other.name != S.name) EXPECT_FALSE(Other.installed) << Other.name << " was not published";
  }
}

// A failed installation is reported, the message still printed, the status returned, and the
// driver does not count the protocol as published. The copies the instance pointed to have no
// owner: their pages are given back and the instance is emptied.
TEST_P(RecordRegions, FailedInstallationIsReportedAndItsCopiesFreed) {
  const Shape S = GetParam();
  sim::PlatformConfig C;
  C.faults.failInstall = {S.name};
  Start(C);
  const UINT64 Copy = AbcCopy();
  const UINT64 Other = AbcCopy();
  S.entries[0] = {Copy, 3, 0};
  S.entries[S.count - 1] = {Other, 0x1001, 0};  // two pages' worth of size, one page held

  EXPECT_EQ(PublishCrashLogRecordRegions(S.guid, S.instance, S.size, S.message), EFI_OUT_OF_RESOURCES);

  sim::RunResult R = Platform().Finish(EFI_SUCCESS);
  EXPECT_FALSE(mRecordRegionsPublished);
  ASSERT_EQ(R.assertions.size(), 1u);
  EXPECT_EQ(R.assertions[0].file, kPublishFile);
  EXPECT_EQ(R.assertions[0].expression, kStatusCheck);
  std::vector<std::string> Log = LogTexts(R);
  ASSERT_GE(Log.size(), 3u);
  EXPECT_EQ(Log[0], "\nASSERT_EFI_ERROR (Status = EFI_OUT_OF_RESOURCES)\n");
  EXPECT_EQ(R.log[0].level, DEBUG_ERROR);
  EXPECT_EQ(Log[1].rfind(S.messageStart, 0), 0u) << Log[1];
  EXPECT_EQ(Log[2], "Record-region protocol not installed (EFI_OUT_OF_RESOURCES): its copies are freed\n");
  EXPECT_EQ(R.log[2].level, DEBUG_ERROR);
  for (size_t Index = 0; Index < S.count; ++Index) {
    EXPECT_EQ(S.entries[Index].BufferAddress, 0u) << Index;
    EXPECT_EQ(S.entries[Index].BufferSize, 0u) << Index;
  }
  const auto Frees = ExpandTrace(R.trace, [](const std::string &K) { return K == "bs:FreePages"; });
  ASSERT_EQ(Frees.size(), 2u);
  EXPECT_EQ(Frees[0].address, Copy);
  EXPECT_EQ(Frees[1].address, Other);
  // The second copy's size asks for two pages, so the allocator refuses that free: reported.
  EXPECT_EQ(Frees[0].value, EFI_SUCCESS);
  EXPECT_NE(Frees[1].value, EFI_SUCCESS);
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_EQ(Log[3].rfind("Copy at 0x", 0), 0u) << Log[3];
  EXPECT_NE(Log[3].find("of an unpublished record not freed: EFI_"), std::string::npos) << Log[3];
  EXPECT_FALSE(View(R, S.name).installed);
  EXPECT_TRUE(View(R, S.name).entries.empty());
  const auto Installs =
      ExpandTrace(R.trace, [](const std::string &K) { return K == "bs:InstallProtocolInterface"; });
  EXPECT_EQ(Installs.size(), 1u) << "tried once, never again";
}

// Without boot services there is nothing to install through: reported as not ready, not a crash,
// and nothing is freed through the missing table.
TEST_P(RecordRegions, WithoutBootServicesTheInstallationFailsNotReady) {
  const Shape S = GetParam();
  Start(sim::PlatformConfig{});
  // The debug channel finds its protocols while boot services are still there.
  DEBUG((DEBUG_INFO, "ready\n"));
  const UINT64 Copy = AbcCopy();
  S.entries[0] = {Copy, 3, 0};
  EFI_BOOT_SERVICES *BootServices = gBS;
  gBS = nullptr;
  EXPECT_EQ(PublishCrashLogRecordRegions(S.guid, S.instance, S.size, S.message), EFI_NOT_READY);
  gBS = BootServices;
  sim::RunResult R = Collect();
  EXPECT_FALSE(mRecordRegionsPublished);
  EXPECT_EQ(Expressions(R), std::vector<std::string>{kStatusCheck});
  std::vector<std::string> Log = LogTexts(R);
  ASSERT_EQ(Log.size(), 4u) << "the message is printed all the same";
  EXPECT_EQ(Log[1], "\nASSERT_EFI_ERROR (Status = EFI_NOT_READY)\n");
  EXPECT_EQ(Log[2].rfind(S.messageStart, 0), 0u) << Log[2];
  EXPECT_EQ(Log[3], "Record-region protocol not installed (EFI_NOT_READY): its copies are freed\n");
  EXPECT_EQ(S.entries[0].BufferAddress, 0u);
  EXPECT_TRUE(ExpandTrace(R.trace, [](const std::string &K) { return K == "bs:FreePages"; }).empty());
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, RecordRegions, ::testing::ValuesIn(Shapes()),
                         [](const auto &Info) { return std::string(Info.param.name); });

// A fresh platform is a fresh image load: both instances and the published flag are zero again
// whatever the run before left in them.
TEST(RecordRegionModuleData, EveryRunStartsFromZeroedInstances) {
  {
    sim::Platform Dirty{sim::PlatformConfig{}};
    std::memset(&mCpuCrashLogProt, 0xA5, sizeof mCpuCrashLogProt);
    std::memset(&mVekCrashLogProt, 0x5A, sizeof mVekCrashLogProt);
    mRecordRegionsPublished = TRUE;
  }
  sim::Platform Fresh{sim::PlatformConfig{}};
  const CPU_CRASHLOG_RECORD_REGION_PROTOCOL ZeroCpu = {};
  const VEK_CRASHLOG_RECORD_REGION_PROTOCOL ZeroVek = {};
  EXPECT_EQ(std::memcmp(&mCpuCrashLogProt, &ZeroCpu, sizeof ZeroCpu), 0);
  EXPECT_EQ(std::memcmp(&mVekCrashLogProt, &ZeroVek, sizeof ZeroVek), 0);
  EXPECT_FALSE(mRecordRegionsPublished);
}

}  // namespace
}  // namespace tollvane::test
