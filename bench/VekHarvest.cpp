// The chipset harvest. A descriptor states a region's Offset from the BAR and its SizeInDwords
// in 16 bits each, so six regions of 0xFFFF DWORDs (262140 bytes each) cannot lie apart: they
// begin 0x2000 bytes apart behind the descriptor table and overlap. The SSRAM holds one
// consistent content, each DWORD unique to its offset and, wherever a region begins, a written,
// unconsumed record header of a supported type; each region's record is its slice of it.
#include "VekHarvest.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include <Library/CpuCrashLogLib.h>
#include <Library/VekCrashLogLib.h>

namespace tollvane::bench {

namespace {

constexpr unsigned kRegions = MAX_VEK_CRASHLOG_REGIONS;
/// The most DWORDs a descriptor's 16-bit SizeInDwords states.
constexpr uint32_t kLargestDwords = 0xFFFF;
constexpr unsigned kLargestScale = 16;
/// The base region: at the largest scale, one DWORD more than a descriptor can state.
constexpr uint32_t kBaseDwords = (kLargestDwords + 1) / kLargestScale;
/// The descriptor table at the SSRAM's base: NumOfRegions, then one descriptor per region.
constexpr uint32_t kTableOffset = 0;
constexpr uint32_t kTableBytes = 4 + 4 * kRegions;
constexpr uint32_t kFirstRegion = 0x2000;
constexpr uint32_t kRegionStep = 0x2000;
constexpr uint32_t RegionOffset(unsigned Region) { return kFirstRegion + Region * kRegionStep; }
static_assert(kTableOffset + kTableBytes <= kFirstRegion, "the table lies before every region");
static_assert(RegionOffset(kRegions - 1) <= 0xFFFF, "a descriptor's Offset has 16 bits");
/// The SSRAM: the smallest power of two that holds the largest regions.
constexpr uint32_t kRegionsEnd = RegionOffset(kRegions - 1) + kLargestDwords * 4;
constexpr uint32_t kWindowSize = std::bit_ceil(kRegionsEnd);
static_assert(kWindowSize <= sim::VekConfig::kMaxWindowSize);
/// Data lines per region: the collector logs the first twelve DWORDs of each.
constexpr uint32_t kLoggedLines = 12;

uint32_t RegionDwords(unsigned Scale) { return std::min(Scale * kBaseDwords, kLargestDwords); }

}  // namespace

uint32_t VekSsramDword(uint32_t Offset) {
  // The DWORD's index in bits 30:12 (unique below 2 MiB), head type 1 in bits 11:8; bit 31, the
  // consumed flag, stays clear.
  return ((Offset >> 2) << 12) | (CRASHLOG_RECORD_HEAD_TYPE_FIRST << CRASHLOG_RECORD_HEAD_TYPE_SHIFT);
}

Harvest VekHarvest(unsigned Scale) {
  Harvest h;
  sim::VekConfig &vek = h.config.vek;
  vek.header = VEK_CRASHLOG_CAPABILITY | VEK_CRASHLOG_REARM_SUPPORTED |
               (uint64_t{kTableOffset} << VEK_CRASHLOG_DESCRIPTOR_TABLE_OFFSET_SHIFT);
  vek.windowSize = kWindowSize;
  vek.numOfRegions = kRegions;
  const uint32_t dwords = RegionDwords(Scale);
  for (unsigned region = 0; region < kRegions; ++region) {
    const uint32_t offset = RegionOffset(region);
    vek.descriptors.push_back((dwords << VEK_CRASHLOG_REGION_SIZE_SHIFT) | offset);
    std::vector<uint8_t> bytes(dwords * 4);
    for (uint32_t i = 0; i < dwords; ++i) {
      const uint32_t value = VekSsramDword(offset + i * 4);
      std::memcpy(bytes.data() + i * 4, &value, 4);
    }
    vek.records[region] = bytes;

    HarvestRegion r;
    r.name = "region " + std::to_string(region);
    // The BAR is empty, so the driver gives it its default address for the collection.
    r.address = PMC_SSRAM_DEFAULT_BAR + offset;
    r.planted = std::move(bytes);
    r.copyWidth = 4;
    r.otherReads = {RegionRead{4, 0}};  // the discovery's look at the record's first DWORD
    r.logPrefix = "VEK CrashLog Region " + std::to_string(region) + " CrashData[";
    r.logLines = kLoggedLines;
    r.protocol = "VekCrashLogRecordRegion";
    r.protocolIndex = region;
    h.regions.push_back(std::move(r));
  }
  h.label = std::to_string(kRegions) + " regions of " + sim::Hex(dwords) + " DWORDs (" +
            std::to_string(dwords * 4) + " B), " + sim::Hex(kRegionStep) + " B apart, overlapping, " +
            std::to_string(kWindowSize / 1024) + " KiB SSRAM; Nx " + sim::Hex(kBaseDwords) +
            " DWORDs, at most " + sim::Hex(kLargestDwords) + " (a descriptor's largest)";
  return h;
}

}  // namespace tollvane::bench
