// Every key a scenario file may hold, declared once: the platform's sections here, a device's keys
// and the Expect section in files of their own (KeyBuilders.h). The loader walks these
// declarations, and the key tables of docs/scenarios.md are checked against them.

#include <algorithm>
#include <type_traits>

#include "sim/scenario/keys/KeyBuilders.h"
#include "sim/run/RunResult.h"
#include "sim/devices/trelm/TrelmFunction.h"

namespace tollvane::scenario::keys {

namespace {

// Stores V.number in one byte of the policy's contents. The offset is a template argument, so each
// policy byte gets a function of its own that captures nothing and can be passed as an Apply. The
// byte is written whatever `DataSize` says: the size is kept in a separate field, so the two keys
// can come in either order.
template <size_t Offset>
void SetPolicyByte(Context &C, const Value &V) {
  // The cast keeps the low 8 bits, so it depends on the key being declared with a maximum of
  // kByte, as PolicyByte does.
  C.Platform().policy.bytes[Offset] = static_cast<uint8_t>(V.number);
}

// Fixes the maximum at 0xFF, the width SetPolicyByte writes, and makes the key reference print the
// type as "byte". Each use gives its offset twice, as text in Meaning and as the template argument
// of A; the two have to be kept equal by hand.
Decl PolicyByte(std::string_view Name, std::string_view Default, std::string_view Meaning, Apply A) {
  return Number(Name, kByte, Default, Meaning, A);
}

// The record of the socket whose entry under `Sockets` is being read. It relies on C.LastKey()
// being that socket number, so it suits keys that stand directly inside such an entry. at()
// creates nothing and throws when there is no such record, so the key maximum of 7 has to stay
// within what ferrin.sockets holds.
sim::FerrinConfig::Socket &FerrinSocket(Context &C) { return C.Platform().ferrin.sockets.at(C.LastKey()); }

// ---- sections ----

Decl Policy() {
  return Section(
      "Policy", "the RAS policy HOB",
      {
          Bool("Present", "`true`", "the policy HOB exists",
               [](Context &C, const Value &V) { C.Platform().policy.present = V.flag; }),
          Number("DataSize", kMaxGuidHobData, "`0x20`",
                 "length of the HOB's data (0xFFE0 is the most a GUID HOB can carry); policy bytes at or "
                 "beyond it read as off",
                 [](Context &C, const Value &V) {
                   // The maximum leaves room for the header: 0xFFE0 + 24 is 0xFFF8, which fits the
                   // 16-bit length, while 0xFFE1 would round up to 0x10000. With a size of 0x0C,
                   // bytes 0x08 to 0x0B still count and `CpuCrashLogOptionBit26`, at 0x0C, reads
                   // as off.
                   C.Platform().policy.dataSize = static_cast<uint32_t>(V.number);
                 }),
          PolicyByte("CpuCrashLogEnable", "`1`", "byte 0x08", SetPolicyByte<0x08>),
          PolicyByte("CpuCrashLogOptionBit24", "`0`", "byte 0x09", SetPolicyByte<0x09>),
          PolicyByte("CpuCrashLogOptionBit23", "`0`", "byte 0x0A", SetPolicyByte<0x0A>),
          PolicyByte("CpuCrashLogOptionBit22", "`0`", "byte 0x0B", SetPolicyByte<0x0B>),
          PolicyByte("CpuCrashLogOptionBit26", "`0`", "byte 0x0C", SetPolicyByte<0x0C>),
          PolicyByte("CpuCrashLogClearEnable", "`1`", "byte 0x0D", SetPolicyByte<0x0D>),
          PolicyByte("CpuCrashLogReArmEnable", "`1`", "byte 0x0E", SetPolicyByte<0x0E>),
          PolicyByte("VekCrashLogEnable", "`1`", "byte 0x0F", SetPolicyByte<0x0F>),
          PolicyByte("VekCrashLogOnAllResetEnable", "`1`", "byte 0x10", SetPolicyByte<0x10>),
          PolicyByte("VekCrashLogClearEnable", "`1`", "byte 0x11", SetPolicyByte<0x11>),
          PolicyByte("VekCrashLogReArmEnable", "`1`", "byte 0x12", SetPolicyByte<0x12>),
      });
}

// Holds two mappings whose keys are data: a block name under `Hobs` and a socket number under
// `Sockets`. Their value sections have empty names because the key reference builds paths from the
// placeholders instead, giving rows such as `Hobs.BlockN.DataSize` and `Sockets.N.Chop`.
Decl Ferrin() {
  Decl blockFields = Section(
      "", "",
      {
          Bool("Present", "`true`", "the HOB exists",
               [](Context &C, const Value &V) { C.Platform().ferrin.hobs.at(C.LastKey()).present = V.flag; }),
          Number("DataSize", kMaxGuidHobData, "the block's length",
                 "the HOB's data size; shorter than the block leaves the rest zero",
                 [](Context &C, const Value &V) {
                   C.Platform().ferrin.hobs.at(C.LastKey()).dataSize = static_cast<uint32_t>(V.number);
                 }),
      });
  // Built as a local because Entries has no parameter for the allowed key names; they must be set
  // before the declaration is moved into the section below.
  Decl hobs = Entries("Hobs", Type::Choice, 0, "BlockN", "mapping `Block0`-`Block2` -> HOB", "",
                      "the three source HOBs, one per block", std::move(blockFields));
  // The order matters: the apply functions above use C.LastKey() as the position in ferrin.hobs,
  // so `Block2` has to stand third to reach hobs.at(2). A fourth name would need a fourth HOB
  // there, since at() throws past the end.
  hobs.choices = {"Block0", "Block1", "Block2"};
  return Section(
      "FerrinHostData", "the interconnect host data",
      {
          Bool("Preinstalled", "`false`",
               "another module already installed the protocol (built from the same contents)",
               [](Context &C, const Value &V) { C.Platform().ferrin.preinstalled = V.flag; }),
          std::move(hobs),
          Entries(
              "Sockets", Type::Number, 7, "N", "mapping socket (0-7) -> record", "",
              "the per-socket records of the second block",
              Section("", "",
                      {
                          Number("TrelmBarBase", k32, "`0`", "the socket's management-function BAR address",
                                 [](Context &C, const Value &V) {
                                   FerrinSocket(C).trelmBarBase = static_cast<uint32_t>(V.number);
                                   // Remembers where the address was written, by socket. The
                                   // window checks run after the sections are read, when V is no
                                   // longer this value, and a refusal can then still point at this
                                   // key. The cast loses nothing, as the socket is at most 7.
                                   C.trelmBarBaseWhere[static_cast<uint8_t>(C.LastKey())] = V.Where();
                                 }),
                          Number("ChopValid", kByte, "`1`", "1: `Chop` is valid",
                                 [](Context &C, const Value &V) {
                                   FerrinSocket(C).chopValid = static_cast<uint8_t>(V.number);
                                 }),
                          Number("Chop", kByte, "`0`", "the die variant",
                                 [](Context &C, const Value &V) {
                                   FerrinSocket(C).chop = static_cast<uint8_t>(V.number);
                                 }),
                      })),
      });
}

// Both slots are stored as raw 64-bit values. A nonzero one takes precedence over what the
// `Workarounds` section would put behind the same slot, so `SettingsPlace` or `Record` has no
// effect beside it.
Decl StaticPointerTable() {
  return Section(
      "StaticPointerTable", "the static pointer table",
      {
          Bool("Present", "`true`", "the table's HOB exists",
               [](Context &C, const Value &V) { C.Platform().staticPointerTable.present = V.flag; }),
          Number(
              "WorkaroundData", k64, "`0`", "the workaround-data slot",
              [](Context &C, const Value &V) { C.Platform().staticPointerTable.workaroundData = V.number; }),
          Number("CpuAndRevisionInfo", k64, "`0`", "the processor-and-revision slot",
                 [](Context &C, const Value &V) {
                   C.Platform().staticPointerTable.cpuAndRevisionInfo = V.number;
                 }),
      });
}

Decl SystemInfo() {
  return Section(
      "SystemInfo", "the system-information protocol",
      {
          Bool("Present", "`true`", "the protocol is installed",
               [](Context &C, const Value &V) { C.Platform().systemInfo.present = V.flag; }),
          Number("SocketPresentBitmap", k32, "`0x1`", "bit n: socket n present",
                 [](Context &C, const Value &V) {
                   // A bit mask, not a count: 0x5 means sockets 0 and 2 are present.
                   C.Platform().systemInfo.socketPresentBitmap = static_cast<uint32_t>(V.number);
                 }),
          Number("PcieMmcfgBase", k32, "`0x80000000`", "base of the PCIe memory-mapped configuration space",
                 [](Context &C, const Value &V) {
                   // Separate from `PcdPcieMmcfgBase` in the `Pcd` section, which has a field of
                   // its own. Setting one leaves the other as it was, so a scenario that moves the
                   // region consistently gives both.
                   C.Platform().systemInfo.pcieMmcfgBase = static_cast<uint32_t>(V.number);
                 }),
          Number("ChopSocketIndex", kByte, "`0`", "the socket whose record supplies `Chop`",
                 [](Context &C, const Value &V) {
                   // The range is a whole byte, wider than the 0-7 that `Sockets` accepts as keys,
                   // so an index that has no entry there can be given.
                   C.Platform().systemInfo.chopSocketIndex = static_cast<uint8_t>(V.number);
                 }),
      });
}

Decl Pcd() {
  return Section("Pcd", "the PCD protocol",
                 {
                     Bool("Present", "`true`", "the protocol is installed",
                          [](Context &C, const Value &V) { C.Platform().pcd.present = V.flag; }),
                     Number("PcdDebugLevelSelect", kByte, "`0x02`",
                            "the debug level selector (`DEBUG_INFO` and `DEBUG_ERROR` shown)",
                            [](Context &C, const Value &V) {
                              C.Platform().pcd.debugLevelSelect = static_cast<uint8_t>(V.number);
                            }),
                     Number("PcdPcieMmcfgBase", k64, "`0x80000000`", "the PCIe MMCFG base setting",
                            [](Context &C, const Value &V) { C.Platform().pcd.pcieMmcfgBase = V.number; }),
                 });
}

Decl DebugPrint() {
  return Section("DebugPrint", "the debug print protocol",
                 {
                     Bool("Present", "`true`", "the protocol is installed",
                          [](Context &C, const Value &V) { C.Platform().debugPrint.present = V.flag; }),
                     Number("ProtocolRevision", k64, "`0x10001`",
                            "its revision; it decides the call shape the driver uses",
                            [](Context &C, const Value &V) { C.Platform().debugPrint.revision = V.number; }),
                     Number("ConsoleBaud", k32, "`115200`",
                            "the serial console's line rate in bits per second, which prices each byte "
                            "of the log (10 bits a byte); `0`: no serial console",
                            [](Context &C, const Value &V) {
                              // At 10 bits a byte, 115200 baud carries 11520 bytes a second, so
                              // each logged byte costs about 87 microseconds. Zero is a case of
                              // its own, no console, and must not be used as a divisor.
                              C.Platform().debugPrint.consoleBaud = static_cast<uint32_t>(V.number);
                            }),
                 });
}

Decl Processor() {
  // Edits the MSR map one entry at a time instead of replacing it, which is what merges the
  // scenario's values with the defaults. Given `{0xCE: ~, 0x17: 5}`, the default map loses 0xCE,
  // keeps 0x128 as it was and has 5 at 0x17.
  Decl msr = Number("", k64, "", "", [](Context &C, const Value &V) {
    const auto index = static_cast<uint32_t>(C.LastKey());
    if (V.null) {
      // Removing the entry differs from storing 0: an MSR with value 0 still exists.
      C.Platform().processor.msrs.erase(index);  // the platform has no such MSR
    } else {
      C.Platform().processor.msrs[index] = V.number;
    }
  });
  // Declares that `~` is accepted, the case the V.null branch handles. Number has no parameter for
  // it, so it is set before the declaration is moved into `Msrs`.
  msr.nullable = true;
  return Section(
      "Processor", "the boot processor",
      {
          Number("Signature", k32, "`0xC1A13`", "CPUID leaf 1 EAX",
                 [](Context &C, const Value &V) {
                   C.Platform().processor.cpuidSignature = static_cast<uint32_t>(V.number);
                 }),
          Entries("Msrs", Type::Number, k32, "INDEX", "mapping index (32-bit) -> 64-bit value",
                  "`{0xCE: 0x1800, 0x128: 0x8000000000000100, 0x17: 0}`",
                  "the platform's MSRs; merged with the default, `~` removes one (`{0xCE: ~}`: no such MSR)",
                  std::move(msr)),
          Number("TscStart", k64, "`0`", "time-stamp counter at the start of the run",
                 [](Context &C, const Value &V) { C.Platform().processor.tscStart = V.number; }),
      });
}

/// Stores a number in one field of the workaround data the bench plants.
template <auto Field>
void SetWorkaroundField(Context &C, const Value &V) {
  // Field is a pointer to a member of WorkaroundsConfig, so one template serves fields of
  // different integer types.
  auto &Target = C.Platform().workarounds.*Field;
  // decltype(Target) is a reference type, and a cast to a reference to a narrower integer would
  // not compile, hence remove_reference_t. The cast drops high bits without notice, so the maximum
  // in each declaration must fit its field: in a one-byte field 0x103 would become 0x03.
  Target = static_cast<std::remove_reference_t<decltype(Target)>>(V.number);
}

/// Stores the choice made (its index among Values) in one field of the workaround data.
template <auto Field, auto... Values>
void SetWorkaroundChoice(Context &C, const Value &V) {
  // Values must list one entry for each name in the key's choices, in the same order, because the
  // array is indexed by V.number without a bounds check. For `SettingsPlace`, the text `Hob` is
  // choice 1 and so selects Place::Hob.
  static constexpr std::common_type_t<decltype(Values)...> kValues[] = {Values...};
  C.Platform().workarounds.*Field = kValues[V.number];
}

// Declares the inputs of the workaround query. Keys that need choices or `~` are built as locals
// first, since Leaf and Number cannot set those, and are then moved into the list, where their
// position decides the order of their rows in the key reference.
Decl Workarounds() {
  using Place = sim::WorkaroundsConfig::Place;
  using Record = sim::WorkaroundsConfig::Record;
  Decl place = Leaf(
      "SettingsPlace", Type::Choice, "`Slot`",
      "where the settings record is: behind the table's `WorkaroundData` slot, only in its "
      "fallback HOB, or nowhere (a nonzero `StaticPointerTable.WorkaroundData` wins)",
      SetWorkaroundChoice<&sim::WorkaroundsConfig::settingsPlace, Place::Slot, Place::Hob, Place::Absent>);
  // Same order as the Place values passed to SetWorkaroundChoice above; reordering one list alone
  // would silently store the wrong place.
  place.choices = {"Slot", "Hob", "Absent"};
  Decl record = Leaf(
      "Record", Type::Choice, "`Valid`",
      "the processor-and-revision record behind its slot: signature set, signature 0, or an "
      "empty slot (a nonzero `StaticPointerTable.CpuAndRevisionInfo` wins)",
      SetWorkaroundChoice<&sim::WorkaroundsConfig::record, Record::Valid, Record::Invalid, Record::Absent>);
  // Paired by position with Record::Valid, Record::Invalid and Record::Absent above.
  record.choices = {"Valid", "Invalid", "Absent"};
  Decl gate = Number("GateByte", kByte, "`0`",
                     "the gate function's byte (bus of MSR 0x128 bits 7:0, device 0, function 1, register "
                     "0xF00); `~`: no such function",
                     [](Context &C, const Value &V) {
                       if (V.null) {
                         // An empty gateByte means the function does not exist, while a stored 0
                         // means it exists and its byte reads 0. The default is the second case,
                         // so `~` has to clear the field explicitly.
                         C.Platform().workarounds.gateByte.reset();
                       } else {
                         C.Platform().workarounds.gateByte = static_cast<uint8_t>(V.number);
                       }
                     });
  gate.nullable = true;
  return Section(
      "Workarounds", "what the silicon workaround query reads besides CPUID and the MSRs",
      {
          std::move(place),
          Leaf("Settings", Type::Bytes, "`[0, 0]`",
               "the settings record's bytes (byte 0 and byte 1 enable their lists when 2)",
               [](Context &C, const Value &V) { C.Platform().workarounds.settings = V.bytes; }),
          std::move(record),
          Number("CpuType", kByte, "`3`", "the record's processor type",
                 SetWorkaroundField<&sim::WorkaroundsConfig::cpuType>),
          Number("SteppingId", kByte, "`3`", "the record's stepping",
                 SetWorkaroundField<&sim::WorkaroundsConfig::steppingId>),
          Number("Revision", 0xFFFF, "`0`", "the record's revision (0: not looked up yet)",
                 SetWorkaroundField<&sim::WorkaroundsConfig::revision>),
          Number("RevisionIndex", kByte, "`0`", "the record's row position",
                 SetWorkaroundField<&sim::WorkaroundsConfig::revisionIndex>),
          Number("Flag", kByte, "`0`", "the record's platform-ID flag",
                 SetWorkaroundField<&sim::WorkaroundsConfig::flag>),
          Number("Reserved0", 0xFFFF, "`0`", "the record's bytes 18 and 19, which the driver keeps",
                 SetWorkaroundField<&sim::WorkaroundsConfig::reserved0>),
          std::move(gate),
      });
}

// The key maximum, 0x0FFFFFFF, covers exactly bits 27:0 of the address. There is no key that
// declares a function by itself: giving one DWORD is what makes its function exist.
Decl PciConfig() {
  return Entries(
      "PciConfig", Type::Number, 0x0FFFFFFF, "ADDRESS", "mapping address -> 32-bit", "none",
      "initial DWORDs of PCI functions on segment 0, by the PCI segment address of the DWORD (bits "
      "27:0, 4-byte aligned); a function exists when any of its DWORDs is given",
      Number("", k32, "", "", [](Context &C, const Value &V) {
        const uint64_t address = C.LastKey();
        // The low two bits must be clear: 0xE0F02 & 3 is 2 and is refused, while 0xE0F04 passes.
        // The store below is not in an else branch, so this relies on V.Fail not returning.
        if ((address & 3) != 0) V.Fail("the address " + sim::Hex(address) + " is not DWORD aligned");
        C.Platform().pciConfig[address] = static_cast<uint32_t>(V.number);
      }));
}

// A mapping inside a mapping. The inner one carries its own type text and meaning because the key
// reference gives a mapping of values its own row, here `N`; the plain number inside gets none, so
// its texts stay empty.
Decl Csr() {
  return Entries("Csr", Type::Number, 7, "N", "mapping socket (0-7) -> registers", "none",
                 "initial socket configuration registers",
                 Entries("", Type::Number, k32, "ID", "mapping register identifier (32-bit) -> 32-bit", "",
                         "the registers of socket N, by identifier",
                         Number("", k32, "", "", [](Context &C, const Value &V) {
                           // C.Key counts from the outermost mapping key, so for `Csr: {2:
                           // {0x1234: 5}}` Key(0) is socket 2 and Key(1) is register 0x1234.
                           // C.LastKey() would give the register alone. Both casts fit, given the
                           // key maximums of 7 and k32.
                           const uint8_t socket = static_cast<uint8_t>(C.Key(0));
                           const uint32_t id = static_cast<uint32_t>(C.Key(1));
                           // A register is refused when its socket's Trelm function is present and
                           // declares that register itself, so that one register does not get two
                           // sources. With no entry for the socket, or with `Present: false`, the
                           // identifier is free for `Csr`. The lookup uses find so that asking
                           // about a socket does not add an entry for it.
                           auto trelm = C.Platform().trelm.find(socket);
                           if (trelm != C.Platform().trelm.end() && trelm->second.present &&
                               sim::TrelmFunction::Owns(id)) {
                             V.Fail(TrelmOwnsRegister(socket, id));
                           }
                           C.Platform().csrs[socket][id] = static_cast<uint32_t>(V.number);
                         })));
}

// The faults select their targets in two ways: the allocation and free faults by call number,
// counted from 1 with 0 as off, and the protocol faults by name. The two name lists go through
// AddOnce, so a repeated protocol is an error and not a silent duplicate.
Decl Faults() {
  return Section(
      "Faults", "faults injected into the DXE environment",
      {
          Number("FailPageAllocation", k32, "`0`",
                 "the Nth `AllocatePages` call fails with `EFI_OUT_OF_RESOURCES` (counted from 1; 0: none)",
                 [](Context &C, const Value &V) {
                   // Picks out a single call: with 3, the first two calls are not affected by this
                   // fault and the third fails.
                   C.Platform().faults.failPageAllocation = static_cast<uint32_t>(V.number);
                 }),
          Number("FailPoolAllocation", k32, "`0`", "the same for `AllocatePool`",
                 [](Context &C, const Value &V) {
                   C.Platform().faults.failPoolAllocation = static_cast<uint32_t>(V.number);
                 }),
          Number("FailFreePages", k32, "`0`",
                 "the Nth `FreePages` call fails with `EFI_NOT_FOUND` and frees nothing",
                 [](Context &C, const Value &V) {
                   C.Platform().faults.failFreePages = static_cast<uint32_t>(V.number);
                 }),
          List("FailInstall", "list of protocols", "`[]`",
               "installing these fails with `EFI_OUT_OF_RESOURCES`; the driver's own protocols and any "
               "protocol "
               "by its GUID (`01234567-89AB-CDEF-0123-456789ABCDEF`, either case) may be named",
               Leaf("", Type::AnyProtocol, "", "",
                    [](Context &C, const Value &V) { AddOnce(C.Platform().faults.failInstall, V); })),
          List("LocateNullInterface", "list of protocols", "`[]`",
               "`LocateProtocol` returns `EFI_SUCCESS` with a null interface for these, installed or not (it "
               "wins over `LocateStatus`); the driver's own record-region protocols may be named, for the "
               "lookups of the companion and of the consumer's view",
               Leaf("", Type::LookupProtocol, "", "",
                    [](Context &C, const Value &V) { AddOnce(C.Platform().faults.locateNullInterface, V); })),
          Entries("AppearAfterRegisterAccesses", Type::Protocol, 0, "PROTOCOL", "mapping protocol -> 32-bit",
                  "`{}`", "the protocol is installed only after that many register accesses",
                  Number("", k32, "", "",
                         [](Context &C, const Value &V) {
                           // The mapping key is a protocol, so the entry is stored under the name
                           // in C.ids.back(), the innermost key, and not under a number from
                           // C.LastKey().
                           C.Platform().faults.appearAfterRegisterAccesses[C.ids.back().name] =
                               static_cast<uint32_t>(V.number);
                         })),
          Entries("LocateStatus", Type::LookupProtocol, 0, "PROTOCOL", "mapping protocol -> status", "`{}`",
                  "`LocateProtocol` returns this status for it instead of looking; the driver's own "
                  "record-region protocols may be named, as for `LocateNullInterface`",
                  Leaf("", Type::Status, "", "",
                       [](Context &C, const Value &V) {
                         // Stored by protocol name as above. If the same protocol is also in
                         // `LocateNullInterface`, that list wins and this status is not returned.
                         C.Platform().faults.locateStatus[C.ids.back().name] = V.number;
                       })),
      });
}

// Assembles the root declaration, whose children are the top-level keys of a scenario.
// KeyReference walks these children in order, so the order of the push_back calls is the order of
// the sections in the key tables.
Decl Build() {
  Decl root;
  std::vector<Decl> &keys = root.children;
  keys.push_back(Leaf("Description", Type::Text, "empty", "text shown in the report",
                      [](Context &C, const Value &V) { C.Platform().description = V.text; }));
  keys.push_back(Policy());
  keys.push_back(PresentOnly("ConfigHob", "the RAS config HOB (only its presence matters)",
                             "the config HOB exists",
                             [](Context &C, const Value &V) { C.Platform().configHobPresent = V.flag; }));
  keys.push_back(Section(
      "HobList", "the HOB list",
      {
          Bool("Present", "`true`", "the HOB list exists (`false`: the driver gets none)",
               [](Context &C, const Value &V) { C.Platform().hobListPresent = V.flag; }),
          List(
              "RawHobs", "list of byte lists", "`[]`",
              "HOBs planted as these exact bytes (header included, no padding added), in order, before every "
              "other GUID HOB: malformed HOBs the driver must survive",
              Leaf("", Type::Bytes, "", "",
                   [](Context &C, const Value &V) { C.Platform().rawHobs.push_back(V.bytes); })),
      }));
  keys.push_back(Ferrin());
  keys.push_back(StaticPointerTable());
  keys.push_back(SystemInfo());
  keys.push_back(Pcd());
  keys.push_back(DebugPrint());
  keys.push_back(PresentOnly("Arvex", "the register-access protocol", "the protocol is installed",
                             [](Context &C, const Value &V) { C.Platform().arvex.present = V.flag; }));
  keys.push_back(Processor());
  keys.push_back(Workarounds());
  keys.push_back(PmcKeys());
  keys.push_back(PciConfig());
  keys.push_back(Csr());
  keys.push_back(TrelmKeys());
  keys.push_back(VekKeys());
  keys.push_back(Number("Tpl", kTplHighLevel, "`4`", "the TPL at which the firmware core calls the entry",
                        [](Context &C, const Value &V) { C.Platform().tplAtEntry = V.number; }));
  keys.push_back(Faults());
  keys.push_back(BertKeys());
  keys.push_back(ExpectKeys());
  // These checks compare values from different sections, so they belong to the end of the root and
  // not to any one section: run earlier, they could miss a window or a base address not read yet.
  // Collisions with RAM and fixed ranges are looked for first, and the BAR windows are compared
  // with each other last.
  root.end = [](Context &C, const Value &V) {
    RefuseHiddenTrelmWindows(C, V);
    RefuseVekConflicts(C, V);
    RefuseOverlappingWindows(C, V);
  };
  return root;
}

}  // namespace

// Returns the one declaration tree that the loader and KeyReference share. It is built on the
// first call, which C++ makes safe when threads race for it, and it lives until the program ends,
// so callers may keep references into it. Being const, it holds no state of a particular scenario;
// that goes through the Context given to each apply function.
const Decl &ScenarioKeys() {
  static const Decl root = Build();
  return root;
}

}  // namespace tollvane::scenario::keys
