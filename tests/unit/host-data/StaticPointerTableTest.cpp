// The static pointer table: each slot read from its place, a table already known kept, and the
// workaround data's fallback HOB, searched and reported on every call, of its own length.
#include "tests/unit/host-data/HostDataFixture.h"

namespace tollvane::test {
namespace {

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

}  // namespace
}  // namespace tollvane::test
