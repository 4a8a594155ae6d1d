// The keys of each socket's Trelm management function: its registers and its extended
// capabilities, in structured form or as raw DWORDs.

#include "KeyBuilders.h"
#include "tollvane/sim/RunResult.h"
#include "tollvane/sim/TrelmFunction.h"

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
  // Alignment comes first because both loops below step by four from Offset. Only an aligned start
  // makes them visit the same DWORD offsets that earlier claims were stored under.
  if ((Offset & 3) != 0) V.Fail("the offset " + sim::Hex(Offset) + " is not DWORD aligned");
  // kLastExtended is the offset of the last DWORD, so adding 4 gives the exclusive end. With the
  // range ending at 0xFFF, sixteen bytes at 0xFF0 just fit, while sixteen at 0xFF4 are refused.
  if (Offset < TrelmFunction::kFirstExtended || Offset + Bytes > TrelmFunction::kLastExtended + 4) {
    V.Fail("DWORDs " + sim::Hex(Offset) + "-" + sim::Hex(Offset + Bytes - 1) +
           " lie outside the extended capabilities (0x100-0xFFF)");
  }
  // Every DWORD is checked before the second loop records any, so the claim's own entries cannot
  // be mistaken for an overlap.
  for (uint32_t at = Offset; at < Offset + Bytes; at += 4) {
    // CrashlogCtrl has a field of its own in the function, so the extended DWORDs must not hold a
    // second value for it. It lies at 0x158: a capability at 0x150 covers 0x150 to 0x15F and is
    // refused, one at 0x148 ends at 0x157 and passes.
    if (at == TrelmFunction::kCrashlogCtrlOffset) {
      V.Fail("overlaps CrashlogCtrl at " + sim::Hex(at) + " (set it with CrashlogCtrl)");
    }
    auto owner = C.trelmOwners.find(at);
    if (owner != C.trelmOwners.end()) V.Fail("overlaps " + owner->second + " at " + sim::Hex(at));
  }
  // The path is kept with each DWORD so that a later clash can name the key that got there first.
  for (uint32_t at = Offset; at < Offset + Bytes; at += 4) {
    C.trelmOwners[at] = V.path;
  }
}

/// Sets the bit field Mask << Shift of the capability's DWORD Dword.
template <unsigned Dword, unsigned Shift, uint32_t Mask>
void SetCapabilityField(Context &C, const Value &V) {
  // Relies on C.capability, which the capability's opening callback sets before its keys are
  // applied. Dword counts from the header, hence the factor 4 to reach a byte offset.
  uint32_t &d = C.trelm->extended[C.capability + 4 * Dword];
  // Clears only the field's own bits, so the keys of one DWORD can come in any order. NumEntries 2
  // on the default 0x04000004 clears bits 23:16, sets 2 << 16 and gives 0x04020004.
  d = (d & ~(Mask << Shift)) | ((static_cast<uint32_t>(V.number) & Mask) << Shift);
}

// The section for one capability. Its opening callback claims the space and writes defaults for
// all four DWORDs; each key then overwrites just its own bits of them.
Decl Capability() {
  constexpr uint32_t k16 = 0xFFFF;
  Decl next = Number("Next", 0xFFF, "the next capability's offset, `0` after the last",
                     "the next capability offset (bits 31:20 of its header)", [](Context &C, const Value &V) {
                       // Remembers that Next was written out, whatever its value. An explicit 0
                       // leaves the same header as no Next at all, and without this record the
                       // chaining at the end of the function would replace it.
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
          Number("NumEntries", kByte, "`0`", "entries in the discovery table",
                 SetCapabilityField<2, 16, 0xFF>),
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
                   // The offset is stored unshifted beside the BAR number: BarIndicator 1 and
                   // DiscoveryOffset 0x2000 give 0x2001, whichever key comes first.
                   d = (d & 0x7U) | static_cast<uint32_t>(V.number);
                 }),
      },
      [](Context &C, const Value &V) {
        // The capability's offset is its key in the Capabilities mapping.
        const uint32_t offset = static_cast<uint32_t>(C.LastKey());
        // The claim precedes the defaults, so an overlap is reported before any DWORD of this
        // capability is written.
        ClaimExtended(C, V, offset, 16);
        C.capability = offset;
        C.capabilities.insert(offset);
        // A DVSEC of our vendor, revision 1 and 16 bytes long, until its keys say otherwise.
        C.trelm->extended[offset] = 0x00010023;
        // The length 0x010 fills bits 31:20 and the revision 1 bits 19:16. No key reaches those
        // bits; Vendor replaces only the low half.
        C.trelm->extended[offset + 4] = 0x01010000U | CRASHLOG_DVSEC_VENDOR_ID;
        // EntrySize 4 in bits 31:24, NumEntries 0 in bits 23:16 and DvsecId 4 in the low half.
        // These must agree with the defaults stated in the key descriptions above.
        C.trelm->extended[offset + 8] = 0x04000004;
        C.trelm->extended[offset + 12] = 0;
      });
}

}  // namespace

