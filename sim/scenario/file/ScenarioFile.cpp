#include "sim/scenario/file/ScenarioFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tollvane::scenario {
namespace {

// What a file of the given mode is, for "is a directory, not a regular file".
const char *KindOf(mode_t Mode) {
  if (S_ISREG(Mode)) return "a regular file";
  if (S_ISDIR(Mode)) return "a directory";
  if (S_ISFIFO(Mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISSOCK(Mode)) return "a socket";
  return "a special file";  // no other kind exists on Linux; kept for other systems
}

std::string LimitText(std::size_t Limit, const std::string &What) {
  return "the limit of " + std::to_string(Limit) + " bytes (" + std::to_string(Limit / (1024 * 1024)) +
         " MiB) for " + What;
}

// Closes the descriptor however the read ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ScenarioFileError::ScenarioFileError(const std::string &File, const std::string &Message)
    : ScenarioError(File, 0, 0, "", Message), text_(OneLine(File) + ": " + OneLine(Message)) {}

std::string NotARegularFile(mode_t Mode) {
  return std::string("is ") + KindOf(Mode) + ", not a regular file";
}

std::string ReadAtMost(int Descriptor, std::size_t Limit) {
  const std::size_t want = Limit == std::numeric_limits<std::size_t>::max() ? Limit : Limit + 1;
  std::string bytes;
  char chunk[64 * 1024];
  while (bytes.size() < want) {
    const ssize_t n = ::read(Descriptor, chunk, std::min(sizeof chunk, want - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string ReadScenarioFile(const std::filesystem::path &Path) {
  return ReadRegularFile(Path, kMaxScenarioFileBytes, "a scenario file");
}

std::string ReadRegularFile(const std::filesystem::path &Path, std::size_t Limit, const std::string &What) {
  const std::string name = Path.string();
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting for one.
  // O_NOCTTY: a terminal named as the scenario does not become the controlling terminal.
  Descriptor file{::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    const int error = errno;
    // A socket cannot be opened at all (ENXIO); say what it is rather than the bare reason.
    struct stat info {};
    if (::stat(Path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      throw ScenarioFileError(name, NotARegularFile(info.st_mode));
    }
    throw ScenarioFileError(name, std::string("cannot open: ") + std::strerror(error));
  }
  // Checked on the descriptor just opened, so what is checked is what is read.
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    throw ScenarioFileError(name, std::string("cannot read: ") + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) throw ScenarioFileError(name, NotARegularFile(info.st_mode));
  if (static_cast<std::uintmax_t>(info.st_size) > Limit) {
    throw ScenarioFileError(name,
                            "is " + std::to_string(info.st_size) + " bytes, over " + LimitText(Limit, What));
  }
  std::string text;
  try {
    text = ReadAtMost(file.fd, Limit);
  } catch (const std::system_error &error) {
    throw ScenarioFileError(name, std::string("cannot read: ") + std::strerror(error.code().value()));
  }
  // The file grew after it was measured: refused without reading the rest.
  if (text.size() > Limit) throw ScenarioFileError(name, "holds more than " + LimitText(Limit, What));
  return text;
}

std::string NotADirectory(mode_t Mode) { return std::string("is ") + KindOf(Mode) + ", not a directory"; }

}  // namespace tollvane::scenario
