// What one run of the driver on the bench shows: everything a test, the console and the JSON
// report look at.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/consumers/Bert.h"

namespace tollvane::sim {

struct LogLine {
  uint64_t level = 0;
  std::string text;  ///< the formatted message, exactly as the console shows it (line breaks kept)
  /// The module name of the call shape that carried it; empty for the shape without one.
  std::string module;
  /// Modelled time of the call that printed it, in picoseconds since the start of the run.
  uint64_t picoseconds = 0;
};

struct AssertionReport {
  std::string file;
  uint64_t line = 0;
  std::string expression;
  /// The module name of the call shape that carried it; empty for the shape without one.
  std::string module;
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
/// The accesses a ranged finding folds: Count addresses from First, Stride bytes apart.
struct FindingRange {
  uint64_t first = 0;
  uint64_t count = 0;
  uint64_t stride = 0;
};

struct Finding {
  Finding() = default;
  Finding(std::string Kind, std::string Detail, std::optional<FindingRange> Range = std::nullopt)
      : kind(std::move(Kind)), detail(std::move(Detail)), range(Range) {}

  std::string kind;
  std::string detail;
  /// A finding about accesses at more than one address (see FindingLog::AddAccess).
  std::optional<FindingRange> range;
};

/// One entry of the ordered access trace. Runs of identical accesses (a long poll) are folded
/// into one entry with a repeat count; a pair of accesses that keeps recurring in turn (a status
/// read and the MSR read of the wait after it) is folded into a group of two entries. TSC reads
/// and PAUSE are not entries: they appear only in the counts.
struct TraceEntry {
  std::string kind;  ///< "mmio-read32", "mmio-write32", "csr-read", "pci-write16", "msr",
                     ///< "cpuid", "register-access-rejected", "bs:<service>" ...
  /// MMIO: the physical address. PCI: segment << 32 | bus, device, function, register. CSR:
  /// socket << 32 | register identifier. MSR: its index. CPUID: the leaf. Boot services: the
  /// main argument or the address handed out.
  uint64_t address = 0;
  /// The value read or written; for boot services the status returned.
  uint64_t value = 0;
  uint32_t width = 0;  ///< access width in bits
  /// How often this entry occurred in a row. For a group, how often the whole group occurred in
  /// a row; every entry of the group carries the same count.
  uint64_t repeat = 1;
  /// On the first entry of a group: the number of entries in the group (1: not grouped). The
  /// other entries of a group carry 0.
  uint32_t group = 1;
  /// A ranged entry (MMIO reads of one width at sequential addresses, a region being copied):
  /// the address step, so the entry stands for `repeat` reads at address, address + stride ...;
  /// `value` is then the first read's. 0: not ranged.
  uint64_t stride = 0;
  /// Configuration accesses: the ARVEX_ADDRESS record the driver passed, as four little-endian
  /// DWORDs (Location, Qualifier, Kind | Width << 8 | Reserved0 << 16, Reserved1).
  std::array<uint32_t, 4> arvex{};
  std::string detail;
  /// Modelled time when the entry was recorded, in picoseconds since the start of the run: at the
  /// start of its first access or just after it (a device answers a read before it is recorded).
  /// A folded entry keeps the time of its first access.
  uint64_t picoseconds = 0;
};

struct InstalledProtocol {
  std::string name;  ///< known protocol name or GUID text
  std::string guid;
  uint64_t handle = 0;
  uint64_t interface = 0;
  /// Installed by the driver during the run (not by the platform before it).
  bool byDriver = false;
};

/// One call the driver made to a boot service that allocates or frees memory, installs or looks
/// up a protocol: the conversation the UEFI harness compares with the firmware's, call by call.
struct ServiceCall {
  enum class Service : uint8_t {
    AllocatePages,
    FreePages,
    AllocatePool,
    FreePool,
    InstallProtocolInterface,
    LocateProtocol
  };
  Service service = Service::AllocatePages;
  uint32_t allocateType = 0;  ///< AllocatePages: EFI_ALLOCATE_TYPE
  uint32_t memoryType = 0;    ///< AllocatePages, AllocatePool
  uint64_t size = 0;          ///< pages (AllocatePages, FreePages) or bytes (AllocatePool)
  /// AllocatePages: the address argument as passed (a limit or the address wanted); 0 otherwise.
  uint64_t requested = 0;
  /// The memory handed out (allocations that succeed) or freed; 0 otherwise.
  uint64_t address = 0;
  std::array<uint8_t, 16> guid{};  ///< installs and lookups: the protocol GUID's bytes
  /// InstallProtocolInterface: the caller asked for a new handle (*Handle was null).
  bool newHandle = false;
  /// LocateProtocol: the interface handed out is not null.
  bool found = false;
  uint64_t status = 0;
};

/// One block of pages the run's allocator handed out (pool blocks included) and still holds.
struct Allocation {
  uint64_t address = 0;
  uint64_t pages = 0;
  uint32_t memoryType = 0;
  bool pool = false;
  uint64_t poolSize = 0;  ///< for pool blocks: the size asked for
  bool byDriver = false;
};

/// One entry of a record-region protocol as a consumer reads it.
struct RecordRegionEntry {
  uint32_t index = 0;  ///< position in the protocol (CPU: socket * 8 + entry)
  uint64_t bufferAddress = 0;
  uint32_t bufferSize = 0;
  uint32_t reserved = 0;
  /// The BufferSize bytes at BufferAddress as the consumer read them; empty when nothing was
  /// read (see sha256).
  std::vector<uint8_t> bytes;
  /// Lower-case hex SHA-256 of the BufferSize bytes at BufferAddress; empty when the entry
  /// does not lie inside one page allocation (nothing was read then).
  std::string sha256;
  /// How the copy compares with the record the scenario planted for its socket and entry (CPU
  /// protocol) or its region (chipset protocol); empty when nothing was planted to compare with
  /// (a socket without a Trelm function, a chipset without its SSRAM function).
  std::string record;
};

/// The registers of a socket's Trelm function that the driver reads and writes.
struct TrelmRegisters {
  uint32_t statusCommand = 0;
  uint32_t bar0 = 0;
  uint32_t bar1 = 0;
  uint32_t crashlogCtrl = 0;
  uint32_t crashlogFlags = 0;
  bool operator==(const TrelmRegisters &) const = default;
};

/// What a crash log's hardware holds (a socket's or the chipset's): whether its records are still there,
/// whether it is armed for the next failure, and how often it was cleared and re-armed.
struct CrashLogState {
  bool recordsPresent = false;
  bool armed = false;
  uint32_t clears = 0;
  uint32_t reArms = 0;
  /// Of the re-arms, those through a socket's crash-log control register (the others came
  /// through its watcher block).
  uint32_t registerReArms = 0;
};

/// One socket's Trelm function before the entry and after it.
struct TrelmSocketView {
  uint8_t socket = 0;
  TrelmRegisters before;
  TrelmRegisters after;
  /// The watcher block's offset in the window, when one is planted, and its two QWORDs.
  std::optional<uint32_t> watcherOffset;
  std::array<uint64_t, 2> watcherBefore{};
  std::array<uint64_t, 2> watcherAfter{};
  /// How many crash records the scenario planted.
  uint32_t records = 0;
  CrashLogState state;
};

/// The SSRAM function's registers that the driver reads and writes.
struct SsramRegisters {
  uint16_t vendorId = 0xFFFF;
  uint16_t command = 0;
  uint32_t bar0Low = 0;
  uint32_t bar0High = 0;
  bool operator==(const SsramRegisters &) const = default;
};

/// The chipset's crash log: the SSRAM function before the entry and after it, and the state
/// the clear and re-arm sub-commands left.
struct VekView {
  /// The SSRAM function exists (without it its registers read all ones).
  bool functionPresent = false;
  SsramRegisters before;
  SsramRegisters after;
  /// The discovery header the PMC reports.
  uint64_t header = 0;
  /// How many crash records the scenario planted.
  uint32_t records = 0;
  CrashLogState state;
};

/// What a later boot component finds when it locates one record-region protocol after the
/// entry returned.
struct RecordRegionView {
  std::string name;  ///< "CpuCrashLogRecordRegion" or "VekCrashLogRecordRegion"
  /// The lookup found an interface.
  bool installed = false;
  std::string locateStatus;  ///< the lookup's status name
  uint64_t interface = 0;
  /// Every entry of the protocol (64 or 6) when installed, none otherwise. An entry whose
  /// BufferAddress is zero is empty.
  std::vector<RecordRegionEntry> entries;
};

/// What became of one valid crash record the scenario planted (see AuditRecords): published
/// byte-exact, still in the hardware, or lost.
struct PlantedRecordFate {
  std::string record;  ///< "socket 1 entry 0", "chipset region 2"
  /// A socket's record (socket, entry of its crash-log discovery table) or the chipset's (region:
  /// its descriptor's index).
  bool cpu = true;
  uint32_t socket = 0;
  uint32_t entry = 0;
  uint32_t region = 0;
  /// The driver read at least one byte of it.
  bool read = false;
  /// Its device holds it as planted: not cleared, not marked consumed, not overwritten.
  bool inHardware = false;
  /// A record-region protocol that a later boot component finds publishes a byte-exact copy in
  /// the record's entry.
  bool published = false;
  /// "published", "in-hardware" (read, not published, still held), "never-read" (not read,
  /// still held) or "lost" (neither published nor held: a record-lost finding).
  std::string fate;
};

/// One socket's configuration registers: (identifier, value), ordered by identifier. A flat
/// list, as a socket has about a thousand of them and every run takes them all.
using SocketCsrValues = std::vector<std::pair<uint32_t, uint32_t>>;

/// The value of the register Identifier among Registers, or nullopt when there is none.
inline std::optional<uint32_t> CsrValue(const SocketCsrValues &Registers, uint32_t Identifier) {
  const auto it =
      std::lower_bound(Registers.begin(), Registers.end(), Identifier,
                       [](const std::pair<uint32_t, uint32_t> &R, uint32_t Id) { return R.first < Id; });
  if (it == Registers.end() || it->first != Identifier) return std::nullopt;
  return it->second;
}

/// What the modelled time of a run was spent on, in picoseconds. The categories up to bootServices
/// add up to the modelled time; the console is apart: its time is what printing the log would
/// add on a serial console, which the modelled clock (and so the counter the driver reads) does
/// not include.
struct TimeBreakdown {
  uint64_t mmioReads = 0;      ///< MMIO reads a device answered (record copies, discovery, mailbox status)
  uint64_t mmioWrites = 0;     ///< MMIO writes a device took
  uint64_t ramAccesses = 0;    ///< RAM reached through the MMIO primitives
  uint64_t configuration = 0;  ///< configuration accesses through the register-access protocol
  uint64_t processor = 0;      ///< CPUID and RDMSR
  uint64_t waits = 0;          ///< PAUSE and counter reads: the mailbox's bounded waits
  uint64_t bootServices = 0;
  /// The console's line rate in bits per second (10 bits a byte); 0: no serial console.
  uint32_t consoleBaud = 115200;
  uint64_t consoleBytes = 0;
  uint64_t console = 0;

