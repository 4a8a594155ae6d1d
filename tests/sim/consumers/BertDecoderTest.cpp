// The Boot Error Region decoder: regions it reads whole, and a table of malformed regions each
// refused with the offset and the fault named.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/consumers/Bert.h"

namespace tollvane::sim {
namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes &B, size_t At, uint32_t V) { std::memcpy(&B[At], &V, 4); }
void Put16(Bytes &B, size_t At, uint16_t V) { std::memcpy(&B[At], &V, 2); }

/// A Generic Error Data Entry: Revision's header (72 bytes from 0x300 on, else 64), the FRU text
/// valid, then Length bytes of data (Declared overrides the Error Data Length written).
Bytes Section(uint16_t Revision, uint32_t Length, const std::string &Fru = "Socket 0 Entry 0",
              int64_t Declared = -1) {
  const size_t header = (Revision >> 8) >= 3 ? 72 : 64;
  Bytes s(header + Length, 0);
  s[0] = 0x63;  // a section type of another maker
  Put32(s, 16, 1);
  Put16(s, 20, Revision);
  s[22] = 0x02 | (header == 72 ? 0x04 : 0);
  Put32(s, 24, Declared < 0 ? Length : static_cast<uint32_t>(Declared));
  std::memcpy(&s[44], Fru.data(), std::min<size_t>(Fru.size(), 20));
  if (header == 72) s[64] = 0x99;
  for (uint32_t i = 0; i < Length; ++i) s[header + i] = static_cast<uint8_t>(i);
  return s;
}

/// A Generic Error Status Block holding Sections; Count, Data override what the header says.
Bytes Block(const std::vector<Bytes> &Sections, int64_t Count = -1, int64_t Data = -1, uint32_t RawOffset = 0,
            uint32_t RawLength = 0) {
  Bytes b(20, 0);
  for (const Bytes &s : Sections) b.insert(b.end(), s.begin(), s.end());
  const uint32_t count = Count < 0 ? static_cast<uint32_t>(Sections.size()) : static_cast<uint32_t>(Count);
  Put32(b, 0, 0x1 | (count << 4));
  Put32(b, 4, RawOffset);
  Put32(b, 8, RawLength);
  Put32(b, 12, Data < 0 ? static_cast<uint32_t>(b.size() - 20) : static_cast<uint32_t>(Data));
  Put32(b, 16, 1);
  return b;
}

