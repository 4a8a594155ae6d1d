// The keys of the chipset's crash log: the discovery header the PMC reports (fields or its raw 64
// bits), the SSRAM function at PCI 0:20.2 and its registers, and what its SSRAM holds: the
// descriptor table at the header's DescriptorTableOffset, each descriptor's record, and raw
// DWORDs; laid out once the whole section is read.

#include <algorithm>

#include "sim/scenario/keys/KeyBuilders.h"
#include "sim/devices/ssram/SsramFunction.h"

namespace tollvane::scenario::keys {

namespace {

// Does three jobs: the bound handed to the 16-bit Number keys, the mask of the header's table
// offset, and the largest offset or DWORD count that LayOutSsram lets a descriptor state.
constexpr uint64_t k16 = 0xFFFF;
constexpr uint64_t kCrashlogCapability = 1ULL << 0;
constexpr uint64_t kReArmSupported = 1ULL << 7;
constexpr uint64_t kCrashLogDisabled = 1ULL << 31;
constexpr unsigned kTableOffsetShift = 48;
/// The descriptors the driver reads at most; a larger NumOfRegions is cut off to it.
constexpr uint32_t kMaxRegions = 6;
constexpr uint32_t kDescriptorSizeShift = 16;
/// The PCI segment addresses of the SSRAM function's configuration space.
constexpr uint64_t kFunctionSpan = 0x1000;
/// What an empty BAR0 gets from the driver.
constexpr uint64_t kDefaultBar = 0xFE600000;

sim::VekConfig &Vek(Context &C) { return C.Platform().vek; }

// The bit is a template argument, so each instantiation is a plain function that Bool can take as
// its action. Only that bit changes: from a header of 0x81, ReArmSupported `false` leaves 0x01.
template <uint64_t Bit>
void SetHeaderBit(Context &C, const Value &V) {
  Vek(C).header = V.flag ? Vek(C).header | Bit : Vek(C).header & ~Bit;
}

// The fields that may not stand beside Raw. A field added to Header() has to be added here too, or
// it could be combined with Raw unnoticed.
constexpr std::string_view kHeaderFields[] = {"CrashlogCapability", "ReArmSupported", "CrashLogDisabled",
                                              "DescriptorTableOffset"};

// The fields edit C.Platform().vek.header in place, on top of the value VekKeys() puts there when
// the Vek section opens, so a field left out keeps that default. Raw replaces all 64 bits, which
// is why the closing check refuses a mix: the result would depend on which key was applied last.
Decl Header() {
  Decl d = Section(
      "Header",
      "the 64-bit discovery header the PMC reports for the DISCOVERY sub-command (a number in its place is "
      "`Raw`)",
      {
          Bool("CrashlogCapability", "`true`", "bit 0: the chipset crash-log feature exists",
               SetHeaderBit<kCrashlogCapability>),
          Bool("ReArmSupported", "`true`", "bit 7: the re-arm sub-command may be sent after collection",
               SetHeaderBit<kReArmSupported>),
          Bool("CrashLogDisabled", "`false`", "bit 31: the feature is disabled",
               SetHeaderBit<kCrashLogDisabled>),
          Number("DescriptorTableOffset", k16, "`0`",
                 "bits 63:48: the descriptor table's byte offset from the SSRAM BAR",
                 [](Context &C, const Value &V) {
                   // The old 16 bits are cleared before the new ones are ORed in, so an offset
                   // replaces the earlier one instead of merging with it. With the default header
                   // 0x81, an offset of 0x200 gives 0x0200000000000081.
                   Vek(C).header = (Vek(C).header & ~(k16 << kTableOffsetShift)) | V.number
                                                                                       << kTableOffsetShift;
                 }),
          Number("Raw", k64, "none", "the header's 64 bits as they are, instead of its fields",
                 [](Context &C, const Value &V) { Vek(C).header = V.number; }),
      },
      [](Context &C, const Value &V) {
        // Kept apart from the value, since a header that is given may equal the default.
        // RefuseVekConflicts needs to know that it was written at all.
        C.vek.headerGiven = true;
        C.vek.headerWhere = V.Where();
      },
      [](Context &, const Value &V) {
        if (V.Given("Raw") == nullptr) return;
        for (std::string_view field : kHeaderFields) {
          if (V.Given(field) != nullptr)
            V.FailAtKey(field, "give the header's fields or its Raw bits, not both");
        }
      });
  // A bare number takes the path of Raw and so drops the default capability bits as well: `0`
  // gives a header of 0, not 0x81.
  d.shorthand = "Raw";
  return d;
}

// Opening the section records functionWhere even if it sets nothing but Present, and that alone
// arms the PciConfig check in RefuseVekConflicts. The closing check runs on the finished value of
// Present.
Decl Function() {
  // Fixes the bound at 16 bits for the ID and command registers, whose actions cast the number to
  // uint16_t.
  auto field16 = [](std::string_view Name, std::string_view Default, std::string_view Meaning, Apply A) {
    return Number(Name, k16, Default, Meaning, A);
  };
  // The address follows the PCI segment layout, bus << 20 | device << 15 | function << 12: device
  // 20 gives 0xA0000 and function 2 adds 0x2000.
  return Section(
      "SsramFunction", "the SSRAM function at PCI segment 0, bus 0, device 20, function 2 (address 0xA2000)",
      {
          Bool("Present", "`true`", "the function exists (`false`: its registers read all ones)",
               [](Context &C, const Value &V) { Vek(C).present = V.flag; }),
          field16("VendorId", "`0xFFFE`", "the vendor ID (offset 0x00, read only)",
                  [](Context &C, const Value &V) { Vek(C).vendorId = static_cast<uint16_t>(V.number); }),
          field16("DeviceId", "`0x0C1E`", "the device ID (offset 0x02, read only)",
                  [](Context &C, const Value &V) { Vek(C).deviceId = static_cast<uint16_t>(V.number); }),
          field16("Command", "`0`", "the command register (offset 0x04); bit 1 memory space, bit 0 I/O space",
                  [](Context &C, const Value &V) { Vek(C).command = static_cast<uint16_t>(V.number); }),
          Number("Bar0Low", k32, "`0x4`",
                 "BAR0's low DWORD (offset 0x10); bits 3:0 are attribute bits (0x4: a 64-bit memory BAR)",
                 [](Context &C, const Value &V) { Vek(C).bar0Low = static_cast<uint32_t>(V.number); }),
          Number("Bar0High", k32, "`0`", "BAR0's high DWORD (offset 0x14)",
                 [](Context &C, const Value &V) { Vek(C).bar0High = static_cast<uint32_t>(V.number); }),
          Number("WindowSize", k32, "`0x10000`",
                 "bytes the SSRAM decodes, a power of two from 0x1000 to 0x100000; BAR0's bits below it are "
                 "fixed",
                 [](Context &C, const Value &V) {
                   // A power of two shares no bit with the number below it: 0x3000 & 0x2FFF is
                   // 0x2000, so 0x3000 is refused. Zero would pass that test and is caught by the
                   // lower bound. SsramWindow relies on this rule, because it uses windowSize - 1
                   // as an address mask.
                   if (V.number < 0x1000 || V.number > sim::VekConfig::kMaxWindowSize ||
                       (V.number & (V.number - 1)) != 0) {
                     V.Fail(sim::Hex(V.number) + " is not a power of two from 0x1000 to 0x100000");
                   }
                   Vek(C).windowSize = static_cast<uint32_t>(V.number);
                 }),
      },
      [](Context &C, const Value &V) { C.vek.functionWhere = V.Where(); },
      [](Context &C, const Value &V) {
        // With the function absent its registers read all ones, so values given for them would
        // have no effect.
        if (!Vek(C).present) RefuseAllButPresent(V);
      });
}

// Valid only once Region()'s opening callback has pointed C.descriptor at an entry of
// C.vek.descriptors; the actions of the region's keys all go through it.
PlantedDescriptor &Descriptor(Context &C) { return *C.descriptor; }

// The keys only collect what was given. The descriptor DWORD is composed in LayOutSsram, because a
// default offset depends on the table's place and size and on the records of lower regions, which
// may come later in the scenario.
Decl Region() {
  return Section(
      "", "",
      {
          Number("Offset", k16, "after the table and the records before it, 8-byte aligned",
                 "bits 15:0: the record's byte offset from the SSRAM BAR",
                 [](Context &C, const Value &V) { Descriptor(C).offset = static_cast<uint32_t>(V.number); }),
          Number("SizeInDwords", k16, "the record's length, else `0`",
                 "bits 31:16: the region's length in DWORDs",
                 [](Context &C, const Value &V) {
                   Descriptor(C).sizeInDwords = static_cast<uint32_t>(V.number);
                 }),
          Number("Raw", k32, "none", "the descriptor's DWORD as it is, instead of its fields (no record)",
                 [](Context &C, const Value &V) { Descriptor(C).raw = static_cast<uint32_t>(V.number); }),
          RecordKeys("the crash record at the region's offset: a file, or DWORDs over a fill",
                     [](Context &C, const Value &V) {
                       Descriptor(C).hasRecord = true;
                       Descriptor(C).recordWhere = V.Where();
                       // Points C.record at this descriptor's own record, the one LayOutSsram
                       // measures and turns into bytes.
                       C.record = &Descriptor(C).record;
                     }),
      },
      [](Context &C, const Value &V) {
        // The key is the region's index. Indexing creates the entry, so a region with no keys of
        // its own still counts when LayOutSsram sizes the table.
        PlantedDescriptor &d = C.vek.descriptors[static_cast<uint32_t>(C.LastKey())];
        d.where = V.Where();
        C.descriptor = &d;
      },
      [](Context &, const Value &V) {
        // LayOutSsram copies a Raw descriptor and skips the rest of its work for that region, so
        // fields or a record given beside it would be dropped silently.
        if (V.Given("Raw") == nullptr) return;
        for (std::string_view key : {"Offset", "SizeInDwords", "Record"}) {
          if (V.Given(key) != nullptr) {
            V.FailAtKey(key, "give the descriptor's fields or its Raw DWORD, not both");
          }
        }
      });
}

/// Lays out the descriptor table, the records and the raw DWORDs in the SSRAM, refusing anything
/// outside it, anything a 16-bit descriptor field cannot state, and anything that overlaps.
void LayOutSsram(Context &C, const Value &) {
  sim::VekConfig &v = Vek(C);
  WindowLayout layout(C, v.windowSize, "SSRAM");
  const auto place = [&](const Location &Where, const std::string &What, uint64_t Begin, uint64_t Length) {
    layout.Place(Where, What, Begin, Length);
  };
  // One past the highest index, not the number of entries: regions 0 and 3 give 4, and the
  // descriptors 1 and 2 between them stay 0.
  const uint32_t planted = C.vek.descriptors.empty() ? 0 : C.vek.descriptors.rbegin()->first + 1;
  // A NumOfRegions that was given stands, even if it disagrees with the planted regions; the flag
  // keeps a given 0 distinct from a missing key.
  if (!C.vek.numOfRegionsGiven) v.numOfRegions = planted;
  // The table spans what the driver reads of it (at most 6 descriptors) and what is planted.
  const uint64_t table = v.DescriptorTableOffset();
  // The leading 4 bytes are the count DWORD. With NumOfRegions 10 and 2 planted regions the table
  // takes 4 + 4 × 6 = 28 bytes; with 8 planted it takes 36.
  const uint64_t tableBytes = 4 + 4 * uint64_t{std::max(planted, std::min(v.numOfRegions, kMaxRegions))};
  // Blames the header's line if a header was given, otherwise the Vek section, where the default
  // offset comes from.
  place(C.vek.headerWhere.keyPath.empty() ? C.vek.where : C.vek.headerWhere, "the descriptor table", table,
        tableBytes);
  // Sized to one past the highest index, so each write by index in the loop below is in range.
  v.descriptors.assign(planted, 0);
  // The first free place for a record without an Offset: a 28-byte table at 0 puts it at 0x20.
  uint64_t next = AlignUp8(table + tableBytes);
  // Runs in index order, whatever the order in the scenario, so default offsets rise with the
  // region's index.
  for (auto &[index, d] : C.vek.descriptors) {
    if (d.raw) {
      v.descriptors[index] = *d.raw;
      continue;
    }
    const std::string which = "the record of region " + std::to_string(index);
    uint64_t length = 0;
    if (d.hasRecord) {
      // The check below reads sizeInDwords without testing it, so it counts on this call to have
      // settled a size when the key was left out.
      length = RecordLength(C, d.record, d.recordWhere, d.sizeInDwords);
      // A larger count would lose its upper bits when shifted into bits 31:16: 0x10000 DWORDs
      // would be stated as 0.
      if (*d.sizeInDwords > k16) {
        FailAt(C, d.recordWhere,
               "the record is " + sim::Hex(*d.sizeInDwords) +
                   " DWORDs, more than a descriptor's SizeInDwords can state (0xFFFF)");
      }
    }
    if (!d.offset) {
      // Tested while next is still 64 bits wide and before the offset is stored, since the field
      // has room for 16 bits only.
      if (next > k16) {
        FailAt(C, d.hasRecord ? d.recordWhere : d.where,
               "no offset a descriptor can state (at most 0xFFFF) places it after the table and the records "
               "before it: give Offset");
      }
      d.offset = static_cast<uint32_t>(next);
    }
    if (d.hasRecord) {
      place(d.recordWhere, which, *d.offset, length);
      // The maximum keeps a record with a low explicit Offset from pulling next back over places
      // already used. A region without a record does not move next, so two such regions in a row
      // get the same default offset.
      next = std::max(next, AlignUp8(*d.offset + length));
      v.records[index] = RecordBytes(d.record, length);
    }
    // The shift binds tighter than the OR: offset 0x20 and size 0x10 give 0x00100020. A region
    // with neither a size nor a record states a size of 0.
    v.descriptors[index] = *d.offset | d.sizeInDwords.value_or(0) << kDescriptorSizeShift;
  }
  // The values are in the platform's raw map already; this only enters their places, so that they
  // are checked against the window, the table and the records.
  for (const auto &[offset, where] : C.vek.rawWhere) {
    place(where, "the SSRAM DWORD at " + sim::Hex(offset), offset, 4);
  }
  // Has to come last, once the table, the records and the raw DWORDs are all placed.
  layout.RefuseOverlaps();
}

}  // namespace

// The opening callback sets the defaults, the keys overwrite them, and LayOutSsram closes the
// section when all of them are known. Clashes with other sections are left to RefuseVekConflicts
// and RefuseOverlappingWindows.
Decl VekKeys() {
  // The highest key is the last DWORD of the largest window allowed. Whether an offset fits the
  // window actually configured is settled in LayOutSsram.
  Decl raw = Entries(
      "Raw", Type::Number, sim::VekConfig::kMaxWindowSize - 4, "OFFSET", "mapping offset -> 32-bit", "none",
      "SSRAM DWORDs as they are, by offset from the BAR (DWORD aligned), for what the other keys cannot "
      "plant; one that overlaps the table or a record is refused",
      Number("", k32, "", "", [](Context &C, const Value &V) {
        const uint32_t offset = static_cast<uint32_t>(C.LastKey());
        if ((offset & 3) != 0) V.Fail("the offset " + sim::Hex(offset) + " is not DWORD aligned");
        Vek(C).raw[offset] = static_cast<uint32_t>(V.number);
        C.vek.rawWhere[offset] = V.Where();
      }));
  return Section(
      "Vek",
      "the chipset's crash log: its discovery header, the SSRAM function and what its SSRAM holds (without "
      "this section the PMC reports a header of 0: no chipset crash log)",
      {
          Header(),
          Function(),
          Number("NumOfRegions", k32, "one past the highest of `Regions`, else `0`",
                 "the descriptor table's first DWORD: the number of region descriptors",
                 [](Context &C, const Value &V) {
                   Vek(C).numOfRegions = static_cast<uint32_t>(V.number);
                   C.vek.numOfRegionsGiven = true;
                 }),
          Entries("Regions", Type::Number, 0xFF, "I", "mapping index -> descriptor", "none",
                  "the region descriptors, descriptor i at the table's offset + 4 + 4 × i", Region()),
          std::move(raw),
      },
      [](Context &C, const Value &V) {
        C.vek.given = true;
        C.vek.where = V.Where();
        // A chipset with the feature: capable, enabled, re-armable, its table at the BAR.
        Vek(C).header = kCrashlogCapability | kReArmSupported;
      },
      LayOutSsram);
}

// Compares Vek with keys outside it, so it needs the whole scenario read first. Each check is
// skipped if its side of the conflict was not given.
void RefuseVekConflicts(Context &C, const Value &) {
  if (C.vek.headerGiven && C.discoveryReplyWhere) {
    FailAt(C, *C.discoveryReplyWhere,
           "the DISCOVERY reply is built from Vek.Header (line " + std::to_string(C.vek.headerWhere.line) +
               "): give one of them");
  }
  if (C.vek.functionWhere) {
    const auto &pci = C.Platform().pciConfig;
    // One lookup is enough: lower_bound finds the first DWORD at or above the function's base, and
    // if that one lies past the function's 0x1000 bytes, no other lies inside them.
    const auto it = pci.lower_bound(sim::VekConfig::kFunction);
    if (it != pci.end() && it->first < sim::VekConfig::kFunction + kFunctionSpan) {
      FailAt(C, *C.vek.functionWhere,
             "PciConfig gives the function's DWORD at " + sim::Hex(it->first) +
                 " already: set its registers here or there, not both");
    }
  }
  if (const std::optional<PlacedWindow> ssram = SsramWindow(C))
    RefuseFixedRangeCollision(C, *ssram, "place it outside");
}

// Gives no window without a Vek section or with the function absent; callers then skip their
// checks. The end is exclusive.
std::optional<PlacedWindow> SsramWindow(Context &C) {
  const sim::VekConfig &v = C.Platform().vek;
  if (!C.vek.given || !v.present) return std::nullopt;
  const uint64_t bar = (uint64_t{v.bar0High} << 32) | v.bar0Low;
  // The attribute bits do not count as an address, so the default BAR0 of 0x4 is empty. The window
  // is then taken at 0xFE600000 and, at the default size, ends at 0xFE610000.
  const bool empty = (bar & ~uint64_t{sim::SsramFunction::kBarAttributeMask}) == 0;
  // Address bits below the window size are fixed in the BAR, so they are masked off: 0xFE601004
  // with a 0x10000 window begins at 0xFE600000.
  const uint64_t begin =
      empty ? kDefaultBar
            : bar & ~(uint64_t{v.windowSize} - 1) & ~uint64_t{sim::SsramFunction::kBarAttributeMask};
  const uint64_t end = begin + v.windowSize;
  return PlacedWindow{
      begin, end, C.vek.functionWhere.value_or(C.vek.where),
      "the SSRAM " + Span(begin, end) + (empty ? " that the driver programs into the empty BAR0" : "")};
}

void RefuseOverlappingWindows(Context &C, const Value &) {
  // In the order the machine asks the windows: the first one that decodes an address answers.
  std::vector<PlacedWindow> windows;
  if (std::optional<PlacedWindow> ssram = SsramWindow(C)) windows.push_back(std::move(*ssram));
  for (PlacedWindow &w : TrelmWindows(C)) windows.push_back(std::move(w));
  // Visits each pair once and blames the later window, as the earlier one would answer for the
  // shared addresses.
  for (size_t later = 1; later < windows.size(); ++later) {
    const PlacedWindow &w = windows[later];
    for (size_t first = 0; first < later; ++first) {
      const PlacedWindow &f = windows[first];
      // Both ranges are half-open, so a window that begins exactly where another ends is accepted.
      if (w.begin < f.end && f.begin < w.end) {
        FailAt(C, w.where,
               w.what + " overlaps " + f.what + " (line " + std::to_string(f.where.line) +
                   "), which answers first: place the windows apart");
      }
    }
  }
}

}  // namespace tollvane::scenario::keys