  /// The sum of the categories the modelled clock counts (everything but the console).
  uint64_t Modelled() const {
    return mmioReads + mmioWrites + ramAccesses + configuration + processor + waits + bootServices;
  }
};

/// Picoseconds that Bytes take on a serial console at Baud (a start bit, eight data bits and a
/// stop bit each); 0 for Baud 0, no serial console.
inline uint64_t ConsolePicoseconds(uint64_t Bytes, uint32_t Baud) {
  // In 128 bits: a log of a few megabytes at 10^13 ps a bit-second would overflow 64.
  return Baud == 0
             ? 0
             : static_cast<uint64_t>(static_cast<unsigned __int128>(Bytes) * 10'000'000'000'000ULL / Baud);
}

struct RunResult {
  uint64_t status = 0;
  std::string statusName;
  std::vector<LogLine> log;
  std::vector<AssertionReport> assertions;
  /// The PMC mailbox decoded its range (the platform has the PMC).
  bool pmcPresent = false;
  std::vector<PmcTransaction> pmc;
  std::vector<Finding> findings;
  std::vector<TraceEntry> trace;
  std::vector<InstalledProtocol> installedProtocols;
  /// The memory and protocol service calls of the driver (and the companion after it), in order.
  std::vector<ServiceCall> serviceCalls;
  /// The CPU and then the chipset record-region protocol as a consumer sees them.
  std::vector<RecordRegionView> recordRegions;
  /// Every socket's Trelm function, in socket order.
  std::vector<TrelmSocketView> trelm;
  VekView vek;
  /// What the driver allocated and did not free, in address order.
  std::vector<Allocation> allocations;
  uint64_t tplAtExit = 0;
  /// Every socket configuration register after the run: socket -> (identifier, the value it
  /// holds) by identifier (no read hook runs). See CsrValue.
  std::map<uint8_t, SocketCsrValues> csrs;
  /// Accesses by kind (counts every access, folded or not).
  std::map<std::string, uint64_t> accessCounts;
  /// Modelled time the run would have taken on the modelled hardware, in nanoseconds.
  uint64_t modelledNanoseconds = 0;
  uint64_t tscTicks = 0;
  /// The modelled time by category, with the console's share.
  TimeBreakdown time;
  /// The ACPI tables installed through the platform's ACPI table protocol, in order.
  std::vector<AcpiTable> acpiTables;
  /// When the companion driver ran: its status and the BERT as the operating system would read it.
  std::optional<BertView> bert;
  /// Every valid crash record the scenario planted, sockets in order and then the chipset's
  /// regions, with what became of it.
  std::vector<PlantedRecordFate> plantedRecords;
};

/// Name of an EFI_STATUS value as the console prints it ("EFI_SUCCESS", "EFI_TIMEOUT", ...);
/// unknown values print as "EFI_STATUS 0x...".
std::string StatusName(uint64_t Status);
/// The standard name of an EFI_STATUS value, or null for a value without one.
const char *KnownStatusName(uint64_t Status);
/// The EFI_STATUS value of a standard status name ("EFI_TIMEOUT"); nullopt for an unknown name.
std::optional<uint64_t> StatusValue(std::string_view Name);
/// Every standard status name StatusValue knows, warnings first, each in the order of its value.
std::vector<std::string> StatusNames();

/// A value as the bench writes numbers in messages and reports: "0x" and upper-case hex digits.
std::string Hex(uint64_t Value);

}  // namespace tollvane::sim
