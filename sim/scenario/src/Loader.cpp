// Scenario YAML -> PlatformConfig and Expectations.
//
// The reader walks the document itself instead of asking yaml-cpp for values by key: that is
// how it sees every key (unknown and duplicate ones included, which a lookup would hide) and
// where each one stands in the file.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "tollvane/scenario/Scenario.h"
#include "tollvane/scenario/ScenarioFile.h"
#include "tollvane/sim/Trace.h"

namespace tollvane::scenario {

namespace {

using sim::PlatformConfig;

using sim::Hex;

// Edit distance, ignoring case, for suggesting the key that was probably meant.
size_t Distance(std::string_view A, std::string_view B) {
  // Keeps a single row of the edit-distance table: after pass i, row[j] is the cost of turning the
  // first i characters of A into the first j of B. An empty A therefore costs B.size(), and "Mod"
  // against "Mode" gives 1.
  std::vector<size_t> row(B.size() + 1);
  for (size_t j = 0; j <= B.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= A.size(); ++i) {
    // This is the value up and to the left of the current cell. It has to be saved here because
    // the next line overwrites row[0].
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= B.size(); ++j) {
      // Saved before row[j] is overwritten, because the next column needs the old value as its
      // diagonal.
      const size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(A[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(B[j - 1]));
      // The three choices are dropping a character of A, adding a character of B, and replacing
      // one, which costs nothing when the two are equal apart from case.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[B.size()];
}

// Words a node for the "found ..." half of an error message, so a reader sees what kind of value
// stands in the file and not just that it was refused.
std::string Describe(const YAML::Node &Node) {
  switch (Node.Type()) {
    case YAML::NodeType::Map:
      return "a mapping";
    case YAML::NodeType::Sequence:
      return "a list";
    case YAML::NodeType::Null:
      return "nothing";
    case YAML::NodeType::Scalar:
      // yaml-cpp tags a quoted scalar "!" and a plain one "?". Saying that the text was quoted
      // explains why "5" in quotes is refused where a plain 5 is accepted.
      if (Node.Tag() == "!") return "the quoted text \"" + Node.Scalar() + "\"";
      return "'" + Node.Scalar() + "'";
    default:
      return "an undefined value";
  }
}

// The most data a GUID HOB can carry: its 16-bit length covers the 24-byte header and the data,
// rounded up to 8 bytes.
constexpr uint64_t kMaxGuidHobData = 0xFFE0;

// Builds the dotted key path shown in errors: "Policy" and "DataSize" give "Policy.DataSize". At
// the top level the path is empty and the key stands alone, without a leading dot.
std::string Join(const std::string &Path, const std::string &Key) {
  return Path.empty() ? Key : Path + "." + Key;
}
// List positions count from 0, so the first item under Log is "Log[0]".
std::string Index(const std::string &Path, size_t I) { return Path + "[" + std::to_string(I) + "]"; }

// Checks nodes and copies them into the configuration structs. Problems leave through Fail as a
// ScenarioError, so a method that returns has accepted its input. A setting whose key is absent is
// not touched, which is how the defaults in the target structs survive.
class Reader {
 public:
  explicit Reader(std::string Source) : source_(std::move(Source)) {}

  [[noreturn]] void Fail(const YAML::Node &At, const std::string &Path, const std::string &Message) const {
    const YAML::Mark mark = MarkOf(At);
    throw ScenarioError(source_, mark.line < 0 ? 0 : mark.line + 1, mark.column < 0 ? 0 : mark.column + 1,
                        Path, Message);
  }

  // Where a node stands. A key with nothing after it has a value node that yaml-cpp places where
  // the next token starts (often the next line), so such a value is shown at its key instead.
  YAML::Mark MarkOf(const YAML::Node &Node) const {
    if (Node.IsNull()) {
      // Compares by node identity and not by value, since one document can hold many nulls that
      // are otherwise alike.
      for (const auto &[value, key] : nullValues_) {
        if (value.is(Node)) return key;
      }
    }
    // A null that was never noted, such as the root of the document, falls back to its own mark.
    return Node.Mark();
  }
  // Has to run before the value is read, or an error about a null value would be placed by its own
  // mark. Fields and Entries do this for each pair they visit.
  void NoteValue(const YAML::Node &Key, const YAML::Node &Value) const {
    if (Value.IsNull()) nullValues_.emplace_back(Value, Key.Mark());
  }

  // Converts marks in the same way as Fail, so an expectation's recorded place and an error about
  // the same node agree.
  Location Where(const YAML::Node &At, const std::string &Path) const {
    const YAML::Mark mark = MarkOf(At);
    return {Path, mark.line < 0 ? 0 : mark.line + 1, mark.column < 0 ? 0 : mark.column + 1};
  }

  // ---- scalars ----

  uint64_t Number(const YAML::Node &Node, const std::string &Path, uint64_t Max) const {
    // A quoted scalar is text even when it holds only digits, so it is refused. Keys that are
    // numbers come through here as well and follow the same rule.
    if (!Node.IsScalar() || Node.Tag() == "!") {
      Fail(Node, Path, "expected a number, found " + Describe(Node));
    }
    const uint64_t value = ParseNumber(Node, Node.Scalar(), Path);
    // The message repeats the number as it was written but gives the limit in hex.
    if (value > Max) {
      Fail(Node, Path, Node.Scalar() + " is out of range (at most " + Hex(Max) + ")");
    }
    return value;
  }

  // Accepts only digits after an optional 0x or 0b prefix: no sign, no separators and no decimal
  // point. Node serves only to place an error.
  uint64_t ParseNumber(const YAML::Node &Node, const std::string &Text, const std::string &Path) const {
    std::string digits = Text;
    int base = 10;
    // The size test asks for at least one digit after the prefix. A bare "0x" is left as decimal
    // text, where the 'x' is refused by the digit loop below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits = digits.substr(2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
      base = 2;
      digits = digits.substr(2);
    } else if (digits.size() > 1 && digits[0] == '0' &&
               std::all_of(digits.begin(), digits.end(), [](char C) { return C >= '0' && C <= '9'; })) {
      // Reached by "010", and also by "00" and "08", which have a leading zero and nothing but
      // digits. A lone "0" is a single character and passes, and zeros after a prefix, as in
      // 0x010, are fine.
      Fail(Node, Path,
           "'" + Text +
               "' looks like an octal number, which is ambiguous: write it without the leading 0, or in hex");
    }
    // Stripping a prefix leaves at least one character, so only an empty text gets here. Without
    // this test it would be read as 0.
    if (digits.empty()) {
      Fail(Node, Path, "expected a number, found '" + Text + "'");
    }
    uint64_t value = 0;
    for (char c : digits) {
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        // 99 is above every base in use, so the test below refuses the character. That same test
        // also catches a valid digit in the wrong base, such as 2 in binary or 'a' in decimal.
        digit = 99;
      }
      if (digit >= base) {
        Fail(Node, Path, "expected a number (decimal, 0x hex or 0b binary), found '" + Text + "'");
      }
      // Tests before multiplying, because unsigned arithmetic would wrap silently. In decimal,
      // after 1844674407370955161 a final 5 gives exactly the 64-bit maximum and passes. With a
      // final 6 the quotient drops to 1844674407370955160, so the number is refused.
      if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) /
                      static_cast<uint64_t>(base)) {
        Fail(Node, Path, Text + " is out of range (at most 0xFFFFFFFFFFFFFFFF)");
      }
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
  }

