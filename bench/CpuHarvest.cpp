// The CPU harvest. The window holds the discovery table at its base and the eight records
// behind it, packed; odd entries are one DWORD short of whole QWORDs, so every run also copies
// odd last DWORDs.
#include "CpuHarvest.h"

#include <cstring>

#include <Library/CpuCrashLogLib.h>

namespace tollvane::bench {

namespace {

constexpr unsigned kSockets = 8;
constexpr unsigned kEntries = 8;
constexpr uint32_t kWindowSize = sim::TrelmConfig::kWindowSize;
/// The discovery table at the window's base: one entry of four DWORDs per record.
constexpr uint32_t kEntryBytes = 16;
constexpr uint32_t kTableBytes = kEntries * kEntryBytes;
constexpr unsigned kLargestScale = 16;
/// The base region: the largest whole number of QWORDs for which eight regions at the largest
/// scale fit in the window behind the table.
constexpr uint32_t kBaseBytes = (kWindowSize - kTableBytes) / kEntries / kLargestScale / 8 * 8;
static_assert(kTableBytes + kEntries * kLargestScale * kBaseBytes <= kWindowSize);
static_assert(kWindowSize - kTableBytes - kEntries * kLargestScale * kBaseBytes <
                  kEntries * kLargestScale * 8,
              "at the largest scale the regions fill the window");
/// Data lines per region: the collector logs the first six QWORDs of each.
constexpr uint32_t kLoggedLines = 6;

constexpr uint32_t WindowBase(unsigned Socket) { return 0xC0000000U + Socket * 0x100000U; }

void Put32(std::vector<uint8_t> &Bytes, size_t Offset, uint32_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof Value);
}
void Put64(std::vector<uint8_t> &Bytes, size_t Offset, uint64_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof Value);
}

/// A record of Dwords DWORDs: a first DWORD of a supported head type, then DWORDs naming the
/// socket, the entry and their index, so a copy of the wrong record or offset cannot match.
std::vector<uint8_t> RecordBytes(unsigned Socket, unsigned Entry, uint32_t Dwords) {
  std::vector<uint8_t> bytes(Dwords * 4);
  Put32(bytes, 0,
        (CRASHLOG_RECORD_HEAD_TYPE_FIRST << CRASHLOG_RECORD_HEAD_TYPE_SHIFT) | (Socket << 4) | Entry);
  for (uint32_t i = 1; i < Dwords; ++i) {
    Put32(bytes, i * 4, ((0xC0U + Socket) << 24) | (Entry << 20) | i);
  }
  return bytes;
}

/// The socket's function: the crash-log DVSEC at 0x100, its table at the window's base, the
/// log controllable (so the re-arm goes through CrashlogCtrl).
sim::TrelmConfig Function(unsigned Socket, unsigned Scale, std::vector<HarvestRegion> &Regions) {
  sim::TrelmConfig t;
  t.crashlogCtrl = CRASHLOG_CTRL_CONTROLLABLE;
  t.statusCommand = 0x00100000U;
  t.extended[0x100] = (1U << 16) | DVSEC_CAP_ID_DVSEC;
  t.extended[0x104] = 0x01010000U | CRASHLOG_DVSEC_VENDOR_ID;
  t.extended[0x108] =
      (4U << DVSEC_ENTRY_SIZE_SHIFT) | (kEntries << DVSEC_NUM_ENTRIES_SHIFT) | CPU_CRASHLOG_DVSEC_ID;
  t.extended[0x10C] = DVSEC_BAR_INDICATOR_BAR0;  // the table at offset 0 of the window

  std::vector<uint8_t> table(kTableBytes);
  const uint32_t slot = Scale * kBaseBytes;
  for (unsigned entry = 0; entry < kEntries; ++entry) {
    const uint32_t dwords = slot / 4 - (entry % 2);
    const uint32_t entryOffset = entry * kEntryBytes;
    const uint32_t region = kTableBytes + entry * slot;
    Put64(table, entryOffset,
          CPU_CRASHLOG_ACCESS_TYPE_OFFSET | CPU_CRASHLOG_REARM_SUPPORTED | CPU_CRASHLOG_CRASHDUMP_COMPLETE);
    Put64(table, entryOffset + 8,
          (uint64_t{dwords} << CPU_CRASHLOG_REGION_SIZE_SHIFT) | (region - entryOffset - kEntryBytes));
    t.crashLogEntries.push_back(entryOffset);
    t.records.push_back({static_cast<uint8_t>(entry), region, RecordBytes(Socket, entry, dwords)});

    HarvestRegion r;
    r.name = "socket " + std::to_string(Socket) + " entry " + std::to_string(entry);
    r.address = WindowBase(Socket) + region;
    r.planted = t.records.back().bytes.Vector();
    r.copyWidth = 8;
    r.otherReads = {RegionRead{4, 0}};  // the discovery's look at the record's first DWORD
    r.logPrefix = "CPU " + std::to_string(Socket) + " Entry " + std::to_string(entry) + " CrashData[";
    r.logLines = kLoggedLines;
    r.protocol = "CpuCrashLogRecordRegion";
    r.protocolIndex = Socket * kEntries + entry;
    Regions.push_back(std::move(r));
  }
  t.window[0] = std::move(table);
  return t;
}

}  // namespace

Harvest CpuHarvest(unsigned Scale) {
  Harvest h;
  h.config.systemInfo.socketPresentBitmap = (1U << kSockets) - 1;
  for (unsigned socket = 0; socket < kSockets; ++socket) {
    h.config.trelm[static_cast<uint8_t>(socket)] = Function(socket, Scale, h.regions);
    h.config.ferrin.sockets[socket].trelmBarBase = WindowBase(socket);
  }
  h.label = std::to_string(kSockets) + "x" + std::to_string(kEntries) + " regions of " +
            std::to_string(Scale * kBaseBytes) + " B (odd entries 4 B less), " +
            std::to_string(kWindowSize / 1024) + " KiB windows";
  return h;
}

}  // namespace tollvane::bench
