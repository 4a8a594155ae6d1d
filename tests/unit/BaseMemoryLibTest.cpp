// The byte-wise memory helpers: copies in either direction of an overlap, fills of exactly their
// bytes, and GUID comparison over every byte.
#include <algorithm>
#include <cstdint>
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
