// Reading a scenario file: what is refused, that nothing blocks or reads without bound, and what
// the loader records about the file it read.

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/scenario/file/ScenarioFile.h"

namespace tollvane::scenario {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class ScenarioFile : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // files. The remove_all below clears what an earlier process with the same id may have left.
    dir_ = fs::path(testing::TempDir()) / ("tollvane-scenario-file-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    // Both calls take an error code because most tests never write locked.yaml, and a failed
    // cleanup must not throw out of the fixture.
    fs::permissions(dir_ / "locked.yaml", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }

  fs::path Write(const std::string &Name, const std::string &Text) {
    const fs::path path = dir_ / Name;
    // Binary mode writes the bytes as given. The temporary stream is closed at the end of this
    // statement, so the file is complete before its path is handed to a reader.
    std::ofstream(path, std::ios::binary) << Text;
    return path;
  }

  fs::path dir_;
};

// The message ReadScenarioFile refuses Path with. A read that blocks (the fault a FIFO shows)
// fails the test instead of hanging it: after the wait a writer is opened on the FIFO, which
// lets the blocked open return.
std::string Refusal(const fs::path &Path) {
  // std::launch::async is needed for the timeout below: a deferred task would only start in get(),
  // and wait_for would never report it ready. Capturing Path by reference holds because get()
  // waits for the task before Refusal returns.
  auto reading = std::async(std::launch::async, [&] {
    try {
      ReadScenarioFile(Path);
    } catch (const ScenarioError &error) {  // the base class callers catch
      // A refusal concerns the file as a whole, so it names the file but carries no position and
      // no key path.
      EXPECT_EQ(error.File(), Path.string());
      EXPECT_EQ(error.Line(), 0);
      EXPECT_EQ(error.Column(), 0);
      EXPECT_EQ(error.KeyPath(), "");
      return std::string(error.what());
    }
    // No expected message equals this text, so a file that is read after all fails the caller's
    // comparison.
    return std::string("accepted");
  });
  if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // O_NONBLOCK keeps this open from blocking in turn: on a FIFO that nobody is opening for
    // reading it fails at once. If the reader is waiting, both opens succeed, and the close then
    // gives it end of file.
    const int writer = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << Path << ": reading blocked";
  }
  return reading.get();
}

struct RefusedCase {
  const char *name;
  // Called only when its case runs, so the FIFO, socket or link is created just before it is read.
  std::function<fs::path()> make;
  const char *message;  // what follows "path: "
};

TEST_F(ScenarioFile, RefusesWhatIsNotARegularFileSayingWhatItIs) {
  const RefusedCase cases[] = {
      {"directory", [&] { return dir_; }, "is a directory, not a regular file"},
      {"FIFO",
       [&] {
         const fs::path fifo = dir_ / "fifo.yaml";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
         return fifo;
       },
       "is a FIFO (named pipe), not a regular file"},
      {"/dev/zero", [] { return fs::path("/dev/zero"); }, "is a character device, not a regular file"},
      {"/dev/urandom", [] { return fs::path("/dev/urandom"); }, "is a character device, not a regular file"},
      {"socket",
       [&] {
         const fs::path socketPath = dir_ / "s.yaml";
         // Zeroed first, so that strncpy, which copies at most one byte less than sun_path holds,
         // leaves a terminating NUL.
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         // It is bind that creates the socket file at the path.
         EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0)
             << std::strerror(errno);
         ::close(s);  // the socket file stays
         return socketPath;
       },
       "is a socket, not a regular file"},
      {"symbolic link to a directory",
       [&] {
         // The link is followed: the message gives the link's own path but the kind of its target.
         fs::create_directory(dir_ / "sub");
         fs::create_directory_symlink(dir_ / "sub", dir_ / "link.yaml");
         return dir_ / "link.yaml";
       },
       "is a directory, not a regular file"},
      {"missing file", [&] { return dir_ / "missing.yaml"; }, "cannot open: No such file or directory"},
      {"dangling symbolic link",
       [&] {
         // nowhere.yaml is never created, so following the link ends in the same system error as a
         // missing file.
         fs::create_symlink(dir_ / "nowhere.yaml", dir_ / "dangling.yaml");
         return dir_ / "dangling.yaml";
       },
       "cannot open: No such file or directory"},
      {"one byte over the limit",
       [&] { return Write("big.yaml", std::string(kMaxScenarioFileBytes + 1, '#')); },
       "is 4194305 bytes, over the limit of 4194304 bytes (4 MiB) for a scenario file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make();
    // The whole message is compared, the path as the case made it included. For big.yaml, 4194304
    // + 1 bytes must be reported as 4194305.
    EXPECT_EQ(Refusal(path), path.string() + ": " + c.message);
  }
}