  // Only these spellings of true and false count. Words such as yes or on, the numbers 0 and 1,
  // and quoted text are all refused.
  bool Bool(const YAML::Node &Node, const std::string &Path) const {
    if (Node.IsScalar() && Node.Tag() != "!") {
      const std::string &s = Node.Scalar();
      if (s == "true" || s == "True" || s == "TRUE") return true;
      if (s == "false" || s == "False" || s == "FALSE") return false;
    }
    Fail(Node, Path, "expected true or false, found " + Describe(Node));
  }

  // Takes any scalar as it is written, so a plain 12 becomes the text "12". A key with nothing
  // after it is null and not a scalar, so it is refused and not read as an empty text.
  std::string String(const YAML::Node &Node, const std::string &Path) const {
    if (!Node.IsScalar()) {
      Fail(Node, Path, "expected a text, found " + Describe(Node));
    }
    return Node.Scalar();
  }

  // ---- mappings ----

  /// A mapping's entries by key, after refusing duplicate and unknown keys. A null node (a key
  /// with nothing under it) is an empty mapping.
  class Map {
   public:
    // The key node is kept beside the value so that an error can point at the key itself, as the
    // BusyPolls check does, and so that a duplicate can name the line of the first one.
    struct Entry {
      YAML::Node key;
      YAML::Node value;
      std::string path;
    };
    // Returns null when the key is absent. The pointer leads into this Map, so it must not outlive
    // it.
    const Entry *Get(const std::string &Key) const {
      auto it = entries_.find(Key);
      return it == entries_.end() ? nullptr : &it->second;
    }
    std::map<std::string, Entry> entries_;
  };

  Map Fields(const YAML::Node &Node, const std::string &Path,
             std::initializer_list<const char *> Known) const {
    Map map;
    // A section written as "Policy:" with nothing under it therefore looks the same as one whose
    // keys are all absent, and the defaults stay.
    if (Node.IsNull()) return map;
    if (!Node.IsMap()) {
      Fail(Node, Path, "expected a mapping, found " + Describe(Node));
    }
    for (auto it = Node.begin(); it != Node.end(); ++it) {
      const YAML::Node key = it->first;
      if (!key.IsScalar()) {
        Fail(key, Path, "expected a key name, found " + Describe(key));
      }
      const std::string name = key.Scalar();
      const std::string path = Join(Path, name);
      // Tested before emplace, which would quietly keep the first entry and drop the second. Only
      // known keys are in the map at this point, since an unknown one throws on its first
      // appearance.
      if (auto previous = map.entries_.find(name); previous != map.entries_.end()) {
        Fail(key, path,
             "duplicate key '" + name + "' (first given at line " +
                 std::to_string(previous->second.key.Mark().line + 1) + ")");
      }
      // Keys must match exactly, case included. The suggestion ignores case, so "present" is
      // refused but comes back at distance 0 with "did you mean 'Present'?".
      if (std::find_if(Known.begin(), Known.end(), [&](const char *K) { return name == K; }) == Known.end()) {
        std::string message = "unknown key '" + name + "'";
        const char *best = nullptr;
        size_t bestDistance = std::numeric_limits<size_t>::max();
        for (const char *candidate : Known) {
          const size_t d = Distance(name, candidate);
          // The strict comparison keeps the earlier candidate on a tie, so the order of the Known
          // list decides between equally close keys.
          if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
          }
        }
        // The allowed distance grows with the length of the suggested key, from a floor of 2. A
        // key of 7 letters allows 2 edits, while CpuCrashLogEnable has 17 and allows 5. Anything
        // further off gets the list of keys instead of a misleading guess.
        if (best != nullptr && bestDistance <= std::max<size_t>(2, std::string_view(best).size() / 3)) {
          message += "; did you mean '" + std::string(best) + "'?";
        } else {
          message += "; known keys:";
          for (const char *candidate : Known) message += std::string(" ") + candidate;
        }
        Fail(key, path, message);
      }
      // Done before anyone can read the entry, so that a later error about a null value is shown
      // at its key.
      NoteValue(key, it->second);
      map.entries_.emplace(name, Map::Entry{key, it->second, path});
    }
    return map;
  }

