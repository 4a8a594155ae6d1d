// Every key a scenario file may hold, declared once. The loader walks these declarations, and
// the key tables of docs/scenarios.md are checked against them.

#include <algorithm>
#include <type_traits>

#include "Schema.h"
#include "tollvane/sim/RunResult.h"
#include "tollvane/sim/TrelmFunction.h"

namespace tollvane::scenario::keys {

namespace {

// Upper bounds for numeric keys. Many apply functions cast the number to a narrower field, so a
// key's bound has to fit the type of the field it fills; otherwise the cast would silently drop
// the upper bits.
constexpr uint64_t kByte = 0xFF;
constexpr uint64_t k32 = 0xFFFFFFFF;
constexpr uint64_t k64 = ~0ULL;
// The most data a GUID HOB can carry: its 16-bit length covers the 24-byte header and the data,
// rounded up to 8 bytes.
constexpr uint64_t kMaxGuidHobData = 0xFFE0;
// The highest task priority level UEFI defines, used as the bound for the level at entry and the
// level at exit.
constexpr uint64_t kTplHighLevel = 31;

// Base of Number and Bool. The apply functions given here capture nothing: they find their target
// through the Context, either by the data keys on the way down or through a pointer that the
// enclosing section's Begin has set. A Max of 0 is what the types without a numeric range leave in
// place.
Decl Leaf(std::string_view Name, Type T, std::string_view Default, std::string_view Meaning, Apply A,
          uint64_t Max = 0) {
  Decl d;
  d.name = Name;
  d.type = T;
  d.max = Max;
  d.defaultText = Default;
  d.meaning = Meaning;
  d.apply = A;
  return d;
}

// Takes Max before the texts, unlike Leaf, where it comes last and may be left out.
Decl Number(std::string_view Name, uint64_t Max, std::string_view Default, std::string_view Meaning,
            Apply A) {
  return Leaf(Name, Type::Number, Default, Meaning, A, Max);
}

Decl Bool(std::string_view Name, std::string_view Default, std::string_view Meaning, Apply A) {
  return Leaf(Name, Type::Bool, Default, Meaning, A);
}

// Begin goes into apply and End into end. Begin has to run before the children, because several
// sections use it to set the pointer their children write through. End is the place for checks
// that need all keys of the section, whatever order the scenario gives them in.
Decl Section(std::string_view Name, std::string_view Meaning, std::vector<Decl> Children,
             Apply Begin = nullptr, Apply End = nullptr) {
  Decl d;
  d.name = Name;
  d.type = Type::Section;
  d.meaning = Meaning;
  d.children = std::move(Children);
  d.apply = Begin;
  d.end = End;
  return d;
}

/// A mapping whose keys are data. Value declares every value; its name is not used.
Decl Entries(std::string_view Name, Type KeyType, uint64_t KeyMax, std::string_view Placeholder,
             std::string_view TypeText, std::string_view Default, std::string_view Meaning, Decl Value) {
  // The bound here is the one for the keys; a bound for the values sits in the single child. Key
  // types that are not numbers pass 0.
  Decl d;
  d.name = Name;
  d.type = Type::Entries;
  d.keyType = KeyType;
  d.max = KeyMax;
  d.placeholder = Placeholder;
  d.typeText = TypeText;
  d.defaultText = Default;
  d.meaning = Meaning;
  d.children.push_back(std::move(Value));
  return d;
}

// Begin runs for the list as a whole, before its items. The expectation lists use it to create the
// list even when no item follows, which is how an expected empty list differs from a key that is
// not given.
Decl List(std::string_view Name, std::string_view TypeText, std::string_view Default,
          std::string_view Meaning, Decl Item, Apply Begin = nullptr, bool NoneAllowed = false) {
  Decl d;
  d.name = Name;
  d.type = Type::List;
  d.typeText = TypeText;
  d.defaultText = Default;
  d.meaning = Meaning;
  d.children.push_back(std::move(Item));
  d.apply = Begin;
  d.noneAllowed = NoneAllowed;
  return d;
}

/// `{Present: bool}` sections.
Decl PresentOnly(std::string_view Name, std::string_view Meaning, std::string_view PresentMeaning, Apply A) {
  return Section(Name, Meaning, {Bool("Present", "`true`", PresentMeaning, A)});
}

// The offset is a template parameter because the apply function receives only the context and the
// value. The byte is stored whatever DataSize says, so shortening the HOB does not erase the
// setting.
template <size_t Offset>
void SetPolicyByte(Context &C, const Value &V) {
  C.Platform().policy.bytes[Offset] = static_cast<uint8_t>(V.number);
}

// Declared as a number rather than a Bool, so that a scenario can also give a policy byte values
// other than 0 and 1.
Decl PolicyByte(std::string_view Name, std::string_view Default, std::string_view Meaning, Apply A) {
  return Number(Name, kByte, Default, Meaning, A);
}

// The key is the socket number, which the Sockets mapping bounds to 0-7. Callable only from the
// fields below a Sockets entry, where the last data key is that socket.
sim::FerrinConfig::Socket &FerrinSocket(Context &C) { return C.Platform().ferrin.sockets.at(C.LastKey()); }

/// A name list in which each name may stand once.
void AddOnce(std::vector<std::string> &List, const Value &V) {
  // Compares the text as the scenario wrote it, against the names already accepted into this list.
  if (std::find(List.begin(), List.end(), V.text) != List.end()) V.Fail("'" + V.text + "' is listed twice");
  List.push_back(V.text);
}

// ---- sections ----

Decl Policy() {
  // The policy byte keys follow the HOB's layout, one byte each from 0x08 to 0x12. The offset is
  // given twice, in the text and in the template argument, and the two have to be changed
  // together.
  return Section(
      "Policy", "the RAS policy HOB",
      {
          Bool("Present", "`true`", "the policy HOB exists",
               [](Context &C, const Value &V) { C.Platform().policy.present = V.flag; }),
          Number("DataSize", kMaxGuidHobData, "`0x20`",
                 "length of the HOB's data (0xFFE0 is the most a GUID HOB can carry); policy bytes at or "
                 "beyond it read as off",
                 [](Context &C, const Value &V) {
                   // The bound follows from the header: 0xFFE0 bytes of data and 24 of header make
                   // 0xFFF8, the largest multiple of 8 that a 16-bit length can hold.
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

// The field declarations for one HOB are built first and then moved into the mapping, which
// applies them to each of the three blocks. Presence and size are set per HOB, so one block can be
// missing or cut short while the others stay whole.
Decl Ferrin() {
  Decl blockFields = Section(
      "", "",
      {
          Bool("Present", "`true`", "the HOB exists",
               [](Context &C, const Value &V) { C.Platform().ferrin.hobs.at(C.LastKey()).present = V.flag; }),
          Number("DataSize", kMaxGuidHobData, "the block's length",
                 "the HOB's data size; shorter than the block leaves the rest zero",
                 [](Context &C, const Value &V) {
                   // The last data key is the block chosen, so it selects the HOB whose size is
                   // set.
                   C.Platform().ferrin.hobs.at(C.LastKey()).dataSize = static_cast<uint32_t>(V.number);
                 }),
      });
  Decl hobs = Entries("Hobs", Type::Choice, 0, "BlockN", "mapping `Block0`-`Block2` -> HOB", "",
                      "the three source HOBs, one per block", std::move(blockFields));
  // The position of a name picks the element of ferrin.hobs, so the names have to stay in the
  // order of the HOBs. They are set here because Entries has no parameter for them, and before the
  // declaration is moved into the section.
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
                                 }),
                          Number("ChopValid", kByte, "`1`", "1: `Chop` is valid",
                                 [](Context &C, const Value &V) {
                                   // Independent of Chop: a scenario can give a variant and still
                                   // mark it as not valid, or leave it at 0 and valid.
                                   FerrinSocket(C).chopValid = static_cast<uint8_t>(V.number);
                                 }),
                          Number("Chop", kByte, "`0`", "the die variant",
                                 [](Context &C, const Value &V) {
                                   FerrinSocket(C).chop = static_cast<uint8_t>(V.number);
                                 }),
                      })),
      });
}

