// Scenario YAML -> PlatformConfig and Expectations.
//
// The loader walks the document against the key declarations (Keys.cpp): it sees every key,
// unknown and duplicate ones included, knows where each one stands in the file, and reads each
// value by its declared type and range.

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include <re2/re2.h>

#include "sim/scenario/keys/Schema.h"
#include "sim/scenario/file/Yaml.h"
#include "sim/scenario/keys/Keys.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/file/ScenarioFile.h"
#include "sim/scenario/file/Suggest.h"
#include "sim/run/PlatformConfig.h"
#include "sim/devices/pmc/PmcMailbox.h"
#include "sim/run/RunResult.h"
#include "sim/run/Trace.h"

namespace tollvane::scenario {

namespace {

using keys::Decl;
using keys::Type;
using sim::Hex;
using yaml::Describe;
using yaml::Node;
using yaml::Shorten;

// The root has an empty path, so a top-level key gets no leading dot: "" and "Expect" give
// "Expect", then "Expect" and "Pmc" give "Expect.Pmc".
std::string Join(const std::string &Path, std::string_view Key) {
  return Path.empty() ? std::string(Key) : Path + "." + std::string(Key);
}
// Positions count from 0, so the third item of Expect.Log is reported as Expect.Log[2].
std::string Index(const std::string &Path, size_t I) { return Path + "[" + std::to_string(I) + "]"; }

// A GUID in registry form, 8-4-4-4-12 hex digits, in upper case as the bench names protocols.
std::optional<std::string> GuidText(const std::string &Text) {
  // 32 hex digits and 4 hyphens make 36 characters. An empty result is no error here; it lets the
  // caller try the text as a protocol name.
  if (Text.size() != 36) return std::nullopt;
  std::string upper;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    // The groups of 8, 4, 4 and 4 digits put the hyphens at offsets 8, 13, 18 and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
    // Upper case gives two spellings of one GUID the same text, which the duplicate check in
    // WalkEntries depends on.
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

// Decides whether a value that may be a name or a number is read as a number. A quoted "5" does
// not count, so it is looked up as a name and refused there.
bool StartsWithDigit(const Node &N) {
  return N.IsScalar() && N.style == Node::Style::Plain && !N.text.empty() &&
         std::isdigit(static_cast<unsigned char>(N.text[0])) != 0;
}

// Descends the declaration tree and the YAML tree together. Sections, entries and lists recurse
// through Walk; other values are read by type and handed to their declaration's apply, which works
// on the shared context. The first fault throws ScenarioError, so a load either completes or
// yields no scenario. The source name and the context are held by reference and must outlive the
// walker.
class Walker {
 public:
  Walker(const std::string &Source, keys::Context &Context) : source_(Source), context_(Context) {}

  // Being noreturn lets the readers below end in a call to Fail without returning a value.
  [[noreturn]] void Fail(const Node &At, const std::string &Path, const std::string &Message) const {
    throw ScenarioError(source_, At.mark.line, At.mark.column, Path, Message);
  }

  [[noreturn]] void Duplicate(const Node &Key, const std::string &Path, int FirstLine) const {
    Fail(Key, Path,
         "duplicate key '" + Key.text + "' (first given at line " + std::to_string(FirstLine) + ")");
  }

  void Walk(const Decl &D, const Node &N, const std::string &Path) {
    switch (D.type) {
      case Type::Section:
        return WalkSection(D, N, Path);
      case Type::Entries:
        return WalkEntries(D, N, Path);
      case Type::List:
        return WalkList(D, N, Path);
      default:
        break;
    }
    // Read has checked type and range before apply sees the value. Unlike in the container walks,
    // apply is not tested for null here, so a declaration of a plain value must have one.
    keys::Value value = Read(D, N, Path);
    D.apply(context_, value);
  }

  void WalkSection(const Decl &D, const Node &N, const std::string &Path) {
    keys::Value here(N, Path, source_);
    // A null is left out of the shorthand on purpose: it falls through to the mapping branch and
    // counts as a section without keys.
    if (!D.shorthand.empty() && N.IsScalar() && !N.IsNull()) {
      // A scalar in the section's place stands for its one shorthand key.
      if (D.apply != nullptr) D.apply(context_, here);
      // The same node and path are passed on, so an error in a shorthand value names the section
      // the user wrote and not a key that is absent from the file.
      Walk(Child(D, D.shorthand), N, Path);
      if (D.end != nullptr) D.end(context_, here);
      return;
    }
    if (!N.IsNull() && !N.IsMapping()) {
      Fail(N, Path,
           std::string(D.shorthand.empty() ? "expected a mapping" : "expected a text or a mapping") +
               ", found " + Describe(N));
    }
    // The order is apply, then the children in file order, then end. Handlers of the children can
    // therefore rely on what the section's apply set up.
    if (D.apply != nullptr) D.apply(context_, here);
    // The views point into the key nodes' texts, which belong to the document and outlive this
    // map.
    std::map<std::string_view, int> seen;  // key -> line
    // A mapping keeps keys and values alternating in items: items[0] is the first key, items[1]
    // its value, items[2] the second key.
    for (size_t i = 0; i + 1 < N.items.size(); i += 2) {
      const Node &key = N.items[i];
      const Node &value = N.items[i + 1];
      if (!key.IsScalar() || key.IsNull()) Fail(key, Path, "expected a key name, found " + Describe(key));
      const std::string path = Join(Path, key.text);
      // When the key is already present, emplace leaves the old element in place, so previous
      // still holds the line of the first use for the message.
      if (auto [previous, fresh] = seen.emplace(key.text, key.mark.line); !fresh) {
        Duplicate(key, path, previous->second);
      }
      const auto child = std::find_if(D.children.begin(), D.children.end(),
                                      [&](const Decl &C) { return C.name == key.text; });
      if (child == D.children.end()) Fail(key, path, UnknownKey(D, key.text));
      Walk(*child, value, path);
    }
    // By now the children have been applied, so end can judge the section as a whole. It gets the
    // same value as apply, which lets it look up keys with Given.
    if (D.end != nullptr) D.end(context_, here);
  }

  // Here the keys are data, such as an index or a protocol name, rather than declared names. The
  // first child declaration describes the value under each key, and a null stands for no entries.
  void WalkEntries(const Decl &D, const Node &N, const std::string &Path) {
    if (N.IsNull()) return;
    if (!N.IsMapping()) Fail(N, Path, "expected a mapping, found " + Describe(N));
    // The identity is the pair of number and name that ReadKey produced, not the spelling in the
    // file.
    std::map<std::pair<uint64_t, std::string>, int> seen;  // identity -> line
    for (size_t i = 0; i + 1 < N.items.size(); i += 2) {
      const Node &key = N.items[i];
      if (!key.IsScalar() || key.IsNull()) Fail(key, Path, "expected a key, found " + Describe(key));
      const std::string path = Join(Path, key.text);
      keys::Id id = ReadKey(D, key, path);
      // Two spellings of one key (0xCE and 206, ON_ALL_RESET and 5) are the same key.
      if (auto [previous, fresh] = seen.emplace(std::pair(id.number, id.name), key.mark.line); !fresh) {
        Duplicate(key, path, previous->second);
      }
      // The id stays on the stack while its value is walked, so handlers further down can tell
      // which entry they belong to, with the innermost id last. The pop must balance the push, or
      // the next entry would appear nested in this one. After an exception the pop is skipped,
      // which does no harm because the load ends and the context is dropped.
      context_.ids.push_back(std::move(id));
      Walk(D.children.front(), N.items[i + 1], path);
      context_.ids.pop_back();
    }
  }

  void WalkList(const Decl &D, const Node &N, const std::string &Path) {
    keys::Value here(N, Path, source_);
    // The word counts when written plain and where the declaration allows it; a quoted "none" is
    // refused as not being a list.
    const bool none = D.noneAllowed && N.IsPlain("none");
    if (!none && !N.IsNull() && !N.IsList()) {
      Fail(N, Path,
           std::string(D.noneAllowed ? "expected none or a list" : "expected a list") + ", found " +
               Describe(N));
    }
    // Both apply and end also run for none and for a null, where there are no items to walk. That
    // lets the handlers record that the key was given at all.
    if (D.apply != nullptr) D.apply(context_, here);
    if (N.IsList()) {
      for (size_t i = 0; i < N.items.size(); ++i) Walk(D.children.front(), N.items[i], Index(Path, i));
    }
    if (D.end != nullptr) D.end(context_, here);
  }

 private:
  // The result of the search is dereferenced unchecked, so Name must be a declared child. A
  // section's shorthand therefore has to name one of its own children.
  static const Decl &Child(const Decl &D, std::string_view Name) {
    return *std::find_if(D.children.begin(), D.children.end(), [&](const Decl &C) { return C.name == Name; });
  }

  static std::string UnknownKey(const Decl &D, const std::string &Name) {
    std::string message = "unknown key '" + Shorten(Name) + "'";
    std::vector<std::string_view> names;
    for (const Decl &candidate : D.children) names.push_back(candidate.name);
    // A near miss gets a single suggestion. The full list of keys is given when no declared name
    // is close enough.
    if (const auto best = ClosestName(Name, names)) return message + "; did you mean '" + *best + "'?";
    message += "; known keys:";
    for (const Decl &candidate : D.children) message += " " + std::string(candidate.name);
    return message;
  }

  // ---- values ----

  keys::Value Read(const Decl &D, const Node &N, const std::string &Path) const {
    keys::Value v(N, Path, source_);
    // This has to come before the switch, because the readers for the single types refuse a null.
    if (D.nullable && N.IsNull()) {
      v.null = true;
      return v;
    }
    switch (D.type) {
      case Type::Bool:
        v.flag = Bool(N, Path);
        break;
      case Type::Number:
        v.number = Number(N, Path, D.max);
        break;
      case Type::Text:
        v.text = Text(N, Path);
        break;
      case Type::Pattern:
        // The source text is kept beside the compiled pattern, so both are available to the
        // handler.
        v.text = Text(N, Path);
        v.pattern = Pattern(N, Path, v.text);
        break;
      case Type::Status:
        v.number = Status(N, Path);
        break;
      case Type::Level:
        v.number = Level(N, Path);
        break;
      case Type::SubCommand:
        v.number = SubCommand(N, Path);
        break;
      case Type::Protocol:
      case Type::AnyProtocol:
      case Type::LookupProtocol:
        v.text = Protocol(N, Path, D.type);
        break;
      case Type::AccessKind:
        v.text = AccessKind(N, Path);
        break;
      case Type::Choice:
        // A choice is stored as its position in D.choices, so reordering that list changes the
        // numbers the handlers receive.
        v.number = Choice(N, Path, D.choices, D.name);
        break;
      case Type::Dwords4:
        v.dwords = Dwords(N, Path);
        break;
      case Type::Bytes:
        if (!N.IsList()) Fail(N, Path, "expected a list of bytes, found " + Describe(N));
        // The limit of 0xFF makes the cast lossless, and the indexed path points an error at the
        // one bad item.
        for (size_t i = 0; i < N.items.size(); ++i) {
          v.bytes.push_back(static_cast<uint8_t>(Number(N.items[i], Index(Path, i), 0xFF)));
        }
        break;
      case Type::Numbers:
        if (!N.IsList()) Fail(N, Path, "expected a list of numbers, found " + Describe(N));
        for (size_t i = 0; i < N.items.size(); ++i)
          v.numbers.push_back(Number(N.items[i], Index(Path, i), D.max));
        break;
      default:
        break;
    }
    return v;
  }

  // Fills one half of the id and leaves the other at zero or empty. All keys of one mapping share
  // a key type, so two ids there are equal exactly when the keys mean the same: 0xCE and 206 both
  // give number 206 with an empty name.
  keys::Id ReadKey(const Decl &D, const Node &Key, const std::string &Path) const {
    switch (D.keyType) {
      case Type::Number:
        return {Number(Key, Path, D.max), {}};
      case Type::SubCommand:
        return {SubCommand(Key, Path), {}};
      case Type::Protocol:
      case Type::AnyProtocol:
      case Type::LookupProtocol:
        return {0, Protocol(Key, Path, D.keyType)};
      case Type::AccessKind:
        return {0, AccessKind(Key, Path)};
      case Type::CpuEntry:
        return {CpuEntry(Key, Path), {}};
      case Type::Choice:
        return {Choice(Key, Path, D.choices, "key"), {}};
      default:
        return {0, Text(Key, Path)};
    }
  }

  // Parses by hand to control the accepted forms: decimal, 0x hex and 0b binary, unquoted and
  // without a sign. For 0x1F the base is 16 and the digits are 1 and F, giving 1 * 16 + 15 = 31.
  uint64_t Number(const Node &N, const std::string &Path, uint64_t Max) const {
    if (!N.IsScalar() || N.IsNull() || N.style != Node::Style::Plain) {
      Fail(N, Path, "expected a number, found " + Describe(N));
    }
    const std::string &text = N.text;
    std::string_view digits = text;
    int base = 10;
    // The size test demands a digit after the prefix. A bare 0x stays in base 10 and fails below
    // at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
      base = 2;
      digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0' &&
               std::all_of(digits.begin(), digits.end(), [](char C) { return C >= '0' && C <= '9'; })) {
      // Refuses 010, which could mean 10 or 8, while a single 0 is one character long and passes.
      Fail(N, Path,
           "'" + Shorten(text) +
               "' looks like an octal number, which is ambiguous: write it without the leading 0, or in "
               "hex");
    }
    uint64_t value = 0;
    for (char c : digits) {
      // 99 is above every base, so a sign, a point or another stray character fails the same test
      // as a digit too large for the base, such as 2 in binary.
      int digit = 99;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      }
      if (digit >= base) {
        Fail(N, Path, "expected a number (decimal, 0x hex or 0b binary), found '" + Shorten(text) + "'");
      }
      // Tested before multiplying, since unsigned arithmetic would wrap silently. For
      // 18446744073709551616 the last step has value 1844674407370955161 and digit 6; the bound is
      // (max - 6) / 10 = 1844674407370955160, so it is refused. With a last digit of 5 the bound
      // is one higher and the largest 64-bit number passes.
      if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) /
                      static_cast<uint64_t>(base)) {
        Fail(N, Path, Shorten(text) + " is out of range (at most 0xFFFFFFFFFFFFFFFF)");
      }
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // The declared limit is inclusive: with Max 0xFF, 255 passes and 256 is refused.
    if (value > Max) Fail(N, Path, text + " is out of range (at most " + Hex(Max) + ")");
    return value;
  }

