// The record copies as files, one per protocol entry, in a directory per protocol.

#include "sim/scenario/output/Dump.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include <Protocol/CrashLogRecordRegion.h>

#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/ScenarioFile.h"
#include "sim/consumers/RecordRegionConsumer.h"

namespace tollvane::scenario {

namespace {

namespace fs = std::filesystem;

/// Each protocol's subdirectory and number of entries.
struct Layout {
  // Compared with each view's name in ViewOf and handed to DumpFileName, so the spelling must
  // match the run's views exactly.
  std::string_view protocol;
  std::string_view directory;
  // Bounds the indexes that DumpTargets lists and that the clean-up in DumpRecordCopies visits; a
  // name past this count would never be cleared away.
  uint32_t entries;
};

// DumpFileName picks rows by position: row 0 for names with a socket and entry, row 1 for the
// rest. Reordering the rows would send copies to the wrong folder.
constexpr Layout kLayouts[] = {
    {"CpuCrashLogRecordRegion", "cpu", MAX_CPU_CRASHLOG_SOCKETS *MAX_CPU_CRASHLOG_REGIONS},
    {"VekCrashLogRecordRegion", "vek", MAX_VEK_CRASHLOG_REGIONS},
};

/// The Boot Error Region of the companion's BERT, as the operating system reads it.
constexpr std::string_view kBertRegionFile = "bert-region.bin";

// Takes the error number as an argument, because a library call made between the failure and the
// message could change errno.
[[noreturn]] void Fail(const std::string &What, const fs::path &Path, int Error) {
  throw std::runtime_error(What + " " + Path.string() + ": " + std::strerror(Error));
}

/// Creates Path as a directory unless it is one already. Dir, the directory the user named, may
/// be a symbolic link to one; a sub-folder of the dump (FollowLink false) may not, so that the
/// dump never writes or removes anything outside Dir.
void MakeDirectory(const fs::path &Path, bool FollowLink) {
  // Tries to create first and looks only on failure, so there is no gap between a check and the
  // creation in which the path could change.
  if (::mkdir(Path.c_str(), 0777) == 0) return;
  // Kept before stat or lstat runs, as either may overwrite errno and the final message is about
  // mkdir.
  const int error = errno;
  struct stat info {};
  // stat looks through a link and lstat at the link itself. With FollowLink false, a link to a
  // directory therefore fails S_ISDIR and is refused.
  if (error == EEXIST && (FollowLink ? ::stat(Path.c_str(), &info) : ::lstat(Path.c_str(), &info)) == 0) {
    if (S_ISDIR(info.st_mode)) return;
    throw std::runtime_error("cannot write the copies into " + Path.string() + ": " +
                             (S_ISLNK(info.st_mode) ? NotAFolderOfItsOwn() : NotADirectory(info.st_mode)));
  }
  // Also reached when the path exists but cannot be examined, such as a dangling link given as
  // Dir; the message then carries mkdir's error.
  Fail("cannot create the directory", Path, error);
}

// The pointer refers into Run and is valid only as long as Run is. A protocol that is present but
// not installed counts as missing, which makes the dump remove all its earlier copies.
const sim::RecordRegionView *ViewOf(const sim::RunResult &Run, std::string_view Protocol) {
  for (const auto &view : Run.recordRegions) {
    if (view.name == Protocol && view.installed) return &view;
  }
  return nullptr;
}

}  // namespace

fs::path DumpFileName(std::string_view Protocol, uint32_t Index) {
  // An index with no socket and entry falls through to the region form: index 5 then becomes
  // vek/region5.bin.
  if (const auto place = sim::CpuSocketAndEntry(Protocol, Index)) {
    return fs::path(kLayouts[0].directory) /
           ("socket" + std::to_string(place->first) + "-entry" + std::to_string(place->second) + ".bin");
  }
  return fs::path(kLayouts[1].directory) / ("region" + std::to_string(Index) + ".bin");
}

std::string NotAFolderOfItsOwn() {
  return "is a symbolic link, which the dump does not follow: it writes and removes files only inside its "
         "directory";
}

std::vector<fs::path> DumpFolders(const fs::path &Dir) {
  std::vector<fs::path> folders;
  for (const Layout &layout : kLayouts) folders.push_back(Dir / layout.directory);
  return folders;
}

std::vector<fs::path> DumpTargets(const fs::path &Dir) {
  std::vector<fs::path> targets;
  for (const Layout &layout : kLayouts) {
    // Builds each path through DumpFileName, as the dump itself does, so the list and the files
    // written cannot drift apart.
    for (uint32_t i = 0; i < layout.entries; ++i) targets.push_back(Dir / DumpFileName(layout.protocol, i));
  }
  targets.push_back(Dir / kBertRegionFile);
  return targets;
}

// Works one protocol at a time: make the folder, write this run's copies, then remove leftovers.
// Written is the caller's, so after an exception it still lists the files completed before it.
void DumpRecordCopies(const fs::path &Dir, const sim::RunResult &Run, std::vector<DumpedFile> &Written) {
  MakeDirectory(Dir, true);
  for (const Layout &layout : kLayouts) {
    MakeDirectory(Dir / layout.directory, false);
    // Indexes written in this run, which the clean-up loop below must spare.
    std::set<uint32_t> written;
    if (const auto *view = ViewOf(Run, layout.protocol)) {
      for (const auto &entry : view->entries) {
        // A zero address marks an unused entry, and an empty hash one whose bytes were not read.
        // Neither enters the set, so an older file under that index is removed below.
        if (entry.bufferAddress == 0 || entry.sha256.empty()) continue;
        const fs::path path = Dir / DumpFileName(layout.protocol, entry.index);
        const std::string_view bytes(reinterpret_cast<const char *>(entry.bytes.data()), entry.bytes.size());
        WriteFileAtomically(path, bytes);
        // Appended only after the write returned, so a file that failed is not listed. The hash is
        // taken from the very bytes handed to the write.
        Written.push_back({path, entry.bytes.size(), sim::Sha256Hex(entry.bytes)});
        written.insert(entry.index);
      }
    }
    // A copy an earlier run left and this run did not make would pass for one of this run.
    for (uint32_t i = 0; i < layout.entries; ++i) {
      if (written.count(i) != 0) continue;
      const fs::path path = Dir / DumpFileName(layout.protocol, i);
      struct stat info {};
      // lstat judges the name itself, so a symbolic link is removed and its target stays. A
      // missing name, a directory or another special file is skipped.
      if (::lstat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) continue;
      if (::unlink(path.c_str()) != 0) Fail("cannot remove the earlier copy", path, errno);
    }
  }
  const fs::path region = Dir / kBertRegionFile;
  // A BERT without region bytes is treated like no BERT: nothing is written and an earlier region
  // file is removed.
  if (Run.bert && !Run.bert->regionBytes.empty()) {
    const auto &bytes = Run.bert->regionBytes;
    WriteFileAtomically(region, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    Written.push_back({region, bytes.size(), sim::Sha256Hex(bytes)});
  } else {
    struct stat info {};
    // The unlink runs only for a regular file or a link; Fail is reached only when that unlink
    // itself fails.
    if (::lstat(region.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) &&
        ::unlink(region.c_str()) != 0) {
      Fail("cannot remove the earlier region", region, errno);
    }
  }
}

std::string DumpSummary(const fs::path &Dir, const std::vector<DumpedFile> &Written,
                        const sim::RunResult &Run) {
  std::ostringstream out;
  out << "Record copies written to " << Dir.string() << ":";
  if (Written.empty()) out << " none";
  out << '\n';
  for (const auto &file : Written) {
    out << "  " << file.path.string() << ": " << file.size << (file.size == 1 ? " byte" : " bytes")
        << ", sha256 " << file.sha256 << '\n';
  }
  // Goes back to the run's views, because Written holds only successes and cannot tell which
  // entries in use were left out.
  for (const Layout &layout : kLayouts) {
    const auto *view = ViewOf(Run, layout.protocol);
    if (view == nullptr) continue;
    for (const auto &entry : view->entries) {
      if (entry.bufferAddress != 0 && entry.sha256.empty()) {
        out << "  " << sim::RecordRegionEntryName(view->name, entry.index)
            << ": not written (its copy does not lie inside one allocation)\n";
      }
    }
  }
  return out.str();
}

nlohmann::ordered_json DumpJson(const fs::path &Dir, const std::vector<DumpedFile> &Written) {
  auto files = nlohmann::ordered_json::array();
  for (const auto &file : Written) {
    // Each inner pair starts with a string, so the library builds an object from the list and not
    // a nested array.
    files.push_back({{"path", file.path.string()}, {"size", file.size}, {"sha256", file.sha256}});
  }
  return {{"directory", Dir.string()}, {"files", std::move(files)}};
}

}  // namespace tollvane::scenario