Bytes Join(std::vector<Bytes> Parts) {
  Bytes out;
  for (const Bytes &p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BertDecoder, ReadsEveryFieldOfEachSection) {
  Bytes region = Block({Section(0x300, 5, "Chipset Region 2"), Section(0x201, 3)});
  region[20 + 28] = 0xAB;  // FRU id, not valid: not shown
  const BertRegion decoded = DecodeBertRegion(region);
  ASSERT_EQ(decoded.blocks.size(), 1U);
  const BertBlock &b = decoded.blocks[0];
  EXPECT_EQ(b.blockStatus, 0x21U);
  EXPECT_EQ(b.dataLength, 72U + 5 + 64 + 3);
  EXPECT_EQ(b.errorSeverity, 1U);
  ASSERT_EQ(b.sections.size(), 2U);
  const BertSection &s0 = b.sections[0];
  EXPECT_EQ(s0.offset, 20U);
  EXPECT_EQ(s0.type, "00000063-0000-0000-0000-000000000000");
  EXPECT_EQ(s0.typeName, "");
  EXPECT_EQ(s0.revision, 0x300);
  EXPECT_EQ(s0.severity, 1U);
  EXPECT_EQ(s0.fruText, "Chipset Region 2");
  EXPECT_FALSE(s0.fruId);
  Bytes withId = region;
  withId[20 + 22] |= 0x01;
  for (int i = 0; i < 16; ++i) withId[20 + 28 + i] = static_cast<uint8_t>(0xF0 + i);
  const auto id = DecodeBertRegion(withId).blocks[0].sections[0].fruId;
  ASSERT_TRUE(id);
  EXPECT_EQ(id->front(), 0xF0);
  EXPECT_EQ(id->back(), 0xFF);
  EXPECT_EQ(s0.timestamp, 0x99U);
  EXPECT_EQ(s0.length, 5U);
  EXPECT_EQ(s0.data, (Bytes{0, 1, 2, 3, 4}));
  EXPECT_EQ(s0.sha256, "08bb5e5d6eaac1049ede0893d30ed022b1a4d9b5b48db414871f51c9cb35283d");
  // Before revision 0x300 the header is 64 bytes and has no timestamp.
  const BertSection &s1 = b.sections[1];
  EXPECT_EQ(s1.offset, 20U + 77);
  EXPECT_FALSE(s1.timestamp);
  EXPECT_EQ(s1.data, (Bytes{0, 1, 2}));
  EXPECT_EQ(decoded.unusedBytes, 0U);
}

TEST(BertDecoder, BlocksFollowEachOtherUntilOneHoldsNoRecord) {
  const Bytes second = Block({Section(0x300, 4)});
  const Bytes region = Join({Block({Section(0x300, 8)}), second, Bytes(20, 0), Bytes(7, 0xEE)});
  const BertRegion decoded = DecodeBertRegion(region);
  ASSERT_EQ(decoded.blocks.size(), 2U);
  EXPECT_EQ(decoded.blocks[1].offset, 20U + 72 + 8);
  EXPECT_EQ(decoded.blocks[1].sections[0].length, 4U);
  EXPECT_EQ(decoded.unusedBytes, 27U) << "a block of status zero ends the records";

  EXPECT_TRUE(DecodeBertRegion(Bytes(20, 0)).blocks.empty()) << "a region that holds no record";
}

// What a Linux system exposes after boot: the kernel has zeroed the Block Status of each block
// it read. The blocks are still decoded, marked cleared, and the entry count is not asked of them;
// a cleared header without error data still ends the region.
TEST(BertDecoder, BlocksAnOperatingSystemClearedAreStillRead) {
  Bytes first = Block({Section(0x300, 8), Section(0x300, 4, "Socket 1 Entry 0")});
  Bytes second = Block({Section(0x300, 12)});
  Put32(first, 0, 0);
  Put32(second, 0, 0);
  // The end: status and Data Length zero, whatever the severity says.
  Bytes end(20, 0);
  Put32(end, 16, 1);
  const BertRegion decoded = DecodeBertRegion(Join({first, second, end, Bytes(3, 0)}));
  ASSERT_EQ(decoded.blocks.size(), 2U);
  EXPECT_TRUE(decoded.blocks[0].cleared);
  EXPECT_TRUE(decoded.blocks[1].cleared);
  ASSERT_EQ(decoded.blocks[0].sections.size(), 2U);
  EXPECT_EQ(decoded.blocks[0].sections[1].fruText, "Socket 1 Entry 0");
  EXPECT_EQ(decoded.blocks[1].sections[0].length, 12U);
  EXPECT_EQ(decoded.unusedBytes, 23U);

  const BertRegion fresh = DecodeBertRegion(Block({Section(0x300, 8)}));
  ASSERT_EQ(fresh.blocks.size(), 1U);
  EXPECT_FALSE(fresh.blocks[0].cleared);
}

// The FRU Id and the FRU text each stand on their own validation bit, and the 16 bytes of the
// one end where the other begins: an Id is read whole whatever the text beside it holds, even
// none at all, and a text without an Id leaves the Id absent.
TEST(BertDecoder, FruIdIsReadWholeBesideAnyFruText) {
  std::array<uint8_t, 16> id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xF0 + i);
  const struct {
    const char *name;
    uint8_t validation;  ///< FRU Id valid 0x01, FRU text valid 0x02
    std::string text;
    std::optional<std::string> fruText;
  } cases[] = {
      {"id and text", 0x03, "Chipset Region 2", "Chipset Region 2"},
      {"id and an empty text", 0x03, "", ""},
      {"id alone, no text bytes", 0x01, "", std::nullopt},
      {"id alone, text bytes not valid", 0x01, "Socket 0", std::nullopt},
  };
  for (const auto &c : cases) {
    Bytes section = Section(0x201, 0, c.text);
    section[22] = c.validation;
    std::memcpy(&section[28], id.data(), id.size());
    const BertRegion decoded = DecodeBertRegion(Block({section}));
    ASSERT_EQ(decoded.blocks.size(), 1U) << c.name;
    ASSERT_EQ(decoded.blocks[0].sections.size(), 1U) << c.name;
    const BertSection &s = decoded.blocks[0].sections[0];
    EXPECT_EQ(s.fruId, id) << c.name;
    EXPECT_EQ(s.fruText, c.fruText) << c.name;
  }
  Bytes textOnly = Section(0x201, 0, "");
  std::memcpy(&textOnly[28], id.data(), id.size());
  const BertSection s = DecodeBertRegion(Block({textOnly})).blocks[0].sections[0];
  EXPECT_FALSE(s.fruId);
  EXPECT_EQ(s.fruText, "");
}