  // Takes just these unquoted spellings. A quoted "true", or words such as yes and on, are
  // refused.
  bool Bool(const Node &N, const std::string &Path) const {
    for (const char *word : {"true", "True", "TRUE"}) {
      if (N.IsPlain(word)) return true;
    }
    for (const char *word : {"false", "False", "FALSE"}) {
      if (N.IsPlain(word)) return false;
    }
    Fail(N, Path, "expected true or false, found " + Describe(N));
  }

  std::string Text(const Node &N, const std::string &Path) const {
    // Quoting makes no difference here, so an unquoted 5 is accepted as the text "5". A null is
    // refused, so an empty text has to be written with quotes.
    if (!N.IsScalar() || N.IsNull()) Fail(N, Path, "expected a text, found " + Describe(N));
    return N.text;
  }

  std::shared_ptr<const re2::RE2> Pattern(const Node &N, const std::string &Path,
                                          const std::string &Text) const {
    // Checked ahead of construction, so an overlong pattern is never compiled.
    if (Text.size() > keys::kMaxPatternBytes) {
      Fail(N, Path,
           "a pattern of " + std::to_string(Text.size()) + " bytes is longer than the limit of " +
               std::to_string(keys::kMaxPatternBytes) + " bytes");
    }
    re2::RE2::Options options;
    // RE2 would otherwise log a bad pattern itself; the error is reported through Fail with its
    // place in the file.
    options.set_log_errors(false);
    // RE2 objects cannot be copied, so the compiled pattern is shared by pointer.
    auto pattern = std::make_shared<const re2::RE2>(Text, options);
    if (!pattern->ok()) Fail(N, Path, "bad pattern: " + pattern->error());
    return pattern;
  }

