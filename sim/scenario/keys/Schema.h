// The scenario keys as declarations: each key is one Decl (name, type, range, default, one line
// of meaning, and where its value goes) that the loader walks and the key reference lists.
// Adding a device adds declarations here, not loader code.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/scenario/file/Yaml.h"
#include "sim/scenario/file/Scenario.h"

namespace tollvane::scenario::keys {

enum class Type : unsigned char {
  // Values
  Bool,
  Number,          ///< 0 to Decl::max
  Text,            ///< any scalar but nothing
  Pattern,         ///< a text that RE2 accepts, at most kMaxPatternBytes
  Status,          ///< an EFI status name or number
  Level,           ///< a debug message level name or number
  SubCommand,      ///< a PMC crash-log sub-command name or number 0-15
  Protocol,        ///< a sibling module's protocol name
  AnyProtocol,     ///< a protocol name, the driver's own ones included, or a GUID
  LookupProtocol,  ///< a protocol name a lookup can ask for: a sibling module's or the driver's own
  AccessKind,      ///< an access kind of the trace
  CpuEntry,        ///< an entry of the CPU record-region protocol: SOCKET.ENTRY or its index 0-63
  Choice,          ///< one of Decl::choices
  Dwords4,         ///< a list of four 32-bit numbers
  Bytes,           ///< a list of byte values
  Numbers,         ///< a list of numbers, each 0 to Decl::max
  // Containers
  Section,  ///< a mapping with the keys Decl::children
  Entries,  ///< a mapping whose keys are data of type Decl::keyType, each value a Decl::children[0]
  List,     ///< a list of Decl::children[0]
};

/// The longest `Pattern`, in bytes.
inline constexpr size_t kMaxPatternBytes = 1024;

/// A data key of an Entries mapping: a socket, an MSR index, a sub-command, a protocol name...
struct Id {
  uint64_t number = 0;
  std::string name;
};

/// A crash record's contents as its keys give them: a binary file, or DWORDs over a fill.
struct PlantedRecord {
  std::vector<uint64_t> dwords;
  Location dwordsWhere;
  uint32_t fill = 0;
  uint32_t fillStep = 0;
  std::optional<std::vector<uint8_t>> file;
  /// The file as resolved, for the refusals of its length.
  std::filesystem::path filePath;
  Location fileWhere;
};

/// A discovery entry of a Trelm capability as its keys give it, laid out in the window once the
/// whole function is read (TrelmKeys.cpp).
struct PlantedEntry {
  Location where;
  uint8_t index = 0;
  uint8_t accessType = 3;
  uint8_t entryType = 0;
  bool reArmSupported = true;
  bool crashDumpComplete = true;
  std::optional<uint32_t> regionOffset;
  std::optional<uint32_t> sizeInDwords;
  /// The entry's QWORDs as they are, instead of the fields.
  std::optional<std::vector<uint64_t>> raw;
  /// What the entry's region holds: nothing, a crash record, or the watcher block.
  enum class Contents { None, Record, WatcherBlock } contents = Contents::None;
  Location contentsWhere;
  PlantedRecord record;
  std::array<uint64_t, 2> block{};
};

/// A descriptor of the chipset's SSRAM descriptor table as its keys give it, laid out in the SSRAM
/// once the whole chipset section is read (VekKeys.cpp).
struct PlantedDescriptor {
  Location where;
  std::optional<uint32_t> offset;
  std::optional<uint32_t> sizeInDwords;
  /// The descriptor's DWORD as it is, instead of the fields.
  std::optional<uint32_t> raw;
  bool hasRecord = false;
  Location recordWhere;
  PlantedRecord record;
};

/// The chipset section as its keys give it.
struct PlantedVek {
  bool given = false;
  Location where;
  bool headerGiven = false;
  Location headerWhere;
  bool numOfRegionsGiven = false;
  std::map<uint32_t, PlantedDescriptor> descriptors;
  /// SSRAM DWORDs as they are, and the key that gave each.
  std::map<uint32_t, Location> rawWhere;
  /// Where the function's register keys were given (refused beside PciConfig DWORDs of it).
  std::optional<Location> functionWhere;
};

struct PlantedCapability {
  Location where;
  uint32_t offset = 0;
  bool numEntriesGiven = false;
  std::map<uint8_t, PlantedEntry> entries;
};

/// Where values go while the loader walks a scenario.
struct Context {
  explicit Context(Scenario &S) : scenario(S) {}

