// The harness's decoding of the instruction that faulted on a device page: the accessor forms the
// image uses, and what it must refuse rather than replay wrongly.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/uefi/Harness/replay/MmioInstruction.h"

namespace {

TEST(MmioInstruction, DecodesTheAccessorForms) {
  const struct {
    const char *name;
    uint8_t code[3];
    uint8_t length, bytes;
    bool write;
    uint8_t reg, base;
  } cases[] = {
      // The four accessors of the image, as image-seam-test.sh pins them.
      {"movl (%rcx), %eax", {0x8B, 0x01, 0xCC}, 2, 4, false, 0, 1},
      {"movl %edx, (%rcx)", {0x89, 0x11, 0xCC}, 2, 4, true, 2, 1},
      {"movq (%rcx), %rax", {0x48, 0x8B, 0x01}, 3, 8, false, 0, 1},
      {"movq %rdx, (%rcx)", {0x48, 0x89, 0x11}, 3, 8, true, 2, 1},
      // Other registers of the same forms, which another compiler might choose.
      {"movl (%r9), %r10d", {0x45, 0x8B, 0x11}, 3, 4, false, 10, 9},
      {"movq %rbx, (%rdi)", {0x48, 0x89, 0x1F}, 3, 8, true, 3, 7},
      {"movl (%rax), %edi (a REX without bits)", {0x40, 0x8B, 0x38}, 3, 4, false, 7, 0},
  };
  for (const auto &c : cases) {
    HARNESS_MMIO_INSTRUCTION i{};
    ASSERT_TRUE(DecodeMmioInstruction(c.code, &i)) << c.name;
    EXPECT_EQ(i.Length, c.length) << c.name;
    EXPECT_EQ(i.Bytes, c.bytes) << c.name;
    EXPECT_EQ(i.Write != 0, c.write) << c.name;
    EXPECT_EQ(i.Register, c.reg) << c.name;
    EXPECT_EQ(i.Base, c.base) << c.name;
  }
}

// Forms whose length or address the decoder does not work out: refused, so the harness names the
// bytes instead of resuming at the wrong place or answering the wrong register.
TEST(MmioInstruction, RefusesEveryOtherForm) {
  const struct {
    const char *name;
    uint8_t code[3];
  } cases[] = {
      {"a displacement: movl 4(%rcx), %eax", {0x8B, 0x41, 0x04}},
      {"a 32-bit displacement", {0x8B, 0x81, 0x00}},
      {"register to register", {0x8B, 0xC1, 0x00}},
      {"a SIB byte", {0x8B, 0x04, 0x24}},
      {"RIP-relative", {0x8B, 0x05, 0x00}},
      {"a byte load", {0x8A, 0x01, 0x00}},
      {"a 16-bit prefix", {0x66, 0x8B, 0x01}},
      {"movzx", {0x0F, 0xB6, 0x01}},
      {"a store of an immediate", {0xC7, 0x01, 0x00}},
      {"two REX prefixes", {0x48, 0x48, 0x8B}},
  };
  for (const auto &c : cases) {
    HARNESS_MMIO_INSTRUCTION i{};
    i.Length = 0xEE;
    EXPECT_FALSE(DecodeMmioInstruction(c.code, &i)) << c.name;
    EXPECT_EQ(i.Length, 0xEE) << c.name << ": nothing written";
  }
}

}  // namespace