  uint64_t Status(const Node &N, const std::string &Path) const {
    // The full 64-bit range is allowed because UEFI error codes set the top bit. Once the text
    // starts with a digit, a mistake is reported as a bad number and not as an unknown name.
    if (StartsWithDigit(N)) return Number(N, Path, std::numeric_limits<uint64_t>::max());
    const std::string name = Text(N, Path);
    if (auto value = StatusValue(name)) return *value;
    const std::vector<std::string> known = sim::StatusNames();
    // These views point into known, which must stay alive until ClosestName is done with them.
    const std::vector<std::string_view> names(known.begin(), known.end());
    if (const auto best = ClosestName(name, names)) {
      Fail(N, Path, "unknown status '" + Shorten(name) + "'; did you mean '" + *best + "'?");
    }
    Fail(N, Path, "unknown status '" + Shorten(name) + "' (a name such as EFI_NOT_FOUND, or a number)");
  }

  uint64_t Level(const Node &N, const std::string &Path) const {
    if (StartsWithDigit(N)) return Number(N, Path, std::numeric_limits<uint64_t>::max());
    const std::string name = Text(N, Path);
    // These three levels can be given by name; another level has to be written as a number.
    for (uint64_t level : {0x00000001ULL, 0x00000040ULL, 0x80000000ULL}) {
      if (LevelName(level) == name) return level;
    }
    Fail(N, Path,
         "unknown message level '" + Shorten(name) + "' (DEBUG_INIT, DEBUG_INFO, DEBUG_ERROR, or a number)");
  }

