// The bench as the later boot component: each way a published entry can point wrong is a
// finding that names the protocol, the entry and the rule; a sound entry is hashed, silently.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/dxe/DxeEnvironment.h"
#include "sim/run/Platform.h"
#include "sim/consumers/RecordRegionConsumer.h"

#include <Protocol/CrashLogRecordRegion.h>

namespace tollvane::sim {
namespace {

// Returns the start of Count new pages as an integer, the form BufferAddress takes. The pages are
// cleared so that bytes a case never writes still have a known value when they are hashed. The
// check is an EXPECT because gtest's fatal ASSERT macros only compile in functions that return
// void.
uint64_t Pages(DxeEnvironment &Env, UINTN Count, EFI_MEMORY_TYPE Type = EfiBootServicesData) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  EXPECT_EQ(Env.AllocatePages(AllocateAnyPages, Type, Count, &Address), EFI_SUCCESS);
  std::memset(reinterpret_cast<void *>(Address), 0, Count * kPageSize);
  return Address;
}

/// Installs Instance under Guid on a new handle, as the driver's publish step would.
void InstallProtocol(Platform &P, const EFI_GUID &Guid, void *Instance) {
  // Only the pointer to Instance is registered, so the caller must keep the object alive until
  // Finish has read it. A failing ASSERT here leaves this helper but not the test that called it.
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(P.Environment().InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&Guid),
                                                     EFI_NATIVE_INTERFACE, Instance),
            EFI_SUCCESS);
}

// One published entry and what the consumer must make of it. Finding and hash are separate
// expectations: a misaligned entry is a finding and is still hashed, because its bytes lie inside
// an allocation, while one that overruns its pages is not hashed.
struct EntryCase {
  const char *name;
  /// Builds the entry under test in the platform.
  std::function<CRASHLOG_RECORD_REGION(DxeEnvironment &)> make;
  /// The finding's text after "CpuCrashLogRecordRegion entry 10 (socket 1, entry 2): ", with
  /// {A} standing for the entry's address; empty: no finding.
  std::string finding;
  // False in the cases whose bytes do not all lie in one live allocation: empty entries, freed
  // pages and sizes that run past the end.
  bool hashed;
};

// Replaces each placeholder, since a finding may hold two, as in InThePlatformsOwnPages. The
// search restarts at the front after each replacement and still ends, because a hex number
// contains no "{A}".
std::string WithAddress(std::string Text, uint64_t Address) {
  for (auto at = Text.find("{A}"); at != std::string::npos; at = Text.find("{A}")) {
    Text.replace(at, 3, Hex(Address));
  }
  return Text;
}

// gtest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it the struct would show up as raw bytes in the test output.
void PrintTo(const EntryCase &Case, std::ostream *Out) { *Out << Case.name; }

class ConsumerEntry : public ::testing::TestWithParam<EntryCase> {};