  /// Walks a mapping whose keys are data (numbers, names): calls Each(key node, value node,
  /// path) per entry. Identity turns a key into what makes two keys the same (so 0xCE and 206
  /// are one key); a repeated identity is a duplicate.
  template <typename Id>
  void Entries(const YAML::Node &Node, const std::string &Path,
               const std::function<Id(const YAML::Node &, const std::string &)> &Identity,
               const std::function<void(const Id &, const YAML::Node &, const std::string &)> &Each) const {
    if (Node.IsNull()) return;
    if (!Node.IsMap()) {
      Fail(Node, Path, "expected a mapping, found " + Describe(Node));
    }
    // Maps each identity to the line, counted from 1, on which it first appeared.
    std::map<Id, int> seen;
    for (auto it = Node.begin(); it != Node.end(); ++it) {
      const YAML::Node key = it->first;
      if (!key.IsScalar()) {
        Fail(key, Path, "expected a key, found " + Describe(key));
      }
      const std::string path = Join(Path, key.Scalar());
      // Comes before Each is called, since Each may fail on a null value and needs the key's place
      // for the message.
      NoteValue(key, it->second);
      const Id id = Identity(key, path);
      // When the identity is already taken, emplace leaves the old entry alone and hands it back,
      // which supplies the line of the first use. With numeric keys, 0xCE followed by 206 ends
      // here because both are 206.
      auto [previous, fresh] = seen.emplace(id, key.Mark().line + 1);
      if (!fresh) {
        Fail(key, path,
             "duplicate key '" + key.Scalar() + "' (first given at line " + std::to_string(previous->second) +
                 ")");
      }
      // Runs during the walk, so earlier entries have already been applied when a later one turns
      // out to be bad. The exception then abandons the whole load.
      Each(id, it->second, path);
    }
  }

  // Keys go through Number, so they may be decimal, hex or binary, and none above MaxKey reaches
  // Each. Callers depend on that limit when they narrow the key or use it as an index.
  void NumberEntries(
      const YAML::Node &Node, const std::string &Path, uint64_t MaxKey,
      const std::function<void(uint64_t, const YAML::Node &, const std::string &)> &Each) const {
    Entries<uint64_t>(
        Node, Path, [&](const YAML::Node &Key, const std::string &P) { return Number(Key, P, MaxKey); },
        Each);
  }

  // An absent key leaves Target alone, but a key with nothing after it is an error, because Number
  // refuses null. The default limit is the largest T, so the cast loses nothing. A caller that
  // passes its own Max must keep it within T.
  template <typename T>
  void SetNumber(const Map &M, const char *Key, T &Target,
                 uint64_t Max = std::numeric_limits<T>::max()) const {
    if (const auto *e = M.Get(Key)) Target = static_cast<T>(Number(e->value, e->path, Max));
  }
  void SetBool(const Map &M, const char *Key, bool &Target) const {
    if (const auto *e = M.Get(Key)) Target = Bool(e->value, e->path);
  }

  // Null counts as an empty list. A single value is not treated as a list of one.
  std::vector<YAML::Node> List(const YAML::Node &Node, const std::string &Path) const {
    if (Node.IsNull()) return {};
    if (!Node.IsSequence()) {
      Fail(Node, Path, "expected a list, found " + Describe(Node));
    }
    return {Node.begin(), Node.end()};
  }

  // ---- sections ----

  void Policy(const YAML::Node &Node, const std::string &Path, sim::PolicyConfig &Policy) const {
    // Each key is paired with its offset in Policy.bytes. The names must also appear in the Fields
    // call below: one missing there would be refused as unknown, and one listed only there would
    // be accepted and then ignored.
    static constexpr std::pair<const char *, size_t> kFields[] = {
        {"CpuCrashLogEnable", 0x08},           {"CpuCrashLogOptionBit24", 0x09},
        {"CpuCrashLogOptionBit23", 0x0A},      {"CpuCrashLogOptionBit22", 0x0B},
        {"CpuCrashLogOptionBit26", 0x0C},      {"CpuCrashLogClearEnable", 0x0D},
        {"CpuCrashLogReArmEnable", 0x0E},      {"VekCrashLogEnable", 0x0F},
        {"VekCrashLogOnAllResetEnable", 0x10}, {"VekCrashLogClearEnable", 0x11},
        {"VekCrashLogReArmEnable", 0x12},
    };
    const Map m = Fields(Node, Path,
                         {"Present", "DataSize", "CpuCrashLogEnable", "CpuCrashLogOptionBit24",
                          "CpuCrashLogOptionBit23", "CpuCrashLogOptionBit22", "CpuCrashLogOptionBit26",
                          "CpuCrashLogClearEnable", "CpuCrashLogReArmEnable", "VekCrashLogEnable",
                          "VekCrashLogOnAllResetEnable", "VekCrashLogClearEnable", "VekCrashLogReArmEnable"});
    SetBool(m, "Present", Policy.present);
    // At the limit, 0xFFE0 bytes of data and the 0x18-byte header make 0xFFF8, the largest
    // multiple of 8 that fits in 16 bits.
    SetNumber(m, "DataSize", Policy.dataSize, kMaxGuidHobData);
    for (const auto &[name, offset] : kFields) {
      // These settings are numbers and not booleans, so "true" is refused. The upper limit follows
      // from the element type of bytes.
      SetNumber(m, name, Policy.bytes[offset]);
    }
  }

  // Serves the sections whose only setting is Present. A section with nothing under it leaves
  // Target unchanged.
  void Present(const YAML::Node &Node, const std::string &Path, bool &Target) const {
    SetBool(Fields(Node, Path, {"Present"}), "Present", Target);
  }

  void Ferrin(const YAML::Node &Node, const std::string &Path, sim::FerrinConfig &Ferrin) const {
    const Map m = Fields(Node, Path, {"Preinstalled", "Hobs", "Sockets"});
    SetBool(m, "Preinstalled", Ferrin.preinstalled);
    if (const auto *hobs = m.Get("Hobs")) {
      // The loop below asks for one BlockN per element of hobs, so this list has to name a block
      // for every element. One without a name here could not be set from a file.
      const Map blocks = Fields(hobs->value, hobs->path, {"Block0", "Block1", "Block2"});
      for (size_t i = 0; i < Ferrin.hobs.size(); ++i) {
        if (const auto *b = blocks.Get("Block" + std::to_string(i))) {
          const Map hob = Fields(b->value, b->path, {"Present", "DataSize"});
          SetBool(hob, "Present", Ferrin.hobs[i].present);
          if (const auto *size = hob.Get("DataSize")) {
            Ferrin.hobs[i].dataSize = static_cast<uint32_t>(Number(size->value, size->path, kMaxGuidHobData));
          }
        }
      }
    }
    if (const auto *sockets = m.Get("Sockets")) {
      // Keys above 7 are refused before the callback runs, so Socket is 0 to 7 when it is used as
      // an index.
      NumberEntries(sockets->value, sockets->path, 7,
                    [&](uint64_t Socket, const YAML::Node &V, const std::string &P) {
                      auto &s = Ferrin.sockets[Socket];
                      const Map fields = Fields(V, P, {"TrelmBarBase", "ChopValid", "Chop"});
                      SetNumber(fields, "TrelmBarBase", s.trelmBarBase);
                      SetNumber(fields, "ChopValid", s.chopValid);
                      SetNumber(fields, "Chop", s.chop);
                    });
    }
  }