  uint8_t SubCommand(const Node &N, const std::string &Path) const {
    // The limit of 0xF keeps the value to four bits, so the cast cannot cut it.
    if (StartsWithDigit(N)) return static_cast<uint8_t>(Number(N, Path, 0xF));
    const std::string name = Text(N, Path);
    for (uint8_t v = 0; v <= 0xF; ++v) {
      // A value without a name gives an empty optional, which equals no text, so the loop simply
      // moves on.
      if (PmcSubCommandName(v) == name) return v;
    }
    Fail(N, Path,
         "unknown PMC sub-command '" + Shorten(name) +
             "' (DISCOVERY, DISABLE, CLEAR, ON_ALL_RESET, REARM, or a number 0-15)");
  }

  // A protocol name of Kind: Protocol (a sibling module's), LookupProtocol (the driver's own
  // record-region protocols too: the companion and the bench's consumer look them up) or
  // AnyProtocol (those, or any protocol by its GUID).
  std::string Protocol(const Node &N, const std::string &Path, Type Kind) const {
    const std::string name = Text(N, Path);
    const bool any = Kind == Type::AnyProtocol;
    if (any) {
      // Installation faults may name any protocol the driver could install, by its GUID.
      if (auto guid = GuidText(name)) return *guid;
    }
    std::vector<std::string> known(std::begin(sim::kProtocolNames), std::end(sim::kProtocolNames));
    // The two record-region names join the list for the wider kinds alone, so a plain Protocol
    // value refuses them.
    if (Kind != Type::Protocol) {
      known.emplace_back("CpuCrashLogRecordRegion");
      known.emplace_back("VekCrashLogRecordRegion");
    }
    // Names must match exactly, including upper and lower case.
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::string message = "unknown protocol '" + Shorten(name) + "' (";
      for (size_t i = 0; i < known.size(); ++i) message += (i ? ", " : "") + known[i];
      if (any) message += ", or a GUID such as 01234567-89AB-CDEF-0123-456789ABCDEF";
      Fail(N, Path, message + ")");
    }
    return name;
  }

  std::string AccessKind(const Node &N, const std::string &Path) const {
    const std::string name = Text(N, Path);
    std::string known;
    // Count bounds the enumeration, so a kind added before it is accepted here without a change.
    // The list for the message grows along the way and is complete by the time no name has
    // matched.
    for (size_t k = 0; k < static_cast<size_t>(sim::AccessKind::Count); ++k) {
      const std::string kind = sim::AccessKindName(static_cast<sim::AccessKind>(k));
      if (kind == name) return name;
      known += (known.empty() ? "" : ", ") + kind;
    }
    Fail(N, Path, "unknown access kind '" + Shorten(name) + "' (" + known + ")");
  }

  // SOCKET.ENTRY (each 0-7) or the index in the CPU protocol (0-63).
  uint64_t CpuEntry(const Node &N, const std::string &Path) const {
    const std::string &text = N.text;
    if (N.IsScalar() && N.style == Node::Style::Plain && text.size() == 3 && text[1] == '.' &&
        text[0] >= '0' && text[0] <= '7' && text[2] >= '0' && text[2] <= '7') {
      // The reverse of the key ExpectWriter writes: "1.5" gives 1 * 8 + 5 = 13, and "7.7" gives
      // the highest index, 63.
      return static_cast<uint64_t>(text[0] - '0') * 8 + static_cast<uint64_t>(text[2] - '0');
    }
    // Catches near misses such as 8.0 or 1.10, and a quoted "1.5", so the message explains the
    // dotted form instead of calling it a bad number.
    if (text.find('.') != std::string::npos) {
      Fail(N, Path,
           "expected SOCKET.ENTRY with a socket and an entry of 0-7 each, or an index 0-63, found '" +
               Shorten(text) + "'");
    }
    return Number(N, Path, 63);
  }

  uint64_t Choice(const Node &N, const std::string &Path, const std::vector<std::string_view> &Choices,
                  std::string_view What) const {
    const std::string word = Text(N, Path);
    std::string known;
    for (size_t i = 0; i < Choices.size(); ++i) {
      if (Choices[i] == word) return i;
      // Builds a readable list as it searches: three choices a, b and c come out as "a, b or c",
      // two as "a or b".
      known += (i == 0 ? "" : i + 1 == Choices.size() ? " or " : ", ") + std::string(Choices[i]);
    }
    // What is a key name from the declaration, so it is lowered to read as a word in the sentence:
    // Mode gives "unknown mode".
    std::string what(What);
    std::transform(what.begin(), what.end(), what.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    Fail(N, Path, "unknown " + what + " '" + Shorten(word) + "' (" + known + ")");
  }

  std::array<uint32_t, 4> Dwords(const Node &N, const std::string &Path) const {
    if (!N.IsList()) Fail(N, Path, "expected a list of 4 DWORDs, found " + Describe(N));
    if (N.items.size() != 4) {
      Fail(N, Path, "expected a list of 4 DWORDs, found " + std::to_string(N.items.size()) + " values");
    }
    std::array<uint32_t, 4> out{};
    // The count was checked above, so four items exist, and the limit of 0xFFFFFFFF makes the cast
    // lossless.
    for (size_t i = 0; i < 4; ++i)
      out[i] = static_cast<uint32_t>(Number(N.items[i], Index(Path, i), 0xFFFFFFFF));
    return out;
  }

  const std::string &source_;
  keys::Context &context_;
};

}  // namespace

