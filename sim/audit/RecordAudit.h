// The bench's proof that no crash record was lost: after the entry, every valid record the
// scenario planted is either still in its device as planted or published byte-exact through a
// record-region protocol that a later boot component finds.
//
// The devices say what they hold (RecordInHardware, with RecordReads telling which records the
// driver read a byte of); AuditRecords weighs that against what the consumer found.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/run/RunResult.h"

namespace tollvane::sim {

struct PlantedRecords;

/// One crash record a device held when the scenario planted it, and holds after the run. Its
/// bytes are views: of the record as the device's configuration planted it, and of the device's
/// contents where it lies. They stay valid while the device does (a whole run's records are
/// megabytes, and the audit only compares them).
struct RecordInHardware {
  /// A socket's record (its socket and its entry in the crash-log discovery table), or the
  /// chipset's (region: the index of its descriptor).
  bool cpu = true;
  uint32_t socket = 0;
  uint32_t entry = 0;
  uint32_t region = 0;
  std::span<const uint8_t> planted;
  /// The bytes at the record's place after the run, as many as were planted.
  std::span<const uint8_t> now;
  /// A socket's record: the discovery entry that describes it reports the dump complete
  /// (CrashDump_Complete as planted). Always true for the chipset's.
  bool dumpComplete = true;
  /// The driver read at least one of its bytes.
  bool read = false;
};

/// "socket 1 entry 0", "chipset region 2".
std::string RecordName(const RecordInHardware &Record);

/// Whether a planted record is one the driver must not lose: its first DWORD (the record header)
/// is not zero, its consumed bit (31) is clear and its head type (bits 11:8) is 1 to 5; a
/// socket's record also needs its dump complete. An empty, consumed or unreadable record, or an
/// incomplete dump, holds nothing the driver is trusted with.
bool ValidRecord(const RecordInHardware &Record);

/// Audits every valid record of Records against the record-region protocols as a consumer read
/// them (Regions, from ReadRecordRegions: the CPU protocol's entry socket × 8 + entry, the
/// chipset protocol's entry region). A record whose entry holds a byte-exact copy is published;
/// else one its device still holds as planted is in the hardware ("never-read" when the driver
/// read none of its bytes); else it is lost, and a "record-lost" finding naming it, what the
/// hardware did to it and why no copy stands for it is added to Findings. Returns the fate of
/// each valid record, in the order of Records.
///
/// Compared, when given, is what ReadRecordRegions compared the copies in Regions with: a copy
/// it found to match (RecordRegionEntry::record "matches") the very bytes a record's planted
/// view shows is byte-exact without comparing it again (a whole run's copies are megabytes).
std::vector<PlantedRecordFate> AuditRecords(const std::vector<RecordInHardware> &Records,
                                            const std::vector<RecordRegionView> &Regions,
                                            std::vector<Finding> &Findings,
                                            const PlantedRecords *Compared = nullptr);

/// Which of a device's planted records the driver has read a byte of. A device plants each
/// record's range once and notes every read it serves.
class RecordReads {
 public:
  /// Adds a record of Length bytes at Offset; returns its index.
  size_t Plant(uint64_t Offset, uint64_t Length);
  /// Marks every record that the Bytes read at Offset touches. On the per-access path: a read
  /// inside the stretch the last marking found free of unread records costs two comparisons.
  void Note(uint64_t Offset, unsigned Bytes) {
    if (!Quiet(Offset, Bytes)) {
      Mark(Offset, Bytes);
    }
  }
  /// Whether Note of this read would mark nothing (it surely does not when this says so).
  bool Quiet(uint64_t Offset, unsigned Bytes) const {
    return Offset >= quietBegin_ && Offset + Bytes <= quietEnd_;
  }
  bool Read(size_t Index) const { return ranges_[Index].read; }

 private:
  void Mark(uint64_t Offset, unsigned Bytes);

  struct Range {
    uint64_t begin = 0;
    uint64_t end = 0;
    bool read = false;
  };
  std::vector<Range> ranges_;
  /// No unread record overlaps [quietBegin_, quietEnd_): a read inside it marks nothing.
  uint64_t quietBegin_ = 0;
  uint64_t quietEnd_ = UINT64_MAX;
};

}  // namespace tollvane::sim