// One entry per socket, handled in three steps: the opening callback selects the function and
// clears the working sets, the keys fill it, and the closing callback checks it and links its
// capabilities. Capabilities and Raw claim from the same owner table, so they cannot overlap each
// other in either order.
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
          field("Bar0", "`0`", "the BAR at offset 0x10",
                [](Context &C, const Value &V) { C.trelm->bars[0] = static_cast<uint32_t>(V.number); }),
          field("Bar1", "`0`", "the BAR at offset 0x14",
                [](Context &C, const Value &V) { C.trelm->bars[1] = static_cast<uint32_t>(V.number); }),
          Number("WindowBar", 1, "`0`", "the BAR that maps the window",
                 [](Context &C, const Value &V) { C.trelm->windowBar = static_cast<uint8_t>(V.number); }),
          field("WindowSize", "`0x80000`",
                "bytes the window decodes, a power of two from 0x1000 to 0x1000000; the mapping BAR's bits "
                "below "
                "it are fixed",
                [](Context &C, const Value &V) {
                  // A power of two has a single bit set, so ANDing it with itself less one gives
                  // 0: 0x4000 & 0x3FFF is 0, but 0x3000 & 0x2FFF is 0x2000 and is refused. Zero
                  // would pass that test and is kept out by the lower bound.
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
                       // A raw DWORD is claimed but not added to C.capabilities, so the chaining
                       // neither links to it nor alters it. A list that needs it must point there
                       // with an explicit Next.
                       ClaimExtended(C, V, offset, 4);
                       C.trelm->extended[offset] = static_cast<uint32_t>(V.number);
                     })),
      },
      [](Context &C, const Value &) {
        // The callbacks of all keys below write through this pointer, so it has to be set before
        // any of them runs.
        C.trelm = &C.Platform().trelm[static_cast<uint8_t>(C.LastKey())];
        // These sets describe one function only. Left uncleared, a capability at 0x100 of one
        // socket would clash with one at 0x100 of the next.
        C.trelmOwners.clear();
        C.capabilities.clear();
        C.nextGiven.clear();
      },
      [](Context &C, const Value &V) {
        const uint64_t socket = C.LastKey();
        if (!C.trelm->present) {
          // The items alternate key and value, hence the step of two. Any key besides Present is
          // refused, since its setting would have no function to act on.
          for (size_t i = 0; i < V.node.items.size(); i += 2) {
            if (V.node.items[i].text != "Present") {
              V.FailAtKey(V.node.items[i].text, "the function is not present (Present: false)");
            }
          }
          // Returning here also skips the register check below: an absent function does not claim
          // the socket's registers.
          return;
        }
        // A register the function answers for must not also be given a value among the socket's
        // plain ones, or it would have two sources.
        for (const auto &[id, value] : C.Platform().csrs[static_cast<uint8_t>(socket)]) {
          if (sim::TrelmFunction::Owns(id)) V.Fail(TrelmOwnsRegister(socket, id));
        }
        // Capabilities without a Next are chained in offset order.
        for (auto it = C.capabilities.begin(); it != C.capabilities.end(); ++it) {
          if (C.nextGiven.count(*it) != 0) continue;
          auto following = std::next(it);
          // Only bits 31:20 change; the ID and version stay. With capabilities at 0x100 and 0x200,
          // the first header goes from 0x00010023 to 0x20010023, and the last keeps 0 there, which
          // ends the list.
          uint32_t &header = C.trelm->extended[*it];
          header = (header & 0x000FFFFFU) | ((following == C.capabilities.end() ? 0 : *following) << 20);
        }
      });
  // The limit of 7 on the key is what keeps the casts of the socket number to uint8_t exact.
  return Entries("Trelm", Type::Number, 7, "N", "mapping socket (0-7) -> function", "none",
                 "each socket's Trelm management function; a socket without an entry has none",
                 std::move(function));
}

}  // namespace tollvane::scenario::keys