TEST(BertDecoder, FruTextStopsAtItsNulAndShowsOtherBytesEscaped) {
  const BertRegion decoded = DecodeBertRegion(Block({Section(0x300, 0, std::string("A\x01\\B\0C", 6))}));
  EXPECT_EQ(decoded.blocks[0].sections[0].fruText, "A\\x01\\x5CB");
  const BertRegion full = DecodeBertRegion(Block({Section(0x300, 0, "12345678901234567890")}));
  EXPECT_EQ(full.blocks[0].sections[0].fruText, "12345678901234567890") << "20 bytes need no NUL";
}

/// A block an operating system has cleared (no entry count to agree with) holding Count entries of
/// revision 0x201 without data.
Bytes ClearedBlock(size_t Count) {
  std::vector<Bytes> sections(Count, Section(0x201, 0));
  Bytes b = Block(sections);
  Put32(b, 0, 0);
  return b;
}

Bytes Repeat(const Bytes &Part, size_t Count) {
  Bytes out;
  out.reserve(Part.size() * Count);
  for (size_t i = 0; i < Count; ++i) out.insert(out.end(), Part.begin(), Part.end());
  return out;
}

// A file of any content keeps the decode bounded: past the first kBertListedBlocks blocks and
// kBertListedSections entries nothing more is kept, only counted, and the counts say so.
TEST(BertDecoder, KeepsTheFirstBlocksAndEntriesAndCountsTheRest) {
  const Bytes empty = Block({});
  const BertRegion many = DecodeBertRegion(Join({Repeat(empty, kBertListedBlocks + 3), Bytes(5, 0)}));
  EXPECT_EQ(many.blocks.size(), kBertListedBlocks);
  EXPECT_EQ(many.blocks.back().offset, (kBertListedBlocks - 1) * 20);
  EXPECT_EQ(many.blocksNotListed, 3U);
  EXPECT_EQ(many.sectionsNotListed, 0U);
  EXPECT_EQ(many.unusedBytes, 5U) << "the blocks not kept are still walked to the end";

  // The entry budget runs across blocks: the second block keeps what the first left of it, the
  // blocks after the listed ones count their entries too.
  const size_t first = kBertListedSections - 4;
  const BertRegion cut = DecodeBertRegion(
      Join({ClearedBlock(first), ClearedBlock(10), Repeat(empty, kBertListedBlocks - 2), ClearedBlock(2)}));
  ASSERT_EQ(cut.blocks.size(), kBertListedBlocks);
  EXPECT_EQ(cut.blocks[0].sections.size(), first);
  EXPECT_EQ(cut.blocks[0].sectionsNotListed, 0U);
  ASSERT_EQ(cut.blocks[1].sections.size(), 4U);
  EXPECT_EQ(cut.blocks[1].sections[3].offset, 20 + first * 64 + 20 + 3 * 64);
  EXPECT_EQ(cut.blocks[1].sectionsNotListed, 6U);
  EXPECT_EQ(cut.blocksNotListed, 1U);
  EXPECT_EQ(cut.sectionsNotListed, 6U + 2);

  // A region under both bounds loses nothing.
  const BertRegion whole = DecodeBertRegion(Join({ClearedBlock(3), Block({})}));
  EXPECT_EQ(whole.blocksNotListed + whole.sectionsNotListed + whole.blocks[0].sectionsNotListed, 0U);
}