  void Processor(const YAML::Node &Node, const std::string &Path, sim::ProcessorConfig &Cpu) const {
    const Map m = Fields(Node, Path, {"Signature", "Msrs", "TscStart"});
    SetNumber(m, "Signature", Cpu.cpuidSignature);
    SetNumber(m, "TscStart", Cpu.tscStart);
    if (const auto *msrs = m.Get("Msrs")) {
      // The key limit is the 32-bit maximum, so the casts of Index below cut nothing off.
      NumberEntries(msrs->value, msrs->path, 0xFFFFFFFF,
                    [&](uint64_t Index, const YAML::Node &V, const std::string &P) {
                      // An empty value and a zero mean different things. "0x10:" removes the
                      // entry, including one that was there by default, while "0x10: 0" keeps it
                      // and gives it the value 0.
                      if (V.IsNull()) {
                        Cpu.msrs.erase(static_cast<uint32_t>(Index));  // the platform has no such MSR
                      } else {
                        Cpu.msrs[static_cast<uint32_t>(Index)] =
                            Number(V, P, std::numeric_limits<uint64_t>::max());
                      }
                    });
    }
  }

  // Turns a name or a number into the sub-command value. Used as the key identity in Pmc, it makes
  // "1" and "DISCOVERY" the same key, so giving both is a duplicate.
  uint8_t SubCommand(const YAML::Node &Key, const std::string &Path) const {
    // The first character decides: a plain scalar starting with a digit must be a number, and
    // anything else is looked up as a name. A quoted "1" is therefore an unknown name.
    if (Key.IsScalar() && Key.Tag() != "!" && !Key.Scalar().empty() &&
        std::isdigit(static_cast<unsigned char>(Key.Scalar()[0]))) {
      return static_cast<uint8_t>(Number(Key, Path, 0xF));
    }
    const std::string name = String(Key, Path);
    // Looks the name up in reverse by asking for the name of each value in turn. Values without a
    // name give nullopt, which equals no string.
    for (uint8_t v = 0; v <= 0xF; ++v) {
      if (PmcSubCommandName(v) == name) return v;
    }
    Fail(Key, Path,
         "unknown PMC sub-command '" + name +
             "' (DISCOVERY, DISABLE, CLEAR, ON_ALL_RESET, REARM, or a number 0-15)");
  }

  void Pmc(const YAML::Node &Node, const std::string &Path, sim::PmcConfig &Pmc) const {
    const Map m = Fields(Node, Path, {"Commands"});
    const auto *commands = m.Get("Commands");
    if (commands == nullptr) return;
    Entries<uint8_t>(
        commands->value, commands->path,
        [&](const YAML::Node &K, const std::string &P) { return SubCommand(K, P); },
        [&](const uint8_t &Sub, const YAML::Node &V, const std::string &P) {
          // Starts afresh for each sub-command, and the result replaces the whole entry in
          // Pmc.commands. Keys left out fall back to the struct's own defaults and are not merged
          // with an earlier entry for the same sub-command.
          sim::PmcCommandBehaviour b;
          const Map f = Fields(V, P, {"Mode", "BusyPolls", "Error", "ExtraStatusBits", "Reply"});
          // Mode has to be settled first, because the BusyPolls check below depends on it. The
          // order of the keys in the file does not matter, since Fields has already collected
          // them.
          if (const auto *mode = f.Get("Mode")) {
            const std::string text = String(mode->value, mode->path);
            if (text == "Done") {
              b.mode = sim::PmcCommandBehaviour::Mode::Done;
            } else if (text == "Busy") {
              b.mode = sim::PmcCommandBehaviour::Mode::BusyPolls;
            } else if (text == "Never") {
              b.mode = sim::PmcCommandBehaviour::Mode::NeverDone;
            } else {
              Fail(mode->value, mode->path, "unknown mode '" + text + "' (Done, Busy or Never)");
            }
          }
          if (const auto *polls = f.Get("BusyPolls")) {
            if (b.mode != sim::PmcCommandBehaviour::Mode::BusyPolls) {
              // Points at the key and not the value, because it is the presence of the key that is
              // wrong, whatever number it holds.
              Fail(polls->key, polls->path, "BusyPolls applies only with Mode: Busy");
            }
            b.busyPolls = static_cast<uint32_t>(Number(polls->value, polls->path, 0xFFFFFFFF));
          }
          if (const auto *error = f.Get("Error")) b.error = Bool(error->value, error->path);
          if (const auto *extra = f.Get("ExtraStatusBits")) {
            b.extraStatusBits = static_cast<uint32_t>(Number(extra->value, extra->path, 0xFFFFFFFF));
            // 0x4 passes, while 0x6 is refused because it contains bit 1. Without this test a file
            // could contradict its own Mode or Error.
            if ((b.extraStatusBits & 0x3U) != 0) {
              Fail(extra->value, extra->path,
                   "bits 0 (busy) and 1 (error) are set by Mode and Error, not here");
            }
          }
          if (const auto *reply = f.Get("Reply")) b.reply = Dwords(reply->value, reply->path);
          Pmc.commands[Sub] = b;
        });
  }

