#include "sim/audit/RecordAudit.h"

#include <algorithm>
#include <cstring>

#include "sim/consumers/RecordRegionConsumer.h"
#include "sim/devices/ssram/SsramFunction.h"
#include "sim/audit/FirstDifference.h"

#include <Protocol/CrashLogRecordRegion.h>

namespace tollvane::sim {

namespace {

/// The record header's head type (bits 11:8), and the head types a record of the supported
/// formats carries. Its consumed flag is the one the SSRAM function sets.
constexpr uint32_t kConsumed = SsramFunction::kRecordConsumed;
constexpr unsigned kHeadTypeShift = 8;
constexpr uint32_t kHeadTypeMask = 0xF;
constexpr uint32_t kFirstHeadType = 1;
constexpr uint32_t kLastHeadType = 5;

constexpr const char *kCpuProtocol = "CpuCrashLogRecordRegion";
constexpr const char *kChipsetProtocol = "VekCrashLogRecordRegion";

uint32_t FirstDword(std::span<const uint8_t> Bytes) {
  uint32_t value = 0;
  std::memcpy(&value, Bytes.data(), std::min<size_t>(Bytes.size(), sizeof value));
  return value;
}

/// What the run did to the record in its device, which no longer holds it as planted (a valid
/// record: at least its header, and as many bytes now as planted).
std::string HardwareChange(const RecordInHardware &R) {
  if (std::all_of(R.now.begin(), R.now.end(), [](uint8_t B) { return B == 0; })) {
    return "cleared in the hardware";
  }
  const uint32_t planted = FirstDword(R.planted);
  if (FirstDword(R.now) == (planted | kConsumed) &&
      std::equal(R.now.begin() + 4, R.now.end(), R.planted.begin() + 4)) {
    return "marked consumed in the hardware";
  }
  const auto [now, planted_] = std::mismatch(R.now.begin(), R.now.end(), R.planted.begin());
  const size_t at = static_cast<size_t>(now - R.now.begin());
  return "changed in the hardware (byte " + Hex(at) + " is " + Hex(*now) + ", planted " + Hex(*planted_) +
         ")";
}

/// The record's entry in its protocol, when the protocol has one for it.
std::optional<uint32_t> EntryIndex(const RecordInHardware &R) {
  if (R.cpu) {
    if (R.socket >= MAX_CPU_CRASHLOG_SOCKETS || R.entry >= MAX_CPU_CRASHLOG_REGIONS) return std::nullopt;
    return R.socket * MAX_CPU_CRASHLOG_REGIONS + R.entry;
  }
  if (R.region >= MAX_VEK_CRASHLOG_REGIONS) return std::nullopt;
  return R.region;
}

/// Empty when the record's entry holds a byte-exact copy that a consumer finds; else why not,
/// as the end of "not published: ..." or "its published copy ...".
/// Whether Compared holds, for R's place, a view of the very bytes R.planted shows.
bool ComparedWithItsBytes(const RecordInHardware &R, const PlantedRecords &Compared) {
  std::span<const uint8_t> compared;
  if (R.cpu) {
    const auto it = Compared.records.find({R.socket, R.entry});
    if (it == Compared.records.end()) return false;
    compared = it->second;
  } else {
    const auto it = Compared.regions.find(R.region);
    if (it == Compared.regions.end()) return false;
    compared = it->second;
  }
  return compared.data() == R.planted.data() && compared.size() == R.planted.size();
}

std::string WhyNotPublished(const RecordInHardware &R, const std::vector<RecordRegionView> &Regions,
                            const PlantedRecords *Compared) {
  const char *protocol = R.cpu ? kCpuProtocol : kChipsetProtocol;
  const auto index = EntryIndex(R);
  if (!index) return std::string("not published: ") + protocol + " has no entry for it";
  const auto view = std::find_if(Regions.begin(), Regions.end(),
                                 [&](const RecordRegionView &V) { return V.name == protocol; });
  if (view == Regions.end() || !view->installed) {
    return std::string("not published: a later boot component does not find ") + protocol +
           (view == Regions.end() ? "" : " (" + view->locateStatus + ")");
  }
  const std::string name = RecordRegionEntryName(protocol, *index);
  const auto entry = std::find_if(view->entries.begin(), view->entries.end(),
                                  [&](const RecordRegionEntry &E) { return E.index == *index; });
  if (entry == view->entries.end() || entry->bufferAddress == 0)
    return "not published: " + name + " is empty";
  if (entry->sha256.empty()) return "not published: " + name + " does not lie inside one allocation";
  const std::vector<uint8_t> &copy = entry->bytes;
  if (copy.size() != R.planted.size()) {
    return "its published copy in " + name + " is " + Hex(copy.size()) + " bytes, the record " +
           Hex(R.planted.size());
  }
  if (Compared != nullptr && entry->record == "matches" && ComparedWithItsBytes(R, *Compared)) return "";
  const size_t at = FirstDifference(copy, R.planted);
  if (at == copy.size()) return "";
  return "its published copy in " + name + " differs first at byte " + Hex(at) + " (copy " + Hex(copy[at]) +
         ", record " + Hex(R.planted[at]) + ")";
}

}  // namespace

std::string RecordName(const RecordInHardware &Record) {
  return Record.cpu ? "socket " + std::to_string(Record.socket) + " entry " + std::to_string(Record.entry)
                    : "chipset region " + std::to_string(Record.region);
}

bool ValidRecord(const RecordInHardware &Record) {
  if (Record.planted.size() < 4 || (Record.cpu && !Record.dumpComplete)) return false;
  const uint32_t header = FirstDword(Record.planted);
  const uint32_t headType = (header >> kHeadTypeShift) & kHeadTypeMask;
  return header != 0 && (header & kConsumed) == 0 && headType >= kFirstHeadType && headType <= kLastHeadType;
}

std::vector<PlantedRecordFate> AuditRecords(const std::vector<RecordInHardware> &Records,
                                            const std::vector<RecordRegionView> &Regions,
                                            std::vector<Finding> &Findings, const PlantedRecords *Compared) {
  std::vector<PlantedRecordFate> fates;
  for (const RecordInHardware &r : Records) {
    if (!ValidRecord(r)) continue;
    PlantedRecordFate fate;
    fate.record = RecordName(r);
    fate.cpu = r.cpu;
    fate.socket = r.socket;
    fate.entry = r.entry;
    fate.region = r.region;
    fate.read = r.read;
    fate.inHardware = r.now.size() == r.planted.size() && FirstDifference(r.now, r.planted) == r.now.size();
    const std::string whyNot = WhyNotPublished(r, Regions, Compared);
    fate.published = whyNot.empty();
    if (fate.published) {
      fate.fate = "published";
    } else if (fate.inHardware) {
      fate.fate = r.read ? "in-hardware" : "never-read";
    } else {
      fate.fate = "lost";
      Findings.push_back(Finding{"record-lost", fate.record + ": " + HardwareChange(r) +
                                                    (r.read ? " and " : ", never read by the driver, and ") +
                                                    whyNot});
    }
    fates.push_back(std::move(fate));
  }
  return fates;
}

size_t RecordReads::Plant(uint64_t Offset, uint64_t Length) {
  ranges_.push_back(Range{Offset, Offset + Length, false});
  quietBegin_ = quietEnd_ = 0;
  return ranges_.size() - 1;
}

void RecordReads::Mark(uint64_t Offset, unsigned Bytes) {
  const uint64_t end = Offset + Bytes;
  // Every unread record lies wholly before or behind the read once it is marked: the stretch
  // between the nearest of them is quiet.
  quietBegin_ = 0;
  quietEnd_ = UINT64_MAX;
  for (Range &r : ranges_) {
    if (Offset < r.end && end > r.begin) {
      r.read = true;
    } else if (!r.read) {
      if (r.end <= Offset) {
        quietBegin_ = std::max(quietBegin_, r.end);
      } else {
        quietEnd_ = std::min(quietEnd_, r.begin);
      }
    }
  }
}

}  // namespace tollvane::sim
