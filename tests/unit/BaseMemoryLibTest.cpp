// The memory helpers: copies in either direction of an overlap, fills of exactly their bytes, for
// every alignment and every length around the widths they move at once, and GUID comparison over
// every byte.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Library/BaseMemoryLib.h>

namespace tollvane::test {
namespace {

struct CopyCase {
  const char *name;
  size_t from;
  size_t to;
  size_t length;
};

void PrintTo(const CopyCase &Case, std::ostream *Out) { *Out << Case.name; }

class CopyMemTest : public ::testing::TestWithParam<CopyCase> {};

// Within one buffer of 16 bytes 0..15, the copy gives what a copy through a separate buffer
// gives: every source byte is read before it is overwritten, and nothing else changes.
TEST_P(CopyMemTest, OverlapCopiesAsThroughASeparateBuffer) {
  const CopyCase &Case = GetParam();
  std::vector<uint8_t> Buffer(16);
  for (size_t Index = 0; Index < Buffer.size(); ++Index) {
    Buffer[Index] = static_cast<uint8_t>(Index);
  }
  std::vector<uint8_t> Expected = Buffer;
  const std::vector<uint8_t> Source(Buffer.begin() + Case.from, Buffer.begin() + Case.from + Case.length);
  std::copy(Source.begin(), Source.end(), Expected.begin() + Case.to);
  EXPECT_EQ(CopyMem(Buffer.data() + Case.to, Buffer.data() + Case.from, Case.length),
            Buffer.data() + Case.to);
  EXPECT_EQ(Buffer, Expected);
}

INSTANTIATE_TEST_SUITE_P(Overlaps, CopyMemTest,
                         ::testing::Values(CopyCase{"Apart", 0, 8, 6}, CopyCase{"DownOverlapping", 4, 1, 8},
                                           CopyCase{"UpOverlapping", 1, 4, 8},
                                           CopyCase{"OntoItself", 3, 3, 6}, CopyCase{"Nothing", 2, 9, 0}),
                         [](const ::testing::TestParamInfo<CopyCase> &Info) {
                           return std::string(Info.param.name);
                         });

// Every source and destination offset within two QWORDs of one buffer (so every alignment of
// each, and every overlap distance in both directions, the range onto itself included) and every
// length from nothing to past four QWORDs (each count of whole QWORDs with each DWORD and byte
// tail): the copy gives what memmove gives, and nothing around the destination changes.
TEST(CopyMemEveryAlignment, MatchesMemmoveForEveryOffsetAndLength) {
  constexpr size_t kSpan = 16;
  constexpr size_t kLongest = 37;
  std::vector<uint8_t> Initial(2 * kSpan + kLongest + 8);
  for (size_t Index = 0; Index < Initial.size(); ++Index) {
    Initial[Index] = static_cast<uint8_t>(Index * 7 + 1);
  }
  for (size_t From = 0; From < kSpan; ++From) {
    for (size_t To = 0; To < kSpan; ++To) {
      for (size_t Length = 0; Length <= kLongest; ++Length) {
        std::vector<uint8_t> Buffer = Initial;
        std::vector<uint8_t> Expected = Initial;
        std::memmove(Expected.data() + To, Expected.data() + From, Length);
        ASSERT_EQ(CopyMem(Buffer.data() + To, Buffer.data() + From, Length), Buffer.data() + To);
        ASSERT_EQ(Buffer, Expected) << "from " << From << " to " << To << " length " << Length;
      }
    }
  }
}

// Separate buffers, the source above and below the destination in memory, at every pair of
// alignments: the copy is exact and does not spill past either end of the destination.
TEST(CopyMemEveryAlignment, SeparateBuffersEitherWayRound) {
  for (bool SourceBelow : {true, false}) {
    std::vector<uint8_t> Storage(256, 0xC3);
    uint8_t *Low = Storage.data();
    uint8_t *High = Storage.data() + 128;
    for (size_t SourceOffset = 0; SourceOffset < 8; ++SourceOffset) {
      for (size_t TargetOffset = 0; TargetOffset < 8; ++TargetOffset) {
        for (size_t Length : {1u, 3u, 4u, 7u, 8u, 9u, 12u, 15u, 16u, 29u, 64u}) {
          std::fill(Storage.begin(), Storage.end(), 0xC3);
          uint8_t *Source = (SourceBelow ? Low : High) + SourceOffset;
          uint8_t *Target = (SourceBelow ? High : Low) + TargetOffset;
          for (size_t Index = 0; Index < Length; ++Index) {
            Source[Index] = static_cast<uint8_t>(0x40 + Index);
          }
          std::vector<uint8_t> Expected = Storage;
          std::memcpy(Expected.data() + (Target - Storage.data()), Source, Length);
          CopyMem(Target, Source, Length);
          ASSERT_EQ(Storage, Expected)
              << (SourceBelow ? "source below" : "source above") << ", source +" << SourceOffset
              << ", destination +" << TargetOffset << ", length " << Length;
        }
      }
    }
  }
}

// Every start alignment and every length up to past four QWORDs, with a value whose every bit is
// set, one with none and one of mixed bits: exactly the bytes asked for take the value.
TEST(SetMemEveryAlignment, FillsExactlyItsBytesAtEveryOffsetAndLength) {
  for (uint8_t Value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0xA5}}) {
    for (size_t Offset = 0; Offset < 8; ++Offset) {
      for (size_t Length = 0; Length <= 37; ++Length) {
        std::vector<uint8_t> Buffer(56, 0x3C);
        std::vector<uint8_t> Expected = Buffer;
        std::fill(Expected.begin() + Offset, Expected.begin() + Offset + Length, Value);
        ASSERT_EQ(SetMem(Buffer.data() + Offset, Length, Value), Buffer.data() + Offset);
        ASSERT_EQ(Buffer, Expected) << "value " << int(Value) << " offset " << Offset << " length " << Length;
      }
    }
  }
}

TEST(SetMem, FillsExactlyItsBytes) {
  std::vector<uint8_t> Buffer(10, 0xEE);
  EXPECT_EQ(SetMem(Buffer.data() + 1, 8, 0x5A), Buffer.data() + 1);
  EXPECT_EQ(Buffer, (std::vector<uint8_t>{0xEE, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0xEE}));
  EXPECT_EQ(ZeroMem(Buffer.data() + 2, 3), Buffer.data() + 2);
  EXPECT_EQ(Buffer, (std::vector<uint8_t>{0xEE, 0x5A, 0, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A, 0xEE}));
}

// Two GUIDs are equal only when all 16 bytes are: a difference in any one byte is seen.
TEST(CompareGuid, EveryByteCounts) {
  const EFI_GUID Base = {0x01234567, 0x89AB, 0xCDEF, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};
  EFI_GUID Same = Base;
  EXPECT_TRUE(CompareGuid(&Base, &Same));
  for (size_t Byte = 0; Byte < sizeof(EFI_GUID); ++Byte) {
    EFI_GUID Other = Base;
    reinterpret_cast<uint8_t *>(&Other)[Byte] ^= 0x01;
    EXPECT_FALSE(CompareGuid(&Base, &Other)) << "byte " << Byte;
    EXPECT_FALSE(CompareGuid(&Other, &Base)) << "byte " << Byte;
  }
}

}  // namespace
}  // namespace tollvane::test