  std::array<uint32_t, 4> Dwords(const YAML::Node &Node, const std::string &Path) const {
    const auto items = List(Node, Path);
    // A key with nothing after it arrives as an empty list and is refused here with "found 0
    // values".
    if (items.size() != 4) {
      Fail(Node, Path, "expected a list of 4 DWORDs, found " + std::to_string(items.size()) + " values");
    }
    std::array<uint32_t, 4> out{};
    for (size_t i = 0; i < 4; ++i)
      out[i] = static_cast<uint32_t>(Number(items[i], Index(Path, i), 0xFFFFFFFF));
    return out;
  }

  // A GUID in registry form, 8-4-4-4-12 hex digits, in upper case as the bench names protocols.
  static std::optional<std::string> GuidText(const std::string &Text) {
    // 32 hex digits and 4 dashes make 36 characters. Text of any other length, such as a GUID in
    // braces, is treated as a name.
    if (Text.size() != 36) return std::nullopt;
    std::string upper;
    for (size_t i = 0; i < Text.size(); ++i) {
      const char c = Text[i];
      // These are the positions of the dashes: 8 digits, then a dash at 8, 4 digits and a dash at
      // 13, and so on to the last 12 digits from 24.
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        if (c != '-') return std::nullopt;
      } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
        return std::nullopt;
      }
      // Folding the case gives a GUID one spelling, so the same one typed in lower and in upper
      // case is caught by the "listed twice" check in Faults.
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
  }

  // Returns the name to store, or fails with the full list of choices. DriverProtocolsToo widens
  // that choice to GUIDs and the two record-region names. FailInstall passes true, while the
  // mappings keyed by protocol pass false.
  std::string Protocol(const YAML::Node &Node, const std::string &Path, bool DriverProtocolsToo) const {
    const std::string name = String(Node, Path);
    if (DriverProtocolsToo) {
      // Installation faults may name any protocol the driver could install, by its GUID.
      if (auto guid = GuidText(name)) return *guid;
    }
    std::vector<std::string> known(std::begin(sim::kProtocolNames), std::end(sim::kProtocolNames));
    if (DriverProtocolsToo) {
      known.emplace_back("CpuCrashLogRecordRegion");
      known.emplace_back("VekCrashLogRecordRegion");
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::string message = "unknown protocol '" + name + "' (";
      for (size_t i = 0; i < known.size(); ++i) message += (i ? ", " : "") + known[i];
      if (DriverProtocolsToo) message += ", or a GUID such as 01234567-89AB-CDEF-0123-456789ABCDEF";
      Fail(Node, Path, message + ")");
    }
    return name;
  }

  // Reads a status as a number when it starts with a digit, and otherwise as a name. The full
  // 64-bit range is allowed because 64-bit UEFI error codes have the top bit set.
  uint64_t Status(const YAML::Node &Node, const std::string &Path) const {
    if (Node.IsScalar() && !Node.Scalar().empty() &&
        std::isdigit(static_cast<unsigned char>(Node.Scalar()[0])) && Node.Tag() != "!") {
      return Number(Node, Path, std::numeric_limits<uint64_t>::max());
    }
    const std::string name = String(Node, Path);
    if (auto value = StatusValue(name)) return *value;
    Fail(Node, Path, "unknown status '" + name + "' (a name such as EFI_NOT_FOUND, or a number)");
  }

  void Faults(const YAML::Node &Node, const std::string &Path, sim::FaultConfig &Faults) const {
    const Map m = Fields(Node, Path,
                         {"FailPageAllocation", "FailPoolAllocation", "FailInstall",
                          "AppearAfterRegisterAccesses", "LocateStatus"});
    SetNumber(m, "FailPageAllocation", Faults.failPageAllocation);
    SetNumber(m, "FailPoolAllocation", Faults.failPoolAllocation);
    if (const auto *install = m.Get("FailInstall")) {
      const auto items = List(install->value, install->path);
      for (size_t i = 0; i < items.size(); ++i) {
        const std::string name = Protocol(items[i], Index(install->path, i), true);
        // List does not look for repeats as the mapping readers do, so the check is made here on
        // the stored form of the name.
        if (std::find(Faults.failInstall.begin(), Faults.failInstall.end(), name) !=
            Faults.failInstall.end()) {
          Fail(items[i], Index(install->path, i), "'" + name + "' is listed twice");
        }
        Faults.failInstall.push_back(name);
      }
    }
    // Shared by the two mappings keyed by protocol. The name returned by Protocol is both the
    // identity used to spot duplicates and the key under which Each stores the value.
    const auto byProtocol =
        [&](const char *Key,
            const std::function<void(const std::string &, const YAML::Node &, const std::string &)> &Each) {
          if (const auto *e = m.Get(Key)) {
            Entries<std::string>(
                e->value, e->path,
                [&](const YAML::Node &K, const std::string &P) { return Protocol(K, P, false); }, Each);
          }
        };
    byProtocol("AppearAfterRegisterAccesses",
               [&](const std::string &Name, const YAML::Node &V, const std::string &P) {
                 Faults.appearAfterRegisterAccesses[Name] = static_cast<uint32_t>(Number(V, P, 0xFFFFFFFF));
               });
    byProtocol("LocateStatus", [&](const std::string &Name, const YAML::Node &V, const std::string &P) {
      Faults.locateStatus[Name] = Status(V, P);
    });
  }

  // Applies each section that is present on top of what Config already holds. Sections write to
  // separate parts of Config, so neither their order in the file nor the order here changes the
  // result.
  void Platform(const Map &Top, PlatformConfig &Config) const {
    if (const auto *e = Top.Get("Description")) Config.description = String(e->value, e->path);
    if (const auto *e = Top.Get("Policy")) Policy(e->value, e->path, Config.policy);
    if (const auto *e = Top.Get("ConfigHob")) Present(e->value, e->path, Config.configHobPresent);
    if (const auto *e = Top.Get("HobList")) Present(e->value, e->path, Config.hobListPresent);
    if (const auto *e = Top.Get("FerrinHostData")) Ferrin(e->value, e->path, Config.ferrin);
    if (const auto *e = Top.Get("StaticPointerTable")) {
      const Map m = Fields(e->value, e->path, {"Present", "WorkaroundData", "CpuAndRevisionInfo"});
      SetBool(m, "Present", Config.staticPointerTable.present);
      SetNumber(m, "WorkaroundData", Config.staticPointerTable.workaroundData);
      SetNumber(m, "CpuAndRevisionInfo", Config.staticPointerTable.cpuAndRevisionInfo);
    }
    if (const auto *e = Top.Get("SystemInfo")) {
      const Map m =
          Fields(e->value, e->path, {"Present", "SocketPresentBitmap", "PcieMmcfgBase", "ChopSocketIndex"});
      SetBool(m, "Present", Config.systemInfo.present);
      SetNumber(m, "SocketPresentBitmap", Config.systemInfo.socketPresentBitmap);
      SetNumber(m, "PcieMmcfgBase", Config.systemInfo.pcieMmcfgBase);
      SetNumber(m, "ChopSocketIndex", Config.systemInfo.chopSocketIndex);
    }
    if (const auto *e = Top.Get("Pcd")) {
      const Map m = Fields(e->value, e->path, {"Present", "PcdDebugLevelSelect", "PcdPcieMmcfgBase"});
      SetBool(m, "Present", Config.pcd.present);
      SetNumber(m, "PcdDebugLevelSelect", Config.pcd.debugLevelSelect);
      SetNumber(m, "PcdPcieMmcfgBase", Config.pcd.pcieMmcfgBase);
    }
    if (const auto *e = Top.Get("DebugPrint")) {
      const Map m = Fields(e->value, e->path, {"Present", "ProtocolRevision"});
      SetBool(m, "Present", Config.debugPrint.present);
      SetNumber(m, "ProtocolRevision", Config.debugPrint.revision);
    }
    if (const auto *e = Top.Get("Arvex")) Present(e->value, e->path, Config.arvex.present);
    if (const auto *e = Top.Get("Processor")) Processor(e->value, e->path, Config.processor);
    if (const auto *e = Top.Get("Pmc")) Pmc(e->value, e->path, Config.pmc);
    if (const auto *e = Top.Get("PciConfig")) {
      NumberEntries(e->value, e->path, 0x0FFFFFFF,
                    [&](uint64_t Address, const YAML::Node &V, const std::string &P) {
                      // The low two bits must be zero: 0x10 is accepted, while 0x12 leaves 2 and
                      // is refused.
                      if ((Address & 3) != 0) {
                        Fail(V, P, "the address " + Hex(Address) + " is not DWORD aligned");
                      }
                      Config.pciConfig[Address] = static_cast<uint32_t>(Number(V, P, 0xFFFFFFFF));
                    });
    }
    if (const auto *e = Top.Get("Csr")) {
      NumberEntries(e->value, e->path, 7, [&](uint64_t Socket, const YAML::Node &V, const std::string &P) {
        auto &socket = Config.csrs[static_cast<uint8_t>(Socket)];
        // Duplicates are tracked for each call of NumberEntries, so the same register may appear
        // under two sockets but not twice under one.
        NumberEntries(V, P, 0xFFFFFFFF, [&](uint64_t Id, const YAML::Node &R, const std::string &RP) {
          socket[static_cast<uint32_t>(Id)] = static_cast<uint32_t>(Number(R, RP, 0xFFFFFFFF));
        });
      });
    }
    if (const auto *e = Top.Get("Tpl")) Config.tplAtEntry = Number(e->value, e->path, 31);  // TPL_HIGH_LEVEL
    if (const auto *e = Top.Get("Faults")) Faults(e->value, e->path, Config.faults);
  }

  // ---- the Expect section ----

  std::string AccessKind(const YAML::Node &Node, const std::string &Path) const {
    const std::string name = String(Node, Path);
    // Collects the names passed over, so by the time the search has failed it holds the complete
    // list for the message.
    std::string known;
    // Relies on the kinds being numbered from 0 without gaps, with Count as the end marker.
    for (size_t k = 0; k < static_cast<size_t>(sim::AccessKind::Count); ++k) {
      const std::string kind = sim::AccessKindName(static_cast<sim::AccessKind>(k));
      if (kind == name) return name;
      known += (known.empty() ? "" : ", ") + kind;
    }
    Fail(Node, Path, "unknown access kind '" + name + "' (" + known + ")");
  }

  LogLineExpectation LogLine(const YAML::Node &Node, const std::string &Path) const {
    LogLineExpectation line;
    line.where = Where(Node, Path);
    // A bare text is shorthand for a mapping with only Text: it is not a pattern and sets no
    // level.
    if (!Node.IsMap()) {
      line.text = String(Node, Path);
      return line;
    }
    const Map m = Fields(Node, Path, {"Text", "Pattern", "Level"});
    const auto *text = m.Get("Text");
    const auto *pattern = m.Get("Pattern");
    // The two tests are equal when both keys are given or both are missing, so exactly one of Text
    // and Pattern gets past this line.
    if ((text == nullptr) == (pattern == nullptr)) {
      Fail(Node, Path, "expected a text, or a mapping with one of Text and Pattern (and optionally Level)");
    }
    if (text != nullptr) {
      line.text = String(text->value, text->path);
    } else {
      line.isPattern = true;
      line.text = String(pattern->value, pattern->path);
      try {
        // Compiled while loading so that a bad expression is reported at its place in the file.
        // The source text stays in line.text.
        line.pattern = std::regex(line.text, std::regex::ECMAScript);
      } catch (const std::regex_error &error) {
        Fail(pattern->value, pattern->path, "bad pattern: " + std::string(error.what()));
      }
    }
    if (const auto *level = m.Get("Level")) line.level = Level(level->value, level->path);
    return line;
  }

  uint64_t Level(const YAML::Node &Node, const std::string &Path) const {
    if (Node.IsScalar() && Node.Tag() != "!" && !Node.Scalar().empty() &&
        std::isdigit(static_cast<unsigned char>(Node.Scalar()[0]))) {
      return Number(Node, Path, std::numeric_limits<uint64_t>::max());
    }
    const std::string name = String(Node, Path);
    // Looks a name up in reverse through LevelName. A new level name needs its value in this list
    // and a case in LevelName, and the message below should mention it.
    for (uint64_t level : {0x00000001ULL, 0x00000040ULL, 0x80000000ULL}) {
      if (LevelName(level) == name) return level;
    }
    Fail(Node, Path,
         "unknown message level '" + name + "' (DEBUG_INIT, DEBUG_INFO, DEBUG_ERROR, or a number)");
  }

  std::vector<LogLineExpectation> LogLines(const YAML::Node &Node, const std::string &Path) const {
    std::vector<LogLineExpectation> lines;
    const auto items = List(Node, Path);
    for (size_t i = 0; i < items.size(); ++i) lines.push_back(LogLine(items[i], Index(Path, i)));
    return lines;
  }

  /// `none` or a list of texts.
  std::vector<std::string> NamesOrNone(
      const YAML::Node &Node, const std::string &Path,
      const std::function<std::string(const YAML::Node &, const std::string &)> &Name) const {
    // Only the plain word counts. Quoted, it is an ordinary text and fails the list test on the
    // next line.
    if (Node.IsScalar() && Node.Tag() != "!" && Node.Scalar() == "none") return {};
    // A key with nothing after it is refused here, although List alone would take it as empty. To
    // expect no names, the file has to say so with none or an empty list.
    if (!Node.IsSequence()) Fail(Node, Path, "expected none or a list, found " + Describe(Node));
    std::vector<std::string> names;
    const auto items = List(Node, Path);
    for (size_t i = 0; i < items.size(); ++i) names.push_back(Name(items[i], Index(Path, i)));
    return names;
  }

  // Collects what the run should produce. For Assertions, Pmc, Findings and Protocols an absent
  // key leaves the member unset, while none makes it a list that is present but empty. Empty()
  // relies on that difference.
  Expectations Expect(const YAML::Node &Node, const std::string &Path) const {
    Expectations x;
    const Map m = Fields(Node, Path,
                         {"Status", "Log", "NoOtherLog", "LogExcludes", "Assertions", "NoOtherAssertions",
                          "Pmc", "Findings", "Counts", "Protocols", "TplAtExit"});
    if (const auto *e = m.Get("Status"))
      x.status = StatusExpectation{Where(e->value, e->path), Status(e->value, e->path)};
    if (const auto *e = m.Get("Log")) {
      x.logWhere = Where(e->value, e->path);
      x.log = LogLines(e->value, e->path);
    }
    if (const auto *e = m.Get("LogExcludes")) x.logExcludes = LogLines(e->value, e->path);
    if (const auto *e = m.Get("Assertions")) {
      x.assertionsWhere = Where(e->value, e->path);
      std::vector<AssertionExpectation> list;
      const auto items = e->value.IsScalar() && e->value.Scalar() == "none" ? std::vector<YAML::Node>{}
                                                                            : List(e->value, e->path);
      for (size_t i = 0; i < items.size(); ++i) {
        const std::string p = Index(e->path, i);
        AssertionExpectation a;
        a.where = Where(items[i], p);
        // An item is either the expression itself or a mapping that can narrow it by file and
        // line. Only the mapping form can lack an expression, hence the check below.
        if (items[i].IsMap()) {
          const Map f = Fields(items[i], p, {"Expression", "File", "Line"});
          const auto *expression = f.Get("Expression");
          if (expression == nullptr) Fail(items[i], p, "an assertion needs its Expression");
          a.expression = String(expression->value, expression->path);
          if (const auto *file = f.Get("File")) a.file = String(file->value, file->path);
          if (const auto *line = f.Get("Line")) a.line = Number(line->value, line->path, 0xFFFFFFFF);
        } else {
          a.expression = String(items[i], p);
        }
        list.push_back(std::move(a));
      }
      // Assigned even when the list is empty, so that none still counts as an expectation.
      x.assertions = std::move(list);
    }
    if (const auto *e = m.Get("NoOtherLog")) {
      x.noOtherLogWhere = Where(e->value, e->path);
      x.noOtherLog = Bool(e->value, e->path);
    }
    if (const auto *e = m.Get("NoOtherAssertions")) {
      x.noOtherAssertionsWhere = Where(e->value, e->path);
      x.noOtherAssertions = Bool(e->value, e->path);
    }
    if (const auto *e = m.Get("Pmc")) {
      x.pmcWhere = Where(e->value, e->path);
      std::vector<PmcExpectation> list;
      const auto items = e->value.IsScalar() && e->value.Scalar() == "none" ? std::vector<YAML::Node>{}
                                                                            : List(e->value, e->path);
      for (size_t i = 0; i < items.size(); ++i) {
        const std::string p = Index(e->path, i);
        PmcExpectation t;
        t.where = Where(items[i], p);
        // Each field is optional here, and one left out keeps the default of PmcExpectation.
        const Map f =
            Fields(items[i], p, {"SubCommand", "Status", "StatusReads", "WriteBuffer", "ReplyRead"});
        if (const auto *s = f.Get("SubCommand")) t.subCommand = SubCommand(s->value, s->path);
        if (const auto *s = f.Get("Status")) t.status = Status(s->value, s->path);
        if (const auto *s = f.Get("StatusReads"))
          t.statusReads = static_cast<uint32_t>(Number(s->value, s->path, 0xFFFFFFFF));
        if (const auto *s = f.Get("WriteBuffer")) t.writeBuffer = Dwords(s->value, s->path);
        if (const auto *s = f.Get("ReplyRead")) t.replyRead = Bool(s->value, s->path);
        list.push_back(std::move(t));
      }
      x.pmc = std::move(list);
    }
    if (const auto *e = m.Get("Findings")) {
      x.findingsWhere = Where(e->value, e->path);
      x.findings = NamesOrNone(e->value, e->path,
                               [&](const YAML::Node &N, const std::string &P) { return String(N, P); });
    }
    if (const auto *e = m.Get("Counts")) {
      Entries<std::string>(
          e->value, e->path, [&](const YAML::Node &K, const std::string &P) { return AccessKind(K, P); },
          [&](const std::string &Kind, const YAML::Node &V, const std::string &P) {
            // The identity returned by AccessKind arrives as Kind, so entries are stored under a
            // checked name and in the order of the file.
            x.counts.push_back({Where(V, P), Kind, Number(V, P, std::numeric_limits<uint64_t>::max())});
          });
    }
    if (const auto *e = m.Get("Protocols")) {
      x.protocolsWhere = Where(e->value, e->path);
      x.protocols = NamesOrNone(e->value, e->path,
                                [&](const YAML::Node &N, const std::string &P) { return String(N, P); });
    }
    if (const auto *e = m.Get("TplAtExit")) {
      x.tplAtExitWhere = Where(e->value, e->path);
      x.tplAtExit = Number(e->value, e->path, 31);
    }
    // With NoOtherAssertions: true and no Assertions key, this gives the same list as "Assertions:
    // none". It must follow the reading of both keys, or it could not tell that Assertions was
    // left out.
    if (x.noOtherAssertions && !x.assertions) x.assertions.emplace();
    return x;
  }

 private:
  std::string source_;
  // Pairs each null value with the mark of its key, for MarkOf. It is mutable because the reading
  // methods are const and yet add to it as they go.
  mutable std::vector<std::pair<YAML::Node, YAML::Mark>> nullValues_;
};

