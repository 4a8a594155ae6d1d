// The audit that no crash record was lost: a valid planted record is published byte-exact, still
// in its device, or a record-lost finding that names it and says what happened to it.
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/machine/EmulatedMachine.h"
#include "sim/run/Platform.h"
#include "sim/consumers/RecordRegionConsumer.h"
#include "sim/audit/RecordAudit.h"
#include "sim/devices/ssram/SsramFunction.h"
#include "sim/devices/trelm/TrelmFunction.h"

namespace tollvane::sim {
namespace {

/// 16 bytes: a header of head type 3, then 0x04 0x05 ... 0x0F.
std::vector<uint8_t> Planted(uint32_t Header = 0x00000301) {
  std::vector<uint8_t> bytes(16);
  // The header goes in as the host stores it. On a little-endian machine 0x00000301 becomes 01 03
  // 00 00, so the head type sits in byte 1 and bit 31 is the top bit of byte 3. The cases that
  // change now[1] and now[3] rely on that layout.
  std::memcpy(bytes.data(), &Header, 4);
  // Each byte after the header equals its own index, so an expected message can be worked out by
  // hand: byte 0x5 of the record is 0x5.
  for (size_t i = 4; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

/// A record the way a device reports it, with the bytes its views show held here, so that a case
/// can change them (RecordInHardware only views a device's bytes).
struct HeldRecord {
  bool cpu = true;
  uint32_t socket = 0;
  uint32_t entry = 0;
  uint32_t region = 0;
  // What was put into the device. It is the reference for both the published copy and the bytes in
  // now.
  std::vector<uint8_t> planted;
  // What the device holds at the end of the run. Equal to planted means the record is still there.
  std::vector<uint8_t> now;
  bool dumpComplete = true;
  bool read = false;

  // The result views planted and now of this object, so the HeldRecord has to outlive it and its
  // vectors must not be resized meanwhile. The conversion is implicit so that held records can be
  // listed straight in a call to AuditRecords.
  operator RecordInHardware() const {
    return RecordInHardware{cpu, socket, entry, region, planted, now, dumpComplete, read};
  }
};

// The baseline CPU record: intact in its device and read by the driver. Socket 1 entry 0 belongs
// to index 1 * 8 + 0 = 8 of the CPU protocol, the entry that Regions fills, so this record counts
// as published unless a case changes something.
HeldRecord CpuRecord() {
  HeldRecord r;
  r.socket = 1;
  r.entry = 0;
  r.planted = Planted();
  r.now = r.planted;
  r.read = true;
  return r;
}

// The chipset counterpart, also intact and read. Region 2 belongs to entry 2 of the chipset
// protocol, which Regions leaves empty.
HeldRecord ChipsetRecord() {
  HeldRecord r;
  r.cpu = false;
  r.region = 2;
  r.planted = Planted();
  r.now = r.planted;
  r.read = true;
  return r;
}

/// Both protocols as the consumer finds them: the CPU one installed with Copy in entry 8 (socket
/// 1, entry 0) when given, the chipset one installed and empty.
std::vector<RecordRegionView> Regions(std::optional<std::vector<uint8_t>> Copy) {
  RecordRegionView cpu;
  cpu.name = "CpuCrashLogRecordRegion";
  cpu.installed = true;
  cpu.locateStatus = "EFI_SUCCESS";
  // 64 entries are 8 sockets of 8 entries each, so the last place is socket 7 entry 7 at index 63.
  // The cases with socket 8 and with entry 8 lie just past these bounds.
  for (uint32_t i = 0; i < 64; ++i) {
    RecordRegionEntry e;
    e.index = i;
    cpu.entries.push_back(e);
  }
  // Without a Copy entry 8 stays as empty as the others, which the audit words as "is empty".
  if (Copy) {
    RecordRegionEntry &e = cpu.entries[8];
    e.bufferAddress = 0x43FF0000;
    e.bufferSize = static_cast<uint32_t>(Copy->size());
    e.bytes = *Copy;
    // An entry whose bytes could be read has a hash beside them.
    // ClearedWithACopyOutsideItsAllocation empties both and keeps the address and size, which the
    // audit has to tell apart from an empty entry.
    e.sha256 = "hash";
  }
  RecordRegionView vek;
  vek.name = "VekCrashLogRecordRegion";
  vek.installed = true;
  vek.locateStatus = "EFI_SUCCESS";
  // Six entries give regions 0 to 5 a place, so region 6 is the first one without.
  for (uint32_t i = 0; i < 6; ++i) {
    RecordRegionEntry e;
    e.index = i;
    vek.entries.push_back(e);
  }
  return {cpu, vek};
}

// Neither protocol can be located: installed keeps its default and there are no entries. The audit
// quotes locateStatus in its finding, hence the "(EFI_NOT_FOUND)" at the end of the expected
// texts.
std::vector<RecordRegionView> NotInstalled() {
  RecordRegionView cpu;
  cpu.name = "CpuCrashLogRecordRegion";
  cpu.locateStatus = "EFI_NOT_FOUND";
  // Copying the CPU view carries the status over, so just the name has to differ.
  RecordRegionView vek = cpu;
  vek.name = "VekCrashLogRecordRegion";
  return {cpu, vek};
}

// One row of the table below: a record as its device reports it, the protocols as a later boot
// component sees them, and what the audit must conclude from the two.
struct AuditCase {
  const char *name;
  HeldRecord record;
  std::vector<RecordRegionView> regions;
  // One of "published", "in-hardware", "never-read" and "lost". Of these just "lost" comes with a
  // finding.
  std::string fate;
  std::string finding;  ///< the record-lost detail; empty: no finding
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name. Without
// it a failure would dump the raw bytes of the whole struct.
void PrintTo(const AuditCase &Case, std::ostream *Out) { *Out << Case.name; }

// The instances run under the suite name Fates/RecordAudit, so the plain TEST(RecordAudit, ...)
// cases further down form a suite of their own and don't collide with this fixture.
class RecordAudit : public ::testing::TestWithParam<AuditCase> {};

TEST_P(RecordAudit, TellsWhatBecameOfTheRecord) {
  const AuditCase &c = GetParam();
  std::vector<Finding> findings;
  const auto fates = AuditRecords({c.record}, c.regions, findings);
  ASSERT_EQ(fates.size(), 1u);
  EXPECT_EQ(fates[0].fate, c.fate);
  // The flag has to agree with the fate in each row, so a row doesn't state it separately.
  EXPECT_EQ(fates[0].published, c.fate == "published");
  // Taken from the bytes alone, whatever the fate: PublishedAndKept is both published and in
  // hardware, while NeverRead is in hardware although its fate has another name.
  EXPECT_EQ(fates[0].inHardware, c.record.now == c.record.planted);
  EXPECT_EQ(fates[0].read, c.record.read);
  if (c.finding.empty()) {
    // The streamed text is evaluated just when the expectation fails, which is when there is a
    // finding, so findings[0] exists whenever it is read.
    EXPECT_TRUE(findings.empty()) << findings[0].detail;
  } else {
    // An ASSERT, because the lines below index the first finding and would read past the end of an
    // empty vector.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].kind, "record-lost");
    EXPECT_EQ(findings[0].detail, c.finding);
  }
}

// Takes the record by value, so Change works on a copy and the vectors of the result are its own.
// That lets a case start from a baseline, or from a record built in the same expression, and alter
// one thing.
HeldRecord With(HeldRecord R, const std::function<void(HeldRecord &)> &Change) {
  Change(R);
  return R;
}

// Zeroes what the device holds but keeps the length, so that the difference from planted is in the
// bytes and not in the size. planted has to have its final size before this is called.
void Clear(HeldRecord &R) { R.now.assign(R.planted.size(), 0); }

// The way the audit names a CPU entry: its index in the protocol first, then the socket and entry
// that index stands for, 8 / 8 = 1 and 8 % 8 = 0.
const std::string kEntry8 = "CpuCrashLogRecordRegion entry 8 (socket 1, entry 0)";

// An expected finding has three parts: which record, what happened to it in the hardware, and why
// no published copy makes up for it. The first rows end without a loss: an intact record is not
// lost even if its copy differs (byte 5 is 5 ^ 1 = 4 there). The next rows clear the record and
// vary the publication. The last ones vary how the hardware bytes changed.
INSTANTIATE_TEST_SUITE_P(Fates, RecordAudit,
                         ::testing::
                             Values(
                                 AuditCase{"PublishedAndCleared", With(CpuRecord(), Clear),
                                           Regions(Planted()), "published", ""},
                                 AuditCase{"PublishedAndKept", CpuRecord(), Regions(Planted()), "published",
                                           ""},
                                 AuditCase{"KeptWithoutAProtocol", CpuRecord(), NotInstalled(), "in-hardware",
                                           ""},
                                 AuditCase{
                                     "KeptWithADifferingCopy", CpuRecord(),
                                     Regions(With(CpuRecord(), [](auto &R) { R.planted[5] ^= 1; }).planted),
                                     "in-hardware", ""},
                                 AuditCase{"NeverRead", With(CpuRecord(), [](auto &R) { R.read = false; }),
                                           NotInstalled(), "never-read", ""},
                                 AuditCase{"ClearedWithoutACopy", With(CpuRecord(), Clear),
                                           Regions(std::nullopt), "lost",
                                           "socket 1 entry 0: cleared in the hardware and not published: " +
                                               kEntry8 + " is empty"},
                                 AuditCase{
                                     "ClearedWithACopyOneByteOff", With(CpuRecord(), Clear),
                                     Regions(With(CpuRecord(), [](auto &R) { R.planted[5] = 0xA5; }).planted),
                                     "lost",
                                     "socket 1 entry 0: cleared in the hardware and its published copy in " +
                                         kEntry8 + " differs first at byte 0x5 (copy 0xA5, record 0x5)"},
                                 AuditCase{
                                     "ClearedWithAShortCopy", With(CpuRecord(), Clear),
                                     Regions(With(CpuRecord(), [](auto &R) { R.planted.resize(8); }).planted),
                                     "lost",
                                     "socket 1 entry 0: cleared in the hardware and its published copy "
                                     "in " +
                                         kEntry8 + " is 0x8 bytes, the record 0x10"},
                                 AuditCase{"ClearedWithACopyOutsideItsAllocation", With(CpuRecord(), Clear),
                                           [] {
                                             // Starts from a correct publication, so that the
                                             // address and size stay set while the hash and bytes
                                             // go. The finding must then blame the location and
                                             // not call the entry empty.
                                             auto r = Regions(Planted());
                                             r[0].entries[8].sha256.clear();
                                             r[0].entries[8].bytes.clear();
                                             return r;
                                           }(),
                                           "lost",
                                           "socket 1 entry 0: cleared in the hardware and not published: " +
                                               kEntry8 + " does not lie inside one allocation"},
                                 AuditCase{"ClearedAndTheProtocolNotInstalled", With(CpuRecord(), Clear),
                                           NotInstalled(), "lost",
                                           "socket 1 entry 0: cleared in the hardware and not published: a "
                                           "later boot component does "
                                           "not find CpuCrashLogRecordRegion (EFI_NOT_FOUND)"},
                                 AuditCase{"ClearedWithoutBeingRead",
                                           With(CpuRecord(),
                                                [](auto &R) {
                                                  // A record that was cleared and not read is lost,
                                                  // not "never-read": that fate needs the record to be
                                                  // still in its device. The missing read shows up as
                                                  // an extra clause in the finding.
                                                  Clear(R);
                                                  R.read = false;
                                                }),
                                           NotInstalled(), "lost",
                                           "socket 1 entry 0: cleared in the hardware, never read by the "
                                           "driver, and not published: a "
                                           "later boot component does not find CpuCrashLogRecordRegion "
                                           "(EFI_NOT_FOUND)"},
                                 AuditCase{"ASocketThePublicationHasNoRoomFor",
                                           With(CpuRecord(),
                                                [](auto &R) {
                                                  // Socket 8 entry 0 would be index 8 * 8 + 0 = 64,
                                                  // one past the last entry. Entry 8 holds the very
                                                  // same bytes, which must not count, because it is
                                                  // the place of another record.
                                                  R.socket = 8;
                                                  Clear(R);
                                                }),
                                           Regions(Planted()), "lost",
                                           "socket 8 entry 0: cleared in the hardware and not published: "
                                           "CpuCrashLogRecordRegion has no "
                                           "entry for it"},
                                 AuditCase{"AChipsetRegionThePublicationHasNoRoomFor",
                                           With(ChipsetRecord(),
                                                [](auto &R) {
                                                  // One past the last chipset entry, index 5, so the
                                                  // lookup has to stop at the bound and say so.
                                                  R.region = 6;
                                                  Clear(R);
                                                }),
                                           Regions(Planted()), "lost",
                                           "chipset region 6: cleared in the hardware and not published: "
                                           "VekCrashLogRecordRegion has no "
                                           "entry for it"},
                                 AuditCase{"AnEntryThePublicationHasNoRoomFor",
                                           With(CpuRecord(),
                                                [](auto &R) {
                                                  // Entry 8 of socket 1 would come to index 1 * 8 + 8
                                                  // = 16, which exists but is the place of socket 2
                                                  // entry 0. So the entry number needs a bound of its
                                                  // own; checking just the final index against 64
                                                  // would look into another socket's entry.
                                                  R.entry = 8;
                                                  Clear(R);
                                                }),
                                           Regions(Planted()), "lost",
                                           "socket 1 entry 8: cleared in the hardware and not published: "
                                           "CpuCrashLogRecordRegion has no "
                                           "entry for it"},
                                 AuditCase{"OverwrittenInTheHardware",
                                           With(CpuRecord(), [](auto &R) { R.now[6] = 0xFF; }),
                                           NotInstalled(), "lost",
                                           "socket 1 entry 0: changed in the hardware (byte 0x6 is 0xFF, "
                                           "planted 0x6) and not published: "
                                           "a later boot component does not find CpuCrashLogRecordRegion "
                                           "(EFI_NOT_FOUND)"},
                                 AuditCase{"ChipsetMarkedConsumedWithoutACopy",
                                           With(ChipsetRecord(), [](auto &R) { R.now[3] |= 0x80; }),
                                           Regions(std::nullopt), "lost",
                                           "chipset region 2: marked consumed in the hardware and not "
                                           "published: VekCrashLogRecordRegion "
                                           "entry 2 is empty"},
                                 // Marked consumed means the consumed bit and nothing else: a
                                 // header changed another way, or a consumed mark with a change
                                 // further on, is a change, shown at its first byte.
                                 AuditCase{"ChipsetHeaderChangedOtherwise",
                                           With(ChipsetRecord(), [](auto &R) { R.now[1] = 0x07; }),
                                           Regions(std::nullopt), "lost",
                                           "chipset region 2: changed in the hardware (byte 0x1 is 0x7, "
                                           "planted 0x3) and not published: VekCrashLogRecordRegion "
                                           "entry 2 is empty"},
                                 AuditCase{"ChipsetMarkedConsumedAndChangedFurtherOn",
                                           With(ChipsetRecord(),
                                                [](auto &R) {
                                                  // Byte 3 goes from 0x00 to 0x80. Alone that is the
                                                  // consumed mark, as in
                                                  // ChipsetMarkedConsumedWithoutACopy, but the change
                                                  // at byte 9 turns the whole into an ordinary change,
                                                  // reported at byte 0x3.
                                                  R.now[3] |= 0x80;
                                                  R.now[9] = 0xFF;
                                                }),
                                           Regions(std::nullopt), "lost",
                                           "chipset region 2: changed in the hardware (byte 0x3 is 0x80, "
                                           "planted 0x0) and not published: VekCrashLogRecordRegion "
                                           "entry 2 is empty"},
                                 AuditCase{"ChipsetCopyInACpuEntryDoesNotCount",
                                           With(ChipsetRecord(), [](auto &R) { R.now[3] |= 0x80; }),
                                           Regions(Planted()), "lost",
                                           "chipset region 2: marked consumed in the hardware and not "
                                           "published: VekCrashLogRecordRegion "
                                           "entry 2 is empty"}),
                         [](const auto &Info) { return std::string(Info.param.name); });

// ValidRecord decides which records the audit looks at, so the test asks both: an invalid record
// must leave neither a fate nor a finding, even though its bytes are gone from the device.
TEST(RecordAudit, OnlyValidRecordsAreAudited) {
  struct Case {
    uint32_t header;
    bool cpu;
    bool dumpComplete;
    bool valid;
  };
  // The rows accept head types 1, 3 and 5 and refuse 0 and 6. They also refuse a header with bit
  // 31 set, the consumed mark, because such a record had been dealt with before. An incomplete
  // dump rules out a CPU record but not a chipset one, as the two rows with 0x00000301 and
  // dumpComplete false show.
  const Case cases[] = {
      {0x00000301, true, true, true},   {0x00000101, true, true, true},   {0x00000501, true, true, true},
      {0x00000000, true, true, false},  {0x80000301, true, true, false},  {0x00000001, true, true, false},
      {0x00000601, true, true, false},  {0x00000301, true, false, false}, {0x00000301, false, false, true},
      {0x80000000, false, true, false},
  };
  for (const Case &c : cases) {
    HeldRecord r = c.cpu ? CpuRecord() : ChipsetRecord();
    r.planted = Planted(c.header);
    r.dumpComplete = c.dumpComplete;
    // Cleared and, with no protocol installed, not published: each valid record is then lost, so
    // one valid record gives exactly one fate and one finding. planted is replaced before this
    // because Clear takes its length from there.
    Clear(r);
    EXPECT_EQ(ValidRecord(r), c.valid) << Hex(c.header) << (c.cpu ? " cpu" : " chipset") << c.dumpComplete;
    std::vector<Finding> findings;
    const auto fates = AuditRecords({r}, NotInstalled(), findings);
    EXPECT_EQ(fates.size(), c.valid ? 1u : 0u) << Hex(c.header);
    EXPECT_EQ(findings.size(), c.valid ? 1u : 0u) << Hex(c.header);
  }
  HeldRecord header = CpuRecord();
  // The smallest record that can be valid: four bytes, which read little-endian are the header
  // 0x00000301, with no data after it.
  header.planted = {0x01, 0x03, 0x00, 0x00};
  EXPECT_TRUE(ValidRecord(header));
  // Three bytes can't hold the 32-bit header, so the length has to be checked before the header is
  // read.
  header.planted.pop_back();
  EXPECT_FALSE(ValidRecord(header));
}

TEST(RecordAudit, EveryRecordGetsItsOwnFateInOrder) {
  // Socket 0 entry 0 belongs to index 0, which Regions leaves empty, so this record is lost
  // although entry 8 holds the same bytes.
  HeldRecord lost = With(CpuRecord(), [](auto &R) {
    R.socket = 0;
    Clear(R);
  });
  // Still intact in its device, which makes it unread and not lost, so it adds no finding.
  HeldRecord unread = With(ChipsetRecord(), [](auto &R) { R.read = false; });
  std::vector<Finding> findings;
  // The views of the temporary CpuRecord() last until the end of this statement, long enough for
  // the call. Three different fates in one call show that neither a fate nor a finding spills over
  // to a neighbour.
  const auto fates = AuditRecords({CpuRecord(), lost, unread}, Regions(Planted()), findings);
  ASSERT_EQ(fates.size(), 3u);
  EXPECT_EQ(fates[0].record, "socket 1 entry 0");
  EXPECT_EQ(fates[0].fate, "published");
  EXPECT_EQ(fates[1].record, "socket 0 entry 0");
  EXPECT_EQ(fates[1].fate, "lost");
  EXPECT_EQ(fates[2].record, "chipset region 2");
  EXPECT_FALSE(fates[2].cpu);
  EXPECT_EQ(fates[2].region, 2u);
  EXPECT_EQ(fates[2].fate, "never-read");
  ASSERT_EQ(findings.size(), 1u);
  // rfind with position 0 can match just at the start, so this checks that the finding begins with
  // the name of the one lost record.
  EXPECT_EQ(findings[0].detail.rfind("socket 0 entry 0: ", 0), 0u) << findings[0].detail;
}

// The consumer's verdict on a copy stands in for comparing it again only when the consumer
// compared it with the very bytes the record's view shows. Here every verdict says "matches" for a
// copy that differs in byte 5 and the record is cleared, so a trusted verdict publishes it and a
// comparison finds it lost.
TEST(RecordAudit, TakesTheConsumersVerdictOnlyForTheSameBytes) {
  // Both records are named objects and not temporaries because the comparison below goes by
  // address: the views passed to AuditRecords and those in compared have to point into the same
  // vectors.
  const HeldRecord cpu = With(CpuRecord(), Clear);
  const HeldRecord chipset = With(ChipsetRecord(), Clear);
  std::vector<uint8_t> copy = Planted();
  // Byte 5 becomes 5 ^ 1 = 4, while the records hold 5 there.
  copy[5] ^= 1;
  std::vector<RecordRegionView> regions = Regions(copy);
  // The verdict contradicts the bytes on purpose, so the resulting fate shows whether the audit
  // used the verdict or compared for itself.
  regions[0].entries[8].record = "matches";
  RecordRegionEntry &vek = regions[1].entries[2];
  // Takes over the whole entry, bytes and verdict included. The index comes along too, so it is
  // set back to 2, the place of chipset region 2.
  vek = regions[0].entries[8];
  vek.index = 2;
  const std::vector<uint8_t> equalBytes = Planted();  // the same content, other bytes

  struct Case {
    const char *name;
    // Changes the consumer's comparisons or the regions seen, starting from a state in which the
    // verdict may be used.
    std::function<void(PlantedRecords &, std::vector<RecordRegionView> &)> setUp;
    bool trusted;
  };
  // The lambdas capture by reference and put views of equalBytes, cpu and chipset into compared,
  // so those objects have to live as long as the loop below.
  const Case cases[] = {
      {"the record's own bytes", [&](PlantedRecords &, auto &) {}, true},
      {"other bytes of the same content",
       [&](PlantedRecords &C, auto &) {
         // Equal content at another address. Without a check of the address the verdict would be
         // carried over to bytes the consumer had not looked at.
         C.records[{1, 0}] = equalBytes;
         C.regions[2] = equalBytes;
       },
       false},
      {"a shorter view of the same bytes",
       [&](PlantedRecords &C, auto &) {
         // The address is the same but the length is 8 instead of 16. A verdict on the first 8
         // bytes says nothing about bytes 8 to 15, so the length has to agree as well.
         C.records[{1, 0}] = std::span(cpu.planted).first(8);
         C.regions[2] = std::span(chipset.planted).first(8);
       },
       false},
      {"nothing compared for its place",
       [&](PlantedRecords &C, auto &) {
         // With no comparison noted for its place, a record must be compared afresh whatever the
         // verdict in the entry says.
         C.records.clear();
         C.regions.clear();
       },
       false},
      {"a verdict other than matches",
       [&](PlantedRecords &, auto &R) {
         // The views still match here, so this row isolates the verdict: anything but "matches"
         // leads to a comparison, which also yields the detail for the finding.
         R[0].entries[8].record = "differs";
         R[1].entries[2].record = "differs";
       },
       false},
  };
  for (const Case &c : cases) {
    // Built anew for each case, with the views under the same keys the records have: socket 1
    // entry 0 and region 2. setUp runs after that, because it overwrites or removes these.
    PlantedRecords compared;
    compared.records[{1, 0}] = cpu.planted;
    compared.regions[2] = chipset.planted;
    // A copy per case, so that the "differs" verdicts of one row don't reach the next row or the
    // final check, which uses regions again.
    std::vector<RecordRegionView> seen = regions;
    c.setUp(compared, seen);
    std::vector<Finding> findings;
    const auto fates = AuditRecords({cpu, chipset}, seen, findings, &compared);
    ASSERT_EQ(fates.size(), 2u) << c.name;
    for (const PlantedRecordFate &fate : fates) {
      EXPECT_EQ(fate.fate, c.trusted ? "published" : "lost") << c.name << ": " << fate.record;
    }
    if (!c.trusted) {
      // One finding per record, as both copies are off in the same byte.
      ASSERT_EQ(findings.size(), 2u) << c.name;
      EXPECT_NE(findings[0].detail.find("differs first at byte 0x5"), std::string::npos)
          << findings[0].detail;
    }
  }
  // Without the consumer's comparisons every copy is compared.
  std::vector<Finding> findings;
  // regions still carries the "matches" verdicts. With no comparisons passed there is nothing to
  // back them, so they have no effect.
  const auto fates = AuditRecords({cpu, chipset}, regions, findings);
  EXPECT_EQ(fates[0].fate, "lost");
  EXPECT_EQ(fates[1].fate, "lost");
}

TEST(RecordReads, ARecordIsReadWhenAReadTouchesAnyOfItsBytes) {
  RecordReads reads;
  // Plant returns the number under which Read asks for the record later. This one covers 0x100 up
  // to but not including 0x110, the next one 0x200 up to 0x208.
  const size_t a = reads.Plant(0x100, 0x10);
  const size_t b = reads.Plant(0x200, 0x8);
  // 0xFC + 4 = 0x100, so the read's last byte is 0xFF. This and the next two reads pin both bounds
  // as half-open: touching a record's edge is not reading it.
  reads.Note(0xFC, 4);   // ends where a begins
  reads.Note(0x110, 8);  // starts where a ends
  reads.Note(0x1F8, 8);  // ends where b begins
  EXPECT_FALSE(reads.Read(a));
  EXPECT_FALSE(reads.Read(b));
  reads.Note(0x10F, 1);  // a's last byte
  EXPECT_TRUE(reads.Read(a));
  EXPECT_FALSE(reads.Read(b));
  // Covers 0x1FC to 0x203, so four of its eight bytes belong to b, and a partial overlap is
  // enough.
  reads.Note(0x1FC, 8);  // straddles b's start
  EXPECT_TRUE(reads.Read(b));
}

// Reads that skip a marking (inside a stretch the last one found free of unread records) must
// mark exactly what marking every read would: overlapping records, records side by side, reads
// across their bounds, reads in any order, and a record planted after reads were noted.
TEST(RecordReads, SkippedMarkingsMarkWhatEveryMarkingWould) {
  struct Planted {
    uint64_t offset, length;
  };
  // The first three overlap one another, the fourth starts where the second ends, and one has no
  // length. The one at 0x1000 lies beyond the reads: a jump reaches 0x32C at most, and 39 further
  // reads of 8 bytes lead to 0x464, so it must stay unread throughout.
  const std::vector<Planted> records = {{0x100, 0x10}, {0x108, 0x20}, {0x110, 0x8},   {0x128, 0x8},
                                        {0x200, 0x4},  {0x300, 0x0},  {0x1000, 0x100}};
  // A fixed seed gives the same sequence on each run, so a failure can be repeated from its round
  // and read number.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    // The low bits of such a generator repeat quickly, the lowest one simply alternating. Dropping
    // 8 of them keeps next() % 2 from switching on each call.
    return seed >> 8;
  };
  for (int round = 0; round < 200; ++round) {
    RecordReads reads;
    std::vector<bool> expected(records.size(), false);
    // Between 0 and 6, so at least the last record is planted late, and with 0 the first ten reads
    // meet no record at all.
    const size_t late = next() % records.size();  // planted after the first reads
    // Plant has to number the records in the order they are planted. The comparisons below depend
    // on that, using one index for both reads and expected.
    auto plant = [&](size_t I) { EXPECT_EQ(reads.Plant(records[I].offset, records[I].length), I); };
    for (size_t i = 0; i < late; ++i) plant(i);
    std::vector<std::pair<uint64_t, unsigned>> notes;
    for (int n = 0; n < 40; ++n) {
      // Reads 0 to 9 don't count for the late records. A stretch found quiet before this point may
      // now hold one, so planting has to invalidate what was remembered about it.
      if (n == 10) {
        for (size_t i = late; i < records.size(); ++i) plant(i);
      }
      const unsigned bytes = next() % 2 == 0 ? 4 : 8;
      // Mostly sequential, sometimes a jump, so that quiet stretches are used and left.
      const uint64_t offset = notes.empty() || next() % 5 == 0 ? 0xF0 + (next() % 0x90) * 4
                                                               : notes.back().first + notes.back().second;
      reads.Note(offset, bytes);
      notes.emplace_back(offset, bytes);
      // Before read 10 just the records planted so far take part. The late ones have no number in
      // reads yet, and their expected value must stay false.
      for (size_t i = 0; i < records.size() && i < (n >= 10 ? records.size() : late); ++i) {
        const Planted &r = records[i];
        // The plain rule to compare with: a record once read stays read, and a read counts if the
        // two half-open ranges overlap. For the record of length 0 at 0x300 an 8-byte read at
        // 0x2FC counts (0x2FC < 0x300 and 0x304 > 0x300), one starting at 0x300 does not.
        expected[i] = expected[i] || (offset < r.offset + r.length && offset + bytes > r.offset);
      }
      for (size_t i = 0; i < records.size() && i < (n >= 10 ? records.size() : late); ++i) {
        // Checked after each read and not once per round, so a failure names the first read that
        // went wrong. The ASSERT then leaves the test, as later reads would just repeat the
        // difference.
        ASSERT_EQ(reads.Read(i), expected[i]) << "round " << round << ", read " << n << " of " << bytes
                                              << " at " << Hex(offset) << ", record " << i;
      }
    }
  }
}

// Copies a view into a vector, so that it can be compared with one by EXPECT_EQ, which also prints
// the bytes on a failure.
std::vector<uint8_t> Bytes(std::span<const uint8_t> View) { return {View.begin(), View.end()}; }

// The devices report what they hold and what the driver read, whoever cleared them.
TEST(RecordAudit, DevicesReportTheirRecordsAsTheyHoldThem) {
  PlatformConfig config;
  TrelmConfig trelm;
  trelm.watcherBlock = 0x3000;
  // Entry 0 at 0x1000 has a complete dump, entry 1 at 0x2000 an incomplete one. The second is
  // reported by the device all the same; it is the audit that leaves it out.
  trelm.records = {{0, 0x1000, Planted(), true}, {1, 0x2000, Planted(0x401), false}};
  config.trelm[0] = trelm;
  config.vek.descriptors = {0x00040100, 0x00040200};
  config.vek.numOfRegions = 2;
  config.vek.records = {{0, Planted()}, {1, Planted(0x502)}};
  Platform platform(config);

  TrelmFunction &t = *platform.Machine().Trelm(0);
  // Four bytes inside the first record, which covers 0x1000 to 0x100F. That marks entry 0 as read
  // and leaves entry 1 unread.
  t.Read(0x1008, 4);
  // The address is the watcherBlock configured above. The clear zeroes what entry 0 holds now but
  // has to leave its planted bytes and its read mark, since the audit needs both to tell a loss.
  t.Write(0x3000, 8, TrelmFunction::kWatcherClear);
  auto cpu = t.Records();
  ASSERT_EQ(cpu.size(), 2u);
  EXPECT_EQ(cpu[0].entry, 0u);
  EXPECT_TRUE(cpu[0].read);
  EXPECT_TRUE(cpu[0].dumpComplete);
  EXPECT_EQ(Bytes(cpu[0].planted), Planted());
  EXPECT_EQ(Bytes(cpu[0].now), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(cpu[1].entry, 1u);
  EXPECT_FALSE(cpu[1].read);
  EXPECT_FALSE(cpu[1].dumpComplete);

  SsramFunction &s = platform.Machine().Ssram();
  // Lands in region 1 and not in region 0, so the two chipset records differ in their read mark.
  s.Read(0x200, 4);
  // Unlike the CPU device, this one keeps the data and just sets bit 31 of the header: 0x502 turns
  // into 0x80000502 and the other twelve bytes stay.
  s.Clear();
  auto chipset = s.Records();
  ASSERT_EQ(chipset.size(), 2u);
  EXPECT_EQ(chipset[0].region, 0u);
  EXPECT_FALSE(chipset[0].read);
  EXPECT_EQ(chipset[1].region, 1u);
  EXPECT_TRUE(chipset[1].read);
  std::vector<uint8_t> consumed = Planted(0x80000502);
  EXPECT_EQ(Bytes(chipset[1].now), consumed);

  // Finish audits them: the cleared socket record and both consumed chipset records are lost
  // (nothing is published), the incomplete dump is no record to lose.
  const RunResult run = platform.Finish(EFI_SUCCESS);
  std::vector<std::string> lost;
  for (const auto &f : run.findings) {
    // Other kinds of finding may turn up in a run, so they are skipped. The text before the first
    // colon is the record's name: "socket 0 entry 0: cleared ..." gives "socket 0 entry 0".
    if (f.kind == "record-lost") lost.push_back(f.detail.substr(0, f.detail.find(':')));
  }
  EXPECT_EQ(lost, (std::vector<std::string>{"socket 0 entry 0", "chipset region 0", "chipset region 1"}));
  // Four records were planted and three are audited, one from the CPU device and two from the
  // chipset.
  ASSERT_EQ(run.plantedRecords.size(), 3u);
}

TEST(RecordAudit, AnAbsentSsramFunctionHoldsNoRecords) {
  VekConfig vek;
  vek.present = false;
  vek.descriptors = {0x00040100};
  // A record is configured on purpose: absence has to win over the configuration, or the audit
  // would report the loss of a record that no device held.
  vek.records = {{0, Planted()}};
  PciConfigSpace pci({});
  FindingLog findings;
  SsramFunction s(vek, pci, findings);
  EXPECT_TRUE(s.Records().empty());
}

}  // namespace
}  // namespace tollvane::sim
