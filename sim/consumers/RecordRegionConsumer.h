// The bench as the later boot component: after the entry returned, it locates the driver's two
// record-region protocols through the emulated boot services, walks their entries as a
// consumer would and checks each copy against the page allocations that hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/machine/Memory.h"
#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

#include <Uefi.h>

namespace tollvane::sim {

/// For an entry of the CPU protocol: its socket and its entry within the socket; nullopt for
/// another protocol.
std::optional<std::pair<uint32_t, uint32_t>> CpuSocketAndEntry(std::string_view Protocol, uint32_t Index);
/// "CpuCrashLogRecordRegion entry 8 (socket 1, entry 0)", "VekCrashLogRecordRegion entry 2".
std::string RecordRegionEntryName(std::string_view Protocol, uint32_t Index);

/// Lower-case hex SHA-256 of Bytes.
std::string Sha256Hex(std::span<const uint8_t> Bytes);

/// The crash records a scenario planted, as they were before the run: the sockets that have a
/// Trelm function and each record's bytes by socket and entry; whether the chipset has its SSRAM
/// function with a discovery header that reports the feature, and each SSRAM record's bytes by
/// region (descriptor index).
struct PlantedRecords {
  std::set<uint32_t> sockets;
  std::map<std::pair<uint32_t, uint32_t>, std::span<const uint8_t>> records;
  bool chipset = false;
  std::map<uint32_t, std::span<const uint8_t>> regions;
};
/// The records Config plants (its bytes must outlive the result).
PlantedRecords PlantedRecordsOf(const PlatformConfig &Config);

/// Locates the CPU and then the chipset record-region protocol through BootServices and reads
/// every entry of each one found. A non-empty entry (BufferAddress not zero) must start on a
/// page and lie, BufferSize bytes long, inside one page allocation the driver made of
/// boot-services data that no other entry of either protocol uses, with its reserved bytes
/// zero; an empty entry must be all zero. Each
/// entry that breaks a rule adds a "record-region" finding naming the protocol, the entry and
/// the rule to Findings. A copy that lies inside an allocation is kept (RecordRegionEntry::bytes,
/// so the result outlives the memory it was read from) and hashed.
///
/// On a socket with a Trelm function, every readable CPU copy is compared with the record
/// Planted holds for its socket and entry, and on a chipset with a crash log (Planted.chipset)
/// every readable chipset copy with the record planted for its region; RecordRegionEntry::record says how it
/// compares ("matches", "differs", "short", "long", or "unplanted" when no record was planted),
/// and each copy that does not match adds a "record-copy" finding saying how.
std::vector<RecordRegionView> ReadRecordRegions(EFI_BOOT_SERVICES &BootServices, const PageAllocator &Pages,
                                                const PoolAllocator &Pool, const PlantedRecords &Planted,
                                                std::vector<Finding> &Findings);

/// Finds a protocol's interface by its GUID: the status and the interface, as LocateProtocol
/// answers.
using ProtocolLookup = std::function<std::pair<EFI_STATUS, VOID *>(const EFI_GUID &Guid)>;
/// The same, with the protocols found through Lookup instead of the boot services: the audit
/// reads what the driver installed, whatever a faulted lookup would answer a consumer.
std::vector<RecordRegionView> ReadRecordRegions(const ProtocolLookup &Lookup, const PageAllocator &Pages,
                                                const PoolAllocator &Pool, const PlantedRecords &Planted,
                                                std::vector<Finding> &Findings);

}  // namespace tollvane::sim
