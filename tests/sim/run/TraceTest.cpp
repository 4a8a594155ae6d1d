#include "sim/run/Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tollvane::sim {
namespace {

TraceRecord Read(uint64_t Address, uint64_t Value) {
  TraceRecord r;
  r.kind = AccessKind::MmioRead32;
  r.width = 32;
  r.address = Address;
  r.value = Value;
  return r;
}

TraceRecord Msr(uint32_t Index, uint64_t Value) {
  TraceRecord r;
  r.kind = AccessKind::Msr;
  r.width = 64;
  r.address = Index;
  r.value = Value;
  return r;
}

// Compact picture of a folded trace: "kind@address=value x repeat [group] [+stride]".
std::vector<std::string> Picture(const Trace &T) {
  std::vector<std::string> out;
  for (const TraceEntry &e : T.Entries()) {
    out.push_back(e.kind + "@" + std::to_string(e.address) + "=" + std::to_string(e.value) + " x" +
                  std::to_string(e.repeat) + (e.group != 1 ? " g" + std::to_string(e.group) : "") +
                  (e.stride != 0 ? " +" + std::to_string(e.stride) : ""));
  }
  return out;
}

TraceRecord Read64(uint64_t Address, uint64_t Value) {
  TraceRecord r = Read(Address, Value);
  r.kind = AccessKind::MmioRead64;
  r.width = 64;
  return r;
}

TraceRecord Write(uint64_t Address, uint64_t Value) {
  TraceRecord r = Read(Address, Value);
  r.kind = AccessKind::MmioWrite32;
  return r;
}

TEST(Trace, IdenticalAccessesFoldIntoOneEntry) {
  Trace t;
  for (int i = 0; i < 5; ++i) {
    t.Record(Read(4, 1));
  }
  t.Record(Read(4, 0));   // the value changed: a new entry
  t.Record(Read(12, 0));  // another address
  EXPECT_EQ(Picture(t),
            (std::vector<std::string>{"mmio-read32@4=1 x5", "mmio-read32@4=0 x1", "mmio-read32@12=0 x1"}));
  EXPECT_EQ(t.CountOf(AccessKind::MmioRead32), 7u);
}

// A region copied with 64-bit reads (and its odd last DWORD with a 32-bit one) costs a few
// entries however large it is; anything that breaks the run starts a new entry.
TEST(Trace, SequentialReadsOfOneWidthBecomeOneRangedEntry) {
  struct Case {
    const char *name;
    std::vector<TraceRecord> records;
    std::vector<std::string> picture;
  };
  std::vector<TraceRecord> copy;
  for (uint64_t i = 0; i < 1000; ++i) copy.push_back(Read64(0x1000 + 8 * i, i));
  copy.push_back(Read(0x1000 + 8 * 1000, 7));
  // Seven sequential reads from 0, then Next.
  const auto seven = [](TraceRecord Next) {
    std::vector<TraceRecord> records;
    for (uint64_t i = 0; i < 7; ++i) records.push_back(Read(4 * i, i));
    records.push_back(Next);
    return records;
  };
  const auto sevenThen = [](const std::string &Last) {
    std::vector<std::string> picture;
    for (uint64_t i = 0; i < 7; ++i)
      picture.push_back("mmio-read32@" + std::to_string(4 * i) + "=" + std::to_string(i) + " x1");
    picture.push_back(Last);
    return picture;
  };
  const Case cases[] = {
      {"a region and its odd last DWORD", copy, {"mmio-read64@4096=0 x1000 +8", "mmio-read32@12096=7 x1"}},
      {"eight reads make a range", seven(Read(28, 9)), {"mmio-read32@0=0 x8 +4"}},
      {"a short run keeps its values",
       {Read(0, 1), Read(4, 2), Read(8, 3)},
       {"mmio-read32@0=1 x1", "mmio-read32@4=2 x1", "mmio-read32@8=3 x1"}},
      {"a gap", seven(Read(32, 9)), sevenThen("mmio-read32@32=9 x1")},
      {"going back", seven(Read(0, 9)), sevenThen("mmio-read32@0=9 x1")},
      {"another width", seven(Read64(28, 9)), sevenThen("mmio-read64@28=9 x1")},
      {"writes keep every value", seven(Write(28, 9)), sevenThen("mmio-write32@28=9 x1")},
      {"reads of another kind at the same spacing",
       {Read(0, 0), Read(8, 1), Read(16, 2), Read(24, 3), Read(32, 4), Read(40, 5), Read(48, 6),
        Read64(56, 7)},
       {"mmio-read32@0=0 x1", "mmio-read32@8=1 x1", "mmio-read32@16=2 x1", "mmio-read32@24=3 x1",
        "mmio-read32@32=4 x1", "mmio-read32@40=5 x1", "mmio-read32@48=6 x1", "mmio-read64@56=7 x1"}},
      {"a repeated read is not part of a range",
       {Read(0, 0), Read(0, 0), Read(4, 1), Read(8, 2), Read(12, 3), Read(16, 4), Read(20, 5), Read(24, 6),
        Read(28, 7), Read(32, 8)},
       {"mmio-read32@0=0 x2", "mmio-read32@4=1 x8 +4"}},
      {"a range grows by reads of its own kind only",
       [&] {
         auto records = seven(Read(28, 7));
         records.push_back(Read64(32, 8));
         records.push_back(Read(32, 8));
         return records;
       }(),
       {"mmio-read32@0=0 x8 +4", "mmio-read64@32=8 x1", "mmio-read32@32=8 x1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Trace t;
    for (const auto &r : c.records) t.Record(r);
    EXPECT_EQ(Picture(t), c.picture);
  }
  Trace t;
  for (const auto &r : copy) t.Record(r);
  EXPECT_EQ(t.CountOf(AccessKind::MmioRead64), 1000u);
  EXPECT_EQ(t.CountOf(AccessKind::MmioRead32), 1u);
}

// The mailbox poll: status read, then the MSR read of the wait, again and again, then the final
// status read that sees the command done.
TEST(Trace, ARecurringPairFoldsIntoAGroup) {
  Trace t;
  t.Record(Read(0, 0xA6));
  for (int i = 0; i < 100001; ++i) {
    t.Record(Read(4, 1));
    t.Record(Msr(0xCE, 0x1800));
  }
  t.Record(Read(4, 1));
  EXPECT_EQ(Picture(t), (std::vector<std::string>{"mmio-read32@0=166 x1", "mmio-read32@4=1 x100001 g2",
                                                  "msr@206=6144 x100001 g0", "mmio-read32@4=1 x1"}));
  EXPECT_EQ(t.CountOf(AccessKind::MmioRead32), 100003u);
  EXPECT_EQ(t.CountOf(AccessKind::Msr), 100001u);
}

TEST(Trace, FoldingNeverMergesDifferentSequences) {
  Trace t;
  // A A B B is not (A B) twice.
  t.Record(Read(1, 0));
  t.Record(Read(1, 0));
  t.Record(Msr(2, 0));
  t.Record(Msr(2, 0));
  // A B A C: no group.
  t.Record(Read(1, 0));
  t.Record(Msr(2, 0));
  t.Record(Read(1, 0));
  t.Record(Msr(3, 0));
  // A group does not swallow a repeat of its own last member: [A B] x2, then B again.
  t.Record(Read(5, 0));
  t.Record(Msr(6, 0));
  t.Record(Read(5, 0));
  t.Record(Msr(6, 0));
  t.Record(Msr(6, 0));
  EXPECT_EQ(Picture(t), (std::vector<std::string>{"mmio-read32@1=0 x2", "msr@2=0 x2", "mmio-read32@1=0 x1",
                                                  "msr@2=0 x1", "mmio-read32@1=0 x1", "msr@3=0 x1",
                                                  "mmio-read32@5=0 x2 g2", "msr@6=0 x2 g0", "msr@6=0 x1"}));
  EXPECT_EQ(t.CountOf(AccessKind::Msr), 7u);
}

TEST(Trace, CountedKindsLeaveNoEntries) {
  Trace t;
  for (int i = 0; i < 1000; ++i) {
    t.Count(AccessKind::Tsc);
    t.Count(AccessKind::Pause);
  }
  EXPECT_EQ(t.EntryCount(), 0u);
  const auto counts = t.Counts();
  EXPECT_EQ(counts.at("tsc"), 1000u);
  EXPECT_EQ(counts.at("pause"), 1000u);
  EXPECT_EQ(counts.count("mmio-read32"), 0u);
}

}  // namespace
}  // namespace tollvane::sim
