// Saving the record copies a run's consumer read as files: `tollvane-sim run --dump DIR`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/run/RunResult.h"

namespace tollvane::scenario {

/// One copy a dump wrote.
struct DumpedFile {
  std::filesystem::path path;  ///< the dump directory joined with DumpFileName
  uint64_t size = 0;
  std::string sha256;  ///< lower-case hex, of the bytes written
};

/// Where the copy of entry Index of record-region protocol Protocol goes, relative to the dump
/// directory: "cpu/socket<s>-entry<e>.bin" for the CPU protocol, "vek/region<i>.bin" for the
/// chipset's.
std::filesystem::path DumpFileName(std::string_view Protocol, uint32_t Index);

/// The sub-folders a dump into Dir writes into: Dir/cpu and Dir/vek.
std::vector<std::filesystem::path> DumpFolders(const std::filesystem::path &Dir);

/// Why a dump refuses a symbolic link at a sub-folder's name: "is a symbolic link, which the
/// dump does not follow ...".
std::string NotAFolderOfItsOwn();

/// Every file a dump into Dir may write or remove: the 64 CPU and then the 6 chipset names, then
/// bert-region.bin.
std::vector<std::filesystem::path> DumpTargets(const std::filesystem::path &Dir);

/// Writes every copy the consumer read (an entry in use whose bytes lie in its allocation) to
/// Dir / DumpFileName, each file whole or not at all, creating Dir, Dir/cpu and Dir/vek when
/// missing. When the companion installed a BERT whose region the bench read, writes the region
/// as Dir/bert-region.bin (the bytes an operating system reads as the Boot Error Region). Then
/// removes each file of DumpTargets that this run did not write, so that the directory holds
/// exactly this run's copies; other files there are left alone. Appends each file to Written as
/// soon as it is complete. Dir may be a symbolic link to a directory; Dir/cpu and Dir/vek may
/// not, so nothing is written or removed outside Dir. A copy replaces whatever file or symbolic
/// link stands at its name, never the link's target; a directory there makes the dump fail.
/// Throws std::runtime_error naming the file or directory that could not be written, created or
/// removed; files written until then stay.
void DumpRecordCopies(const std::filesystem::path &Dir, const sim::RunResult &Run,
                      std::vector<DumpedFile> &Written);

/// The summary's lines on a dump: each file written with its size and SHA-256, and each entry
/// in use that had nothing to write.
std::string DumpSummary(const std::filesystem::path &Dir, const std::vector<DumpedFile> &Written,
                        const sim::RunResult &Run);

/// The report's `dump` member: the directory and each file written (path, size, sha256).
nlohmann::ordered_json DumpJson(const std::filesystem::path &Dir, const std::vector<DumpedFile> &Written);

}  // namespace tollvane::scenario