// Publishes the case's entry in an otherwise zero CPU table. All-zero entries are sound, so a
// finding can only come from the entry under test.
TEST_P(ConsumerEntry, FindsWhatIsWrongWithAnEntry) {
  const EntryCase &Case = GetParam();
  Platform P{PlatformConfig{}};
  CPU_CRASHLOG_RECORD_REGION_PROTOCOL Instance = {};
  // The platform has to exist first, because make allocates from its environment. The entry is
  // kept in a local so that the checks below can compare against exactly what was published.
  const CRASHLOG_RECORD_REGION Entry = Case.make(P.Environment());
  // The consumer numbers entries as socket * 8 + entry, so [1][2] is 1 * 8 + 2 = 10, the number in
  // the finding's prefix and the index read back below.
  Instance.RegionInfo[1][2] = Entry;
  InstallProtocol(P, gCpuCrashLogRecordRegionProtocolGuid, &Instance);

  const RunResult R = P.Finish(EFI_SUCCESS);
  std::vector<std::string> Findings;
  for (const auto &F : R.findings) {
    EXPECT_EQ(F.kind, "record-region");
    Findings.push_back(F.detail);
  }
  if (Case.finding.empty()) {
    // The streamed Findings[0] is evaluated only when the check fails, which means the vector has
    // a first element.
    EXPECT_TRUE(Findings.empty()) << Findings[0];
  } else {
    // Comparing the whole vector demands exactly one finding, so a second rule firing on the same
    // entry fails the case too.
    EXPECT_EQ(Findings, std::vector<std::string>{"CpuCrashLogRecordRegion entry 10 (socket 1, entry 2): " +
                                                 WithAddress(Case.finding, Entry.BufferAddress)});
  }
  // Both protocols get a view, CPU first, although only the CPU one is installed here. The sizes
  // are asserted, not just expected, because the lines below index into the vectors.
  ASSERT_EQ(R.recordRegions.size(), 2u);
  ASSERT_TRUE(R.recordRegions[0].installed);
  ASSERT_EQ(R.recordRegions[0].entries.size(), 64u);
  const RecordRegionEntry &Seen = R.recordRegions[0].entries[10];
  // The view repeats the three fields as published, even when they break a rule.
  EXPECT_EQ(Seen.bufferAddress, Entry.BufferAddress);
  EXPECT_EQ(Seen.bufferSize, Entry.BufferSize);
  EXPECT_EQ(Seen.reserved, Entry.Reserved);
  if (Case.hashed) {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(Entry.BufferAddress);
    // The hash covers BufferSize bytes and not the whole allocation. The memory can still be read
    // here because P, which owns it, is in scope.
    EXPECT_EQ(Seen.sha256, Sha256Hex(std::span(Bytes, Entry.BufferSize)));
  } else {
    EXPECT_EQ(Seen.sha256, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ConsumerEntry,
    ::testing::Values(
        EntryCase{"WholePageIsSound",
                  [](DxeEnvironment &E) {
                    // The upper bound: 4096 bytes fill the page exactly, and one more byte is the
                    // RunsPastItsPage case.
                    return CRASHLOG_RECORD_REGION{Pages(E, 1), 4096, 0};
                  },
                  "", true},
        EntryCase{"SecondPageOfTwoIsSound",
                  [](DxeEnvironment &E) {
                    // 4100 bytes reach 4 bytes into the second page. The limit is the end of the
                    // allocation, not of the page the address is in.
                    return CRASHLOG_RECORD_REGION{Pages(E, 2), 4100, 0};
                  },
                  "", true},
        EntryCase{"EmptyAllZeroIsSound",
                  [](DxeEnvironment &) {
                    return CRASHLOG_RECORD_REGION{0, 0, 0};
                  },
                  "", false},
        EntryCase{"EmptyWithASize",
                  [](DxeEnvironment &) {
                    // Address 0 marks an entry as empty, and an empty entry must have its other
                    // fields zero as well; 16 is the 0x10 in the finding.
                    return CRASHLOG_RECORD_REGION{0, 16, 0};
                  },
                  "an empty entry (BufferAddress 0) with BufferSize 0x10 and Reserved 0x0", false},
        EntryCase{"OutsideEveryAllocation",
                  [](DxeEnvironment &E) {
                    // Allocating and then freeing gives a page-aligned address that has just
                    // stopped belonging to an allocation, so alignment cannot be what is reported.
                    const uint64_t Freed = Pages(E, 1);
                    E.FreePages(Freed, 1);
                    return CRASHLOG_RECORD_REGION{Freed, 8, 0};
                  },
                  "BufferAddress {A} lies outside every page allocation", false},
        EntryCase{"RunsPastItsPage",
                  [](DxeEnvironment &E) {
                    // 4097 is 0x1001, one byte more than the page holds, hence "0x1 bytes past".
                    // Nothing is hashed, since that would read beyond the allocation.
                    return CRASHLOG_RECORD_REGION{Pages(E, 1), 4097, 0};
                  },
                  "BufferSize 0x1001 runs 0x1 bytes past its allocation at {A} (1 page)", false},
        EntryCase{"RunsPastItsTwoPages",
                  [](DxeEnvironment &E) {
                    // The same overrun by one byte, with two pages: 8193 - 2 * 4096 = 1. It also
                    // covers the plural "pages" in the text.
                    return CRASHLOG_RECORD_REGION{Pages(E, 2), 8193, 0};
                  },
                  "BufferSize 0x2001 runs 0x1 bytes past its allocation at {A} (2 pages)", false},
        EntryCase{"InAPoolBlock",
                  [](DxeEnvironment &E) {
                    // The block is as large as the entry says, so its 64 bytes can be hashed
                    // although pool memory is not allowed.
                    VOID *Buffer = nullptr;
                    E.AllocatePool(EfiBootServicesData, 64, &Buffer);
                    return CRASHLOG_RECORD_REGION{reinterpret_cast<uintptr_t>(Buffer), 64, 0};
                  },
                  "BufferAddress {A} lies in a pool block, not pages of its own", true},
        EntryCase{"InTheWrongMemoryType",
                  [](DxeEnvironment &E) {
                    // Only the memory type is off: EfiBootServicesCode has the value 3 in the UEFI
                    // enumeration, and EfiBootServicesData, which Pages uses by default, has 4.
                    return CRASHLOG_RECORD_REGION{Pages(E, 1, EfiBootServicesCode), 16, 0};
                  },
                  "BufferAddress {A} lies in pages of memory type 3, not boot-services data (4)", true},
        EntryCase{
            "InThePlatformsOwnPages",
            [](DxeEnvironment &E) {
              // The boot services table serves as an address in memory the platform set up for
              // itself. The finding gives the entry's address and the start of the pages, and both
              // are {A}, so the table has to sit at the start of its pages.
              return CRASHLOG_RECORD_REGION{reinterpret_cast<uintptr_t>(E.SystemTable()->BootServices), 16,
                                            0};
            },
            "BufferAddress {A} lies in the platform's own pages at {A}, not an allocation of the driver",
            true},
        EntryCase{"NotPageAligned",
                  [](DxeEnvironment &E) {
                    // Offset 8 plus 8 bytes ends at byte 16, well inside the page, so alignment is
                    // the only rule broken.
                    return CRASHLOG_RECORD_REGION{Pages(E, 1) + 8, 8, 0};
                  },
                  "BufferAddress {A} is not page aligned", true},
        EntryCase{"ReservedNotZero",
                  [](DxeEnvironment &E) {
                    return CRASHLOG_RECORD_REGION{Pages(E, 1), 8, 1};
                  },
                  "Reserved is 0x1, not zero", true}),
    [](const auto &Info) { return std::string(Info.param.name); });

// Neither protocol installed: both views say so with the lookup's status, and nothing is read.
TEST(Consumer, NothingPublishedIsTwoViewsWithoutEntries) {
  Platform P{PlatformConfig{}};
  const RunResult R = P.Finish(EFI_SUCCESS);
  ASSERT_EQ(R.recordRegions.size(), 2u);
  EXPECT_EQ(R.recordRegions[0].name, "CpuCrashLogRecordRegion");
  EXPECT_EQ(R.recordRegions[1].name, "VekCrashLogRecordRegion");
  for (const auto &V : R.recordRegions) {
    EXPECT_FALSE(V.installed);
    // The status is kept as text, so a protocol that was not found can be told from a lookup that
    // succeeded without an interface.
    EXPECT_EQ(V.locateStatus, "EFI_NOT_FOUND");
    EXPECT_TRUE(V.entries.empty());
  }
  EXPECT_TRUE(R.findings.empty());
}

// Each copy is an allocation of its own: a second entry in the same pages, even in the other
// protocol, is a finding naming the first.
TEST(Consumer, EntriesSharingAnAllocationAreFound) {
  Platform P{PlatformConfig{}};
  // Two pages in one allocation, so that two entries can share it without having the same address.
  const uint64_t Shared = Pages(P.Environment(), 2);
  CPU_CRASHLOG_RECORD_REGION_PROTOCOL Cpu = {};
  Cpu.RegionInfo[0][1] = {Shared, 8, 0};
  // The control: this entry has a page of its own and must not show up among the findings.
  Cpu.RegionInfo[0][3] = {Pages(P.Environment(), 1), 8, 0};
  // This is flat entry 2 * 8 + 0 = 16. Its 8 bytes start a page after those of entry 1 and do not
  // overlap them; sharing is judged by allocation, not by byte range.
  Cpu.RegionInfo[2][0] = {Shared + kPageSize, 8, 0};
  InstallProtocol(P, gCpuCrashLogRecordRegionProtocolGuid, &Cpu);
  VEK_CRASHLOG_RECORD_REGION_PROTOCOL Vek = {};
  Vek.RegionInfo[4] = {Shared, 8, 0};
  InstallProtocol(P, gVekCrashLogRecordRegionProtocolGuid, &Vek);
  const RunResult R = P.Finish(EFI_SUCCESS);
  std::vector<std::string> Details;
  for (const auto &F : R.findings) Details.push_back(F.detail);
  // Both later entries name CPU entry 1, the first user of the allocation; the chipset entry does
  // not name entry 16, the one just before it. Entry 1 itself gets no finding.
  const std::string With =
      "shares its allocation at " + Hex(Shared) + " with CpuCrashLogRecordRegion entry 1 (socket 0, entry 1)";
  EXPECT_EQ(Details,
            (std::vector<std::string>{"CpuCrashLogRecordRegion entry 16 (socket 2, entry 0): " + With,
                                      "VekCrashLogRecordRegion entry 4: " + With}));
}

// A lookup that claims success but hands out no interface is a protocol the consumer cannot
// read: not installed, and nothing read through the null pointer.
TEST(Consumer, SuccessWithoutAnInterfaceIsNotInstalled) {
  PlatformConfig C;
  // The fault is selected by the protocol's name. The protocol is really installed below, so the
  // missing interface comes from the fault alone.
  C.faults.locateNullInterface = {"CpuCrashLogRecordRegion"};
  Platform P{C};
  CPU_CRASHLOG_RECORD_REGION_PROTOCOL Instance = {};
  InstallProtocol(P, gCpuCrashLogRecordRegionProtocolGuid, &Instance);
  const RunResult R = P.Finish(EFI_SUCCESS);
  ASSERT_EQ(R.recordRegions.size(), 2u);
  EXPECT_FALSE(R.recordRegions[0].installed);
  // The status stays EFI_SUCCESS while installed is false, so a reader of the result must not
  // derive one from the other.
  EXPECT_EQ(R.recordRegions[0].locateStatus, "EFI_SUCCESS");
  EXPECT_TRUE(R.recordRegions[0].entries.empty());
}

// The consumer's lookups come after the run: they are not in the trace, the counts or the time.
TEST(Consumer, LookupsAreNotPartOfTheRun) {
  Platform P{PlatformConfig{}};
  // Collect takes the result before Finish does its lookups on the same platform, so a lookup that
  // was recorded would show up as a difference between the two.
  const RunResult Before = P.Collect(EFI_SUCCESS);
  const RunResult After = P.Finish(EFI_SUCCESS);
  EXPECT_EQ(After.trace.size(), Before.trace.size());
  EXPECT_EQ(After.accessCounts, Before.accessCounts);
  EXPECT_EQ(After.modelledNanoseconds, Before.modelledNanoseconds);
}

// ---- copies against the records the scenario planted ----

/// The record planted for socket 1, entry 2: 16 counting bytes.
const std::vector<uint8_t> kPlanted = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                       0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// One copy published for a socket and entry, and the verdict expected from comparing it with what
// the platform configuration planted there.
struct CopyCase {
  const char *name;
  uint32_t socket;
  uint32_t entry;
  std::vector<uint8_t> copy;
  // Empty when no comparison is made, which differs from "unplanted", where the socket has records
  // but none for this entry.
  const char *record;   ///< RecordRegionEntry::record
  std::string finding;  ///< the record-copy finding after the entry's name, or empty
};

void PrintTo(const CopyCase &Case, std::ostream *Out) { *Out << Case.name; }

class ConsumerCopy : public ::testing::TestWithParam<CopyCase> {};

// A corrupted, cut or padded copy, or one of nothing planted, is a finding that says how; a
// faithful one matches silently; a planted record nobody copied is no finding.
TEST_P(ConsumerCopy, ComparesEachCopyWithThePlantedRecord) {
  const CopyCase &Case = GetParam();
  PlatformConfig C;
  // Planted for socket 1 as entry 2, the place most cases publish their copy in. Entry 4, planted
  // next, is not copied by any case.
  C.trelm[1].records.push_back({2, 0x1100, kPlanted});
  C.trelm[1].records.push_back({4, 0x1200, kPlanted});
  Platform P{C};
  // The copy gets a page of its own in the default memory type, so it passes the region rules and
  // only the comparison can produce a finding.
  const uint64_t Copy = Pages(P.Environment(), 1);
  std::memcpy(reinterpret_cast<void *>(Copy), Case.copy.data(), Case.copy.size());
  CPU_CRASHLOG_RECORD_REGION_PROTOCOL Instance = {};
  // The size published is that of the copy, so a cut or padded copy reaches the consumer as a
  // smaller or larger BufferSize.
  Instance.RegionInfo[Case.socket][Case.entry] = {Copy, static_cast<UINT32>(Case.copy.size()), 0};
  InstallProtocol(P, gCpuCrashLogRecordRegionProtocolGuid, &Instance);

  const RunResult R = P.Finish(EFI_SUCCESS);
  const auto &Entries = R.recordRegions[0].entries;
  EXPECT_EQ(Entries[Case.socket * 8 + Case.entry].record, Case.record);
  for (const auto &E : Entries) {
    // Entries without a copy carry no verdict, and that includes planted entry 4, flat index 1 * 8
    // + 4 = 12.
    if (E.index != Case.socket * 8 + Case.entry) EXPECT_EQ(E.record, "") << E.index;
  }
  std::vector<std::string> Found;
  // The kind is part of the compared text, so a region finding would fail the case as well.
  for (const auto &F : R.findings) Found.push_back(F.kind + ": " + F.detail);
  if (Case.finding.empty()) {
    EXPECT_TRUE(Found.empty()) << Found[0];
  } else {
    EXPECT_EQ(Found, std::vector<std::string>{
                         "record-copy: " +
                         RecordRegionEntryName("CpuCrashLogRecordRegion", Case.socket * 8 + Case.entry) +
                         ": " + Case.finding});
  }
}

// Bytes is taken by value, so kPlanted itself stays unchanged. at() throws for a position past the
// end and does not write there.
std::vector<uint8_t> With(std::vector<uint8_t> Bytes, size_t At, uint8_t Value) {
  Bytes.at(At) = Value;
  return Bytes;
}

// Cuts the end off or pads it with zeros, depending on Size; also works on its own copy.
std::vector<uint8_t> Resized(std::vector<uint8_t> Bytes, size_t Size) {
  Bytes.resize(Size, 0);
  return Bytes;
}

// Length is judged before content: CutShortAndWrong differs at byte 3 and is still "short", with
// the difference given in brackets. RunsLong pads 16 bytes to 20 (0x14), and only the 16 shared
// bytes are compared. Socket 5 has no records configured, so its copy gets neither verdict nor
// finding.
INSTANTIATE_TEST_SUITE_P(
    Planted, ConsumerCopy,
    ::testing::Values(
        CopyCase{"Faithful", 1, 2, kPlanted, "matches", ""},
        CopyCase{
            "LastByteCorrupted", 1, 2, With(kPlanted, 15, 0x00), "differs",
            "differs from the record planted for socket 1 entry 2: they differ first at byte 0xF (copy 0x0, "
            "record 0x1F)"},
        CopyCase{
            "FirstByteCorrupted", 1, 2, With(kPlanted, 0, 0xFF), "differs",
            "differs from the record planted for socket 1 entry 2: they differ first at byte 0x0 (copy 0xFF, "
            "record 0x10)"},
        CopyCase{"CutShort", 1, 2, Resized(kPlanted, 12), "short",
                 "0xC bytes, the record planted for socket 1 entry 2 0x10 (the bytes they share match)"},
        CopyCase{"CutShortAndWrong", 1, 2, With(Resized(kPlanted, 8), 3, 0), "short",
                 "0x8 bytes, the record planted for socket 1 entry 2 0x10 (they differ first at byte 0x3)"},
        CopyCase{"RunsLong", 1, 2, Resized(kPlanted, 20), "long",
                 "0x14 bytes, the record planted for socket 1 entry 2 0x10 (the bytes they share match)"},
        CopyCase{"NothingPlantedThere", 1, 3, kPlanted, "unplanted",
                 "a copy of 0x10 bytes, but no record was planted for socket 1 entry 3"},
        CopyCase{"SocketWithoutAFunction", 5, 2, kPlanted, "", ""}),
    [](const auto &Info) { return std::string(Info.param.name); });

// The chipset's copies are compared by region, once the chipset has a crash log (its header
// reports the feature); without one there is nothing planted to compare with.
TEST(Consumer, ComparesChipsetCopiesWithTheRecordsPlantedByRegion) {
  struct Case {
    const char *name;
    uint64_t header;
    uint32_t region;
    std::vector<uint8_t> copy;
    const char *record;
    std::string finding;
  };
  // The last case publishes a corrupted copy with header 0 and expects silence, which shows that
  // the comparison is skipped and not merely passed.
  const Case cases[] = {
      {"Faithful", 0x81, 2, kPlanted, "matches", ""},
      {"Corrupted", 0x81, 2, With(kPlanted, 4, 0), "differs",
       "differs from the record planted for region 2: they differ first at byte 0x4 (copy 0x0, record 0x14)"},
      {"CutShort", 0x81, 2, Resized(kPlanted, 8), "short",
       "0x8 bytes, the record planted for region 2 0x10 (the bytes they share match)"},
      {"NothingPlantedThere", 0x81, 5, kPlanted, "unplanted",
       "a copy of 0x10 bytes, but no record was planted for region 5"},
      {"NoChipsetCrashLog", 0, 2, With(kPlanted, 4, 0), "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PlatformConfig C;
    C.vek.header = c.header;
    C.vek.descriptors = {0x00040100, 0x00040200, 0x00040300};
    C.vek.records[2] = kPlanted;
    // Each case builds its own platform, since the configuration differs and findings must not
    // carry over.
    Platform P{C};
    const uint64_t Copy = Pages(P.Environment(), 1);
    std::memcpy(reinterpret_cast<void *>(Copy), c.copy.data(), c.copy.size());
    VEK_CRASHLOG_RECORD_REGION_PROTOCOL Instance = {};
    Instance.RegionInfo[c.region] = {Copy, static_cast<UINT32>(c.copy.size()), 0};
    InstallProtocol(P, gVekCrashLogRecordRegionProtocolGuid, &Instance);

    const RunResult R = P.Finish(EFI_SUCCESS);
    // The chipset view is the second one, and its entries are numbered directly by region, without
    // a socket part.
    EXPECT_EQ(R.recordRegions[1].entries[c.region].record, c.record);
    std::vector<std::string> Found;
    for (const auto &F : R.findings) Found.push_back(F.kind + ": " + F.detail);
    if (c.finding.empty()) {
      EXPECT_TRUE(Found.empty()) << Found[0];
    } else {
      EXPECT_EQ(Found, std::vector<std::string>{"record-copy: VekCrashLogRecordRegion entry " +
                                                std::to_string(c.region) + ": " + c.finding});
    }
  }
}

// ConsumerEntry computes its expected hash with Sha256Hex, so it could not tell whether that
// function really is SHA-256. The fixed digests here pin it down, for no input at all and for
// three bytes without a terminating zero.
TEST(Consumer, Sha256OfKnownInputs) {
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const uint8_t Abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(Sha256Hex(Abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tollvane::sim