// Sub-command names as the PMC's crash-log command knows them.
constexpr std::pair<uint8_t, const char *> kSubCommands[] = {
    {1, "DISCOVERY"}, {2, "DISABLE"}, {4, "CLEAR"}, {5, "ON_ALL_RESET"}, {6, "REARM"}};

}  // namespace

// The base class is built before the members, so the full text is put together while the strings
// are still intact and they are moved only afterwards. The text reads like "a.yaml:5:3:
// Policy.DataSize: message", without the path part when KeyPath is empty.
ScenarioError::ScenarioError(std::string File, int Line, int Column, std::string KeyPath, std::string Message)
    : std::runtime_error(File + ":" + std::to_string(Line) + ":" + std::to_string(Column) + ": " +
                         (KeyPath.empty() ? "" : KeyPath + ": ") + Message),
      file_(std::move(File)),
      line_(Line),
      column_(Column),
      keyPath_(std::move(KeyPath)),
      message_(std::move(Message)) {}

// An optional list that is present but empty still counts as an expectation, so "Pmc: none" makes
// this false. An empty Log or LogExcludes list does not count. The recorded places are not looked
// at.
bool Expectations::Empty() const {
  return !status && log.empty() && !noOtherLog && logExcludes.empty() && !assertions && !noOtherAssertions &&
         !pmc && !findings && counts.empty() && !protocols && !tplAtExit;
}

