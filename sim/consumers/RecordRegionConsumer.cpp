/*
 * Walks the entries of two record-region protocols, checks where each buffer lies and compares
 * readable copies with the planted records. PlantedRecordsOf turns the platform configuration into
 * lookup tables; ReadRecordRegions then takes each entry through CheckEntry, the
 * allocation-sharing check, hashing and Compare. Broken rules do not stop the walk: they become
 * findings, and the views are returned whatever was found. A digest failure in libcrypto is the
 * exception and throws.
 */
#include "sim/consumers/RecordRegionConsumer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>

#include "sim/audit/FirstDifference.h"

#include <Protocol/CrashLogRecordRegion.h>

namespace tollvane::sim {

namespace {

/// The chipset discovery header's CrashlogCapability bit.
constexpr uint64_t kCrashlogCapability = 1;

// The interface is a bare array with no length of its own, so entries is what bounds the walk over
// it.
struct ProtocolShape {
  const char *name;
  const EFI_GUID *guid;
  size_t entries;
};

// The order matters: CpuSocketAndEntry takes the first element as the CPU protocol, and the views
// are returned in this order. On a shared allocation, the CPU entry is therefore the owner and the
// chipset entry gets the finding.
constexpr ProtocolShape kShapes[] = {
    {"CpuCrashLogRecordRegion", &gCpuCrashLogRecordRegionProtocolGuid,
     MAX_CPU_CRASHLOG_SOCKETS *MAX_CPU_CRASHLOG_REGIONS},
    {"VekCrashLogRecordRegion", &gVekCrashLogRecordRegionProtocolGuid, MAX_VEK_CRASHLOG_REGIONS},
};

std::optional<PageBlock> BlockHolding(const PageAllocator &Pages, uint64_t Address) {
  for (const PageBlock &b : Pages.Blocks()) {
    // Subtracting after the lower-bound test keeps the comparison from wrapping for a block near
    // the top of the address space.
    if (Address >= b.address && Address - b.address < b.pages * kPageSize) {
      return b;
    }
  }
  return std::nullopt;
}

/// Checks one entry; returns the rule it breaks, or empty. Sets Readable when its bytes lie
/// inside one allocation.
std::string CheckEntry(const RecordRegionEntry &E, const PageAllocator &Pages, const PoolAllocator &Pool,
                       bool &Readable) {
  // Rules are tested in order and only the first broken one is reported. Readable is settled
  // before the ownership, type and alignment rules, so an entry that breaks one of those can still
  // be copied and compared.
  Readable = false;
  if (E.bufferAddress == 0) {
    return E.bufferSize != 0 || E.reserved != 0 ? "an empty entry (BufferAddress 0) with BufferSize " +
                                                      Hex(E.bufferSize) + " and Reserved " + Hex(E.reserved)
                                                : "";
  }
  const auto block = BlockHolding(Pages, E.bufferAddress);
  if (!block) {
    return "BufferAddress " + Hex(E.bufferAddress) + " lies outside every page allocation";
  }
  const uint64_t end = block->address + block->pages * kPageSize;
  // Compares with the room left instead of adding size to address, which could wrap for a huge
  // BufferSize. With 4 KiB pages, a two-page block at 0x10000 ends at 0x12000; an entry at 0x11000
  // with size 0x1800 has 0x1000 bytes left, so it is not readable and is reported as 0x800 bytes
  // too long.
  Readable = E.bufferSize <= end - E.bufferAddress;
  const std::string where = "BufferAddress " + Hex(E.bufferAddress) + " lies in ";
  if (!block->byDriver) {
    return where + "the platform's own pages at " + Hex(block->address) + ", not an allocation of the driver";
  }
  // Tested before the memory type, so a pool block is reported as such whatever type its pages
  // have.
  if (Pool.IsPoolPage(block->address)) {
    return where + "a pool block, not pages of its own";
  }
  if (block->memoryType != EfiBootServicesData) {
    return where + "pages of memory type " + std::to_string(block->memoryType) +
           ", not boot-services data (" + std::to_string(EfiBootServicesData) + ")";
  }
  if (E.bufferAddress % kPageSize != 0) {
    return "BufferAddress " + Hex(E.bufferAddress) + " is not page aligned";
  }
  if (!Readable) {
    return "BufferSize " + Hex(E.bufferSize) + " runs " + Hex(E.bufferSize - (end - E.bufferAddress)) +
           " bytes past its allocation at " + Hex(block->address) + " (" + std::to_string(block->pages) +
           (block->pages == 1 ? " page)" : " pages)");
  }
  if (E.reserved != 0) {
    return "Reserved is " + Hex(E.reserved) + ", not zero";
  }
  return "";
}

/// How a copy compares with the planted record, as RecordRegionEntry::record says it, and the
/// finding's text when it does not match.
/// Place names where the record was planted ("socket 1 entry 0", "region 2").
std::pair<std::string, std::string> Compare(std::span<const uint8_t> Copy,
                                            const std::span<const uint8_t> *Record,
                                            const std::string &Place) {
  const std::string record = "the record planted for " + Place;
  if (Record == nullptr) {
    return {"unplanted", "a copy of " + Hex(Copy.size()) + " bytes, but no record was planted for " + Place};
  }
  const size_t shared = std::min(Copy.size(), Record->size());
  // Only a result below the shared length counts as a mismatch; otherwise the common prefix is
  // equal.
  const size_t differs = FirstDifference(Copy, *Record);
  const std::string first = differs < shared ? "they differ first at byte " + Hex(differs) : "";
  // Length is judged before content: a 0x40-byte copy of a 0x60-byte record is "short" whether or
  // not its bytes match, and the text says which.
  if (Copy.size() != Record->size()) {
    return {Copy.size() < Record->size() ? "short" : "long",
            Hex(Copy.size()) + " bytes, " + record + " " + Hex(Record->size()) + " (" +
                (first.empty() ? "the bytes they share match" : first) + ")"};
  }
  // The lengths are equal from here on, so differs is a valid index into both spans.
  if (!first.empty()) {
    return {"differs", "differs from " + record + ": " + first + " (copy " + Hex(Copy[differs]) +
                           ", record " + Hex((*Record)[differs]) + ")"};
  }
  return {"matches", ""};
}

}  // namespace

PlantedRecords PlantedRecordsOf(const PlatformConfig &Config) {
  PlantedRecords planted;
  for (const auto &[socket, trelm] : Config.trelm) {
    if (!trelm.present) {
      continue;
    }
    // The socket is noted even when it has no records, so that a copy found there is judged
    // "unplanted" instead of being left uncompared.
    planted.sockets.insert(socket);
    for (const TrelmConfig::Record &record : trelm.records) {
      // The key is the socket and entry pair; if two records name the same entry, the later one
      // replaces the earlier.
      planted.records[{socket, record.entry}] = record.bytes;
    }
  }
  // The chipset's records are compared once the scenario gives it a crash log: the SSRAM function
  // and a discovery header that reports the feature.
  planted.chipset = Config.vek.present && (Config.vek.header & kCrashlogCapability) != 0;
  // Filled regardless of the chipset flag; the regions are consulted only when that flag is set.
  for (const auto &[index, bytes] : Config.vek.records) {
    planted.regions[index] = bytes;
  }
  return planted;
}

std::optional<std::pair<uint32_t, uint32_t>> CpuSocketAndEntry(std::string_view Protocol, uint32_t Index) {
  if (Protocol != kShapes[0].name) {
    return std::nullopt;
  }
  // The flat index runs through one socket's regions before the next. With 8 regions per socket,
  // index 10 is socket 1 (10 / 8), entry 2 (10 % 8).
  return std::pair<uint32_t, uint32_t>{Index / MAX_CPU_CRASHLOG_REGIONS, Index % MAX_CPU_CRASHLOG_REGIONS};
}

std::string RecordRegionEntryName(std::string_view Protocol, uint32_t Index) {
  std::string name = std::string(Protocol) + " entry " + std::to_string(Index);
  if (const auto place = CpuSocketAndEntry(Protocol, Index)) {
    name += " (socket " + std::to_string(place->first) + ", entry " + std::to_string(place->second) + ")";
  }
  return name;
}

std::string Sha256Hex(std::span<const uint8_t> Bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Fetched once: an implicit fetch on every digest costs more than hashing a small copy.
  static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  // A failed fetch leaves the static pointer null for the rest of the process, so every later call
  // throws as well.
  if (sha256 == nullptr || EVP_Digest(Bytes.data(), Bytes.size(), digest, &length, sha256, nullptr) != 1) {
    throw std::runtime_error("SHA-256 of a record copy failed in libcrypto");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so byte 0xA3 becomes "a3".
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xF];
  }
  return text;
}

