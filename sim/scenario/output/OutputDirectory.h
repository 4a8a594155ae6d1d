// Writing a set of files into a directory as one: `tollvane-sim export DIR`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tollvane::scenario {

/// One file of a set: its name inside the directory (a plain name, no '/') and its contents.
struct NamedContents {
  std::string name;
  std::string_view contents;
};

/// Writes Files into Dir as one set: afterwards Dir holds every one of them with its new contents
/// or, when anything fails, exactly what it held before. Other entries of Dir are left alone, and
/// a symbolic link at a file's name is replaced itself, never its target.
///
/// The files are written whole into a temporary folder beside Dir (".NAME.XXXXXX" in Dir's
/// parent, so on the same file system), then moved into place: a missing Dir is that folder's
/// copy renamed to Dir in one step; into an existing Dir each file is renamed over the one of its
/// name, which is kept as a hard link in the temporary folder until all are in and put back when
/// a later rename fails. The temporary folder is removed in every case. Dir's parent must exist.
/// Throws std::runtime_error naming Dir, the file and the system's reason (also for a Dir that is
/// not a directory, or a directory at a file's name).
void WriteFilesTogether(const std::filesystem::path &Dir, const std::vector<NamedContents> &Files);

}  // namespace tollvane::scenario
