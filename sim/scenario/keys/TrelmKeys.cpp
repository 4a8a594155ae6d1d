// The keys of each socket's Trelm management function: its registers, its extended capabilities
// (in structured form or as raw DWORDs), and what its window holds: each capability's discovery
// entries, the crash records and the watcher block they point to, laid out once the whole
// function is read.

#include <algorithm>
#include <cstring>

#include "sim/scenario/keys/KeyBuilders.h"
#include "sim/scenario/file/ScenarioFile.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/run/RunResult.h"
#include "sim/devices/trelm/TrelmFunction.h"

namespace tollvane::scenario::keys {

/// The refusal of a Csr register that a socket's Trelm function declares itself.
std::string TrelmOwnsRegister(uint64_t Socket, uint32_t Identifier) {
  return "register " + sim::Hex(Identifier) + " of socket " + std::to_string(Socket) +
         " belongs to its Trelm function: set it under Trelm." + std::to_string(Socket);
}

namespace {

/// Claims the extended DWORDs [Offset, Offset + Bytes) of the function being filled for the key
/// at V, refusing DWORDs outside the capability space, CrashlogCtrl's, and any already claimed.
void ClaimExtended(Context &C, const Value &V, uint32_t Offset, uint32_t Bytes) {
  using sim::TrelmFunction;
  if ((Offset & 3) != 0) V.Fail("the offset " + sim::Hex(Offset) + " is not DWORD aligned");
  // The end of the range counts too: a 16-byte capability fits at 0xFF0, but at 0xFF4 it would run
  // past 0xFFF.
  if (Offset < TrelmFunction::kFirstExtended || Offset + Bytes > TrelmFunction::kLastExtended + 4) {
    V.Fail("DWORDs " + sim::Hex(Offset) + "-" + sim::Hex(Offset + Bytes - 1) +
           " lie outside the extended capabilities (0x100-0xFFF)");
  }
  // Looks at each DWORD, not just the first: a capability at 0x150 is refused because its third
  // DWORD is CrashlogCtrl at 0x158.
  for (uint32_t at = Offset; at < Offset + Bytes; at += 4) {
    if (at == TrelmFunction::kCrashlogCtrlOffset) {
      V.Fail("overlaps CrashlogCtrl at " + sim::Hex(at) + " (set it with CrashlogCtrl)");
    }
    auto owner = C.trelmOwners.find(at);
    if (owner != C.trelmOwners.end()) V.Fail("overlaps " + owner->second + " at " + sim::Hex(at));
  }
  for (uint32_t at = Offset; at < Offset + Bytes; at += 4) {
    // The key path is stored as the owner, so that a later overlap can name the key it collides
    // with.
    C.trelmOwners[at] = V.path;
  }
}

/// Sets the bit field Mask << Shift of the capability's DWORD Dword.
template <unsigned Dword, unsigned Shift, uint32_t Mask>
void SetCapabilityField(Context &C, const Value &V) {
  // The field comes as template arguments because Apply is a plain function pointer and cannot
  // carry captured values. `C.capability` must already be set by the capability's opening hook.
  uint32_t &d = C.trelm->extended[C.capability + 4 * Dword];
  // Replaces only the field's own bits, so keys sharing a DWORD can come in any order. NumEntries
  // 3 (DWORD 2, shift 16, mask 0xFF) turns 0x04000004 into 0x04030004.
  d = (d & ~(Mask << Shift)) | ((static_cast<uint32_t>(V.number) & Mask) << Shift);
}

// ---- the window's contents ----

/// The entry's bytes: its Raw QWORDs, or its fields laid out as the discovery entry's QWORDs.
std::vector<uint8_t> EntryBytes(const PlantedEntry &E) {
  // Raw QWORDs bypass the fields entirely and may be more or fewer than two; LayOutWindow checks
  // them against the entry size.
  if (E.raw) return LittleEndian(*E.raw, 8);
  // With the defaults (access type 3, entry type 0, both flags set) this gives 0x81000003; entry
  // type 4 makes it 0x81000043.
  const uint64_t first = uint64_t{E.accessType} | uint64_t{E.entryType} << 4 |
                         uint64_t{E.reArmSupported} << 24 | uint64_t{E.crashDumpComplete} << 31;
  // The offset fills the low half and the length the high half: offset 0x20 and 4 DWORDs give
  // 0x0000000400000020. A value still unset here is written as 0.
  const uint64_t second = uint64_t{E.regionOffset.value_or(0)} | uint64_t{E.sizeInDwords.value_or(0)} << 32;
  return LittleEndian({first, second}, 8);
}

/// Lays out the discovery entries of the function being filled, the records and the watcher
/// block in its window, refusing anything outside the window and anything that overlaps.
void LayOutWindow(Context &C) {
  sim::TrelmConfig &t = *C.trelm;
  // Collects what every capability of the function places, so that overlaps between capabilities
  // are found as well as those within one.
  WindowLayout layout(C, t.windowSize, "window");
  const auto place = [&](const Location &Where, const std::string &What, uint64_t Begin, uint64_t Length) {
    layout.Place(Where, What, Begin, Length);
  };
  // The offset of the capability that holds the socket's records, empty until the first record is
  // placed.
  std::optional<uint32_t> recordsUnder;
  for (auto &[offset, cap] : C.planted) {
    // Each structured capability is in `planted`, even one without entries; such a one is passed
    // over before its BAR or table offset is checked.
    if (cap.entries.empty()) continue;
    // A reference, so that the entry count filled in below lands in the configuration space and is
    // what the later reads of this DWORD see.
    uint32_t &dword2 = t.extended[offset + 8];
    const uint32_t dword3 = t.extended[offset + 12];
    const unsigned highest = cap.entries.rbegin()->first;
    // Entries 0 and 2 give a count of 3, with entry 1 left unplanted. The highest index allowed is
    // 0xFE, so the count always fits its 8 bits.
    if (!cap.numEntriesGiven) dword2 = (dword2 & ~0x00FF0000U) | (highest + 1) << 16;
    const unsigned bar = dword3 & 0x7;
    // Only the BAR chosen by WindowBar has a window behind it. The capability's own BarIndicator
    // has to name the same one, or its table would have nowhere to lie.
    if (bar != t.windowBar) {
      FailAt(C, cap.where,
             bar > 1 ? "BarIndicator " + std::to_string(bar) +
                           " names no BAR, so its entries have no window to lie in"
                     : "the discovery table lies behind Bar" + std::to_string(bar) +
                           ", which maps no window (WindowBar is " + std::to_string(t.windowBar) + ")");
    }
    // The kind is read from the finished DWORDs rather than from the keys, so defaults and changed
    // IDs are both taken into account.
    const bool dvsec = (t.extended[offset] & 0xFFFF) == 0x23;
    const bool crashLog = dvsec && (dword2 & 0xFFFF) == 4;
    const bool watcher = dvsec && (dword2 & 0xFFFF) == 3;
    // EntrySize counts DWORDs: the default of 4 makes entries of 16 bytes. It may be 0, which
    // makes the table empty.
    const uint64_t entryBytes = uint64_t{dword2 >> 24} * 4;
    const uint64_t table = dword3 & ~0x7U;
    // A given NumEntries may be lower than the entries planted, to describe a malformed table; the
    // space reserved still covers the highest planted entry.
    const uint64_t count = std::max<uint64_t>((dword2 >> 16) & 0xFF, highest + 1);
    // Reserves the whole table, including slots without a planted entry, so no region can be
    // placed over them.
    place(cap.where, "the discovery table of the capability at " + sim::Hex(offset), table,
          count * entryBytes);
    // Regions without an offset follow the table and each other, 8-byte aligned.
    uint64_t next = AlignUp8(table + count * entryBytes);
    // Entries come in index order, which fixes where regions without an offset go. Take a table at
    // 0x100 with two 16-byte entries: the first region starts at 0x120, and if it is 12 bytes long
    // the next one starts at 0x130.
    for (auto &[index, e] : cap.entries) {
      const uint64_t entryAt = table + index * entryBytes;
      const std::string which =
          " of entry " + std::to_string(index) + " of the capability at " + sim::Hex(offset);
      uint64_t length = 0;
      if (e.contents == PlantedEntry::Contents::Record) {
        if (!crashLog)
          FailAt(C, e.contentsWhere,
                 "a crash record belongs to an entry of a crash-log capability (DvsecId 4)");
        // A second record under the same capability is fine; only one under a different capability
        // is refused.
        if (recordsUnder && *recordsUnder != offset) {
          FailAt(C, e.contentsWhere,
                 "the socket's records are planted under the capability at " + sim::Hex(*recordsUnder) +
                     " already: one capability holds them");
        }
        // Also fills in `e.sizeInDwords` when the key was left out, which EntryBytes reads further
        // down.
        length = RecordLength(C, e.record, e.contentsWhere, e.sizeInDwords);
      } else if (e.contents == PlantedEntry::Contents::WatcherBlock) {
        if (!watcher || e.entryType != 4) {
          FailAt(C, e.contentsWhere,
                 "the watcher block belongs to an entry of EntryType 4 of a watcher capability (DvsecId 3)");
        }
        // Set when an earlier entry of this function placed a block, under this capability or
        // another one.
        if (t.watcherBlock) {
          FailAt(C, e.contentsWhere,
                 "the socket has a watcher block already, at window offset " + sim::Hex(*t.watcherBlock));
        }
        // Only the default is tied to the block: a given SizeInDwords is shown in the entry as it
        // is, while the planted block stays 16 bytes.
        if (!e.sizeInDwords) e.sizeInDwords = 4;
        length = 16;
      }
      if (e.contents != PlantedEntry::Contents::None) {
        if (!e.regionOffset) {
          // The difference cannot go below zero: `next` starts at or after the table's end and
          // only grows, and the entry lies inside the table.
          if (next - entryAt - entryBytes > k32)
            FailAt(C, e.contentsWhere, "no region offset places it after the table: give RegionOffset");
          // The offset counts from the end of the entry, not from the table or the window. For a
          // region at 0x120 and a 16-byte entry at 0x100 it is 0x10.
          e.regionOffset = static_cast<uint32_t>(next - entryAt - entryBytes);
        }
        const uint64_t region = entryAt + entryBytes + *e.regionOffset;
        const bool record = e.contents == PlantedEntry::Contents::Record;
        // Has to come before the region is stored: Place refuses what does not fit in the window,
        // so the casts to 32 bits below lose nothing.
        place(e.contentsWhere, (record ? "the record" : "the watcher block") + which, region, length);
        // A region with a given offset moves this on as well, but one that ends before the current
        // position does not pull it back.
        next = std::max(next, AlignUp8(region + length));
        if (record) {
          // The completion flag travels with the record as well as in the entry's bit 31, so both
          // come from the same key.
          t.records.push_back(
              {index, static_cast<uint32_t>(region), RecordBytes(e.record, length), e.crashDumpComplete});
          recordsUnder = offset;
        } else {
          t.watcherBlock = static_cast<uint32_t>(region);
          t.window[static_cast<uint32_t>(region)] = LittleEndian({e.block[0], e.block[1]}, 8);
        }
      }
      // Built only now, because the steps above may have filled in the entry's region offset and
      // length.
      std::vector<uint8_t> bytes = EntryBytes(e);
      // Raw QWORDs that are too long are refused rather than cut, unlike fields; fewer than the
      // entry holds are planted as they are.
      if (e.raw && bytes.size() > entryBytes) {
        FailAt(C, e.where,
               std::to_string(e.raw->size()) + " QWORDs do not fit in an entry of " +
                   std::to_string(entryBytes / 4) + " DWORDs (EntrySize)");
      }
      // An entry shorter than its fields keeps what fits; the driver reads no more of it.
      bytes.resize(std::min<uint64_t>(bytes.size(), entryBytes));
      // Nothing is stored for an entry size of 0 or an empty Raw list.
      if (!bytes.empty()) t.window[static_cast<uint32_t>(entryAt)] = std::move(bytes);
      // Lists only entries long enough to hold the first QWORD. Raw entries are included, since
      // this depends on the capability and not on the contents.
      if (crashLog && entryBytes >= 8) t.crashLogEntries.push_back(static_cast<uint32_t>(entryAt));
    }
  }
  // Runs once all capabilities are placed, as a region of one may run into a table or region of
  // another.
  layout.RefuseOverlaps();
}

// Valid only inside an `Entries` item, whose opening hook sets the pointer.
PlantedEntry &Entry(Context &C) { return *C.entry; }

// These names must match the leaves of DiscoveryEntry. A field missing here would be accepted
// beside `Raw` and then have no effect, because EntryBytes ignores the fields when Raw is set.
constexpr std::string_view kEntryFields[] = {"AccessType",         "EntryType",    "ReArmSupported",
                                             "CrashDump_Complete", "RegionOffset", "SizeInDwords"};

Decl DiscoveryEntry() {
  return Section(
      "", "",
      {
          Number("AccessType", 0xF, "`3`",
                 "`Data64[0]` bits 3:0 (3: the region lies at an offset from the entry)",
                 [](Context &C, const Value &V) { Entry(C).accessType = static_cast<uint8_t>(V.number); }),
          Number("EntryType", 0x1F, "`0`", "`Data64[0]` bits 8:4 (4: the watcher block's entry)",
                 [](Context &C, const Value &V) { Entry(C).entryType = static_cast<uint8_t>(V.number); }),
          Bool("ReArmSupported", "`true`", "`Data64[0]` bit 24",
               [](Context &C, const Value &V) { Entry(C).reArmSupported = V.flag; }),
          Bool("CrashDump_Complete", "`true`", "`Data64[0]` bit 31: the hardware finished the dump",
               [](Context &C, const Value &V) { Entry(C).crashDumpComplete = V.flag; }),
          Number("RegionOffset", k32, "after the table and the regions before it, 8-byte aligned",
                 "`Data64[1]` bits 31:0: the region's byte offset from the end of the entry",
                 [](Context &C, const Value &V) { Entry(C).regionOffset = static_cast<uint32_t>(V.number); }),
          Number("SizeInDwords", k32, "the record's length; 4 for the watcher block; else `0`",
                 "`Data64[1]` bits 63:32: the region's length in DWORDs",
                 [](Context &C, const Value &V) { Entry(C).sizeInDwords = static_cast<uint32_t>(V.number); }),
          Leaf(
              "Raw", Type::Numbers, "none",
              "the entry's QWORDs as they are, instead of its fields (no region)",
              [](Context &C, const Value &V) { Entry(C).raw = V.numbers; }, k64),
          RecordKeys("the crash record in the entry's region: a file, or DWORDs over a fill",
                     [](Context &C, const Value &V) {
                       Entry(C).contents = PlantedEntry::Contents::Record;
                       Entry(C).contentsWhere = V.Where();
                       // RecordKeys' leaves write through this pointer, so it is set on entering
                       // the section, before they run.
                       C.record = &Entry(C).record;
                     }),
          Leaf(
              "WatcherCfgBlk", Type::Numbers, "none",
              "the watcher block in the entry's region: `[Data64[0], Data64[1]]`",
              [](Context &C, const Value &V) {
                // The count is checked here because the Numbers type takes a list of any length,
                // while the block is exactly two QWORDs.
                if (V.numbers.size() != 2) {
                  V.Fail("expected the block's two QWORDs, found " + std::to_string(V.numbers.size()));
                }
                Entry(C).contents = PlantedEntry::Contents::WatcherBlock;
                Entry(C).contentsWhere = V.Where();
                Entry(C).block = {V.numbers[0], V.numbers[1]};
              },
              k64),
      },
      [](Context &C, const Value &V) {
        // The last key is the entry's index and `C.capability` the offset of the capability around
        // it. Both containers are std::maps, so the pointer kept in `C.entry` stays valid while
        // further entries are added.
        PlantedEntry &e = C.planted[C.capability].entries[static_cast<uint8_t>(C.LastKey())];
        e.where = V.Where();
        e.index = static_cast<uint8_t>(C.LastKey());
        C.entry = &e;
      },
      [](Context &, const Value &V) {
        if (V.Given("Raw") != nullptr) {
          // Left to the closing hook because it needs to know all the keys given. Presence counts,
          // so a field that repeats its default is refused beside Raw too.
          for (std::string_view field : kEntryFields) {
            if (V.Given(field) != nullptr)
              V.FailAtKey(field, "give the entry's fields or its Raw QWORDs, not both");
          }
          for (std::string_view contents : {"Record", "WatcherCfgBlk"}) {
            if (V.Given(contents) != nullptr) {
              V.FailAtKey(contents, "an entry given as Raw QWORDs places no region: give its fields instead");
            }
          }
        }
        if (V.Given("Record") != nullptr && V.Given("WatcherCfgBlk") != nullptr) {
          V.FailAtKey("WatcherCfgBlk", "a region holds a record or the watcher block, not both");
        }
      });
}

Decl Capability() {
  constexpr uint32_t k16 = 0xFFFF;
  Decl next = Number("Next", 0xFFF, "the next capability's offset, `0` after the last",
                     "the next capability offset (bits 31:20 of its header)", [](Context &C, const Value &V) {
                       // Remembers that the key was given, so that an explicit `0`, or a pointer
                       // to a wrong place, survives the automatic chaining.
                       C.nextGiven.insert(C.capability);
                       SetCapabilityField<0, 20, 0xFFF>(C, V);
                     });
  return Section(
      "", "",
      {
          Number("CapabilityId", k16, "`0x23`", "the extended capability ID (0x23: a DVSEC)",
                 SetCapabilityField<0, 0, k16>),
          Number("Version", 0xF, "`1`", "the capability version", SetCapabilityField<0, 16, 0xF>),
          std::move(next),
          Number("Vendor", k16, "the build's `CRASHLOG_DVSEC_VENDOR_ID` (`0xFFFE` unless set)",
                 "the DVSEC vendor ID", SetCapabilityField<1, 0, k16>),
          Number("DvsecId", k16, "`4`", "the DVSEC ID (4: crash log, 3: watcher)",
                 SetCapabilityField<2, 0, k16>),
          Number("NumEntries", kByte, "one past the highest of `Entries`, else `0`",
                 "entries in the discovery table", SetCapabilityField<2, 16, 0xFF>),
          Number("EntrySize", kByte, "`4`", "size of one discovery entry, in DWORDs",
                 SetCapabilityField<2, 24, 0xFF>),
          Number("BarIndicator", 7, "`0`", "the BAR holding the table (0: `Bar0`, 1: `Bar1`, others none)",
                 SetCapabilityField<3, 0, 0x7>),
          Number("DiscoveryOffset", k32, "`0`",
                 "byte offset of the discovery table from the BAR (bits 2:0 zero)",
                 [](Context &C, const Value &V) {
                   // The low three bits of this DWORD belong to BarIndicator, so an offset using
                   // them would change the BAR.
                   if ((V.number & 0x7) != 0)
                     V.Fail("the offset " + sim::Hex(V.number) + " has bits 2:0 set");
                   uint32_t &d = C.trelm->extended[C.capability + 12];
                   // Keeps the BAR bits, which may have been set already, and replaces the rest.
                   d = (d & 0x7U) | static_cast<uint32_t>(V.number);
                 }),
          Entries("Entries", Type::Number, 0xFE, "INDEX", "mapping index -> entry", "none",
                  "the discovery table's entries planted in the window, each at the table's offset + index × "
                  "`EntrySize` × 4",
                  DiscoveryEntry()),
      },
      [](Context &C, const Value &V) {
        const uint32_t offset = static_cast<uint32_t>(C.LastKey());
        // Claims all four DWORDs before any is written, so the defaults below cannot overwrite
        // what another key set.
        ClaimExtended(C, V, offset, 16);
        C.capability = offset;
        C.capabilities.insert(offset);
        // Records whether NumEntries was given, as its field alone cannot tell a given 0 from the
        // default; LayOutWindow derives the count only in the second case.
        C.planted[offset] = PlantedCapability{V.Where(), offset, V.Given("NumEntries") != nullptr, {}};
        // A DVSEC of our vendor, revision 1 and 16 bytes long, until its keys say otherwise.
        C.trelm->extended[offset] = 0x00010023;
        // The upper half holds the length 0x010 in bits 31:20 and the revision 1 in bits 19:16;
        // the vendor ID fills the lower half.
        C.trelm->extended[offset + 4] = 0x01010000U | CRASHLOG_DVSEC_VENDOR_ID;
        // Entry size 4, no entries, DVSEC ID 4. The count is raised in LayOutWindow if entries are
        // planted.
        C.trelm->extended[offset + 8] = 0x04000004;
        C.trelm->extended[offset + 12] = 0;
      });
}

template <unsigned Bar>
void SetBar(Context &C, const Value &V) {
  C.trelm->bars[Bar] = static_cast<uint32_t>(V.number);
  // Here the last key is the socket, as the BARs sit directly in the function's section.
  // TrelmWindows looks the place up again to report a collision at the BAR's key.
  C.barWhere[{static_cast<uint8_t>(C.LastKey()), Bar}] = V.Where();
}

}  // namespace

// Each function is handled in three steps. The opening hook selects the socket's configuration and
// clears the state of the one before; the leaves and capabilities then fill in registers and
// collect entries; the closing hook chains the capabilities and lays out the window. That last
// part has to wait because it depends on keys that may come in any order, such as WindowSize and
// WindowBar.
Decl TrelmKeys() {
  auto field = [](std::string_view Name, std::string_view Default, std::string_view Meaning, Apply A) {
    return Number(Name, k32, Default, Meaning, A);
  };
  Decl function = Section(
      "", "",
      {
          Bool("Present", "`true`",
               "the socket has the function (`false`: its identification reads all ones)",
               [](Context &C, const Value &V) { C.trelm->present = V.flag; }),
          field(
              "Identification", "`0x0C1DFFFE`", "the vendor and device ID DWORD (read only)",
              [](Context &C, const Value &V) { C.trelm->identification = static_cast<uint32_t>(V.number); }),
          field("StatusCommand", "`0`",
                "the status (bits 31:16, read only) and command DWORD; bit 1 memory space, "
                "bit 2 bus master",
                [](Context &C, const Value &V) { C.trelm->statusCommand = static_cast<uint32_t>(V.number); }),
          field("Bar0", "`0`", "the BAR at offset 0x10", SetBar<0>),
          field("Bar1", "`0`", "the BAR at offset 0x14", SetBar<1>),
          Number("WindowBar", 1, "`0`", "the BAR that maps the window",
                 [](Context &C, const Value &V) { C.trelm->windowBar = static_cast<uint8_t>(V.number); }),
          field("WindowSize", "`0x80000`",
                "bytes the window decodes, a power of two from 0x1000 to 0x1000000; the mapping BAR's bits "
                "below "
                "it are fixed",
                [](Context &C, const Value &V) {
                  // The range test also keeps out 0, which would pass the bit test. For 0x3000,
                  // 0x3000 & 0x2FFF leaves 0x2000, so it is refused; TrelmWindows needs a power of
                  // two to form its address mask.
                  if (V.number < 0x1000 || V.number > sim::TrelmConfig::kMaxWindowSize ||
                      (V.number & (V.number - 1)) != 0) {
                    V.Fail(sim::Hex(V.number) + " is not a power of two from 0x1000 to 0x1000000");
                  }
                  C.trelm->windowSize = static_cast<uint32_t>(V.number);
                }),
          field("CrashlogCtrl", "`0`", "`CrashlogCtrl` (offset 0x158)",
                [](Context &C, const Value &V) { C.trelm->crashlogCtrl = static_cast<uint32_t>(V.number); }),
          field("CrashlogFlags", "`0`", "the socket's crash-log flags register",
                [](Context &C, const Value &V) { C.trelm->crashlogFlags = static_cast<uint32_t>(V.number); }),
          Entries("Capabilities", Type::Number, sim::TrelmFunction::kLastExtended, "OFFSET",
                  "mapping offset -> capability", "none",
                  "extended capabilities, each four DWORDs at its configuration offset (0x100 and up, "
                  "DWORD aligned); overlapping ones are refused",
                  Capability()),
          Entries(
              "Raw", Type::Number, sim::TrelmFunction::kLastExtended, "OFFSET", "mapping offset -> 32-bit",
              "none",
              "extended configuration DWORDs as they are, for malformed lists; one inside a capability is "
              "refused",
              Number("", k32, "", "",
                     [](Context &C, const Value &V) {
                       const uint32_t offset = static_cast<uint32_t>(C.LastKey());
                       // Claims a single DWORD. It does not join `C.capabilities`, so a capability
                       // header written this way is never chained automatically.
                       ClaimExtended(C, V, offset, 4);
                       C.trelm->extended[offset] = static_cast<uint32_t>(V.number);
                     })),
      },
      [](Context &C, const Value &) {
        C.trelm = &C.Platform().trelm[static_cast<uint8_t>(C.LastKey())];
        // The claims and capability lists belong to one function: without the reset, a capability
        // at 0x100 of one socket would collide with the same offset of the next. `barWhere` is
        // keyed by socket and is kept.
        C.trelmOwners.clear();
        C.capabilities.clear();
        C.nextGiven.clear();
        C.planted.clear();
        // Pointed into `planted`, which has just been emptied.
        C.entry = nullptr;
      },
      [](Context &C, const Value &V) {
        const uint64_t socket = C.LastKey();
        // Returns before the register check, the chaining and the layout, none of which apply to a
        // function that is not there.
        if (!C.trelm->present) {
          RefuseAllButPresent(V);
          return;
        }
        // A register set both as a Csr and by this function would have two sources, so it is
        // refused at the function.
        for (const auto &[id, value] : C.Platform().csrs[static_cast<uint8_t>(socket)]) {
          if (sim::TrelmFunction::Owns(id)) V.Fail(TrelmOwnsRegister(socket, id));
        }
        // Capabilities without a Next are chained in offset order.
        for (auto it = C.capabilities.begin(); it != C.capabilities.end(); ++it) {
          // A given Next is left as it is, even if it skips a capability or forms a loop.
          if (C.nextGiven.count(*it) != 0) continue;
          auto following = std::next(it);
          uint32_t &header = C.trelm->extended[*it];
          // Capabilities at 0x100 and 0x200 with default headers give 0x20010023 for the first,
          // while the last one keeps 0 in bits 31:20. The set is sorted, so the order in the
          // scenario does not matter.
          header = (header & 0x000FFFFFU) | ((following == C.capabilities.end() ? 0 : *following) << 20);
        }
        // Comes last, as it reads the capability DWORDs and the window settings in their final
        // form.
        LayOutWindow(C);
      });
  return Entries("Trelm", Type::Number, 7, "N", "mapping socket (0-7) -> function", "none",
                 "each socket's Trelm management function; a socket without an entry has none",
                 std::move(function));
}

std::vector<PlacedWindow> TrelmWindows(Context &C) {
  std::vector<PlacedWindow> out;
  for (const auto &[socket, t] : C.Platform().trelm) {
    if (!t.present) continue;
    // Clears the address bits below the window size: with a size of 0x80000, a base of 0x90012340
    // becomes 0x90000000.
    const uint64_t sizeMask =
        ~(uint64_t{t.windowSize} - 1) & ~uint64_t{sim::TrelmFunction::kBarAttributeMask};
    // A named copy for the lambda: clang before 16 cannot capture a structured binding.
    const uint64_t windowSize = t.windowSize;
    const auto place = [&](uint64_t Base, const Location &Where, const std::string &What) {
      const uint64_t begin = Base & sizeMask;
      // A base of 0 after masking counts as not placed, so no window is listed for it.
      if (begin != 0)
        out.push_back({begin, begin + windowSize, Where, What + " " + Span(begin, begin + windowSize)});
    };
    const uint32_t bar = t.bars[t.windowBar];
    // A BAR with an address takes precedence; the base given for the driver counts only while the
    // mapping BAR has none. The other BAR is never looked at, since it maps no window.
    if ((bar & sizeMask) != 0) {
      place(bar, C.barWhere.at({socket, t.windowBar}),
            "the Trelm window of socket " + std::to_string(socket));
    } else if (const auto where = C.trelmBarBaseWhere.find(socket); where != C.trelmBarBaseWhere.end()) {
      // The place found in `trelmBarBaseWhere` shows that the key was given for this socket, and
      // is where a collision gets reported.
      place(C.Platform().ferrin.sockets.at(socket).trelmBarBase, where->second,
            "the Trelm window of socket " + std::to_string(socket) + " that the driver programs from it,");
    }
  }
  return out;
}

void RefuseFixedRangeCollision(Context &C, const PlacedWindow &Window, const std::string &Advice) {
  for (const auto &range : sim::EmulatedMachine::FixedRanges(C.Platform())) {
    // Both ranges exclude their end, so a window that stops exactly where a fixed range begins
    // does not collide.
    if (Window.begin < range.end && range.base < Window.end) {
      FailAt(C, Window.where,
             Window.what + " would collide with " + range.name + " at " + Span(range.base, range.end) +
                 ", which answers first: " + Advice);
    }
  }
}

// Has the signature of a Decl hook and ignores its Value. It must run after every section that
// sets BARs, driver bases or fixed ranges, as it judges them together.
void RefuseHiddenTrelmWindows(Context &C, const Value &) {
  for (const PlacedWindow &w : TrelmWindows(C))
    RefuseFixedRangeCollision(C, w, "place the window outside it");
}

}  // namespace tollvane::scenario::keys
