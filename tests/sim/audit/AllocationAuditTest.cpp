// The audit that the driver leaks no memory: what it still holds after the run is published,
// kept in module data or given back; anything else is an allocation-leaked finding.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/audit/AllocationAudit.h"
#include "sim/dxe/DxeEnvironment.h"
#include "sim/run/Platform.h"

#include <Host/HostSeam.h>
#include <Library/FerrinHostDataLib.h>

namespace tollvane::sim {
namespace {

/// Host memory standing in for the driver's allocations: three pool blocks of 40 bytes (A, B,
/// C, 64 bytes apart) and one page (P) after them.
struct Held {
  // Zeroed, so no stray value looks like an address, and made of 64-bit words, so each block
  // starts on an 8-byte boundary. The 8704 bytes leave room for two pages at P (256 + 8192 =
  // 8448). Addresses come from this buffer, so a copy of Held would have different ones.
  std::vector<uint64_t> memory = std::vector<uint64_t>(1024 + 64, 0);
  uint64_t Base() const { return reinterpret_cast<uintptr_t>(memory.data()); }
  uint64_t A() const { return Base(); }
  uint64_t B() const { return Base() + 64; }
  uint64_t C() const { return Base() + 128; }
  uint64_t P() const { return Base() + 256; }
  // For a pool block the size in bytes counts; for pages the byte size is 0 and the page count,
  // the second value, counts.
  std::vector<Allocation> Allocations() const {
    return {Allocation{A(), 1, EfiBootServicesData, true, 40, true},
            Allocation{B(), 1, EfiBootServicesData, true, 40, true},
            Allocation{C(), 1, EfiBootServicesData, true, 40, true},
            Allocation{P(), 1, EfiRuntimeServicesCode, false, 0, true}};
  }
  // An unknown address becomes "?", which no case expects.
  std::string Name(uint64_t Address) const {
    return Address == A() ? "A" : Address == B() ? "B" : Address == C() ? "C" : Address == P() ? "P" : "?";
  }
};

// Writes into Held's memory by its numeric address, which is how a case plants a pointer inside an
// allocation even though it gets Held as const. All eight bytes must fit in the block.
void Put(uint64_t At, uint64_t Value) { std::memcpy(reinterpret_cast<void *>(At), &Value, sizeof Value); }

// Offset + 8 must not exceed Size, so the default 16 bytes allow offsets up to 8.
std::vector<uint8_t> HoldingAt(size_t Offset, uint64_t Value, size_t Size = 16) {
  std::vector<uint8_t> bytes(Size, 0);
  std::memcpy(bytes.data() + Offset, &Value, sizeof Value);
  return bytes;
}

struct LeakCase {
  // Also becomes the GoogleTest parameter name, so it must be unique within its suite and use only
  // letters, digits and underscores.
  const char *name;
  /// Sets the run and the module data up; the allocations are Held's.
  std::function<void(const Held &, RunResult &, std::vector<std::vector<uint8_t>> &)> setUp;
  std::set<std::string> leaked;
};

// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const LeakCase &Case, std::ostream *Out) { *Out << Case.name; }

class AllocationAudit : public ::testing::TestWithParam<LeakCase> {};

TEST_P(AllocationAudit, FindsWhatNothingHolds) {
  const LeakCase &c = GetParam();
  Held held;
  RunResult run;
  run.allocations = held.Allocations();
  std::vector<std::vector<uint8_t>> module;
  c.setUp(held, run, module);
  // The spans point into the vectors in module, so they are taken after setUp has filled it, and
  // module must outlive the audit.
  std::vector<std::span<const uint8_t>> moduleData(module.begin(), module.end());
  std::vector<Finding> findings;
  AuditAllocations(run, moduleData, findings);
  std::set<std::string> leaked;
  for (const Finding &f : findings) {
    EXPECT_EQ(f.kind, "allocation-leaked");
    for (const Allocation &a : run.allocations) {
      // The trailing comma makes the whole address match, not just the start of a longer one.
      if (f.detail.find(" at " + Hex(a.address) + ",") != std::string::npos)
        leaked.insert(held.Name(a.address));
    }
  }
  // The set alone would hide a second finding for the same allocation or one that names none of
  // them.
  EXPECT_EQ(findings.size(), c.leaked.size());
  EXPECT_EQ(leaked, c.leaked);
}

using R = RunResult;
using M = std::vector<std::vector<uint8_t>>;

// The entry is filled in even when Installed is false, so that case shows that the flag decides,
// not a missing buffer address.
RecordRegionView CpuProtocol(bool Installed, uint64_t Buffer) {
  RecordRegionView view;
  view.name = "CpuCrashLogRecordRegion";
  view.installed = Installed;
  RecordRegionEntry entry;
  entry.bufferAddress = Buffer;
  entry.bufferSize = 16;
  view.entries.push_back(entry);
  return view;
}

TraceEntry Free(const char *Service, uint64_t Address) {
  TraceEntry e;
  e.kind = std::string("bs:") + Service;
  e.address = Address;
  // The top bit marks an error status in 64-bit UEFI, so this entry records a free that was
  // refused.
  e.value = 0x800000000000000EULL;
  return e;
}

// Pool blocks are 40 bytes long and 64 apart: A + 39 still holds A, while A + 40 falls in the gap
// before B and holds nothing. In module data a pointer counts only at a multiple of eight bytes,
// so A's address at offset 4 is missed.
INSTANTIATE_TEST_SUITE_P(
    Holders, AllocationAudit,
    ::testing::Values(
        LeakCase{"NothingHoldsThem", [](const Held &, R &, M &) {}, {"A", "B", "C", "P"}},
        LeakCase{"ModuleDataHoldsAnAddressInside",
                 [](const Held &H, R &, M &Module) { Module.push_back(HoldingAt(8, H.A() + 39)); },
                 {"B", "C", "P"}},
        LeakCase{"AnAddressJustPastAPoolBlockHoldsNothing",
                 [](const Held &H, R &, M &Module) { Module.push_back(HoldingAt(0, H.A() + 40)); },
                 {"A", "B", "C", "P"}},
        LeakCase{"ModuleDataHoldsAddressesOnlyAtAlignedOffsets",
                 [](const Held &H, R &, M &Module) { Module.push_back(HoldingAt(4, H.A())); },
                 {"A", "B", "C", "P"}},
        LeakCase{"AnInstalledInterfaceAndTheDataItPointsTo",
                 [](const Held &H, R &Run, M &) {
                   Run.installedProtocols.push_back({"FerrinHostData", "", 1, H.B(), true});
                   // C is reached in two steps: the interface keeps B, and B's second word points
                   // to C.
                   Put(H.B() + 8, H.C());
                 },
                 {"A", "P"}},
        LeakCase{"AProtocolThePlatformInstalledHoldsNothing",
                 [](const Held &H, R &Run, M &) {
                   // The same address as in the case before, but the last value says the driver
                   // did not install it, so B stays leaked.
                   Run.installedProtocols.push_back({"Pcd", "", 1, H.B(), false});
                 },
                 {"A", "B", "C", "P"}},
        LeakCase{"KeptDataIsFollowedToo",
                 [](const Held &H, R &, M &Module) {
                   Module.push_back(HoldingAt(0, H.P()));
                   // The last eight bytes of the page, so the test fails if the search stops short
                   // of the page's end.
                   Put(H.P() + kPageSize - 8, H.A());
                 },
                 {"B", "C"}},
        LeakCase{"ARecordCopyIsPublishedButNotSearched",
                 [](const Held &H, R &Run, M &) {
                   Run.recordRegions.push_back(CpuProtocol(true, H.P()));
                   // P is kept as a published record buffer, but its bytes are record data, not
                   // pointers, so A's address in it keeps nothing.
                   Put(H.P(), H.A());
                 },
                 {"A", "B", "C"}},
        LeakCase{"AProtocolNotFoundPublishesNothing",
                 [](const Held &H, R &Run, M &) { Run.recordRegions.push_back(CpuProtocol(false, H.P())); },
                 {"A", "B", "C", "P"}},
        LeakCase{"AnAcpiTableHoldsAddressesAtAnyOffset",
                 [](const Held &H, R &Run, M &) {
                   AcpiTable table;
                   table.signature = "BERT";
                   // An odd offset counts here, unlike in module data.
                   table.bytes = HoldingAt(3, H.C(), 48);
                   Run.acpiTables.push_back(table);
                 },
                 {"A", "B", "P"}},
        LeakCase{"FreesThePlatformRefusedGiveBack",
                 [](const Held &H, R &Run, M &) {
                   // A refused free still counts as giving the memory back, for pages and pool
                   // alike.
                   Run.trace = {Free("FreePages", H.P()), Free("FreePool", H.B())};
                 },
                 {"A", "C"}},
        LeakCase{"AFreeOfAnotherAddressGivesNothingBack",
                 [](const Held &H, R &Run, M &) {
                   // A free must name the start of the block. An address inside it is enough when
                   // module data holds it, but not here.
                   Run.trace = {Free("FreePool", H.A() + 8)};
                   // Carries C's address but is no free, so C stays leaked.
                   TraceEntry read;
                   read.kind = "mmio-read32";
                   read.address = H.C();
                   Run.trace.push_back(read);
                 },
                 {"A", "B", "C", "P"}}),
    [](const auto &Info) { return std::string(Info.param.name); });

// The first and last bytes of all allocations bound the addresses that can hold one.
INSTANTIATE_TEST_SUITE_P(Bounds, AllocationAudit,
                         ::testing::Values(LeakCase{"TheLastByteOfTheLastAllocationHoldsIt",
                                                    [](const Held &H, R &, M &Module) {
                                                      // P + 4095, the highest address that still holds an
                                                      // allocation.
                                                      Module.push_back(HoldingAt(0, H.P() + kPageSize - 1));
                                                    },
                                                    {"A", "B", "C"}},
                                           LeakCase{"AddressesJustOutsideAllAllocationsHoldNothing",
                                                    [](const Held &H, R &, M &Module) {
                                                      // One byte below A and the first byte after P's
                                                      // page: both lie just outside the range.
                                                      Module.push_back(HoldingAt(0, H.A() - 1));
                                                      Module.push_back(HoldingAt(8, H.P() + kPageSize));
                                                    },
                                                    {"A", "B", "C", "P"}}),
                         [](const auto &Info) { return std::string(Info.param.name); });

TEST(AllocationAuditFinding, NamesAddressSizeAndMemoryType) {
  Held held;
  const std::string rest = ": neither published, nor freed, nor held by the driver's module data";
  struct Case {
    Allocation allocation;
    std::string detail;
  };
  // Covers the singular and plural wording and both units; the memory types are the numeric values
  // of the UEFI enum.
  const Case cases[] = {
      {{held.A(), 1, EfiBootServicesData, true, 40, true},
       "pool block of 40 bytes at " + Hex(held.A()) + ", memory type 4" + rest},
      {{held.B(), 1, EfiRuntimeServicesData, true, 1, true},
       "pool block of 1 byte at " + Hex(held.B()) + ", memory type 6" + rest},
      {{held.P(), 1, EfiRuntimeServicesCode, false, 0, true},
       "1 page at " + Hex(held.P()) + ", memory type 5" + rest},
      {{held.P(), 2, EfiBootServicesData, false, 0, true},
       "2 pages at " + Hex(held.P()) + ", memory type 4" + rest},
  };
  for (const Case &c : cases) {
    RunResult run;
    run.allocations = {c.allocation};
    std::vector<Finding> findings;
    // With no module data and an otherwise empty run nothing can hold the allocation, so exactly
    // one finding is due.
    AuditAllocations(run, {}, findings);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].detail, c.detail);
  }
}

