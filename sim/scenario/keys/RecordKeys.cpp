// The keys of a crash record's contents, shared by the Trelm window's records and the chipset's
// SSRAM records: a binary file relative to the scenario, or DWORDs over a fill; and the overlap
// check of what a scenario plants in a window.

#include <algorithm>
#include <cstring>

#include "sim/scenario/keys/KeyBuilders.h"
#include "sim/scenario/file/ScenarioFile.h"
#include "sim/run/PlatformConfig.h"
#include "sim/run/Trace.h"

namespace tollvane::scenario::keys {

// Turns the contents keys of a crash record into bytes and checks where planted items lie. The
// leaves of RecordKeys only fill the PlantedRecord that `C.record` points to; RecordLength later
// settles its length and RecordBytes builds that many bytes. WindowLayout works in two steps:
// Place checks an item against the window's size and collects it, and RefuseOverlaps then compares
// what was collected. Checks that run after a key was read fail through FailAt, which takes the
// key's remembered Location.
void FailAt(const Context &C, const Location &Where, const std::string &Message) {
  throw ScenarioError(C.scenario.source, Where.line, Where.column, Where.keyPath, Message);
}

InputFile ReadInputFile(Context &C, const Value &V, std::size_t Limit, const std::string &What) {
  // A std::string can hold a NUL, but a path handed to the system ends at the first one and would
  // name a different file.
  if (const size_t nul = V.text.find('\0'); nul != std::string::npos) {
    V.Fail("the file name '" + yaml::Shorten(V.text) + "' holds a NUL byte (after byte " +
           std::to_string(nul) + "), which no file name can");
  }
  InputFile file{C.scenario.Resolve(V.text), {}};
  try {
    file.bytes = ReadRegularFile(file.path, Limit, What);
  } catch (const ScenarioError &error) {
    // Raises the refusal again at the key that named the file, so the error carries its place in
    // the scenario.
    V.Fail(file.path.string() + ": " + error.Message());
  }
  C.scenario.inputs.push_back(file.path);
  return file;
}

std::vector<uint8_t> LittleEndian(const std::vector<uint64_t> &Values, unsigned Bytes) {
  std::vector<uint8_t> out(Values.size() * Bytes);
  // Copies the first Bytes bytes of each number, the low ones on a little-endian host; Bytes may
  // be at most 8. With 4, 0x11223344 becomes 44 33 22 11.
  for (size_t i = 0; i < Values.size(); ++i) std::memcpy(out.data() + i * Bytes, &Values[i], Bytes);
  return out;
}

// End is exclusive but shown as the last byte: 0x100 and 0x110 read as 0x100 to 0x10F. The range
// must not be empty.
std::string Span(uint64_t Begin, uint64_t End) { return sim::Hex(Begin) + "-" + sim::Hex(End - 1); }

void WindowLayout::Place(const Location &Where, const std::string &What, uint64_t Begin, uint64_t Length) {
  if (Begin + Length > size_) {
    FailAt(c_, Where,
           What + " (" + sim::Hex(Length) + " bytes at " + space_ + " offset " + sim::Hex(Begin) +
               ") does not fit in the " + space_ + " of " + sim::Hex(size_) + " bytes");
  }
  // An empty range takes no bytes; if it were kept, one lying inside another item would be refused
  // as an overlap.
  if (Length != 0) items_.push_back({Begin, Begin + Length, Where, What});
}

void WindowLayout::RefuseOverlaps() {
  std::sort(items_.begin(), items_.end(), [](const Item &A, const Item &B) { return A.begin < B.begin; });
  // With the items in order of begin, one overlaps an earlier item only if it begins before the
  // furthest end so far. Ends are exclusive, so touching items pass.
  for (size_t i = 1, widest = 0; i < items_.size(); ++i) {
    const Item &before = items_[widest];
    if (items_[i].begin < before.end) {
      FailAt(c_, items_[i].where,
             items_[i].what + " (" + space_ + " offsets " + Span(items_[i].begin, items_[i].end) +
                 ") overlaps " + before.what + " (" + Span(before.begin, before.end) + ")");
    }
    if (items_[i].end > before.end) widest = i;
  }
}

uint64_t RecordLength(const Context &C, const PlantedRecord &R, const Location &Where,
                      std::optional<uint32_t> &SizeInDwords) {
  if (R.file) {
    const uint64_t size = R.file->size();
    const std::string file = R.filePath.string() + ": the file is " + std::to_string(size) + " bytes";
    if (size % 4 != 0) FailAt(C, R.fileWhere, file + ", not whole DWORDs");
    // Multiplied in 64 bits, as 0x40000000 DWORDs would wrap to 0 bytes in 32.
    if (SizeInDwords && uint64_t{*SizeInDwords} * 4 != size) {
      FailAt(C, R.fileWhere,
             file + ", but SizeInDwords " + sim::Hex(*SizeInDwords) + " says " +
                 std::to_string(uint64_t{*SizeInDwords} * 4) +
                 ": a replayed record is planted whole, never cut or padded");
    }
    // Written back through the reference, so the caller's size field states the length that is
    // planted.
    SizeInDwords = static_cast<uint32_t>(size / 4);
  } else {
    if (!SizeInDwords) SizeInDwords = static_cast<uint32_t>(R.dwords.size());
    if (R.dwords.size() > *SizeInDwords) {
      FailAt(C, R.dwordsWhere,
             std::to_string(R.dwords.size()) + " DWORDs do not fit in a record of SizeInDwords " +
                 sim::Hex(*SizeInDwords));
    }
  }
  // Catches an empty file as well as a `Fill` given alone, since a fill has no length of its own.
  if (*SizeInDwords == 0) FailAt(C, Where, "the record is empty: give SizeInDwords, Dwords or File");
  return uint64_t{*SizeInDwords} * 4;
}

std::vector<uint8_t> RecordBytes(const PlantedRecord &R, uint64_t Length) {
  if (R.file) return *R.file;
  std::vector<uint64_t> dwords(Length / 4);
  for (size_t i = 0; i < dwords.size(); ++i) {
    // The index counts from the record's start: 16 bytes with Dwords [7], Fill 0x10 and FillStep 1
    // give 7, 0x11, 0x12, 0x13. The sum wraps at 32 bits.
    dwords[i] = i < R.dwords.size() ? R.dwords[i] : static_cast<uint32_t>(R.fill + i * R.fillStep);
  }
  return LittleEndian(dwords, 4);
}

// Begin has to point `C.record` at the record to fill, because the leaves write through it without
// a check.
Decl RecordKeys(std::string_view Meaning, Apply Begin) {
  Decl file = Leaf("File", Type::Text, "none",
                   "a binary file of the record's bytes, relative to the scenario's directory, "
                   "`SizeInDwords` × 4 bytes long",
                   [](Context &C, const Value &V) {
                     // The largest record any key can plant is the largest window.
                     const InputFile file =
                         ReadInputFile(C, V, sim::TrelmConfig::kMaxWindowSize, "a record file");
                     C.record->file = std::vector<uint8_t>(file.bytes.begin(), file.bytes.end());
                     C.record->filePath = file.path;
                     C.record->fileWhere = V.Where();
                   });
  return Section(
      "Record", Meaning,
      {
          Leaf(
              "Dwords", Type::Numbers, "`[]`", "the record's first DWORDs",
              [](Context &C, const Value &V) {
                C.record->dwords = V.numbers;
                C.record->dwordsWhere = V.Where();
              },
              k32),
          Number("Fill", k32, "`0`", "every DWORD i after `Dwords` is `Fill` + i × `FillStep`",
                 [](Context &C, const Value &V) { C.record->fill = static_cast<uint32_t>(V.number); }),
          Number("FillStep", k32, "`0`", "what the fill adds per DWORD",
                 [](Context &C, const Value &V) { C.record->fillStep = static_cast<uint32_t>(V.number); }),
          std::move(file),
      },
      Begin, [](Context &, const Value &V) {
        if (V.Given("File") != nullptr &&
            (V.Given("Dwords") != nullptr || V.Given("Fill") != nullptr || V.Given("FillStep") != nullptr)) {
          V.FailAtKey("File", "a record is a file or DWORDs over a fill, not both");
        }
      });
}

}  // namespace tollvane::scenario::keys
