// `run --dump DIR`: what the dump writes, replaces and removes, and that nothing outside DIR is
// touched whatever stands at the names it uses.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "sim/scenario/output/Dump.h"

namespace tollvane::scenario {
namespace {

namespace fs = std::filesystem;

/// A run whose CPU protocol holds the copies of socket 0's entries 0 and 1; the chipset's
/// protocol is not installed.
sim::RunResult RunWithTwoCopies() {
  sim::RunResult run;
  sim::RecordRegionView cpu;
  cpu.name = "CpuCrashLogRecordRegion";
  cpu.installed = true;
  cpu.entries.resize(64);
  for (uint32_t i = 0; i < 64; ++i) cpu.entries[i].index = i;
  for (uint32_t i = 0; i < 2; ++i) {
    cpu.entries[i].bufferAddress = 0x43FF0000 + i * 0x1000;
    cpu.entries[i].bytes = {1, 2, 3, static_cast<uint8_t>(i)};
    cpu.entries[i].bufferSize = 4;
    cpu.entries[i].sha256 = "set";
  }
  sim::RecordRegionView vek;
  vek.name = "VekCrashLogRecordRegion";
  run.recordRegions = {cpu, vek};
  return run;
}

std::string Read(const fs::path &Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path &Path, const std::string &Text) { std::ofstream(Path, std::ios::binary) << Text; }

class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tollvane-dump-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    dir = root / "dump";
    outside = root / "outside";
    fs::create_directories(dir);
    fs::create_directories(outside);
    // What a dump must never touch: files at every name it uses, outside its directory.
    for (const char *name : {"socket0-entry0.bin", "socket0-entry1.bin", "socket0-entry2.bin"}) {
      Write(outside / name, "outside");
    }
  }
  void TearDown() override { fs::remove_all(root); }

  void ExpectOutsideUntouched() {
    for (const char *name : {"socket0-entry0.bin", "socket0-entry1.bin", "socket0-entry2.bin"}) {
      EXPECT_EQ(Read(outside / name), "outside") << name;
    }
  }

  fs::path root;
  fs::path dir;
  fs::path outside;
  std::vector<DumpedFile> written;
};

TEST_F(Dump, WritesEachCopyAndRemovesOnlyTheEarlierCopiesOfItsNames) {
  fs::create_directories(dir / "cpu");
  Write(dir / "cpu" / "socket0-entry2.bin", "earlier run");
  Write(dir / "cpu" / "notes.txt", "mine");
  DumpRecordCopies(dir, RunWithTwoCopies(), written);
  ASSERT_EQ(written.size(), 2U);
  EXPECT_EQ(written[1].path, dir / "cpu" / "socket0-entry1.bin");
  EXPECT_EQ(Read(dir / "cpu" / "socket0-entry1.bin"), std::string("\1\2\3\1", 4));
  EXPECT_FALSE(fs::exists(dir / "cpu" / "socket0-entry2.bin")) << "an earlier copy would pass for this run's";
  EXPECT_EQ(Read(dir / "cpu" / "notes.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(dir / "vek"));
}

// A symbolic link at a sub-folder's name would lead the writes and removals out of the directory.
TEST_F(Dump, RefusesALinkedSubFolderAndTouchesNothingBehindIt) {
  fs::create_directory_symlink(outside, dir / "cpu");
  try {
    DumpRecordCopies(dir, RunWithTwoCopies(), written);
    FAIL() << "dumped through the link";
  } catch (const std::runtime_error &error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write the copies into " + (dir / "cpu").string() + ": " + NotAFolderOfItsOwn());
  }
  EXPECT_TRUE(written.empty());
  ExpectOutsideUntouched();
}

// The directory the user named may itself be a link: that is where they asked for the copies.
TEST_F(Dump, FollowsTheNamedDirectoryWhenItIsALink) {
  fs::create_directory_symlink(dir, root / "link");
  DumpRecordCopies(root / "link", RunWithTwoCopies(), written);
  EXPECT_EQ(Read(dir / "cpu" / "socket0-entry0.bin"), std::string("\1\2\3\0", 4));
}

// A link or a FIFO at a copy's name is replaced, or removed when this run has no copy of that
// name; the link's target is never written nor removed, and the FIFO never opened.
TEST_F(Dump, ReplacesLinksAndFifosAtACopysNameNeverTheirTargets) {
  fs::create_directories(dir / "cpu");
  fs::create_symlink(outside / "socket0-entry0.bin", dir / "cpu" / "socket0-entry0.bin");
  fs::create_symlink(outside / "socket0-entry2.bin", dir / "cpu" / "socket0-entry2.bin");
  ASSERT_EQ(::mkfifo((dir / "cpu" / "socket0-entry1.bin").c_str(), 0600), 0);
  DumpRecordCopies(dir, RunWithTwoCopies(), written);
  EXPECT_FALSE(fs::is_symlink(dir / "cpu" / "socket0-entry0.bin"));
  EXPECT_EQ(Read(dir / "cpu" / "socket0-entry0.bin"), std::string("\1\2\3\0", 4));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "cpu" / "socket0-entry1.bin")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "cpu" / "socket0-entry2.bin")));
  ExpectOutsideUntouched();
}

// What is neither a file nor a link at the name of a copy this run did not make is not the dump's
// to remove: a FIFO stays (and is never opened), a directory stays and fails nothing.
TEST_F(Dump, LeavesAFifoOrADirectoryAtTheNameOfACopyItDidNotMake) {
  fs::create_directories(dir / "cpu" / "socket0-entry3.bin");
  Write(dir / "cpu" / "socket0-entry3.bin" / "inside", "mine");
  ASSERT_EQ(::mkfifo((dir / "cpu" / "socket0-entry2.bin").c_str(), 0600), 0);
  DumpRecordCopies(dir, RunWithTwoCopies(), written);
  EXPECT_EQ(written.size(), 2U);
  EXPECT_EQ(fs::symlink_status(dir / "cpu" / "socket0-entry2.bin").type(), fs::file_type::fifo);
  EXPECT_EQ(Read(dir / "cpu" / "socket0-entry3.bin" / "inside"), "mine");
}

TEST_F(Dump, FailsOnADirectoryAtACopysNameNamingIt) {
  fs::create_directories(dir / "cpu" / "socket0-entry1.bin");
  try {
    DumpRecordCopies(dir, RunWithTwoCopies(), written);
    FAIL() << "dumped over a directory";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what()).find("cannot write " + (dir / "cpu" / "socket0-entry1.bin").string()),
              std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(fs::is_directory(dir / "cpu" / "socket0-entry1.bin"));
  EXPECT_EQ(written.size(), 1U) << "the copy before it stays written";
}

}  // namespace
}  // namespace tollvane::scenario
