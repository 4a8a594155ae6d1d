/** @file
  The binary platform description `tollvane-sim export` writes and the UEFI harness plays: a
  header with its own magic, version and sizes, then typed sections. Every field is little
  endian; every section starts on an 8-byte boundary. The bench writes it and the freestanding
  harness reads it, so this header uses only the fixed-width types of the firmware base layer.
**/
#ifndef TOLLVANE_HARNESS_PLATFORM_DESCRIPTION_H_
#define TOLLVANE_HARNESS_PLATFORM_DESCRIPTION_H_

#include <Base.h>  // firmware/Include: the fixed-width types both sides share

/// "TVPLATFM" read as a little-endian QWORD.
#define TVP_MAGIC 0x4D4654414C505654ULL
#define TVP_VERSION 2U

typedef struct {
  UINT64 Magic;
  UINT32 Version;
  UINT32 HeaderSize;  ///< sizeof (TVP_HEADER)
  UINT64 TotalSize;   ///< header and every section, the whole file
  UINT32 SectionCount;
  UINT32 Reserved;
} TVP_HEADER;

STATIC_ASSERT(sizeof(TVP_HEADER) == 32, "TVP_HEADER");

typedef struct {
  UINT32 Type;
  UINT32 Reserved;
  UINT64 Size;  ///< bytes of the body that follows; the next section starts at the body's end
                ///< rounded up to 8
} TVP_SECTION;

STATIC_ASSERT(sizeof(TVP_SECTION) == 16, "TVP_SECTION");

/// Section types and their bodies.
enum : UINT32 {
  /// UINT64 physical address (page aligned), then whole pages to plant there: the bench's
  /// platform memory (HOB list, system information, records behind static pointer slots).
  TVP_SECTION_MEMORY = 1,
  /// UINT64 address of the HOB list the driver finds in the configuration table; 0: none.
  TVP_SECTION_HOB_LIST = 2,
  /// TVP_PROTOCOL_AT: a protocol whose interface lies in planted memory.
  TVP_SECTION_PROTOCOL_AT = 3,
  /// UINT64 revision: the debug print protocol is installed with it.
  TVP_SECTION_DEBUG_PRINT = 4,
  /// TVP_PCD: the settings the driver reads through the PCD protocol.
  TVP_SECTION_PCD = 5,
  /// No body: the register-access protocol is installed.
  TVP_SECTION_ARVEX = 6,
  /// TVP_CSR: one socket configuration register of the model.
  TVP_SECTION_CSR = 7,
  /// TVP_PCI: one PCI configuration DWORD of segment 0.
  TVP_SECTION_PCI = 8,
  // 9: no longer used (version 1 planted MMIO pages as plain memory).
  /// UINT32 CPUID leaf 1 EAX the platform's processor must report, UINT32 reserved.
  TVP_SECTION_PROCESSOR = 10,
  /// No body: the companion driver TollvaneBert.efi, from the same volume, runs after the driver
  /// (it publishes the record copies as an ACPI BERT through the firmware's ACPI table protocol).
  TVP_SECTION_COMPANION = 11,
  // 12: no longer used (version 1 showed the last PMC command word of a planted page).
  /// The bench's MMIO conversation (MmioConversationFormat.h): the device pages the harness maps
  /// not present for the driver's entry and every access, in order, that it answers from.
  TVP_SECTION_MMIO_CONVERSATION = 13,
  /// TVP_CONFIG_ACCESS[]: every call the bench's driver made to the register-access protocol, in
  /// order. The harness compares each call the driver makes with the next one.
  TVP_SECTION_CONFIG_CONVERSATION = 14,
  /// TVP_SERVICE_CALL[]: every call the bench's driver (and companion) made to the memory and
  /// protocol services, in order. The harness compares each such call the images make with the
  /// next one.
  TVP_SECTION_SERVICE_CONVERSATION = 15,
  /// TVP_FAULT[]: what the harness's service wrappers answer in place of the firmware.
  TVP_SECTION_FAULTS = 16,
};

/// How many of each the harness holds: a description with more is not hostable (the export
/// says so), and the harness refuses the section past its room. TVP_MAX_MMIO_PAGES: the device
/// pages of the conversation; TVP_MAX_FAULTS: the answers of the faults section.
#define TVP_MAX_MMIO_PAGES 2048U
#define TVP_MAX_FAULTS 64U
#define TVP_MAX_CSRS 8192U
#define TVP_MAX_PCI 1024U

typedef struct {
  EFI_GUID Guid;
  UINT64 Interface;
} TVP_PROTOCOL_AT;

typedef struct {
  UINT64 DebugLevelSelect;  ///< token 56, an 8-bit setting
  UINT64 PcieMmcfgBase;     ///< token 27
} TVP_PCD;

/// TVP_CSR.Flags
#define TVP_CSR_REARM_ON_BIT7 0x1U  ///< bit 7 re-arms while bit 1 is set, and reads back clear

typedef struct {
  UINT32 Socket;
  UINT32 Identifier;
  UINT32 Value;
  UINT32 ReadOnly;         ///< bits a write leaves alone
  UINT32 WriteOneToClear;  ///< bits a written 1 clears and a written 0 leaves alone
  UINT32 Flags;
} TVP_CSR;