  Scenario &scenario;
  /// The data keys of the Entries mappings the walk is inside, outermost first.
  std::vector<Id> ids;
  /// The list item or entry being filled, set when the walk enters it.
  LogLineExpectation *logLine = nullptr;
  AssertionExpectation *assertion = nullptr;
  PmcExpectation *pmcItem = nullptr;
  sim::PmcCommandBehaviour *command = nullptr;
  RecordRegionsExpectation *regions = nullptr;
  RecordRegionEntryExpectation *regionEntry = nullptr;
  BertSectionExpectation *bertSection = nullptr;
  /// The Trelm function being filled, the key path that set each of its extended DWORDs, the
  /// offset of the capability being filled, and the capabilities whose Next was given.
  sim::TrelmConfig *trelm = nullptr;
  std::map<uint32_t, std::string> trelmOwners;
  uint32_t capability = 0;
  std::set<uint32_t> capabilities;
  std::set<uint32_t> nextGiven;
  /// The Trelm function's capabilities that plant discovery entries, and the entry being filled.
  std::map<uint32_t, PlantedCapability> planted;
  PlantedEntry *entry = nullptr;
  /// The crash record being filled (a Trelm entry's or an SSRAM descriptor's).
  PlantedRecord *record = nullptr;
  /// The chipset section, the descriptor being filled, and where a DISCOVERY reply was given.
  PlantedVek vek;
  PlantedDescriptor *descriptor = nullptr;
  std::optional<Location> discoveryReplyWhere;
  /// Where each socket's window BARs (socket, BAR) and TrelmBarBase were given, for refusing a
  /// window that collides with a fixed range once every section is read.
  std::map<std::pair<uint8_t, unsigned>, Location> barWhere;
  std::map<uint8_t, Location> trelmBarBaseWhere;

  sim::PlatformConfig &Platform() { return scenario.platform; }
  Expectations &Expect() { return *scenario.expect; }
  uint64_t Key(size_t Depth) const { return ids.at(Depth).number; }
  uint64_t LastKey() const { return ids.back().number; }
};

/// A value as the loader read it, with the place it came from. Which member holds it follows from
/// the declaration's type; a container's Value carries only its node and place.
struct Value {
  Value(const yaml::Node &Node, std::string Path, const std::string &Source)
      : node(Node), path(std::move(Path)), source(Source) {}

  const yaml::Node &node;
  std::string path;
  const std::string &source;
  bool null = false;
  bool flag = false;
  uint64_t number = 0;
  std::string text;
  std::array<uint32_t, 4> dwords{};
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> numbers;
  /// A Pattern, compiled.
  std::shared_ptr<const re2::RE2> pattern;

  Location Where() const { return {path, node.mark.line, node.mark.column}; }
  [[noreturn]] void Fail(const std::string &Message) const;
  /// For a mapping: the node of key Name when it was given, else null.
  const yaml::Node *Given(std::string_view Name) const;
  /// Fails at the key Name of this mapping (which must have been given).
  [[noreturn]] void FailAtKey(std::string_view Name, const std::string &Message) const;
};

using Apply = void (*)(Context &, const Value &);

struct Decl {
  std::string_view name;
  Type type = Type::Section;
  /// Number: the largest value. Entries keyed by numbers: the largest key.
  uint64_t max = 0;
  /// Choice: the words allowed. Entries keyed by Choice: the keys allowed (their Id is the index).
  std::vector<std::string_view> choices;
  /// How the reference names the type, when not derived from type and range.
  std::string_view typeText;
  std::string_view defaultText;
  std::string_view meaning;
  /// Section: its keys. Entries: the one declaration of every value. List: of every item.
  std::vector<Decl> children;
  /// Entries: the type of its keys (Number, SubCommand, Protocol, AnyProtocol, LookupProtocol, AccessKind,
  /// CpuEntry, Choice).
  Type keyType = Type::Number;
  /// Entries: how the reference writes any one key ("N" in `Sockets.N.Chop`).
  std::string_view placeholder;
  /// Section: the key that a scalar written in the section's place stands for.
  std::string_view shorthand;
  /// A leaf that takes nothing (`~`) as a value of its own (the apply sees Value::null).
  bool nullable = false;
  /// List: the word `none` is an empty list.
  bool noneAllowed = false;
  /// Leaf: stores the value. Container: called on entering it, before its children.
  Apply apply = nullptr;
  /// Container: called after its children, for checks across them.
  Apply end = nullptr;
};

/// A scenario file: the section whose keys are the top-level keys.
const Decl &ScenarioKeys();

}  // namespace tollvane::scenario::keys
