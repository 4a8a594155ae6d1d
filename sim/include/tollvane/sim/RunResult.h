// What one run of the driver on the bench shows: everything a test, the console and the JSON
// report look at.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tollvane::sim {

struct LogLine {
  uint64_t level = 0;
  std::string text;  ///< the formatted message, exactly as the console shows it (line breaks kept)
};

struct AssertionReport {
  std::string file;
  uint64_t line = 0;
  std::string expression;
};

struct PmcTransaction {
  uint8_t subCommand = 0;
  uint32_t commandWord = 0;
  std::array<uint32_t, 4> writeBuffer{};
  uint32_t statusReads = 0;
  uint32_t lastStatus = 0;
  /// Status the driver can derive: "EFI_SUCCESS", "EFI_DEVICE_ERROR" or "EFI_TIMEOUT".
  std::string status;
  bool replyRead = false;
  std::array<uint32_t, 4> reply{};
};

/// A misuse of the machine by the driver: an access nothing decodes, a bad call, and so on.
struct Finding {
  std::string kind;
  std::string detail;
};

/// One entry of the ordered access trace. Runs of identical reads (a long poll) are folded into
/// one entry with a repeat count.
struct TraceEntry {
  std::string kind;  ///< "mmio-read32", "mmio-write32", "csr-read", "pci-write16", "msr", "tsc",
                     ///< "pause", "cpuid", "bs:<service>" ...
  uint64_t address = 0;
  uint64_t value = 0;
  uint32_t width = 0;
  uint64_t repeat = 1;
  std::string detail;
};

struct InstalledProtocol {
  std::string name;  ///< known protocol name or GUID text
  std::string guid;
  uint64_t handle = 0;
  uint64_t interface = 0;
};

struct RunResult {
  uint64_t status = 0;
  std::string statusName;
  std::vector<LogLine> log;
  std::vector<AssertionReport> assertions;
  std::vector<PmcTransaction> pmc;
  std::vector<Finding> findings;
  std::vector<TraceEntry> trace;
  std::vector<InstalledProtocol> installedProtocols;
  /// Accesses by kind (counts every access, folded or not).
  std::map<std::string, uint64_t> accessCounts;
  /// Modelled time the run would have taken on the modelled hardware, in nanoseconds.
  uint64_t modelledNanoseconds = 0;
  uint64_t tscTicks = 0;
};

/// Name of an EFI_STATUS value as the console prints it ("EFI_SUCCESS", "EFI_TIMEOUT", ...);
/// unknown values print as "EFI_STATUS 0x...".
std::string StatusName(uint64_t Status);

}  // namespace tollvane::sim
