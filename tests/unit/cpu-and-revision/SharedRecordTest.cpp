// The shared processor record: a valid one used as it is, an invalid one filled afresh in place,
// every signature's type, an unknown processor identified once per run, and the driver's own
// record when the slot is empty, forgotten before the next run.
#include "tests/unit/cpu-and-revision/CpuAndRevisionFixture.h"

namespace tollvane::test {
namespace {

TEST_F(CpuAndRevisionTest, ValidRecordIsUsedAsItIs) {
  sim::PlatformConfig C = WithRevision(CPU_TYPE_BRENT, 0x3110);
  C.workarounds.steppingId = 9;
  Boot(C);
  CPU_AND_REVISION_INFO Before = *Slot();
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Slot());
  EXPECT_EQ(std::memcmp(&Before, Slot(), sizeof(Before)), 0);
  EXPECT_TRUE(Accesses("cpuid").empty());
  EXPECT_TRUE(DriverPools().empty());
}

TEST_F(CpuAndRevisionTest, InvalidRecordIsFilledAfreshInPlace) {
  sim::PlatformConfig C;
  C.processor.cpuidSignature = 0x0FFC1A25;  // family code 0xC1A2, stepping 5; bits 27:20 ignored
  C.workarounds.record = Record::Invalid;
  C.workarounds.reserved0 = 0xBEEF;
  C.workarounds.cpuType = 9;
  C.workarounds.revision = 0x1234;
  C.workarounds.revisionIndex = 7;
  C.workarounds.flag = 1;
  Boot(C);
  CPU_AND_REVISION_INFO *Info = Slot();
  std::memset(&Info->RecordGuid, 0, sizeof(Info->RecordGuid));
  Info->RecordSize = 0;
  Info->Reserved1 = 0x5A;
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Info);
  EXPECT_EQ(std::memcmp(&Info->RecordGuid, &gCpuAndRevisionInfoGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(+Info->RecordSize, 31u);
  EXPECT_EQ(+Info->Reserved0, 0xBEEFu);
  EXPECT_EQ(Info->CpuType, CPU_TYPE_BRENT);
  EXPECT_EQ(Info->SteppingId, 5u);
  EXPECT_EQ(+Info->Revision, 0u);
  EXPECT_EQ(Info->RevisionIndex, 0u);
  EXPECT_EQ(Info->Flag, 0u);
  EXPECT_EQ(Info->Reserved1, 0u);
  EXPECT_EQ(+Info->Signature, CPU_AND_REVISION_SIGNATURE);
  // The driver's own record is offered to the table, which keeps its slot; the own record stays
  // unused.
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kFailed});
  EXPECT_TRUE(DriverPools().empty());
  EXPECT_EQ(Slot(), Info);
  EXPECT_EQ(+mOwnCpuAndRevisionInfo.Signature, 0u);
}

TEST_F(CpuAndRevisionTest, EverySignatureNamesItsType) {
  struct Case {
    uint32_t signature;
    uint8_t type;
  } Cases[] = {{0xC1A10, CPU_TYPE_ARDEN},   {0xC1A2F, CPU_TYPE_BRENT},  {0xC1B10, CPU_TYPE_CALDER},
               {0xC1B21, CPU_TYPE_DUNMORE}, {0xC1C12, CPU_TYPE_ELWICK}, {0xC1D13, CPU_TYPE_FARROW}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.signature);
    sim::PlatformConfig Config;
    Config.processor.cpuidSignature = C.signature;
    Config.workarounds.record = Record::Invalid;
    Boot(Config);
    ASSERT_NE(GetCpuAndRevisionInfoPointer(), nullptr);
    EXPECT_EQ(Slot()->CpuType, C.type);
    EXPECT_EQ(Slot()->SteppingId, C.signature & 0xF);
  }
}

TEST_F(CpuAndRevisionTest, UnknownProcessorLeavesTheRecordAndIsNotRetried) {
  sim::PlatformConfig C;
  C.processor.cpuidSignature = 0x000C1A31;
  C.workarounds.record = Record::Invalid;
  C.workarounds.cpuType = CPU_TYPE_ARDEN;
  C.workarounds.revision = 0x2100;
  Boot(C);
  CPU_AND_REVISION_INFO Before = *Slot();
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Slot());
  EXPECT_EQ(std::memcmp(&Before, Slot(), sizeof(Before)), 0);
  const std::vector<std::string> Once = {
      "Unknown CPU family 0xc1a3\n",
      "GetCpuAndRevisionInfoPointer: Unable to locate CPU type, EFI_DEVICE_ERROR\n"};
  EXPECT_EQ(Log(), Once);
  // The offer to the table, the unknown family, the failed identification.
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kFailed, kFailed, kFailed}));
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Slot());
  EXPECT_EQ(std::memcmp(&Before, Slot(), sizeof(Before)), 0);
  EXPECT_EQ(Log(), Once);
  EXPECT_EQ(Collect().assertions.size(), 3u);
  EXPECT_EQ(Accesses("cpuid").size(), 1u);
}