// On the bench: a pool block the driver allocated is leaked until one of its module globals holds it.
TEST(AllocationAuditFinding, ModuleGlobalsKeepWhatTheyHold) {
  // The leaking pass comes first, before this test has stored anything in the global.
  for (const bool kept : {false, true}) {
    Platform platform{PlatformConfig{}};
    VOID *buffer = nullptr;
    ASSERT_EQ(platform.Environment().AllocatePool(EfiBootServicesData, 31, &buffer), EFI_SUCCESS);
    // Must happen before Finish, whose result already carries the audit's findings.
    if (kept) mFerrinHostData = static_cast<UINT8 *>(buffer);
    const RunResult run = platform.Finish(EFI_SUCCESS);
    std::vector<std::string> leaks;
    for (const auto &f : run.findings) {
      if (f.kind == "allocation-leaked") leaks.push_back(f.detail);
    }
    if (kept) {
      // The message is evaluated only on failure, when leaks has a first element.
      EXPECT_TRUE(leaks.empty()) << leaks[0];
    } else {
      EXPECT_EQ(leaks, std::vector<std::string>{"pool block of 31 bytes at " +
                                                Hex(reinterpret_cast<uintptr_t>(buffer)) +
                                                ", memory type 4: neither published, nor freed, nor held by "
                                                "the driver's module data"});
    }
  }
}

TEST(ModuleData, ResetZeroesEveryGlobalTheAuditReads) {
  const auto data = ModuleDataBytes();
  // With no spans the loops below would pass without checking anything.
  ASSERT_FALSE(data.empty());
  // The spans view the live globals, so filling them changes the globals themselves; the non-null
  // check that follows proves it for mFerrinHostData. The pointers are garbage until the reset and
  // must not be followed.
  for (const auto bytes : data) std::memset(const_cast<uint8_t *>(bytes.data()), 0xA5, bytes.size());
  EXPECT_NE(mFerrinHostData, nullptr);
  host::ResetModuleData();
  // The same spans show the state after the reset, so they need not be fetched again.
  for (const auto bytes : data) {
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t B) { return B == 0; }));
  }
  EXPECT_EQ(mFerrinHostData, nullptr);
}

}  // namespace
}  // namespace tollvane::sim
