// The builders the key declarations are written with, and the parts of the key table that live
// in files of their own (a device's keys, the Expect section).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/scenario/keys/Schema.h"

namespace tollvane::scenario::keys {

inline constexpr uint64_t kByte = 0xFF;
inline constexpr uint64_t k32 = 0xFFFFFFFF;
inline constexpr uint64_t k64 = ~0ULL;
// The most data a GUID HOB can carry: its 16-bit length covers the 24-byte header and the data,
// rounded up to 8 bytes.
inline constexpr uint64_t kMaxGuidHobData = 0xFFE0;
inline constexpr uint64_t kTplHighLevel = 31;

inline Decl Leaf(std::string_view Name, Type T, std::string_view Default, std::string_view Meaning, Apply A,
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

inline Decl Number(std::string_view Name, uint64_t Max, std::string_view Default, std::string_view Meaning,
                   Apply A) {
  return Leaf(Name, Type::Number, Default, Meaning, A, Max);
}

inline Decl Bool(std::string_view Name, std::string_view Default, std::string_view Meaning, Apply A) {
  return Leaf(Name, Type::Bool, Default, Meaning, A);
}

inline Decl Section(std::string_view Name, std::string_view Meaning, std::vector<Decl> Children,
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
inline Decl Entries(std::string_view Name, Type KeyType, uint64_t KeyMax, std::string_view Placeholder,
                    std::string_view TypeText, std::string_view Default, std::string_view Meaning,
                    Decl Value) {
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

inline Decl List(std::string_view Name, std::string_view TypeText, std::string_view Default,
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
inline Decl PresentOnly(std::string_view Name, std::string_view Meaning, std::string_view PresentMeaning,
                        Apply A) {
  return Section(Name, Meaning, {Bool("Present", "`true`", PresentMeaning, A)});
}

/// Refuses every key of the mapping V other than `Present`, for a device given as not present.
inline void RefuseAllButPresent(const Value &V) {
  for (size_t i = 0; i < V.node.items.size(); i += 2) {
    if (V.node.items[i].text != "Present") {
      V.FailAtKey(V.node.items[i].text, "the function is not present (Present: false)");
    }
  }
}

/// A name list in which each name may stand once.
inline void AddOnce(std::vector<std::string> &List, const Value &V) {
  if (std::find(List.begin(), List.end(), V.text) != List.end()) V.Fail("'" + V.text + "' is listed twice");
  List.push_back(V.text);
}

[[noreturn]] void FailAt(const Context &C, const Location &Where, const std::string &Message);

/// A file a key names, read whole: V's text resolved against the scenario's directory, at most
/// Limit bytes (What names the kind of file in the over-the-limit message, "a record file"). The
/// file becomes one of the scenario's inputs. Fails at V naming the file as resolved and the
/// reason; a name holding a NUL byte is refused as written, as the system would open only the part
/// before it.
struct InputFile {
  std::filesystem::path path;
  std::string bytes;
};
InputFile ReadInputFile(Context &C, const Value &V, std::size_t Limit, const std::string &What);
/// Values as consecutive little-endian integers of Bytes each.
std::vector<uint8_t> LittleEndian(const std::vector<uint64_t> &Values, unsigned Bytes);

// ---- crash records and what a window holds (RecordKeys.cpp) ----

/// "0x10-0x1F": the bytes [Begin, End).
std::string Span(uint64_t Begin, uint64_t End);
inline uint64_t AlignUp8(uint64_t Offset) { return (Offset + 7) & ~uint64_t{7}; }

/// What a scenario plants in one window of Size bytes (Space names it: "window", "SSRAM"): each
/// item is refused at its key when it does not fit, and RefuseOverlaps refuses the first item
/// that overlaps one before it.
class WindowLayout {
 public:
  WindowLayout(const Context &C, uint64_t Size, std::string_view Space) : c_(C), size_(Size), space_(Space) {}
  void Place(const Location &Where, const std::string &What, uint64_t Begin, uint64_t Length);
  void RefuseOverlaps();

 private:
  struct Item {
    uint64_t begin;
    uint64_t end;
    Location where;
    std::string what;
  };
  const Context &c_;
  uint64_t size_;
  std::string space_;
  std::vector<Item> items_;
};

/// The `Record` section: a binary file, or DWORDs over a fill. Begin must point C.record at the
/// record being filled.
Decl RecordKeys(std::string_view Meaning, Apply Begin);
/// The record's length in bytes, once SizeInDwords (defaulted from the contents when not given)
/// and what the record is made of agree. Where is the Record key, for an empty record.
uint64_t RecordLength(const Context &C, const PlantedRecord &R, const Location &Where,
                      std::optional<uint32_t> &SizeInDwords);
/// The record's bytes: the file's, or Dwords followed by the fill (DWORD i: Fill + i * FillStep).
std::vector<uint8_t> RecordBytes(const PlantedRecord &R, uint64_t Length);

/// A SHA-256 as a scenario writes it (64 hex digits, either case) in lower case; fails at V
/// otherwise.
inline std::string Sha256Digest(const Value &V) {
  std::string digest;
  for (char c : V.text) digest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
    V.Fail("expected a SHA-256 of 64 hex digits, found '" + yaml::Shorten(V.text) + "'");
  }
  return digest;
}

/// The refusal of a Csr register that a socket's Trelm function declares itself.
std::string TrelmOwnsRegister(uint64_t Socket, uint32_t Identifier);

/// A BAR window a scenario places: the range it decodes once programmed (as the scenario
/// programs the BAR, or as the driver will program an empty one), the key that places it and
/// what it is, with its range, as a refusal names it.
struct PlacedWindow {
  uint64_t begin;
  uint64_t end;
  Location where;
  std::string what;
};

/// Refuses Window, at the key that placed it, when RAM or a fixed claim (the PMC mailbox, the
/// PCIe MMCFG region) overlaps it; the refusal ends with Advice.
void RefuseFixedRangeCollision(Context &C, const PlacedWindow &Window, const std::string &Advice);

/// The PMC's IPC mailbox (PmcKeys.cpp).
Decl PmcKeys();
/// Each socket's Trelm management function (TrelmKeys.cpp).
Decl TrelmKeys();
/// The window of each present Trelm function that the scenario places, in socket order.
std::vector<PlacedWindow> TrelmWindows(Context &C);
/// Refuses a Trelm window that the scenario places where RAM or a fixed claim (the PMC mailbox,
/// the PCIe MMCFG region) would answer instead: checked once every section is read, since the
/// MMCFG base, the BARs and TrelmBarBase are keys of different sections.
void RefuseHiddenTrelmWindows(Context &C, const Value &V);
/// The chipset's crash log: the discovery header, the SSRAM function and its SSRAM (VekKeys.cpp).
Decl VekKeys();
/// Checks across sections for the chipset: a DISCOVERY reply beside the header, the SSRAM
/// function's keys beside PciConfig DWORDs of it, an SSRAM window where a fixed range answers.
void RefuseVekConflicts(Context &C, const Value &V);
/// The SSRAM's window, when the scenario gives the chipset's crash log and its function.
std::optional<PlacedWindow> SsramWindow(Context &C);
/// Refuses two BAR windows that overlap: the machine asks the SSRAM first and then the sockets'
/// functions in order, so the later window would be hidden where they meet.
void RefuseOverlappingWindows(Context &C, const Value &V);
/// What a run must show (ExpectKeys.cpp).
Decl ExpectKeys();
/// The companion driver TollvaneBert (BertKeys.cpp).
Decl BertKeys();
/// What the companion must have left, a key of Expect (BertKeys.cpp).
Decl BertExpectKeys();

}  // namespace tollvane::scenario::keys