// However many queries need the record, an unknown processor costs one identification: one
// CPUID, one set of reports, no pool, and every query answers as the first one did. With an empty
// slot the driver's zeroed record of no type takes part; an invalid one in the slot keeps the
// type its creator left, whose revision is looked up (and stored) once.
TEST_F(CpuAndRevisionTest, UnknownProcessorIsIdentifiedOncePerRun) {
  struct Case {
    Record record;
    bool ardenAny;  // TV4999
    bool ardenC0;   // S14010299479, of revision 0x2120
    uint16_t revision;
  } Cases[] = {{Record::Absent, false, false, 0}, {Record::Invalid, true, true, 0x2120}};
  for (const Case &K : Cases) {
    SCOPED_TRACE(static_cast<int>(K.record));
    sim::PlatformConfig C;
    C.processor.cpuidSignature = 0x000C1A31;
    C.workarounds.record = K.record;
    C.workarounds.cpuType = CPU_TYPE_ARDEN;
    C.workarounds.steppingId = 3;
    C.ferrin.sockets[0].chopValid = 1;
    Boot(C);
    for (int Query = 0; Query < 4; ++Query) {
      SCOPED_TRACE(Query);
      EXPECT_EQ(QuerySiliconWorkaround("TV4999"), K.ardenAny);
      EXPECT_EQ(QuerySiliconWorkaround("S14010299479"), K.ardenC0);
      EXPECT_TRUE(QuerySiliconWorkaround("TV9001"));
    }
    EXPECT_EQ(+GetCpuAndRevisionInfoPointer()->Revision, K.revision);
    EXPECT_NE(+GetCpuAndRevisionInfoPointer()->Signature, CPU_AND_REVISION_SIGNATURE);
    EXPECT_EQ(Accesses("cpuid").size(), 1u);
    EXPECT_TRUE(DriverPools().empty());
    EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kFailed, kFailed, kFailed}));
    EXPECT_EQ(LogCount("Unknown CPU family 0xc1a3\n"), 1u);
    EXPECT_EQ(LogCount("GetCpuAndRevisionInfoPointer: Unable to locate CPU type, EFI_DEVICE_ERROR\n"), 1u);
    EXPECT_EQ(Log().size(), K.revision != 0 ? 3u : 2u) << "and the one revision lookup's message";
  }
}

// Without a record in the table the driver fills one of its own, once, instead of writing
// through the empty slot; no pool is asked for, so none can fail.
TEST_F(CpuAndRevisionTest, EmptySlotGetsTheDriversOwnRecord) {
  sim::PlatformConfig C;
  C.workarounds.record = Record::Absent;
  C.ferrin.sockets[0].chop = 1;
  C.faults.failPoolAllocation = 1;
  Boot(C);
  ASSERT_EQ(Slot(), nullptr);
  CPU_AND_REVISION_INFO *Info = GetCpuAndRevisionInfoPointer();
  EXPECT_EQ(Info, &mOwnCpuAndRevisionInfo);
  EXPECT_EQ(std::memcmp(&Info->RecordGuid, &gCpuAndRevisionInfoGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Info->CpuType, CPU_TYPE_ARDEN);
  EXPECT_EQ(Info->SteppingId, 3u);
  EXPECT_EQ(+Info->Signature, CPU_AND_REVISION_SIGNATURE);
  EXPECT_EQ(Slot(), nullptr);
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Info);
  EXPECT_TRUE(DriverPools().empty());
  // The offer of the record to the read-only table, once.
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kFailed});
  EXPECT_TRUE(QuerySiliconWorkaround("S14010299479"));
  EXPECT_EQ(+Info->Revision, 0x2120u);
  EXPECT_EQ(Accesses("cpuid").size(), 1u);
}

// The driver's own record and its one identification belong to one run: a new platform starts
// with a zeroed record (bytes 18 and 19, which the fill leaves alone, included) and identifies
// its processor afresh, after a run that identified one and after one that could not.
TEST_F(CpuAndRevisionTest, OwnRecordIsForgottenBeforeTheNextRun) {
  sim::PlatformConfig Known;
  Known.workarounds.record = Record::Absent;
  sim::PlatformConfig Unknown = Known;
  Unknown.processor.cpuidSignature = 0x000C1A31;

  Boot(Known);
  ASSERT_EQ(+GetCpuAndRevisionInfoPointer()->Signature, CPU_AND_REVISION_SIGNATURE);
  mOwnCpuAndRevisionInfo.Reserved0 = 0xBEEF;

  Boot(Unknown);
  CPU_AND_REVISION_INFO *Info = GetCpuAndRevisionInfoPointer();
  EXPECT_EQ(+Info->Signature, 0u);
  EXPECT_EQ(+Info->Reserved0, 0u);
  EXPECT_EQ(Info->CpuType, 0u);
  EXPECT_EQ(LogCount("Unknown CPU family 0xc1a3\n"), 1u);

  Boot(Known);
  Info = GetCpuAndRevisionInfoPointer();
  EXPECT_EQ(+Info->Signature, CPU_AND_REVISION_SIGNATURE);
  EXPECT_EQ(+Info->Reserved0, 0u);
}

}  // namespace
}  // namespace tollvane::test