// Both slots take a raw 64-bit value. A nonzero one takes precedence over what the Workarounds
// section would place there, so leaving a slot at 0 lets that section decide.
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

// The values here are not compared with the sections that describe the sockets themselves, so a
// scenario can make the protocol disagree with them.
Decl SystemInfo() {
  return Section(
      "SystemInfo", "the system-information protocol",
      {
          Bool("Present", "`true`", "the protocol is installed",
               [](Context &C, const Value &V) { C.Platform().systemInfo.present = V.flag; }),
          Number("SocketPresentBitmap", k32, "`0x1`", "bit n: socket n present",
                 [](Context &C, const Value &V) {
                   // One bit per socket: 0x5 reports sockets 0 and 2 as present.
                   C.Platform().systemInfo.socketPresentBitmap = static_cast<uint32_t>(V.number);
                 }),
          Number("PcieMmcfgBase", k32, "`0x80000000`", "base of the PCIe memory-mapped configuration space",
                 [](Context &C, const Value &V) {
                   C.Platform().systemInfo.pcieMmcfgBase = static_cast<uint32_t>(V.number);
                 }),
          Number("ChopSocketIndex", kByte, "`0`", "the socket whose record supplies `Chop`",
                 [](Context &C, const Value &V) {
                   // Bounded only by its byte, while the Sockets mapping ends at 7, so a scenario
                   // can name a socket that has no record.
                   C.Platform().systemInfo.chopSocketIndex = static_cast<uint8_t>(V.number);
                 }),
      });
}

// The MMCFG base given here and the one in SystemInfo are separate settings; changing one leaves
// the other at its default. This one takes 64 bits, the other 32.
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
                 });
}