// Lets the handlers in the declarations refuse a value for reasons beyond its type, with the same
// position and path as the walker's own errors.
void keys::Value::Fail(const std::string &Message) const {
  throw ScenarioError(source, node.mark.line, node.mark.column, path, Message);
}

// Returns the node of the key, not of its value, so its mark is where the name stands. A key given
// with a null value still counts as given; a section written in shorthand is no mapping and yields
// nullptr.
const yaml::Node *keys::Value::Given(std::string_view Name) const {
  if (!node.IsMapping()) return nullptr;
  for (size_t i = 0; i + 1 < node.items.size(); i += 2) {
    if (node.items[i].text == Name) return &node.items[i];
  }
  return nullptr;
}

// When the key is absent, as with a required one left out, the error points at the section
// instead, while the path still names the key.
void keys::Value::FailAtKey(std::string_view Name, const std::string &Message) const {
  const yaml::Node *key = Given(Name);
  const yaml::Mark at = key != nullptr ? key->mark : node.mark;
  throw ScenarioError(source, at.line, at.column, Join(path, Name), Message);
}

Scenario LoadScenarioText(std::string_view Text, const std::string &Source,
                          const std::filesystem::path &Directory) {
  if (Text.size() > kMaxScenarioFileBytes) {
    // A file is refused before it is read; a text handed over directly has the same bound.
    throw ScenarioError(Source, 1, 1, "",
                        "a scenario of " + std::to_string(Text.size()) + " bytes is over the limit of " +
                            std::to_string(kMaxScenarioFileBytes) + " bytes");
  }
  const Node root = yaml::Parse(Text, Source);
  Scenario scenario;
  scenario.source = Source;
  scenario.directory = Directory;
  scenario.platform.source = Source;
  // An empty document is a valid scenario with default settings. It returns before the walk, so no
  // apply or end handler runs for it.
  if (root.IsNull()) return scenario;
  if (!root.IsMapping()) {
    throw ScenarioError(Source, root.mark.line, root.mark.column, "",
                        "expected a mapping, found " + Describe(root));
  }
  // The context is built on this local scenario, and the handlers work through it. If the walk
  // throws, both are discarded and the caller gets no half-filled result.
  keys::Context context(scenario);
  // The empty path marks the root, so reported paths start at the top-level key.
  Walker(Source, context).Walk(keys::ScenarioKeys(), root, "");
  return scenario;
}

Scenario LoadScenarioFile(const std::filesystem::path &Path) {
  // The file's own folder is passed as the scenario's directory, and its path as the source named
  // in errors.
  Scenario scenario = LoadScenarioText(ReadScenarioFile(Path), Path.string(), Path.parent_path());
  // Files the text itself named are already listed; the scenario file goes first.
  scenario.inputs.insert(scenario.inputs.begin(), Path);
  return scenario;
}

}  // namespace tollvane::scenario