TEST_F(ScenarioFile, RefusesABlockDevice) {
  // Opened only, never read. Named the same whether the open succeeds (root) or is refused.
  fs::path device;
  std::error_code ignored;
  // If /dev cannot be listed, the iterator starts at its end, device stays empty and the test is
  // skipped below.
  for (const auto &entry : fs::directory_iterator("/dev", ignored)) {
    if (entry.is_block_file(ignored)) {
      device = entry.path();
      break;
    }
  }
  if (device.empty()) GTEST_SKIP() << "no block device under /dev";
  EXPECT_EQ(Refusal(device), device.string() + ": is a block device, not a regular file");
}

TEST_F(ScenarioFile, UnreadableFileNamesTheSystemsReason) {
  // Root reads a file whatever its permission bits say, so there is nothing to refuse.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: file permissions are not enforced";
  const fs::path path = Write("locked.yaml", "Tpl: 4\n");
  // Permissions are taken away only after the text is written, since Write has to open the file
  // itself.
  fs::permissions(path, fs::perms::none);
  EXPECT_EQ(Refusal(path), path.string() + ": cannot open: Permission denied");
}

TEST_F(ScenarioFile, ReadsARegularFileWholeUpToTheLimit) {
  // The limit is inclusive: exactly kMaxScenarioFileBytes are read, while one more is refused in
  // the test of refusals above.
  const std::string atLimit(kMaxScenarioFileBytes, 'x');
  EXPECT_EQ(ReadScenarioFile(Write("limit.yaml", atLimit)), atLimit);
  EXPECT_EQ(ReadScenarioFile(Write("empty.yaml", "")), "");
  // The length is passed because the literal holds a NUL: 7 bytes before it, the NUL and 12 after
  // make 20. Without it the string would end after 7 bytes.
  const std::string text("Tpl: 4\n\0after a NUL\n", 20);
  Write("target.yaml", text);
  fs::create_symlink(dir_ / "target.yaml", dir_ / "link.yaml");
  EXPECT_EQ(ReadScenarioFile(dir_ / "link.yaml"), text);
}

TEST(ReadAtMost, StopsOneByteAfterTheLimitOnAnEndlessSource) {
  const int zero = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(zero, 0);
  // Limit 10 yields 11 bytes. The extra byte is how a caller tells a source that is too long from
  // one that ends exactly at the limit.
  EXPECT_EQ(ReadAtMost(zero, 10), std::string(11, '\0'));
  EXPECT_EQ(ReadAtMost(zero, 200000).size(), 200001U);  // past one read's chunk
  ::close(zero);
}

TEST(ReadAtMost, ReturnsAShorterSourceWholeAndReportsReadErrors) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ASSERT_EQ(::write(pipeEnds[1], "abc", 3), 3);
  ::close(pipeEnds[1]);
  // The write end is closed by now, so the reader meets end of file after 3 bytes instead of
  // waiting for more.
  EXPECT_EQ(ReadAtMost(pipeEnds[0], 10), "abc");
  EXPECT_EQ(ReadAtMost(pipeEnds[0], 10), "");  // at end of file
  ::close(pipeEnds[0]);

  ASSERT_EQ(::pipe(pipeEnds), 0);
  try {
    ReadAtMost(pipeEnds[1], 10);  // the write end
    ADD_FAILURE() << "a read from a write-only descriptor succeeded";
  } catch (const std::system_error &error) {
    EXPECT_EQ(error.code().value(), EBADF);
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

TEST_F(ScenarioFile, LoaderRefusesThroughTheReaderAndRecordsTheFileAsFirstInput) {
  // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
  // derived type, ScenarioFileError.
  EXPECT_THROW(
      {
        try {
          LoadScenarioFile(dir_);
        } catch (const ScenarioError &error) {
          EXPECT_EQ(std::string(error.what()), dir_.string() + ": is a directory, not a regular file");
          throw;
        }
      },
      ScenarioFileError);
  const fs::path path = Write("ok.yaml", "Tpl: 8\n");
  const Scenario s = LoadScenarioFile(path);
  EXPECT_EQ(s.platform.tplAtEntry, 8U);
  // An assertion, because front() below needs at least one element. Text loaded without a file
  // records no input at all.
  ASSERT_FALSE(s.inputs.empty());
  EXPECT_EQ(s.inputs.front(), path);
  EXPECT_TRUE(LoadScenarioText("Tpl: 8\n", "text.yaml").inputs.empty());
}

}  // namespace
}  // namespace tollvane::scenario