std::vector<RecordRegionView> ReadRecordRegions(EFI_BOOT_SERVICES &BootServices, const PageAllocator &Pages,
                                                const PoolAllocator &Pool, const PlantedRecords &Planted,
                                                std::vector<Finding> &Findings) {
  // Wraps the boot service as a ProtocolLookup so that both overloads share one walk. The lambda
  // captures by reference and is used only during this call.
  const ProtocolLookup locate = [&](const EFI_GUID &Guid) {
    VOID *interface = nullptr;
    const EFI_STATUS status = BootServices.LocateProtocol(const_cast<EFI_GUID *>(&Guid), nullptr, &interface);
    return std::pair<EFI_STATUS, VOID *>{status, interface};
  };
  return ReadRecordRegions(locate, Pages, Pool, Planted, Findings);
}

// Returns one view per protocol, found or not; a protocol that is not installed has a view without
// entries. Both protocols share the owners map, which is why they are read in a single call.
std::vector<RecordRegionView> ReadRecordRegions(const ProtocolLookup &Lookup, const PageAllocator &Pages,
                                                const PoolAllocator &Pool, const PlantedRecords &Planted,
                                                std::vector<Finding> &Findings) {
  std::vector<RecordRegionView> views;
  // Which entry each allocation holds (its protocol and index; the name is only built for a
  // finding): a copy is an allocation of its own, across both protocols.
  std::map<uint64_t, std::pair<const char *, uint32_t>> owners;
  for (const ProtocolShape &shape : kShapes) {
    RecordRegionView view;
    view.name = shape.name;
    const auto [status, interface] = Lookup(*shape.guid);
    view.locateStatus = StatusName(status);
    // A lookup that reports success but gives a null interface counts as not installed, so the
    // walk never dereferences null.
    view.installed = !EFI_ERROR(status) && interface != nullptr;
    if (view.installed) {
      view.interface = reinterpret_cast<uintptr_t>(interface);
      const auto *regions = static_cast<const CRASHLOG_RECORD_REGION *>(interface);
      for (uint32_t i = 0; i < shape.entries; ++i) {
        RecordRegionEntry entry;
        entry.index = i;
        entry.bufferAddress = regions[i].BufferAddress;
        entry.bufferSize = regions[i].BufferSize;
        entry.reserved = regions[i].Reserved;
        bool readable = false;
        std::string broken = CheckEntry(entry, Pages, Pool, readable);
        // Only an entry that passed every other rule claims its allocation. That also guarantees
        // BlockHolding finds a block here, so its result can be dereferenced.
        if (broken.empty() && entry.bufferAddress != 0) {
          const uint64_t block = BlockHolding(Pages, entry.bufferAddress)->address;
          // emplace leaves an existing owner in place, so with three entries in one allocation the
          // second and third are both reported against the first.
          const auto [owner, first] = owners.emplace(block, std::pair{shape.name, i});
          if (!first) {
            broken = "shares its allocation at " + Hex(block) + " with " +
                     RecordRegionEntryName(owner->second.first, owner->second.second);
          }
        }
        if (!broken.empty()) {
          Findings.push_back(Finding{"record-region", RecordRegionEntryName(shape.name, i) + ": " + broken});
        }
        // Depends on readable, not on broken: an entry can add a rule finding and still have its
        // bytes kept, hashed and compared, possibly adding a second finding.
        if (entry.bufferAddress != 0 && readable) {
          const std::span copy(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(entry.bufferAddress)),
                               entry.bufferSize);
          entry.bytes.assign(copy.begin(), copy.end());
          entry.sha256 = Sha256Hex(copy);
          const auto place = CpuSocketAndEntry(shape.name, i);
          std::optional<std::pair<std::string, std::string>> compared;
          // A CPU copy on a socket outside Planted.sockets is not compared and adds no
          // "record-copy" finding.
          if (place && Planted.sockets.count(place->first) != 0) {
            const auto record = Planted.records.find(*place);
            compared =
                Compare(copy, record == Planted.records.end() ? nullptr : &record->second,
                        "socket " + std::to_string(place->first) + " entry " + std::to_string(place->second));
          } else if (!place && Planted.chipset) {
            // For the chipset protocol the entry index is itself the region number.
            const auto record = Planted.regions.find(i);
            compared = Compare(copy, record == Planted.regions.end() ? nullptr : &record->second,
                               "region " + std::to_string(i));
          }
          if (compared) {
            entry.record = std::move(compared->first);
            if (!compared->second.empty()) {
              Findings.push_back(
                  Finding{"record-copy", RecordRegionEntryName(shape.name, i) + ": " + compared->second});
            }
          }
        }
        view.entries.push_back(std::move(entry));
      }
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace tollvane::sim