TEST(BertDecoder, MalformedRegionsAreRefusedWithOffsetAndFault) {
  struct Case {
    const char *what;
    Bytes region;
    uint64_t offset;
    std::string message;
  };
  Bytes rawInside = Block({Section(0x300, 4)}, -1, -1, 20, 4);
  Bytes rawPast = Block({Section(0x300, 4)}, -1, -1, 96, 8);
  Bytes cutHeader = Section(0x300, 0);
  cutHeader.resize(68);
  const Bytes empty = Block({});
  Bytes badEntry = ClearedBlock(kBertListedSections + 2);
  Put16(badEntry, 20 + (kBertListedSections + 1) * 64 + 20, 0x400);
  const Case cases[] = {
      {"empty", {}, 0, "the region is 0 bytes, shorter than a Generic Error Status Block (20 bytes)"},
      {"a header cut short", Bytes(19, 1), 0, "the region is 19 bytes, shorter than"},
      {"Data Length past the end", Block({}, 0, 100), 0xC,
       "Data Length 0x64 runs past the end of the region (0x0 bytes follow the block header)"},
      {"raw data inside the error data", rawInside, 0x4,
       "Raw Data Offset 0x14 lies inside the block's header and error data, which end at 0x60"},
      {"raw data past the end", rawPast, 0x8,
       "Raw Data Length 0x8 at Raw Data Offset 0x60 runs past the end"},
      {"entries counted that are not there", Block({Section(0x300, 4)}, 2), 0x0,
       "Block Status 0x21 counts 2 Generic Error Data Entries, its error data holds 1"},
      {"an entry in the count that has no data", Block({}, 1), 0x0, "counts 1 Generic Error Data Entry, its"},
      {"an entry header cut short", Join({Block({}, 1, 40), Bytes(40, 0)}), 0x14,
       "section 0: 40 bytes are left of the block's error data, too few for a Generic Error Data Entry (64 "
       "bytes at least)"},
      {"a revision 0x300 header cut short", Block({cutHeader}), 0x14,
       "section 0: 68 bytes are left of the block's error data, too few for a Generic Error Data Entry of "
       "revision 0x300 (72 bytes)"},
      {"an unknown revision", Block({Section(0x400, 0)}), 0x28,
       "section 0: Revision 0x400 is not a Generic Error Data Entry revision this decoder knows"},
      {"Error Data Length past the block", Block({Section(0x300, 8, "x", 9)}), 0x2C,
       "section 0: Error Data Length 0x9 runs past the block's error data (0x8 bytes follow the entry's "
       "header)"},
      {"Error Data Length near 4 GiB", Block({Section(0x300, 8, "x", 0xFFFFFFFF)}), 0x2C,
       "Error Data Length 0xFFFFFFFF runs past"},
      {"a second section past the block", Block({Section(0x300, 4), Section(0x300, 4, "y", 5)}),
       0x14 + 76 + 24, "section 1: Error Data Length 0x5"},
      {"a second block cut short", Join({Block({Section(0x300, 4)}), Block({}, 0, 8)}), 96 + 12,
       "block 1: Data Length 0x8 runs past the end of the region"},
      // What is not listed is checked all the same: a fault past the listing bounds refuses the
      // region, named with the block's and the entry's own numbers and offsets.
      {"a block past the listed ones cut short",
       Join({Repeat(empty, kBertListedBlocks + 1), Block({}, 0, 8)}), (kBertListedBlocks + 1) * 20 + 12,
       "block " + std::to_string(kBertListedBlocks + 1) +
           ": Data Length 0x8 runs past the end of the region"},
      {"a block past the listed ones that counts an entry it lacks",
       Join({Repeat(empty, kBertListedBlocks), Block({}, 1)}), kBertListedBlocks * 20,
       "block " + std::to_string(kBertListedBlocks) +
           ": Block Status 0x11 counts 1 Generic Error Data Entry"},
      {"an entry past the listed ones of an unknown revision", badEntry,
       20 + (kBertListedSections + 1) * 64 + 20,
       "section " + std::to_string(kBertListedSections + 1) + ": Revision 0x400 is not"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      DecodeBertRegion(c.region);
      ADD_FAILURE() << "decoded";
    } catch (const BertFormatError &error) {
      EXPECT_EQ(error.Offset(), c.offset);
      const std::string text = error.what();
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "offset 0x%llX: ", static_cast<unsigned long long>(c.offset));
      EXPECT_EQ(text.rfind(prefix, 0), 0U) << text;
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
  }
}

TEST(BertDecoder, SeverityNamesReadBack) {
  for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(SeverityValue(SeverityName(s)), s);
  EXPECT_EQ(SeverityName(1), "fatal");
  EXPECT_EQ(SeverityName(7), "unknown (7)");
  EXPECT_FALSE(SeverityValue("unknown (7)"));
}

}  // namespace
}  // namespace tollvane::sim
