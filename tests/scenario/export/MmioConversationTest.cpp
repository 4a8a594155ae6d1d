// The bench's MMIO conversation as the harness replays it: how accesses fold into runs, the pages
// they touch, and the body read back with the harness's own cursor and checks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/export/MmioConversation.h"
#include "sim/export/MmioConversationFormat.h"
#include "sim/run/Run.h"
#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/ScenarioFile.h"

namespace tollvane::sim {
namespace {

struct Access {
  uint64_t address;
  unsigned bytes;
  bool write;
  uint64_t value;
  bool operator==(const Access &O) const {
    return address == O.address && bytes == O.bytes && write == O.write && value == O.value;
  }
};

std::ostream &operator<<(std::ostream &Out, const Access &A) {
  return Out << (A.write ? "write" : "read") << A.bytes * 8 << " 0x" << std::hex << A.address << " 0x"
             << A.value << std::dec;
}

/// Every access of a body, through the harness's cursor; fails the test on a body the harness's
/// check refuses.
std::vector<Access> Replay(const std::vector<uint8_t> &Body) {
  UINT64 where = 0;
  const CHAR8 *error = TvpMmioCheck(Body.data(), Body.size(), &where);
  EXPECT_EQ(error, nullptr) << error << " " << where;
  if (error != nullptr) return {};
  std::vector<Access> out;
  TVP_MMIO_CURSOR cursor;
  TvpMmioStart(Body.data(), &cursor);
  TVP_MMIO_ACCESS a;
  while (TvpMmioNext(&cursor, &a)) out.push_back({a.Address, a.Bytes, a.Write != 0, a.Value});
  EXPECT_EQ(cursor.Index, TvpMmioAccessCount(Body.data()));
  return out;
}

MmioConversation Of(const std::vector<Access> &Accesses) {
  MmioConversation c;
  for (const Access &a : Accesses) c.Add(a.address, a.bytes, a.write, a.value);
  return c;
}

// Each case: the accesses in order, and how many runs they fold into. Every access comes back
// from the body in order, with its own value.
TEST(MmioConversation, FoldsAndGivesBackEveryAccessInOrder) {
  const struct {
    const char *name;
    std::vector<Access> accesses;
    size_t runs;
  } cases[] = {
      {"one read", {{0xFE000004, 4, false, 1}}, 1},
      {"a status polled: one run",
       {{0xFE000004, 4, false, 1}, {0xFE000004, 4, false, 1}, {0xFE000004, 4, false, 1}},
       1},
      {"the status changes: a new run",
       {{0xFE000004, 4, false, 1}, {0xFE000004, 4, false, 1}, {0xFE000004, 4, false, 0}},
       2},
      {"a copy: one block with every value",
       {{0xD0001020, 4, false, 0x301},
        {0xD0001024, 4, false, 2},
        {0xD0001028, 4, false, 2},
        {0xD000102C, 4, false, 9}},
       1},
      {"64-bit copy", {{0xD0000000, 8, false, 1ULL << 40}, {0xD0000008, 8, false, 3}}, 1},
      {"writes that follow each other: a block of writes",
       {{0xFE000080, 4, true, 1},
        {0xFE000084, 4, true, 0},
        {0xFE000088, 4, true, 0},
        {0xFE00008C, 4, true, 0}},
       1},
      {"a read then a write at the next address: two runs",
       {{0xD0000000, 4, false, 1}, {0xD0000004, 4, true, 2}},
       2},
      {"another width at the next address: two runs",
       {{0xD0000000, 4, false, 1}, {0xD0000004, 8, false, 2}},
       2},
      {"a block does not take a repeat of its last access",
       {{0xD0000000, 4, false, 1}, {0xD0000004, 4, false, 2}, {0xD0000004, 4, false, 2}},
       2},
      {"a run of repeats does not become a block",
       {{0xD0000000, 4, false, 1}, {0xD0000000, 4, false, 1}, {0xD0000004, 4, false, 1}},
       2},
      {"a write, the same value written again: one run",
       {{0xFE000000, 4, true, 0x460A6}, {0xFE000000, 4, true, 0x460A6}},
       1},
      {"back and forth between two registers keeps the order",
       {{0xFE000004, 4, false, 1}, {0xFE000090, 4, false, 2}, {0xFE000004, 4, false, 1}},
       3},
      {"a 64-bit value's upper half is kept", {{0xD0000000, 8, true, 0xFFFFFFFF00000001ULL}}, 1},
  };
  for (const auto &c : cases) {
    const MmioConversation conversation = Of(c.accesses);
    EXPECT_EQ(conversation.Runs(), c.runs) << c.name;
    EXPECT_EQ(conversation.Accesses(), c.accesses.size()) << c.name;
    EXPECT_EQ(Replay(conversation.Body()), c.accesses) << c.name;
  }
}

// A mailbox that never finishes: 100,002 status reads between its command and its error are one
// run, and the whole body stays a few runs long.
TEST(MmioConversation, NeverFinishingMailboxStaysSmall) {
  MmioConversation c;
  for (uint64_t i = 0; i < 4; ++i) c.Add(0xFE000080 + 4 * i, 4, true, i == 0 ? 0x1 : 0);
  c.Add(0xFE000000, 4, true, 0x000410A6);
  for (int i = 0; i < 100002; ++i) c.Add(0xFE000004, 4, false, 1);
  EXPECT_EQ(c.Accesses(), 100007u);
  EXPECT_EQ(c.Runs(), 3u);
  const std::vector<uint8_t> body = c.Body();
  EXPECT_EQ(body.size(), sizeof(TVP_MMIO_CONVERSATION) + 8 + 3 * sizeof(TVP_MMIO_RUN) + 16);
  const std::vector<Access> replayed = Replay(body);
  ASSERT_EQ(replayed.size(), 100007u);
  EXPECT_EQ(replayed[4], (Access{0xFE000000, 4, true, 0x000410A6}));
  EXPECT_EQ(replayed.back(), (Access{0xFE000004, 4, false, 1}));
}

// A run longer than a run may count goes on in a new one, and every access still comes back: here
// with a limit of 2, five polls of one register are runs of 2, 2 and 1, and a copy of five DWORDs
// blocks of 2, 2 and 1.
TEST(MmioConversation, RunPastItsCountGoesOnInANewRun) {
  std::vector<Access> polls(5, Access{0xFE000004, 4, false, 1});
  std::vector<Access> copy;
  for (uint64_t i = 0; i < 5; ++i) copy.push_back({0xD0000000 + 4 * i, 4, false, 0x300 + i});
  for (const std::vector<Access> &accesses : {polls, copy}) {
    MmioConversation c(2);
    for (const Access &a : accesses) c.Add(a.address, a.bytes, a.write, a.value);
    EXPECT_EQ(c.Runs(), 3u);
    EXPECT_EQ(Replay(c.Body()), accesses);
  }
}

// The pages a body names: every page an access touches, a block's span and an access reaching
// into the next page included (an unaligned one too, which the bench allows and reports), once
// each and ascending.
TEST(MmioConversation, PagesOfEveryAccess) {
  const MmioConversation c = Of({{0xE0010FFC, 8, true, 0},
                                 {0xD0000FF0, 4, false, 0},
                                 {0xD0001FF8, 8, false, 0},
                                 {0xD0002000, 8, false, 0},
                                 {0xD0000FF0, 4, false, 0},
                                 {0xD0003FFD, 4, false, 0}});
  const std::set<uint64_t> expected{0xD0000000, 0xD0001000, 0xD0002000, 0xD0003000,
                                    0xD0004000, 0xE0010000, 0xE0011000};
  EXPECT_EQ(c.Pages(), expected);
  const std::vector<uint8_t> body = c.Body();
  ASSERT_EQ(TvpMmioPageCount(body.data()), expected.size());
  std::set<uint64_t> named;
  for (UINT32 i = 0; i < TvpMmioPageCount(body.data()); ++i) {
    if (i > 0) EXPECT_LT(TvpMmioPage(body.data(), i - 1), TvpMmioPage(body.data(), i));
    named.insert(TvpMmioPage(body.data(), i));
  }
  EXPECT_EQ(named, expected);
}

// A block of 4-byte values of odd length is padded to 8 bytes, and the run after it still reads
// back: the padding is counted where the harness skips it.
TEST(MmioConversation, OddBlockIsPaddedAndTheNextRunFollows) {
  const std::vector<Access> accesses = {{0xD0000000, 4, false, 1},
                                        {0xD0000004, 4, false, 2},
                                        {0xD0000008, 4, false, 3},
                                        {0xFE000004, 4, false, 7}};
  const std::vector<uint8_t> body = Of(accesses).Body();
  EXPECT_EQ(body.size() % 8, 0u);
  EXPECT_EQ(Replay(body), accesses);
}

// A body the harness must not replay: each spoilt one is refused with what is wrong.
TEST(MmioConversation, CheckRefusesASpoiltBody) {
  const std::vector<uint8_t> good = Of({{0xD0000000, 4, false, 1},
                                        {0xD0000004, 4, false, 2},
                                        {0xD0000008, 4, false, 3},
                                        {0xFE000004, 4, true, 7}})
                                        .Body();
  // Offsets in the good body: the header, one page (0xD0000000; 0xFE000000 the second), then the
  // block's run at 32 with 12 bytes of values and 4 of padding, the write's run at 72.
  const size_t block = sizeof(TVP_MMIO_CONVERSATION) + 2 * 8, write = block + sizeof(TVP_MMIO_RUN) + 16;
  ASSERT_EQ(good.size(), write + sizeof(TVP_MMIO_RUN));
  const struct {
    const char *name;
    void (*spoil)(std::vector<uint8_t> &, size_t, size_t);
    const char *error;
  } cases[] = {
      {"cut in its header", [](std::vector<uint8_t> &B, size_t, size_t) { B.resize(12); },
       "conversation shorter than its header"},
      {"more pages than bytes",
       [](std::vector<uint8_t> &B, size_t, size_t) {
         B[8] = 0xFF;
         B[9] = 0xFF;
       },
       "conversation pages past its end"},
      {"a page not aligned", [](std::vector<uint8_t> &B, size_t, size_t) { B[16] = 4; },
       "conversation page not page aligned; page"},
      {"pages out of order",
       [](std::vector<uint8_t> &B, size_t, size_t) { std::swap_ranges(&B[16], &B[24], &B[24]); },
       "conversation pages not ascending; page"},
      {"a page twice", [](std::vector<uint8_t> &B, size_t, size_t) { std::memcpy(&B[24], &B[16], 8); },
       "conversation pages not ascending; page"},
      {"the last run cut", [](std::vector<uint8_t> &B, size_t, size_t W) { B.resize(W + 8); },
       "conversation run past its end; run"},
      {"a block's values cut",
       [](std::vector<uint8_t> &B, size_t K, size_t) {
         B.resize(K + sizeof(TVP_MMIO_RUN) + 8);
         B[12] = 1;
       },
       "conversation block values past its end; run"},
      {"a width of 2", [](std::vector<uint8_t> &B, size_t, size_t W) { B[W + 20] = 2; },
       "conversation run of another width than 4 or 8 bytes; run"},
      {"a run of no access", [](std::vector<uint8_t> &B, size_t, size_t W) { std::memset(&B[W + 16], 0, 4); },
       "conversation run of no access; run"},
      {"an unknown flag", [](std::vector<uint8_t> &B, size_t, size_t W) { B[W + 21] |= 0x4; },
       "conversation run with unknown flags; run"},
      {"reserved bits set", [](std::vector<uint8_t> &B, size_t, size_t W) { B[W + 23] = 1; },
       "conversation run with unknown flags; run"},
      {"bytes after the last run", [](std::vector<uint8_t> &B, size_t, size_t) { B.resize(B.size() + 8, 0); },
       "conversation bytes after its last run; offset"},
      {"another access count", [](std::vector<uint8_t> &B, size_t, size_t) { B[0] = 5; },
       "conversation runs stand for another number of accesses than its header's:"},
  };
  UINT64 where = 1;
  EXPECT_EQ(TvpMmioCheck(good.data(), good.size(), &where), nullptr);
  for (const auto &c : cases) {
    std::vector<uint8_t> body = good;
    c.spoil(body, block, write);
    const CHAR8 *error = TvpMmioCheck(body.data(), body.size(), &where);
    EXPECT_STREQ(error, c.error) << c.name;
  }
  // Where names the run: the second one here.
  std::vector<uint8_t> body = good;
  body[write + 20] = 2;
  TvpMmioCheck(body.data(), body.size(), &where);
  EXPECT_EQ(where, 1u);
}

// The recorder stands between the driver and the machine and changes nothing: the run's whole
// report (log, trace, counts, devices' states, modelled time) is the plain run's, and it records
// exactly the MMIO accesses the machine counted, the watcher block's 64-bit writes and the
// mailbox's commands included.
TEST(MmioConversation, RecordingChangesNothingAndMissesNoAccess) {
  for (const char *name : {"default", "cpu-crash-watcher", "chipset-crash", "pmc-busy-error"}) {
    const scenario::Scenario s =
        scenario::LoadScenarioFile(std::string(TOLLVANE_SOURCE_DIR "/scenarios/") + name + ".yaml");
    MmioConversation conversation;
    const RunResult recorded = RunDriverRecordingMmio(s.platform, conversation);
    const RunResult plain = RunDriver(s.platform);
    EXPECT_EQ(scenario::ReportJson(recorded, name, "").dump(), scenario::ReportJson(plain, name, "").dump())
        << name;
    uint64_t counted = 0;
    for (const char *kind : {"mmio-read32", "mmio-read64", "mmio-write32", "mmio-write64"}) {
      auto it = plain.accessCounts.find(kind);
      if (it != plain.accessCounts.end()) counted += it->second;
    }
    EXPECT_EQ(conversation.Accesses(), counted) << name;
    EXPECT_GT(counted, 0u) << name;
  }
}

}  // namespace
}  // namespace tollvane::sim
