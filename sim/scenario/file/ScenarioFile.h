// Reading a scenario file: the one place where the tool touches a file the user named as a
// scenario. The file must be a regular file of bounded size; anything else (a directory, a FIFO, a
// device such as /dev/zero, a socket, a file that cannot be opened or read, a file over the limit)
// is refused at once, never blocking and never reading more than the limit allows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "sim/scenario/file/Scenario.h"

namespace tollvane::scenario {

/// The largest scenario file accepted, in bytes (4 MiB). Hand-written and generated scenarios
/// are a few kilobytes; the limit keeps memory and parse time bounded whatever the file holds.
inline constexpr std::size_t kMaxScenarioFileBytes = 4u * 1024u * 1024u;

/// A scenario refused as a file, before any of its text is looked at: it has no line, column or
/// key path (all 0 or empty), and what() reads "file: what is wrong", e.g.
/// "x.yaml: cannot open: Permission denied" or "x.yaml: is a directory, not a regular file".
class ScenarioFileError : public ScenarioError {
 public:
  ScenarioFileError(const std::string &File, const std::string &Message);

  const char *what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

/// The whole text of the scenario file at Path. The file is opened without blocking and checked
/// on the opened descriptor, so a FIFO or a device is refused without waiting and no rename
/// between check and read can substitute another file. Throws ScenarioFileError when Path cannot
/// be opened or read (naming the system's reason), is not a regular file (naming what it is), or
/// holds more than kMaxScenarioFileBytes bytes (naming the limit).
std::string ReadScenarioFile(const std::filesystem::path &Path);

/// The same for any file a scenario reads: at most Limit bytes, What naming the kind of file in
/// the over-the-limit message ("a record file").
std::string ReadRegularFile(const std::filesystem::path &Path, std::size_t Limit, const std::string &What);

/// What a file of the given st_mode is, for refusing it: "is a directory, not a regular file",
/// "is a FIFO (named pipe), not a regular file" and so on.
std::string NotARegularFile(mode_t Mode);
/// The same for refusing a file that should be a directory: "is a regular file, not a directory".
std::string NotADirectory(mode_t Mode);

/// Reads from Descriptor until end of file or until Limit + 1 bytes have been read, whichever is
/// first, so a caller learns that a source exceeds Limit without reading more of it. Retries
/// interrupted reads. Returns the bytes read; throws std::system_error on a read error.
std::string ReadAtMost(int Descriptor, std::size_t Limit);

}  // namespace tollvane::scenario