typedef struct {
  UINT32 Location;  ///< PCI segment address of the DWORD (bits 27:0)
  UINT32 Value;
  UINT32 ReadOnly;         ///< bits a write leaves alone
  UINT32 WriteOneToClear;  ///< bits a written 1 clears and a written 0 leaves alone
} TVP_PCI;

/// TVP_CONFIG_ACCESS.Operation
#define TVP_CONFIG_READ 0U
#define TVP_CONFIG_WRITE 1U

/// One call of the register-access protocol; Repeat equal calls in a row are one entry.
typedef struct {
  UINT32 Record[4];  ///< the ARVEX_ADDRESS passed, as four little-endian DWORDs
  /// A read: the value the platform answered; a write: the value written (the call's width).
  UINT32 Value;
  UINT8 Operation;  ///< TVP_CONFIG_READ or TVP_CONFIG_WRITE
  UINT8 Reserved[3];
  UINT64 Status;  ///< what the call returned (EFI_INVALID_PARAMETER: the record was refused)
  UINT64 Repeat;  ///< how many equal calls in a row, at least 1
} TVP_CONFIG_ACCESS;

/// TVP_SERVICE_CALL.Service and TVP_FAULT.Service
enum : UINT32 {
  TVP_SERVICE_ALLOCATE_PAGES = 1,
  TVP_SERVICE_FREE_PAGES = 2,
  TVP_SERVICE_ALLOCATE_POOL = 3,
  TVP_SERVICE_FREE_POOL = 4,
  TVP_SERVICE_INSTALL_PROTOCOL = 5,
  TVP_SERVICE_REINSTALL_PROTOCOL = 6,
  TVP_SERVICE_LOCATE_PROTOCOL = 7,
  /// Faults only: every InstallAcpiTable of the firmware's ACPI table protocol, which the
  /// images' lookups of it then reach through the harness.
  TVP_SERVICE_INSTALL_ACPI_TABLE = 8,
};

/// TVP_SERVICE_CALL.Flags
#define TVP_CALL_NEW_HANDLE 0x1U  ///< InstallProtocolInterface was asked for a new handle
#define TVP_CALL_FOUND 0x2U       ///< LocateProtocol handed out an interface that is not null

/// One memory or protocol service call, its addresses masked: an allocation's address is the
/// platform's to choose, so a free names the call that allocated what it frees instead.
typedef struct {
  UINT32 Service;       ///< TVP_SERVICE_*
  UINT32 Flags;         ///< TVP_CALL_*
  UINT32 AllocateType;  ///< AllocatePages: EFI_ALLOCATE_TYPE
  UINT32 MemoryType;    ///< AllocatePages, AllocatePool
  UINT64 Size;          ///< pages (AllocatePages, FreePages) or bytes (AllocatePool)
  UINT64 Limit;         ///< AllocatePages with AllocateMaxAddress: the highest address; else 0
  /// FreePages, FreePool: the number (from 1, counting every call of the list) of the allocation
  /// that handed out the memory freed; 0 when none did.
  UINT64 Reference;
  UINT64 Status;
  EFI_GUID Guid;  ///< installs and lookups: the protocol
  UINT64 Repeat;  ///< how many equal calls in a row, at least 1
} TVP_SERVICE_CALL;

/// TVP_FAULT.Flags
#define TVP_FAULT_BY_GUID 0x1U  ///< only calls for Guid count and are answered
/// A lookup answers success with a null interface (whatever Status says).
#define TVP_FAULT_NULL_INTERFACE 0x2U

/// One injected answer. An allocation, free or install (of a protocol or an ACPI table) is not
/// passed to the firmware: the call returns Status and keeps nothing. A lookup is passed on and returns
/// Status, with a null interface when Status is an error (or with TVP_FAULT_NULL_INTERFACE), else the
/// interface the firmware found. A fault for every call (Occurrence 0) also answers the lookups of the
/// harness's own consumer after the run.
typedef struct {
  UINT32 Service;     ///< TVP_SERVICE_*
  UINT32 Flags;       ///< TVP_FAULT_*
  UINT64 Occurrence;  ///< the Nth such call of the images (from 1); 0: every one
  UINT64 Status;
  EFI_GUID Guid;
} TVP_FAULT;

STATIC_ASSERT(sizeof(TVP_CONFIG_ACCESS) == 40, "TVP_CONFIG_ACCESS");
STATIC_ASSERT(sizeof(TVP_SERVICE_CALL) == 72, "TVP_SERVICE_CALL");
STATIC_ASSERT(sizeof(TVP_FAULT) == 40, "TVP_FAULT");
STATIC_ASSERT(sizeof(TVP_PROTOCOL_AT) == 24, "TVP_PROTOCOL_AT");
STATIC_ASSERT(sizeof(TVP_PCD) == 16, "TVP_PCD");
STATIC_ASSERT(sizeof(TVP_CSR) == 24, "TVP_CSR");
STATIC_ASSERT(sizeof(TVP_PCI) == 16, "TVP_PCI");

#endif  // TOLLVANE_HARNESS_PLATFORM_DESCRIPTION_H_
