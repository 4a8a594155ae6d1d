// The image's own primitives, run here on the host. The processor primitives (inline assembly)
// on the host processor, which executes the same instructions: the time-stamp counter is
// assembled from both halves, and CPUID hands out what the instruction gives (RDMSR is
// privileged and not run here). The compiler's memory functions, built under other names: each
// touches exactly its bytes.
#include <cpuid.h>
#include <sched.h>
#include <x86intrin.h>

#include <gtest/gtest.h>

#include <vector>

#include <Library/ProcessorLib.h>

// The image's memset and memcpy, renamed by the build of this test.
extern "C" VOID *ImageMemset(VOID *Destination, int Value, UINTN Length);
extern "C" VOID *ImageMemcpy(VOID *Destination, CONST VOID *Source, UINTN Length);

namespace {

/// Keeps the test on one processor, so that two counter readings come from the same counter.
class OneProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    CPU_SET(sched_getcpu(), &Set);
    sched_setaffinity(0, sizeof Set, &Set);
  }
};

// The counter read lies between two readings taken around it; with the counter already past
// 2^32, a high half that lost or moved a bit would put it far outside.
TEST_F(OneProcessor, ReadTscGivesTheWholeCounter) {
  const uint64_t Before = __rdtsc();
  const uint64_t Value = AsmReadTsc();
  const uint64_t After = __rdtsc();
  if ((Before >> 32) == 0) {
    GTEST_SKIP() << "the counter has not reached 2^32 yet: its high half shows nothing";
  }
  EXPECT_LE(Before, Value);
  EXPECT_LE(Value, After);
}

TEST_F(OneProcessor, CpuidGivesTheInstructionsRegistersForSubLeafZero) {
  for (UINT32 Leaf : {0U, 1U}) {
    unsigned A = 0, B = 0, C = 0, D = 0;
    __cpuid_count(Leaf, 0, A, B, C, D);
    UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    EXPECT_EQ(AsmCpuid(Leaf, &Eax, &Ebx, &Ecx, &Edx), Leaf);
    EXPECT_EQ(Eax, A) << "leaf " << Leaf;
    if (Leaf == 0) {
      // Leaf 1 EBX and EDX carry the running processor's APIC identifier and can differ
      // between two reads; leaf 0 is the vendor and the highest leaf.
      EXPECT_EQ(Ebx, B);
      EXPECT_EQ(Ecx, C);
      EXPECT_EQ(Edx, D);
    }
  }
  // Leaves 4 and 7 answer per sub-leaf: the primitive asks for sub-leaf 0.
  unsigned MaxLeaf = 0, Unused = 0;
  __cpuid(0, MaxLeaf, Unused, Unused, Unused);
  for (UINT32 Leaf : {4U, 7U}) {
    if (Leaf > MaxLeaf) {
      continue;
    }
    unsigned A = 0, B = 0, C = 0, D = 0;
    __cpuid_count(Leaf, 0, A, B, C, D);
    UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
    AsmCpuid(Leaf, &Eax, &Ebx, &Ecx, &Edx);
    EXPECT_EQ(Eax, A) << "leaf " << Leaf;
    EXPECT_EQ(Ecx, C) << "leaf " << Leaf;
  }
  UINT32 OnlyEbx = 0;
  EXPECT_EQ(AsmCpuid(0, nullptr, &OnlyEbx, nullptr, nullptr), 0u);
  unsigned A = 0, B = 0, C = 0, D = 0;
  __cpuid_count(0, 0, A, B, C, D);
  EXPECT_EQ(OnlyEbx, B);
  CpuPause();  // a hint only: it must simply return
}

// Each function writes exactly Length bytes, the guard bytes around them stay, and the result
// is the destination.
TEST(ImageMemoryFunctions, TouchExactlyTheirBytes) {
  for (size_t Length : {size_t{0}, size_t{1}, size_t{7}, size_t{64}}) {
    std::vector<uint8_t> Buffer(Length + 2, 0xEE);
    EXPECT_EQ(ImageMemset(Buffer.data() + 1, 0x1A5, Length), Buffer.data() + 1);
    std::vector<uint8_t> Expected(Length + 2, 0xA5);
    Expected.front() = Expected.back() = 0xEE;
    EXPECT_EQ(Buffer, Expected) << Length << " bytes set";

    std::vector<uint8_t> Source(Length);
    for (size_t Index = 0; Index < Length; ++Index) {
      Source[Index] = static_cast<uint8_t>(Index + 1);
    }
    std::vector<uint8_t> Target(Length + 2, 0xEE);
    EXPECT_EQ(ImageMemcpy(Target.data() + 1, Source.data(), Length), Target.data() + 1);
    Expected = Source;
    Expected.insert(Expected.begin(), 0xEE);
    Expected.push_back(0xEE);
    EXPECT_EQ(Target, Expected) << Length << " bytes copied";
  }
}

}  // namespace