Decl Processor() {
  // Applied once per index in the mapping. A number adds the MSR or replaces its default, and
  // indexes not mentioned keep theirs. Giving only 0x17, for example, leaves 0xCE and 0x128 as
  // they were.
  Decl msr = Number("", k64, "", "", [](Context &C, const Value &V) {
    const auto index = static_cast<uint32_t>(C.LastKey());
    if (V.null) {
      // Removing an MSR differs from setting it to 0: a zero entry still exists and can be read.
      C.Platform().processor.msrs.erase(index);  // the platform has no such MSR
    } else {
      C.Platform().processor.msrs[index] = V.number;
    }
  });
  // Without this the declaration would not announce that null is accepted. The function above
  // tests V.null first, since a null carries no number to store.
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
  // Target is a reference, so its reference is stripped to get the field's own type for the cast.
  // That lets one template serve the 8-bit and 16-bit fields, provided the Max in each declaration
  // fits its field.
  auto &Target = C.Platform().workarounds.*Field;
  Target = static_cast<std::remove_reference_t<decltype(Target)>>(V.number);
}

/// Stores the choice made (its index among Values) in one field of the workaround data.
template <auto Field, auto... Values>
void SetWorkaroundChoice(Context &C, const Value &V) {
  // The chosen index selects directly from the values, without a range check, so the template
  // arguments have to match the names in choices in number and order. Choosing "Hob" gives index 1
  // and thereby Place::Hob.
  static constexpr std::common_type_t<decltype(Values)...> kValues[] = {Values...};
  C.Platform().workarounds.*Field = kValues[V.number];
}

