/** @file
  The two record-region protocols the driver publishes, and the descriptors they share.

  CRASHLOG_REGION_INFO describes one crash record where the hardware keeps it (the discovery
  tables are made of it); CRASHLOG_RECORD_REGION describes one copy of a record in boot-services
  pages. Each protocol is nothing but a fixed array of copy descriptors: no header, revision or
  count. A consumer walks every entry and skips those whose BufferAddress is zero.
**/
#ifndef TOLLVANE_PROTOCOL_CRASHLOG_RECORD_REGION_H_
#define TOLLVANE_PROTOCOL_CRASHLOG_RECORD_REGION_H_

#include "../Base.h"

TOLLVANE_GUID(gCpuCrashLogRecordRegionProtocolGuid,
              {0xF23CAA79, 0x7FF2, 0x4610, {0x89, 0xAA, 0x12, 0x59, 0xE0, 0x95, 0xDF, 0x1F}});
TOLLVANE_GUID(gVekCrashLogRecordRegionProtocolGuid,
              {0x56A2052C, 0x7556, 0x4EDB, {0x9E, 0xA8, 0x9F, 0x5B, 0x3C, 0x12, 0x06, 0xA1}});

/// Socket rows of the CPU tables, one per socket index.
#define MAX_CPU_CRASHLOG_SOCKETS 8U
/// Crash-log discovery entries kept per socket.
#define MAX_CPU_CRASHLOG_REGIONS 8U
/// Regions of the chipset descriptor table.
#define MAX_VEK_CRASHLOG_REGIONS 6U

/// One crash record in the hardware. SizeInDword 0: no record in this slot.
typedef struct {
  struct {
    UINT64 Address;      ///< MMIO address of the record's first DWORD
    UINT32 SizeInDword;  ///< length of the record in 32-bit words
    UINT32 Reserved;     ///< always zero
  } Fields;
} CRASHLOG_REGION_INFO;

STATIC_ASSERT(sizeof(CRASHLOG_REGION_INFO) == 16, "CRASHLOG_REGION_INFO size");
STATIC_ASSERT(OFFSET_OF(CRASHLOG_REGION_INFO, Fields.Address) == 0, "Fields.Address");
STATIC_ASSERT(OFFSET_OF(CRASHLOG_REGION_INFO, Fields.SizeInDword) == 8, "Fields.SizeInDword");
STATIC_ASSERT(OFFSET_OF(CRASHLOG_REGION_INFO, Fields.Reserved) == 12, "Fields.Reserved");

/// The CPU discovery table, indexed [socket][entry].
typedef struct {
  CRASHLOG_REGION_INFO RegionInfo[MAX_CPU_CRASHLOG_SOCKETS][MAX_CPU_CRASHLOG_REGIONS];
} CPU_CRASHLOG_RECORD_REGS;

/// The chipset discovery table, indexed by the descriptor table's region number.
typedef struct {
  CRASHLOG_REGION_INFO RegionInfo[MAX_VEK_CRASHLOG_REGIONS];
} VEK_CRASHLOG_RECORD_REGS;

STATIC_ASSERT(sizeof(CPU_CRASHLOG_RECORD_REGS) == 1024, "CPU_CRASHLOG_RECORD_REGS size");
STATIC_ASSERT(sizeof(VEK_CRASHLOG_RECORD_REGS) == 96, "VEK_CRASHLOG_RECORD_REGS size");

/// One copy of a crash record: page-aligned, its own page allocation of boot-services data,
/// the record in its first BufferSize bytes. BufferAddress 0: no copy.
typedef struct {
  UINT64 BufferAddress;  ///< address of the copy
  UINT32 BufferSize;     ///< length of the copy in bytes (four times the record's SizeInDword)
  UINT32 Reserved;       ///< always zero
} CRASHLOG_RECORD_REGION;

STATIC_ASSERT(sizeof(CRASHLOG_RECORD_REGION) == 16, "CRASHLOG_RECORD_REGION size");
STATIC_ASSERT(OFFSET_OF(CRASHLOG_RECORD_REGION, BufferAddress) == 0, "BufferAddress");
STATIC_ASSERT(OFFSET_OF(CRASHLOG_RECORD_REGION, BufferSize) == 8, "BufferSize");
STATIC_ASSERT(OFFSET_OF(CRASHLOG_RECORD_REGION, Reserved) == 12, "Reserved");

/// The copies of every socket's CPU crash records, indexed exactly like
/// CPU_CRASHLOG_RECORD_REGS: socket s, entry e is described at byte (s * 8 + e) * 16.
typedef struct {
  CRASHLOG_RECORD_REGION RegionInfo[MAX_CPU_CRASHLOG_SOCKETS][MAX_CPU_CRASHLOG_REGIONS];
} CPU_CRASHLOG_RECORD_REGION_PROTOCOL;

/// The copies of the chipset crash records: region i at byte i * 16.
typedef struct {
  CRASHLOG_RECORD_REGION RegionInfo[MAX_VEK_CRASHLOG_REGIONS];
} VEK_CRASHLOG_RECORD_REGION_PROTOCOL;

STATIC_ASSERT(sizeof(CPU_CRASHLOG_RECORD_REGION_PROTOCOL) == 0x400,
              "CPU_CRASHLOG_RECORD_REGION_PROTOCOL size");
STATIC_ASSERT(OFFSET_OF(CPU_CRASHLOG_RECORD_REGION_PROTOCOL, RegionInfo[2][5]) == 336,
              "socket 2, entry 5 at byte (2 * 8 + 5) * 16");
STATIC_ASSERT(sizeof(VEK_CRASHLOG_RECORD_REGION_PROTOCOL) == 0x60,
              "VEK_CRASHLOG_RECORD_REGION_PROTOCOL size");
STATIC_ASSERT(OFFSET_OF(VEK_CRASHLOG_RECORD_REGION_PROTOCOL, RegionInfo[5]) == 80, "region 5 at byte 80");

#endif  // TOLLVANE_PROTOCOL_CRASHLOG_RECORD_REGION_H_
