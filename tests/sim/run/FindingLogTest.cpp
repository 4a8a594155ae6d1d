// The finding log: repeats kept once with a count, and findings about accesses folded into ranges
// the way a driver walks them, so that a region read past a window's end is one finding.
#include "sim/run/FindingLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tollvane::sim {
namespace {

std::vector<std::string> Details(const FindingLog &Log) {
  std::vector<std::string> out;
  for (const Finding &f : Log.Findings()) out.push_back(f.kind + ": " + f.detail);
  return out;
}

TEST(FindingLog, ARegionReadPastItsWindowIsOneRangedFinding) {
  FindingLog log;
  for (uint64_t i = 0; i < 100000; ++i)
    log.AddAccess("mmio-unclaimed", "64-bit read of ", 0xC0080000 + i * 8, 8);
  const auto f = log.Findings();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].kind, "mmio-unclaimed");
  EXPECT_EQ(f[0].detail, "64-bit read of 0xC0080000 x100000 at addresses 8 bytes apart");
  ASSERT_TRUE(f[0].range);
  EXPECT_EQ(f[0].range->first, 0xC0080000u);
  EXPECT_EQ(f[0].range->count, 100000u);
  EXPECT_EQ(f[0].range->stride, 8u);

  FindingLog one;
  one.AddAccess("trelm-window-moved", "32-bit read of ", 0xC0000040, 4,
                ": the Trelm window is now at 0xD0000000");
  ASSERT_EQ(one.Findings().size(), 1u);
  EXPECT_EQ(one.Findings()[0].detail, "32-bit read of 0xC0000040: the Trelm window is now at 0xD0000000");
  EXPECT_FALSE(one.Findings()[0].range) << "a finding of one address is no range";
}

// Each case: the addresses of 32-bit reads in the order they come, and the findings they leave.
TEST(FindingLog, AccessesFoldAsTheyAreWalked) {
  struct Case {
    const char *what;
    std::vector<uint64_t> addresses;
    std::vector<std::string> details;
  };
  const std::string r = "mmio-unclaimed: 32-bit read of ";
  const Case cases[] = {
      {"one address polled", {0x10, 0x10, 0x10}, {r + "0x10 (3 times)"}},
      {"a region read twice",
       {0x10, 0x14, 0x18, 0x10, 0x14, 0x18},
       {r + "0x10 x3 at addresses 4 bytes apart (6 times in all)"}},
      {"two neighbouring registers polled in turn",
       {0x10, 0x14, 0x10, 0x14, 0x10, 0x14, 0x10},
       {r + "0x10 x2 at addresses 4 bytes apart (7 times in all)"}},
      {"a walk read again goes on past the end",
       {0x10, 0x14, 0x10, 0x14, 0x18},
       {r + "0x10 x3 at addresses 4 bytes apart (5 times in all)"}},
      {"a gap starts a new range",
       {0x10, 0x14, 0x1C, 0x20},
       {r + "0x10 x2 at addresses 4 bytes apart", r + "0x1C x2 at addresses 4 bytes apart"}},
      {"a read inside a range that does not start it is an address of its own",
       {0x10, 0x14, 0x18, 0x14},
       {r + "0x10 x3 at addresses 4 bytes apart", r + "0x14"}},
      {"a walk downwards does not fold", {0x18, 0x14, 0x10}, {r + "0x18", r + "0x14", r + "0x10"}},
      {"a second walk over a later start rejoins it",
       {0x10, 0x14, 0x40, 0x44, 0x10, 0x14, 0x40, 0x44},
       {r + "0x10 x2 at addresses 4 bytes apart (4 times in all)",
        r + "0x40 x2 at addresses 4 bytes apart (4 times in all)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FindingLog log;
    for (uint64_t a : c.addresses) log.AddAccess("mmio-unclaimed", "32-bit read of ", a, 4);
    EXPECT_EQ(Details(log), c.details);
  }
}

// Only findings of one kind, text and step fold together; each keeps its own walk, so findings of
// two kinds raised for every access both fold, in the order they first occurred.
TEST(FindingLog, OnlyFindingsOfOneKindTextAndStepFold) {
  FindingLog log;
  for (uint64_t i = 0; i < 4; ++i) {
    log.AddAccess("mmio-unclaimed", "32-bit read of ", 0x100 + i * 4, 4);
    log.AddAccess("trelm-window-moved", "32-bit read of ", 0x100 + i * 4, 4,
                  ": the Trelm window on socket 0");
    log.AddAccess("trelm-window-moved", "32-bit read of ", 0x100 + i * 4, 4,
                  ": the Trelm window on socket 1");
  }
  log.AddAccess("mmio-unclaimed", "64-bit read of ", 0x110, 8);
  log.AddAccess("mmio-unclaimed", "32-bit read of ", 0x110, 8);
  log.AddAccess("mmio-unclaimed", "64-bit write of 0x1 to ", 0x200, 8);
  log.AddAccess("mmio-unclaimed", "64-bit write of 0x2 to ", 0x208, 8);
  EXPECT_EQ(Details(log),
            (std::vector<std::string>{
                "mmio-unclaimed: 32-bit read of 0x100 x4 at addresses 4 bytes apart",
                "trelm-window-moved: 32-bit read of 0x100 x4 at addresses 4 bytes apart: the Trelm "
                "window on socket 0",
                "trelm-window-moved: 32-bit read of 0x100 x4 at addresses 4 bytes apart: the Trelm "
                "window on socket 1",
                "mmio-unclaimed: 64-bit read of 0x110",
                "mmio-unclaimed: 32-bit read of 0x110",
                "mmio-unclaimed: 64-bit write of 0x1 to 0x200",
                "mmio-unclaimed: 64-bit write of 0x2 to 0x208",
            }));
}

TEST(FindingLog, RepeatsAreKeptOnceWithACount) {
  FindingLog log;
  log.Add("mmio-unclaimed", "read of 0x10");
  log.Add("msr-unknown", "RDMSR 0x1");
  log.Add("mmio-unclaimed", "read of 0x10");
  log.Add("mmio-unclaimed", "read of 0x10");
  const auto f = log.Findings();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].kind, "mmio-unclaimed");
  EXPECT_EQ(f[0].detail, "read of 0x10 (3 times)");
  EXPECT_FALSE(f[0].range);
  EXPECT_EQ(f[1].detail, "RDMSR 0x1");
  // A plain finding whose text reads like an access's is not one: it never folds with them.
  log.AddAccess("mmio-unclaimed", "read of ", 0x10, 4);
  EXPECT_EQ(log.Findings().size(), 3u);
}

}  // namespace
}  // namespace tollvane::sim