// The place, record and gate declarations are built ahead of the section because each needs a
// member set that the helper functions have no parameter for. They describe different things the
// query reads, so settings can be absent while the record is valid, or the other way round.
Decl Workarounds() {
  using Place = sim::WorkaroundsConfig::Place;
  using Record = sim::WorkaroundsConfig::Record;
  Decl place = Leaf(
      "SettingsPlace", Type::Choice, "`Slot`",
      "where the settings record is: behind the table's `WorkaroundData` slot, only in its "
      "fallback HOB, or nowhere (a nonzero `StaticPointerTable.WorkaroundData` wins)",
      SetWorkaroundChoice<&sim::WorkaroundsConfig::settingsPlace, Place::Slot, Place::Hob, Place::Absent>);
  // Has to list the names in the order of the Place values above.
  place.choices = {"Slot", "Hob", "Absent"};
  Decl record = Leaf(
      "Record", Type::Choice, "`Valid`",
      "the processor-and-revision record behind its slot: signature set, signature 0, or an "
      "empty slot (a nonzero `StaticPointerTable.CpuAndRevisionInfo` wins)",
      SetWorkaroundChoice<&sim::WorkaroundsConfig::record, Record::Valid, Record::Invalid, Record::Absent>);
  // In the order of the Record values above; "Invalid" still plants a record, whereas "Absent"
  // leaves the slot empty.
  record.choices = {"Valid", "Invalid", "Absent"};
  Decl gate = Number("GateByte", kByte, "`0`",
                     "the gate function's byte (bus of MSR 0x128 bits 7:0, device 0, function 1, register "
                     "0xF00); `~`: no such function",
                     [](Context &C, const Value &V) {
                       if (V.null) {
                         // An empty optional stands for a function that does not exist. The
                         // default of 0 is a different case: the function is there and its byte
                         // reads 0.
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

// One behaviour is kept per sub-command. The fields of an entry write through C.command, which the
// entry's Begin points at the right behaviour.
Decl Pmc() {
  using Mode = sim::PmcCommandBehaviour::Mode;
  Decl mode = Leaf("Mode", Type::Choice, "`Done`",
                   "done at once; busy for `BusyPolls` status reads then done; never done",
                   [](Context &C, const Value &V) {
                     // Indexed by the choice, so it has to follow the order of the names below:
                     // "Busy" is index 1 and stands for Mode::BusyPolls, "Never" is index 2 and
                     // stands for Mode::NeverDone.
                     static constexpr Mode kModes[] = {Mode::Done, Mode::BusyPolls, Mode::NeverDone};
                     C.command->mode = kModes[V.number];
                   });
  mode.choices = {"Done", "Busy", "Never"};
  Decl command = Section(
      "", "",
      {
          std::move(mode),
          Number("BusyPolls", k32, "`0`", "only with `Mode: Busy` (refused otherwise)",
                 [](Context &C, const Value &V) { C.command->busyPolls = static_cast<uint32_t>(V.number); }),
          Bool("Error", "`false`", "the error bit once the command ends (or all along with `Never`)",
               [](Context &C, const Value &V) { C.command->error = V.flag; }),
          Number("ExtraStatusBits", k32, "`0`",
                 "further status-register bits shown as they are; bits 0 and 1 are refused (they come from "
                 "`Mode` and `Error`)",
                 [](Context &C, const Value &V) {
                   // Both bits are rejected even when they would agree with Mode and Error. A
                   // value of 0x4 is accepted, 0x5 is not, because 0x5 & 0x3 is 1.
                   if ((V.number & 0x3U) != 0)
                     V.Fail("bits 0 (busy) and 1 (error) are set by Mode and Error, not here");
                   C.command->extraStatusBits = static_cast<uint32_t>(V.number);
                 }),
          Leaf("Reply", Type::Dwords4, "`[0, 0, 0, 0]`", "the reply registers",
               [](Context &C, const Value &V) { C.command->reply = V.dwords; }),
      },
      [](Context &C, const Value &) {
        // Has to run before any field of the entry, since they all write through this pointer. It
        // is set anew for each sub-command.
        C.command = &C.Platform().pmc.commands[static_cast<uint8_t>(C.LastKey())];
      },
      [](Context &C, const Value &V) {
        // Checked at the end because the two keys may come in either order. The test is whether
        // the key was given, not its value, so BusyPolls: 0 next to Mode: Done is refused as well.
        if (V.Given("BusyPolls") != nullptr && C.command->mode != sim::PmcCommandBehaviour::Mode::BusyPolls) {
          V.FailAtKey("BusyPolls", "BusyPolls applies only with Mode: Busy");
        }
      });
  return Section(
      "Pmc", "the PMC IPC mailbox",
      {Entries("Commands", Type::SubCommand, 0xF, "SUBCOMMAND", "mapping sub-command -> behaviour", "",
               "how the PMC answers each sub-command; one without an entry is done at once, without "
               "error",
               std::move(command))});
}

// The address holds the bus in bits 27:20, the device in 19:15, the function in 14:12 and the
// register in 11:0. The key 0xFA010, for instance, is register 0x10 of bus 0, device 0x1F,
// function 2.
Decl PciConfig() {
  return Entries(
      "PciConfig", Type::Number, 0x0FFFFFFF, "ADDRESS", "mapping address -> 32-bit", "none",
      "initial DWORDs of PCI functions on segment 0, by the PCI segment address of the DWORD (bits "
      "27:0, 4-byte aligned); a function exists when any of its DWORDs is given",
      Number("", k32, "", "", [](Context &C, const Value &V) {
        const uint64_t address = C.LastKey();
        // An aligned address has its two low bits clear: a register offset of 0x10 passes, 0x12 is
        // refused.
        if ((address & 3) != 0) V.Fail("the address " + sim::Hex(address) + " is not DWORD aligned");
        C.Platform().pciConfig[address] = static_cast<uint32_t>(V.number);
      }));
}

/// The refusal of a Csr register that a socket's Trelm function declares itself.
std::string TrelmOwnsRegister(uint64_t Socket, uint32_t Identifier) {
  // Shared by the Csr values and by the End of a Trelm entry, so that the message is the same
  // whichever of the two sections comes first.
  return "register " + sim::Hex(Identifier) + " of socket " + std::to_string(Socket) +
         " belongs to its Trelm function: set it under Trelm." + std::to_string(Socket);
}

// Two mappings, one inside the other, so the value sees two data keys: Key(0) is the socket and
// Key(1) the register identifier.
Decl Csr() {
  return Entries("Csr", Type::Number, 7, "N", "mapping socket (0-7) -> registers", "none",
                 "initial socket configuration registers",
                 Entries("", Type::Number, k32, "ID", "mapping register identifier (32-bit) -> 32-bit", "",
                         "the registers of socket N, by identifier",
                         Number("", k32, "", "", [](Context &C, const Value &V) {
                           const uint8_t socket = static_cast<uint8_t>(C.Key(0));
                           const uint32_t id = static_cast<uint32_t>(C.Key(1));
                           // Looked up with find, because indexing would add a Trelm function to a
                           // socket that the scenario gave none.
                           auto trelm = C.Platform().trelm.find(socket);
                           // Catches only a function that is already loaded; when Trelm comes
                           // after Csr, the End of the Trelm entry makes the same check. A
                           // function with Present: false owns nothing here, so its registers may
                           // then be given as plain ones.
                           if (trelm != C.Platform().trelm.end() && trelm->second.present &&
                               sim::TrelmFunction::Owns(id)) {
                             V.Fail(TrelmOwnsRegister(socket, id));
                           }
                           C.Platform().csrs[socket][id] = static_cast<uint32_t>(V.number);
                         })));
}

// ---- the Trelm function ----

/// Claims the extended DWORDs [Offset, Offset + Bytes) of the function being filled for the key
/// at V, refusing DWORDs outside the capability space, CrashlogCtrl's, and any already claimed.
void ClaimExtended(Context &C, const Value &V, uint32_t Offset, uint32_t Bytes) {
  using sim::TrelmFunction;
  // Tested first because the loops below step by 4 from Offset and look owners up by exact DWORD
  // address.
  if ((Offset & 3) != 0) V.Fail("the offset " + sim::Hex(Offset) + " is not DWORD aligned");
  // The end is exclusive. A capability of 16 bytes fits at 0xFF0, where it ends at 0x1000, but not
  // at 0xFF4. The sum cannot wrap, as the keys of both callers are bounded by the last extended
  // DWORD.
  if (Offset < TrelmFunction::kFirstExtended || Offset + Bytes > TrelmFunction::kLastExtended + 4) {
    V.Fail("DWORDs " + sim::Hex(Offset) + "-" + sim::Hex(Offset + Bytes - 1) +
           " lie outside the extended capabilities (0x100-0xFFF)");
  }
  for (uint32_t at = Offset; at < Offset + Bytes; at += 4) {
    // Any overlap counts, not just an equal start. CrashlogCtrl lies at 0x158, so 16 bytes at
    // 0x148 end just before it, while 16 bytes at 0x14C would cover it.
    if (at == TrelmFunction::kCrashlogCtrlOffset) {
      V.Fail("overlaps CrashlogCtrl at " + sim::Hex(at) + " (set it with CrashlogCtrl)");
    }
    // Owners include both capabilities and raw DWORDs, so either kind is refused on top of the
    // other, whichever is read first.
    auto owner = C.trelmOwners.find(at);
    if (owner != C.trelmOwners.end()) V.Fail("overlaps " + owner->second + " at " + sim::Hex(at));
  }
  // Claims in a second pass, after the whole range has been checked. The path of the key is stored
  // as the owner, so a later overlap can name what it collides with.
  for (uint32_t at = Offset; at < Offset + Bytes; at += 4) {
    C.trelmOwners[at] = V.path;
  }
}

/// Sets the bit field Mask << Shift of the capability's DWORD Dword.
template <unsigned Dword, unsigned Shift, uint32_t Mask>
void SetCapabilityField(Context &C, const Value &V) {
  // Dword counts from the start of the capability, so DWORD 2 of the one at 0x100 is at 0x108.
  uint32_t &d = C.trelm->extended[C.capability + 4 * Dword];
  // Only the masked bits change, so the keys sharing a DWORD can come in any order. With
  // NumEntries 5 the default 0x04000004 becomes 0x04050004.
  d = (d & ~(Mask << Shift)) | ((static_cast<uint32_t>(V.number) & Mask) << Shift);
}

// Describes one capability as four DWORDs. Begin fills them with defaults and each key then
// replaces its own bit field, so a scenario names only what differs.
Decl Capability() {
  constexpr uint32_t k16 = 0xFFFF;
  Decl next = Number("Next", 0xFFF, "the next capability's offset, `0` after the last",
                     "the next capability offset (bits 31:20 of its header)", [](Context &C, const Value &V) {
                       // Remembers that the offset was given, so the End of the function does not
                       // chain over it. This holds for an explicit 0 too, which ends the list
                       // early. Next: 0x200 turns the default header 0x00010023 into 0x20010023.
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
                   // Those three bits of the DWORD belong to BarIndicator, so an offset that uses
                   // them would change the BAR.
                   if ((V.number & 0x7) != 0)
                     V.Fail("the offset " + sim::Hex(V.number) + " has bits 2:0 set");
                   uint32_t &d = C.trelm->extended[C.capability + 12];
                   // Keeps the indicator already stored and replaces the rest, so the two keys
                   // work in either order: indicator 1 and offset 0x2000 give 0x2001.
                   d = (d & 0x7U) | static_cast<uint32_t>(V.number);
                 }),
      },
      [](Context &C, const Value &V) {
        // The key is the capability's offset, limited by the mapping to the last extended DWORD.
        const uint32_t offset = static_cast<uint32_t>(C.LastKey());
        // Claims the space before anything is written, so the defaults below cannot overwrite a
        // DWORD that another key has set.
        ClaimExtended(C, V, offset, 16);
        // The fields find their DWORDs through this offset, so it has to be set before any of them
        // runs.
        C.capability = offset;
        C.capabilities.insert(offset);
        // A DVSEC of our vendor, revision 1 and 16 bytes long, until its keys say otherwise.
        C.trelm->extended[offset] = 0x00010023;
        // Bits 31:20 hold the length, 0x010 for 16 bytes, bits 19:16 the revision 1 and bits 15:0
        // the vendor. Only the vendor has a key; another length or revision needs Raw DWORDs
        // instead.
        C.trelm->extended[offset + 4] = 0x01010000U | CRASHLOG_DVSEC_VENDOR_ID;
        // An entry size of 4 DWORDs, no entries and DVSEC ID 4, matching the defaults stated for
        // EntrySize, NumEntries and DvsecId.
        C.trelm->extended[offset + 8] = 0x04000004;
        C.trelm->extended[offset + 12] = 0;
      });
}

// The fields write through C.trelm, which Begin points at the socket's function. Begin also resets
// the records of claimed DWORDs and capabilities, and End uses them to check and link the lists.
Decl Trelm() {
  // Shortens the declarations of the plain 32-bit registers; keys with a tighter bound use Number
  // directly.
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
                  // A power of two shares no bit with the number below it: 0x80000 & 0x7FFFF is 0,
                  // while 0x3000 & 0x2FFF is 0x2000. Zero would pass that test too and is kept out
                  // by the lower limit.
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
                       // Raw DWORDs are claimed like capabilities but are not entered in
                       // C.capabilities, so End neither links them nor points to them. A list that
                       // should reach one needs a Next with its offset.
                       ClaimExtended(C, V, offset, 4);
                       C.trelm->extended[offset] = static_cast<uint32_t>(V.number);
                     })),
      },
      [](Context &C, const Value &) {
        // Indexing creates the function when the socket has none yet, so an entry gives the socket
        // a function even before its fields are read.
        C.trelm = &C.Platform().trelm[static_cast<uint8_t>(C.LastKey())];
        // The records describe one function only. Left from the socket before, they would refuse
        // an offset that socket used and chain its capabilities into this one.
        C.trelmOwners.clear();
        C.capabilities.clear();
        C.nextGiven.clear();
      },
      [](Context &C, const Value &V) {
        // The keys of nested capabilities are done with by now, so the last data key is the socket
        // again.
        const uint64_t socket = C.LastKey();
        if (!C.trelm->present) {
          // Keys and values alternate in the node's items, so the loop steps by 2 to see only the
          // keys. Anything besides Present is refused, wherever it stands relative to Present.
          for (size_t i = 0; i < V.node.items.size(); i += 2) {
            if (V.node.items[i].text != "Present") {
              V.FailAtKey(V.node.items[i].text, "the function is not present (Present: false)");
            }
          }
          return;
        }
        // The counterpart of the check in Csr, for a scenario that lists the registers before the
        // function.
        for (const auto &[id, value] : C.Platform().csrs[static_cast<uint8_t>(socket)]) {
          if (sim::TrelmFunction::Owns(id)) V.Fail(TrelmOwnsRegister(socket, id));
        }
        // Capabilities without a Next are chained in offset order.
        for (auto it = C.capabilities.begin(); it != C.capabilities.end(); ++it) {
          // An offset the scenario gave stays as it is, even when it points nowhere or back into
          // the list; this is how malformed lists are built.
          if (C.nextGiven.count(*it) != 0) continue;
          auto following = std::next(it);
          uint32_t &header = C.trelm->extended[*it];
          // The low 20 bits, capability ID and version, are kept. With capabilities at 0x100 and
          // 0x200 and no Next, the first points to 0x200 and the second gets 0, which ends the
          // list. The iterator is read only when it is not at the end.
          header = (header & 0x000FFFFFU) | ((following == C.capabilities.end() ? 0 : *following) << 20);
        }
      });
  return Entries("Trelm", Type::Number, 7, "N", "mapping socket (0-7) -> function", "none",
                 "each socket's Trelm management function; a socket without an entry has none",
                 std::move(function));
}

