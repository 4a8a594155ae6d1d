// A set of files written into a directory as one: all of them or, on failure, what was there.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sim/scenario/output/OutputDirectory.h"

namespace tollvane::scenario {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path &Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path &Path, const std::string &Text) { std::ofstream(Path, std::ios::binary) << Text; }

const std::vector<NamedContents> kSet = {{"a.bin", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}};

class OutputDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tollvane-outdir-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    dir = root / "out";
  }
  void TearDown() override { fs::remove_all(root); }

  /// The names in Dir's parent: a temporary folder left behind shows here.
  std::set<std::string> BesideDir() const {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(root)) names.insert(entry.path().filename().string());
    return names;
  }
  void ExpectNewSet() const {
    for (const NamedContents &file : kSet) EXPECT_EQ(Read(dir / file.name), file.contents) << file.name;
  }

  fs::path root;
  fs::path dir;
};

TEST_F(OutputDirectory, CreatesAMissingDirectoryWithTheWholeSet) {
  WriteFilesTogether(dir, kSet);
  ExpectNewSet();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  EXPECT_EQ(BesideDir(), std::set<std::string>{"out"});
}

// Its own files are replaced; whatever else the directory holds stays, and a link at one of its
// names is replaced itself.
TEST_F(OutputDirectory, ReplacesItsOwnFilesInAnExistingDirectoryAndNothingElse) {
  fs::create_directories(dir / "sub");
  Write(dir / "a.bin", "old a");
  Write(dir / "notes.txt", "mine");
  Write(root / "target", "linked");
  fs::create_symlink(root / "target", dir / "b.txt");
  WriteFilesTogether(dir.string() + "/", kSet);
  ExpectNewSet();
  EXPECT_FALSE(fs::is_symlink(dir / "b.txt"));
  EXPECT_EQ(Read(root / "target"), "linked");
  EXPECT_EQ(Read(dir / "notes.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  EXPECT_EQ(BesideDir(), (std::set<std::string>{"out", "target"}));
}

// The last file cannot go in (a directory holds its name): the two before it are taken back, the
// one that existed with its old contents and the one that did not removed.
TEST_F(OutputDirectory, PutsBackWhatItReplacedWhenAFileCannotGoIn) {
  fs::create_directories(dir / "c.txt" / "inside");
  Write(dir / "a.bin", "old a");
  Write(dir / "notes.txt", "mine");
  try {
    WriteFilesTogether(dir, kSet);
    FAIL() << "wrote over a directory";
  } catch (const std::runtime_error &error) {
    EXPECT_EQ(std::string(error.what()), "cannot write into " + dir.string() +
                                             ": cannot move the new c.txt into place: Is a directory (the "
                                             "directory is left as it was)");
  }
  EXPECT_EQ(Read(dir / "a.bin"), "old a");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "b.txt")));
  EXPECT_TRUE(fs::is_directory(dir / "c.txt" / "inside"));
  EXPECT_EQ(Read(dir / "notes.txt"), "mine");
  EXPECT_EQ(BesideDir(), std::set<std::string>{"out"});
}

TEST_F(OutputDirectory, RefusesADirectoryThatIsNotOneOrHasNoParent) {
  Write(dir, "a file");
  try {
    WriteFilesTogether(dir, kSet);
    FAIL() << "wrote into a file";
  } catch (const std::runtime_error &error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write into " + dir.string() + ": is a regular file, not a directory");
  }
  EXPECT_EQ(Read(dir), "a file");
  EXPECT_EQ(BesideDir(), std::set<std::string>{"out"});

  const fs::path orphan = root / "none" / "out";
  try {
    WriteFilesTogether(orphan, kSet);
    FAIL() << "wrote without a parent";
  } catch (const std::runtime_error &error) {
    EXPECT_EQ(std::string(error.what()), "cannot write into " + orphan.string() +
                                             ": cannot create a temporary folder in " +
                                             (root / "none").string() + ": No such file or directory");
  }
  EXPECT_FALSE(fs::exists(root / "none"));
}

// A dangling link at Dir's name is neither followed nor replaced by the new directory.
TEST_F(OutputDirectory, LeavesADanglingLinkAtTheDirectorysName) {
  fs::create_symlink(root / "gone", dir);
  try {
    WriteFilesTogether(dir, kSet);
    FAIL() << "wrote through a dangling link";
  } catch (const std::runtime_error &error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write into " + dir.string() +
                  ": cannot create it: Not a directory (the directory is left as it was)");
  }
  EXPECT_TRUE(fs::is_symlink(dir));
  EXPECT_FALSE(fs::exists(root / "gone"));
  EXPECT_EQ(BesideDir(), std::set<std::string>{"out"});
}

TEST_F(OutputDirectory, RefusesANameThatIsNotAPlainFileName) {
  for (const char *name : {"", "sub/a.bin", ".", ".."}) {
    try {
      WriteFilesTogether(dir, {{"a.bin", "x"}, {name, "x"}});
      ADD_FAILURE() << "wrote " << name;
    } catch (const std::invalid_argument &error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("WriteFilesTogether: '") + name + "' is not a plain file name");
    }
  }
  EXPECT_EQ(BesideDir(), std::set<std::string>{});
}

}  // namespace
}  // namespace tollvane::scenario
