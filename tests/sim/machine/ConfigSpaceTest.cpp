#include "sim/machine/ConfigSpace.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tollvane::sim {
namespace {

TEST(RegisterFile, ReadOnlyAndWriteOneToClearBits) {
  RegisterFile file;
  RegisterDeclaration declaration;
  declaration.reset = 0x0000FF0F;
  declaration.readOnly = 0x000000F0;
  declaration.writeOneToClear = 0x0000FF00;
  file.Declare(0x10, declaration);

  ASSERT_TRUE(file.Write(0x10, 0x0000F3F5));
  // Plain bits take the value, read-only bits keep theirs (0 here), the written ones of the
  // write-1-to-clear field clear those bits and its written zeros leave the rest.
  EXPECT_EQ(*file.Read(0x10), 0x00000C05u);
  EXPECT_FALSE(file.Write(0x14, 1));
  EXPECT_FALSE(file.Read(0x14));
}

// The change hooks run after every declaration and write; declarations made in batches run them
// once, when the outermost batch ends, and only if something was declared. A write in a batch
// still runs them at once.
TEST(RegisterFile, ChangeHooksAndBatches) {
  RegisterFile file;
  int changes = 0;
  file.OnChange([&changes] { ++changes; });
  file.Declare(0x10, RegisterBits{});
  EXPECT_EQ(changes, 1);
  {
    const RegisterFile::Batch outer(file);
    file.Declare(0x14, RegisterBits{});
    {
      const RegisterFile::Batch inner(file);
      file.Declare(0x18, RegisterBits{});
      file.Declare(0x0C, RegisterBits{});  // inserted in front
    }
    EXPECT_EQ(changes, 1) << "a hook ran before the outermost batch ended";
    ASSERT_TRUE(file.Write(0x10, 1));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(file.Declared(0x18));
  }
  EXPECT_EQ(changes, 3);
  { const RegisterFile::Batch empty(file); }
  EXPECT_EQ(changes, 3) << "a batch without declarations ran the hooks";
  file.Declare(0x1C, RegisterBits{});
  EXPECT_EQ(changes, 4) << "a declaration after the batches ran no hook";
  std::vector<uint64_t> keys;
  file.ForEach([&keys](uint64_t Key, uint32_t) { keys.push_back(Key); });
  EXPECT_EQ(keys, (std::vector<uint64_t>{0x0C, 0x10, 0x14, 0x18, 0x1C}));
}

TEST(RegisterFile, ByteMaskAndHooks) {
  RegisterFile file;
  RegisterDeclaration declaration;
  declaration.reset = 0x11223344;
  int writes = 0;
  declaration.onWrite = [&writes](uint32_t Before, uint32_t &After) {
    ++writes;
    EXPECT_EQ(Before, 0x11223344u);
    After |= 0x80000000;  // a status bit the device sets on any write
  };
  declaration.onRead = [](uint32_t Value) { return Value ^ 1; };
  file.Declare(0, declaration);
  ASSERT_TRUE(file.Write(0, 0xAABBCCDD, 0x2));  // byte 1 only
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(*file.Peek(0), 0x9122CC44u);
  EXPECT_EQ(*file.Read(0), 0x9122CC45u);
}

TEST(PciConfigSpace, NarrowAndUnalignedAccessesSeeTheRightBytes) {
  PciConfigSpace pci({{0x000A2000, 0x12348086}, {0x000A2004, 0x00100006}});
  uint32_t v = 0;
  ASSERT_TRUE(pci.Read(0x000A2000, 2, v));
  EXPECT_EQ(v, 0x8086u);
  ASSERT_TRUE(pci.Read(0x000A2002, 2, v));
  EXPECT_EQ(v, 0x1234u);
  ASSERT_TRUE(pci.Read(0x000A2003, 2, v));  // straddles two DWORDs
  EXPECT_EQ(v, 0x0612u);
  ASSERT_TRUE(pci.Read(0x000A2001, 1, v));
  EXPECT_EQ(v, 0x80u);

  ASSERT_TRUE(pci.Write(0x000A2004, 2, 0x0004));
  ASSERT_TRUE(pci.Read(0x000A2004, 4, v));
  EXPECT_EQ(v, 0x00100004u);  // the upper half is untouched

  // Undeclared: all ones, and the function is known to exist or not.
  EXPECT_FALSE(pci.Read(0x000A2010, 4, v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_TRUE(pci.FunctionExists(0x000A2010));
  EXPECT_FALSE(pci.FunctionExists(0x000A3000));
  EXPECT_FALSE(pci.Write(0x000A2010, 4, 0));
}

TEST(SocketCsrSpace, RegistersArePerSocket) {
  SocketCsrSpace csrs({{0, {{0x17120000, 0xAAAA}}}, {3, {{0x17120000, 0xBBBB}}}});
  EXPECT_EQ(*csrs.Read(0, 0x17120000), 0xAAAAu);
  EXPECT_EQ(*csrs.Read(3, 0x17120000), 0xBBBBu);
  EXPECT_FALSE(csrs.Read(1, 0x17120000));
  ASSERT_TRUE(csrs.Write(3, 0x17120000, 5));
  EXPECT_EQ(*csrs.Read(0, 0x17120000), 0xAAAAu);
}

// Devices declare out of key order and redeclare registers: the file stays ordered by key, a
// redeclaration replaces the register's value, bits and hooks, and lookups find every register.
TEST(RegisterFile, DeclarationsInAnyOrderStayOrderedAndARedeclarationReplaces) {
  RegisterFile file;
  int oldHook = 0;
  RegisterDeclaration hooked;
  hooked.reset = 0x10;
  hooked.onWrite = [&oldHook](uint32_t, uint32_t &) { ++oldHook; };
  file.Declare(0x20, hooked);
  for (uint64_t key : {0x40, 0x08, 0x30, 0x00, 0x50}) {
    RegisterDeclaration d;
    d.reset = static_cast<uint32_t>(key) + 1;
    file.Declare(key, d);
  }
  RegisterDeclaration again;
  again.reset = 0xAB;
  again.readOnly = 0xF0;
  again.writeOneToClear = 0x0F;
  file.Declare(0x20, again);  // replaces the hooked one
  RegisterDeclaration last;
  last.reset = 0x5F;
  file.Declare(0x50, last);  // the highest key again: replaced, not added after itself

  EXPECT_EQ(file.Values(),
            (std::map<uint64_t, uint32_t>{
                {0x00, 0x01}, {0x08, 0x09}, {0x20, 0xAB}, {0x30, 0x31}, {0x40, 0x41}, {0x50, 0x5F}}));
  std::vector<uint64_t> order;
  file.ForEach([&](uint64_t Key, uint32_t) { order.push_back(Key); });
  EXPECT_EQ(order, (std::vector<uint64_t>{0x00, 0x08, 0x20, 0x30, 0x40, 0x50}));
  for (uint64_t key : order) EXPECT_TRUE(file.Declared(key)) << key;
  for (uint64_t key : {0x04, 0x28, 0x58}) EXPECT_FALSE(file.Declared(key)) << key;

  const auto bits = file.Bits(0x20);
  ASSERT_TRUE(bits);
  EXPECT_EQ(bits->reset, 0xABu);
  EXPECT_EQ(bits->readOnly, 0xF0u);
  EXPECT_EQ(bits->writeOneToClear, 0x0Fu);
  EXPECT_FALSE(file.Bits(0x28));
  ASSERT_TRUE(file.Write(0x20, 0x05));
  EXPECT_EQ(oldHook, 0);               // the replaced declaration's hook is gone
  EXPECT_EQ(*file.Peek(0x20), 0xAAu);  // bit 0 and 2 cleared, read-only high nibble kept
}

TEST(SocketCsrSpace, SnapshotListsEachSocketsRegistersByIdentifier) {
  SocketCsrSpace csrs({{3, {{0x200, 3}, {0x100, 2}}}, {0, {{0x300, 1}}}});
  RegisterDeclaration late;
  late.reset = 9;
  csrs.Registers().Declare(SocketCsrSpace::Key(3, 0x180), late);
  const auto snapshot = csrs.Snapshot();
  EXPECT_EQ(snapshot, (std::map<uint8_t, SocketCsrValues>{{0, {{0x300, 1}}},
                                                          {3, {{0x100, 2}, {0x180, 9}, {0x200, 3}}}}));
  EXPECT_EQ(CsrValue(snapshot.at(3), 0x180), 9u);
  EXPECT_EQ(CsrValue(snapshot.at(3), 0x200), 3u);
  EXPECT_FALSE(CsrValue(snapshot.at(3), 0x300));
  EXPECT_FALSE(CsrValue(snapshot.at(0), 0x100));
  EXPECT_EQ(csrs.Values(), (std::map<uint8_t, std::map<uint32_t, uint32_t>>{
                               {0, {{0x300, 1}}}, {3, {{0x100, 2}, {0x180, 9}, {0x200, 3}}}}));
}

}  // namespace
}  // namespace tollvane::sim