// Relative names are taken from the scenario's own directory, so a scenario that sits in a
// directory of its own does not depend on where the program was started.
std::filesystem::path Scenario::Resolve(const std::filesystem::path &Name) const {
  return Name.is_absolute() ? Name : directory / Name;
}

Scenario LoadScenarioText(std::string_view Text, const std::string &Source,
                          const std::filesystem::path &Directory) {
  std::vector<YAML::Node> documents;
  try {
    // LoadAll is used because Load would return the first document and say nothing about a second.
    documents = YAML::LoadAll(std::string(Text));
  } catch (const YAML::Exception &error) {
    // Turns a syntax error into the same exception type as other problems, so callers have one
    // type to catch. There is no key path yet. An unknown mark of -1 becomes 0, as in Fail.
    throw ScenarioError(Source, error.mark.line + 1, error.mark.column + 1, "",
                        "malformed YAML: " + error.msg);
  }
  Reader reader(Source);
  if (documents.size() > 1) {
    // Pointing at the second document shows where the extra one begins.
    reader.Fail(documents[1], "",
                "a scenario is one YAML document, this file has " + std::to_string(documents.size()));
  }
  Scenario scenario;
  scenario.source = Source;
  scenario.directory = Directory;
  scenario.platform.source = Source;
  // An empty file, or one holding only comments, is a valid scenario in which everything keeps its
  // default.
  if (documents.empty() || documents[0].IsNull()) return scenario;
  const YAML::Node &root = documents[0];
  // A new section needs its name in this list and code that reads it in Platform or here. With
  // only the name, the section would be accepted and have no effect.
  const Reader::Map top = reader.Fields(
      root, "",
      {"Description", "Policy", "ConfigHob", "HobList", "FerrinHostData", "StaticPointerTable", "SystemInfo",
       "Pcd", "DebugPrint", "Arvex", "Processor", "Pmc", "PciConfig", "Csr", "Tpl", "Faults", "Expect"});
  reader.Platform(top, scenario.platform);
  if (const auto *e = top.Get("Expect")) scenario.expect = reader.Expect(e->value, e->path);
  return scenario;
}

