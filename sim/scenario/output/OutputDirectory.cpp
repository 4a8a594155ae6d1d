#include "sim/scenario/output/OutputDirectory.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/ScenarioFile.h"

namespace tollvane::scenario {

namespace {

namespace fs = std::filesystem;

/// The temporary folder beside the directory: removed with all it holds when it goes out of
/// scope, unless its copy of the files became the directory.
class Stage {
 public:
  explicit Stage(const fs::path &Dir) {
    const fs::path parent = Dir.has_parent_path() ? Dir.parent_path() : fs::path(".");
    // Appended piece by piece: a literal put in front of a temporary string trips a -Wrestrict
    // false positive of GCC 12 inside libstdc++.
    fs::path name = ".";
    name += Dir.filename();
    name += ".XXXXXX";
    std::string pattern = (parent / name).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot write into " + Dir.string() +
                               ": cannot create a temporary folder in " + parent.string() + ": " +
                               std::strerror(errno));
    }
    path_ = pattern;
    for (const fs::path &folder : {Fresh(), Previous()}) {
      if (::mkdir(folder.c_str(), 0777) != 0) {
        throw std::runtime_error("cannot write into " + Dir.string() + ": cannot create " + folder.string() +
                                 ": " + std::strerror(errno));
      }
    }
  }
  ~Stage() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Stage(const Stage &) = delete;
  Stage &operator=(const Stage &) = delete;

  /// The new files; created with the process's umask, so it can become the directory as it is.
  fs::path Fresh() const { return path_ / "new"; }
  /// The files the new ones replace, until all of them are in.
  fs::path Previous() const { return path_ / "previous"; }

 private:
  fs::path path_;
};

[[noreturn]] void Fail(const fs::path &Dir, const std::string &What, int Error,
                       const std::string &Outcome = "the directory is left as it was") {
  throw std::runtime_error("cannot write into " + Dir.string() + ": " + What + ": " + std::strerror(Error) +
                           " (" + Outcome + ")");
}

}  // namespace

void WriteFilesTogether(const fs::path &Named, const std::vector<NamedContents> &Files) {
  // "out/" names the directory out.
  const fs::path dir = Named.has_filename() ? Named : Named.parent_path();
  for (const NamedContents &file : Files) {
    if (file.name.empty() || file.name.find('/') != std::string::npos || file.name == "." ||
        file.name == "..") {
      throw std::invalid_argument("WriteFilesTogether: '" + file.name + "' is not a plain file name");
    }
  }
  Stage stage(dir);
  for (const NamedContents &file : Files) WriteFileAtomically(stage.Fresh() / file.name, file.contents);

  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) Fail(dir, "cannot look at it", errno);
    if (::rename(stage.Fresh().c_str(), dir.c_str()) != 0) Fail(dir, "cannot create it", errno);
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    throw std::runtime_error("cannot write into " + dir.string() + ": " + NotADirectory(info.st_mode));
  }

  // What each name held before, kept so that a failure part-way can put it back.
  std::vector<bool> hadFile(Files.size(), false);
  for (size_t i = 0; i < Files.size(); ++i) {
    const fs::path target = dir / Files[i].name;
    if (::lstat(target.c_str(), &info) != 0) {
      if (errno != ENOENT) Fail(dir, "cannot look at " + target.string(), errno);
      continue;
    }
    // A directory cannot be linked; no file can replace it either, so its rename fails below.
    if (S_ISDIR(info.st_mode)) continue;
    if (::link(target.c_str(), (stage.Previous() / Files[i].name).c_str()) != 0) {
      Fail(dir, "cannot keep " + target.string() + " until the new files are in", errno);
    }
    hadFile[i] = true;
  }
  for (size_t i = 0; i < Files.size(); ++i) {
    const fs::path target = dir / Files[i].name;
    if (::rename((stage.Fresh() / Files[i].name).c_str(), target.c_str()) == 0) continue;
    const int error = errno;
    std::vector<std::string> kept;
    for (size_t done = 0; done < i; ++done) {
      const fs::path placed = dir / Files[done].name;
      const int undone = hadFile[done]
                             ? ::rename((stage.Previous() / Files[done].name).c_str(), placed.c_str())
                             : ::unlink(placed.c_str());
      if (undone != 0) kept.push_back(Files[done].name);
    }
    if (!kept.empty()) {
      std::string names;
      for (const std::string &name : kept) names += (names.empty() ? "" : ", ") + name;
      Fail(dir, "cannot move the new " + Files[i].name + " into place", error,
           "the new " + names + " could not be taken back");
    }
    Fail(dir, "cannot move the new " + Files[i].name + " into place", error);
  }
}

}  // namespace tollvane::scenario