// The numbered faults pick a call by its position, so they depend on how many such calls the
// driver makes before it. The others go by protocol name and do not depend on the order of calls.
Decl Faults() {
  return Section(
      "Faults", "faults injected into the DXE environment",
      {
          Number("FailPageAllocation", k32, "`0`",
                 "the Nth `AllocatePages` call fails with `EFI_OUT_OF_RESOURCES` (counted from 1; 0: none)",
                 [](Context &C, const Value &V) {
                   // Counts page allocations only; pool allocations and page frees have their own
                   // settings, so several faults can be combined in one scenario.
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
               "wins over `LocateStatus`)",
               Leaf("", Type::Protocol, "", "",
                    [](Context &C, const Value &V) { AddOnce(C.Platform().faults.locateNullInterface, V); })),
          Entries("AppearAfterRegisterAccesses", Type::Protocol, 0, "PROTOCOL", "mapping protocol -> 32-bit",
                  "`{}`", "the protocol is installed only after that many register accesses",
                  Number("", k32, "", "",
                         [](Context &C, const Value &V) {
                           // The key is a protocol, so it is taken by name from the last
                           // identifier instead of as a number.
                           C.Platform().faults.appearAfterRegisterAccesses[C.ids.back().name] =
                               static_cast<uint32_t>(V.number);
                         })),
          Entries("LocateStatus", Type::Protocol, 0, "PROTOCOL", "mapping protocol -> status", "`{}`",
                  "`LocateProtocol` returns this status for it instead of looking",
                  Leaf("", Type::Status, "", "",
                       [](Context &C, const Value &V) {
                         // Stores the status by protocol name; the full 64-bit value is kept,
                         // error bit included.
                         C.Platform().faults.locateStatus[C.ids.back().name] = V.number;
                       })),
      });
}

// ---- the Expect section ----

/// A log line: a text, or {Text | Pattern, Level}. Begin adds the line to its list.
Decl LogLine(Apply Begin) {
  // Used for Log and for LogExcludes, which differ only in the list Begin appends to. Begin must
  // also set C.logLine, as all three fields write through it.
  Decl d =
      Section("", "",
              {
                  Leaf("Text", Type::Text, "", "the message's exact text",
                       [](Context &C, const Value &V) { C.logLine->text = V.text; }),
                  Leaf("Pattern", Type::Pattern, "", "an RE2 pattern searched in the whole message",
                       [](Context &C, const Value &V) {
                         // Marks the line as a pattern and keeps both forms, the source text and
                         // the compiled pattern.
                         C.logLine->isPattern = true;
                         C.logLine->text = V.text;
                         C.logLine->pattern = V.pattern;
                       }),
                  Leaf("Level", Type::Level, "any", "the level the message was printed at",
                       [](Context &C, const Value &V) { C.logLine->level = V.number; }),
              },
              Begin, [](Context &, const Value &V) {
                // True when both keys are given and also when neither is, so exactly one must be
                // there. A bare text is no mapping and skips the test, since it stands for Text
                // already.
                if (V.node.IsMapping() && (V.Given("Text") == nullptr) == (V.Given("Pattern") == nullptr)) {
                  V.Fail("expected a text, or a mapping with one of Text and Pattern (and optionally Level)");
                }
              });
  // Lets an item be written as a plain text, which is then taken as its Text with any level.
  d.shorthand = "Text";
  return d;
}

Decl Assertion() {
  Decl d = Section(
      "", "",
      {
          Leaf("Expression", Type::Text, "", "the report's expression text",
               [](Context &C, const Value &V) { C.assertion->expression = V.text; }),
          Leaf("File", Type::Text, "any", "the file, as the report gives it",
               [](Context &C, const Value &V) { C.assertion->file = V.text; }),
          Number("Line", k32, "any", "the line",
                 [](Context &C, const Value &V) { C.assertion->line = V.number; }),
      },
      [](Context &C, const Value &V) {
        // Needs the list that the Begin of Assertions has created. The pointer is taken after the
        // item is in the list, and it serves the fields of this item only.
        C.Expect().assertions->push_back({});
        C.assertion = &C.Expect().assertions->back();
        C.assertion->where = V.Where();
      },
      [](Context &, const Value &V) {
        // File and Line can narrow a report down but cannot replace its expression. An item
        // written as a bare text has its expression by the shorthand.
        if (V.node.IsMapping() && V.Given("Expression") == nullptr) {
          V.Fail("an assertion needs its Expression");
        }
      });
  d.shorthand = "Expression";
  return d;
}

// Has no required key: a field left out stays unchecked, and an item with no fields still stands
// for one transaction in the sequence.
Decl PmcTransaction() {
  return Section(
      "", "",
      {
          Leaf("SubCommand", Type::SubCommand, "any", "the sub-command sent",
               [](Context &C, const Value &V) { C.pmcItem->subCommand = static_cast<uint8_t>(V.number); }),
          Leaf("Status", Type::Status, "any",
               "the status the driver can derive from the mailbox (`EFI_SUCCESS`, `EFI_DEVICE_ERROR` or "
               "`EFI_TIMEOUT`)",
               [](Context &C, const Value &V) { C.pmcItem->status = V.number; }),
          Number(
              "StatusReads", k32, "any", "status-register reads of the transaction",
              [](Context &C, const Value &V) { C.pmcItem->statusReads = static_cast<uint32_t>(V.number); }),
          Leaf("WriteBuffer", Type::Dwords4, "any", "the four request DWORDs",
               [](Context &C, const Value &V) { C.pmcItem->writeBuffer = V.dwords; }),
          Bool("ReplyRead", "any", "whether the reply registers were read",
               [](Context &C, const Value &V) { C.pmcItem->replyRead = V.flag; }),
      },
      [](Context &C, const Value &V) {
        // The list exists by now, created by the Begin of the Pmc key. The place in the scenario
        // is kept with each item so that a mismatch can be reported there.
        C.Expect().pmc->push_back({});
        C.pmcItem = &C.Expect().pmc->back();
        C.pmcItem->where = V.Where();
      });
}

Decl Expect() {
  // Begin creates the expectations before any key is read, so a scenario without this section
  // leaves them empty as a whole. Several keys store their own place next to the value, because a
  // failed check is tied to the key, not to the section.
  Decl expect = Section(
      "Expect", "what the run must show",
      {
          Leaf("Status", Type::Status, "", "the entry returned it",
               [](Context &C, const Value &V) {
                 C.Expect().status = StatusExpectation{V.Where(), V.number};
               }),
          List("Log", "list of messages", "", "each appears, in this order (other messages may come between)",
               LogLine([](Context &C, const Value &V) {
                 // The new line is put at the end, which keeps the order in which the messages
                 // have to appear.
                 C.logLine = &C.Expect().log.emplace_back();
                 C.logLine->where = V.Where();
               }),
               [](Context &C, const Value &V) { C.Expect().logWhere = V.Where(); }),
          Bool(
              "NoOtherLog", "`false`",
              "every log message is one that `Log` matched: the log is exactly the `Log` list (`true` alone: "
              "no message at all)",
              [](Context &C, const Value &V) {
                // Stored separately from the lines in Log, so the flag also has a meaning when
                // that list is missing.
                C.Expect().noOtherLogWhere = V.Where();
                C.Expect().noOtherLog = V.flag;
              }),
          List("LogExcludes", "list of messages", "", "none appears anywhere",
               LogLine([](Context &C, const Value &V) {
                 // Goes to a list of its own; the order does not matter here, as none of the
                 // messages may appear.
                 C.logLine = &C.Expect().logExcludes.emplace_back();
                 C.logLine->where = V.Where();
               })),
          List(
              "Assertions", "`none` or list of reports", "", "each report appears, in this order",
              Assertion(),
              [](Context &C, const Value &V) {
                C.Expect().assertionsWhere = V.Where();
                // Creates an empty list before the items come. An absent key leaves the optional
                // empty and is not checked, while none leaves an empty list, which expects no
                // report.
                C.Expect().assertions.emplace();
              },
              true),
          Bool("NoOtherAssertions", "`false`",
               "no report beyond those in `Assertions` (`true` alone: no report at all)",
               [](Context &C, const Value &V) {
                 C.Expect().noOtherAssertionsWhere = V.Where();
                 C.Expect().noOtherAssertions = V.flag;
               }),
          List(
              "Pmc", "`none` or list of transactions", "", "exactly these PMC commands were sent, in order",
              PmcTransaction(),
              [](Context &C, const Value &V) {
                C.Expect().pmcWhere = V.Where();
                // An empty list created here demands that no command was sent at all.
                C.Expect().pmc.emplace();
              },
              true),
          List(
              "Findings", "`none` or list of kinds", "",
              "each listed kind occurred, and no finding of another kind",
              Leaf("", Type::Text, "", "",
                   [](Context &C, const Value &V) { C.Expect().findings->push_back(V.text); }),
              [](Context &C, const Value &V) {
                C.Expect().findingsWhere = V.Where();
                // As with the lists above, an empty list is an expectation of its own: no
                // findings.
                C.Expect().findings.emplace();
              },
              true),
          Entries("Counts", Type::AccessKind, 0, "KIND", "mapping access kind -> number", "",
                  "exactly that many accesses of the kind (a kind the run never made counts 0)",
                  Number("", k64, "", "",
                         [](Context &C, const Value &V) {
                           // Kept as a sequence of entries with their places, each naming its
                           // access kind and the exact number expected.
                           C.Expect().counts.push_back({V.Where(), C.ids.back().name, V.number});
                         })),
          List(
              "Protocols", "`none` or list of protocol names", "",
              "the driver installed exactly these, in this order",
              Leaf("", Type::Text, "", "",
                   [](Context &C, const Value &V) { C.Expect().protocols->push_back(V.text); }),
              [](Context &C, const Value &V) {
                C.Expect().protocolsWhere = V.Where();
                // An empty list expects that the driver installed no protocol.
                C.Expect().protocols.emplace();
              },
              true),
          Number("TplAtExit", kTplHighLevel, "", "the TPL when the entry returned",
                 [](Context &C, const Value &V) {
                   // The place is stored along with the level, as for the other single-value
                   // checks.
                   C.Expect().tplAtExitWhere = V.Where();
                   C.Expect().tplAtExit = V.number;
                 }),
      },
      [](Context &C, const Value &) { C.scenario.expect.emplace(); },
      [](Context &C, const Value &) {
        // With the flag alone there is no list to compare with, so an empty one is created and any
        // report then fails. This has to wait for End, because a list may follow the flag and must
        // not be replaced.
        if (C.Expect().noOtherAssertions && !C.Expect().assertions) C.Expect().assertions.emplace();
      });
  // Replaces the default text of every direct key, including the false of the two flags, since
  // leaving out any of them means no check. The keys inside the items are not reached and keep
  // their own defaults, such as any.
  for (Decl &key : expect.children) key.defaultText = "not checked";
  return expect;
}

// Collects the top-level keys under a root without a name. The order here is the order of the
// declarations, not one the scenario must follow: checks that involve two sections, as between Csr
// and Trelm, are made from both sides.
Decl Build() {
  Decl root;
  std::vector<Decl> &keys = root.children;
  keys.push_back(Leaf("Description", Type::Text, "empty", "text shown in the report",
                      [](Context &C, const Value &V) { C.Platform().description = V.text; }));
  keys.push_back(Policy());
  // Has no size or contents to set, unlike the policy HOB above, so a presence flag is enough.
  keys.push_back(PresentOnly("ConfigHob", "the RAS config HOB (only its presence matters)",
                             "the config HOB exists",
                             [](Context &C, const Value &V) { C.Platform().configHobPresent = V.flag; }));
  // Present switches the list as a whole, apart from the presence flags of the individual HOBs,
  // which stay as they are set.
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
  // Only the presence can be set here; what the accesses return comes from the sections for PCI,
  // CSRs and the Trelm functions.
  keys.push_back(PresentOnly("Arvex", "the register-access protocol", "the protocol is installed",
                             [](Context &C, const Value &V) { C.Platform().arvex.present = V.flag; }));
  keys.push_back(Processor());
  keys.push_back(Workarounds());
  keys.push_back(Pmc());
  keys.push_back(PciConfig());
  keys.push_back(Csr());
  keys.push_back(Trelm());
  // The level at which the entry is called; the one it returns at is checked separately with
  // TplAtExit.
  keys.push_back(Number("Tpl", kTplHighLevel, "`4`", "the TPL at which the firmware core calls the entry",
                        [](Context &C, const Value &V) { C.Platform().tplAtEntry = V.number; }));
  keys.push_back(Faults());
  keys.push_back(Expect());
  return root;
}

}  // namespace

const Decl &ScenarioKeys() {
  // Built on the first call and kept until the program ends, so references into the tree stay
  // valid. The language makes this initialisation happen once even when several threads call at
  // the same time.
  static const Decl root = Build();
  return root;
}

}  // namespace tollvane::scenario::keys