Scenario LoadScenarioFile(const std::filesystem::path &Path) {
  // The path serves as the name shown in errors, and its parent as the base for Resolve. For a
  // bare file name the parent is empty, so relative names then resolve against the working
  // directory.
  Scenario scenario = LoadScenarioText(ReadScenarioFile(Path), Path.string(), Path.parent_path());
  // Files the text itself named are already listed; the scenario file goes first.
  scenario.inputs.insert(scenario.inputs.begin(), Path);
  return scenario;
}

// Values with no entry in the table, such as 0, 3 and 7, give nullopt. Reader::SubCommand searches
// through this function, so the table serves both directions.
std::optional<std::string> PmcSubCommandName(uint8_t SubCommand) {
  for (const auto &[value, name] : kSubCommands) {
    if (value == SubCommand) return std::string(name);
  }
  return std::nullopt;
}

std::optional<uint64_t> StatusValue(std::string_view Name) { return sim::StatusValue(Name); }

// A status without a known name is shown in hex, so the result is usable in a message for any
// value.
std::string StatusText(uint64_t Status) {
  const char *name = sim::KnownStatusName(Status);
  return name != nullptr ? std::string(name) : Hex(Status);
}

// Matches the whole value and not single bits, so a combination such as 0x41 has no name and gives
// an empty string.
std::string LevelName(uint64_t Level) {
  switch (Level) {
    case 0x00000001ULL:
      return "DEBUG_INIT";
    case 0x00000040ULL:
      return "DEBUG_INFO";
    case 0x80000000ULL:
      return "DEBUG_ERROR";
    default:
      return {};
  }
}

}  // namespace tollvane::scenario
