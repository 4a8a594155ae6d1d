// The platform state one run starts from: everything a scenario file can set. Every member's
// default is the value of a healthy platform, so an empty scenario describes a machine on which
// the driver finds everything it looks for.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/run/PlantedBytes.h"

namespace tollvane::sim {

/// The RAS policy record in its GUID HOB. Bytes are indexed by their offset in the record.
struct PolicyConfig {
  bool present = true;
  /// Size of the HOB's data in bytes; bytes at or beyond it read as off.
  uint32_t dataSize = 0x20;
  /// Record bytes 0x00..0x12 (only 0x08..0x12 are read by the driver).
  std::array<uint8_t, 0x13> bytes = {0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     /*CpuCrashLogEnable*/ 1,
                                     /*OptionBit24*/ 0,
                                     /*OptionBit23*/ 0,
                                     /*OptionBit22*/ 0,
                                     /*OptionBit26*/ 0,
                                     /*CpuClear*/ 1,
                                     /*CpuReArm*/ 1,
                                     /*VekCrashLogEnable*/ 1,
                                     /*VekOnAllReset*/ 1,
                                     /*VekClear*/ 1,
                                     /*VekReArm*/ 1};
};

/// One of the three source HOBs of the interconnect host data.
struct FerrinHobConfig {
  bool present = true;
  /// Data size in bytes; nullopt: exactly the block's length.
  std::optional<uint32_t> dataSize;
};

/// The interconnect host data, as the three HOBs carry it (or an instance already installed).
struct FerrinConfig {
  /// Another module has already installed the protocol (built from the same contents).
  bool preinstalled = false;
  std::array<FerrinHobConfig, 3> hobs{};
  /// Per socket record (second block).
  struct Socket {
    uint32_t trelmBarBase = 0;
    uint8_t chopValid = 1;
    uint8_t chop = 0;
  };
  std::array<Socket, 8> sockets{};
};

struct StaticPointerTableConfig {
  bool present = true;
  uint64_t workaroundData = 0;
  uint64_t cpuAndRevisionInfo = 0;
};

struct SystemInfoConfig {
  bool present = true;
  uint32_t socketPresentBitmap = 0x1;
  uint32_t pcieMmcfgBase = 0x80000000;
  uint8_t chopSocketIndex = 0;
};

struct PcdConfig {
  bool present = true;
  uint8_t debugLevelSelect = 0x02;  // DEBUG_INFO and DEBUG_ERROR shown
  uint64_t pcieMmcfgBase = 0x80000000;
};

struct DebugPrintConfig {
  bool present = true;
  uint64_t revision = 0x10001;  // module-name shapes
  /// The serial console's line rate in bits per second, which prices each byte printed; 0: no
  /// serial console.
  uint32_t consoleBaud = 115200;
};

struct ArvexConfig {
  bool present = true;
};

/// How the PMC answers one sub-command.
struct PmcCommandBehaviour {
  enum class Mode { Done, BusyPolls, NeverDone };
  Mode mode = Mode::Done;
  /// With BusyPolls: how many status reads show busy before it clears.
  uint32_t busyPolls = 0;
  /// The error bit in IPC_STS once the command ends (or while it never ends).
  bool error = false;
  /// Further IPC_STS bits reported as they are (bits other than busy and error).
  uint32_t extraStatusBits = 0;
  std::array<uint32_t, 4> reply{};
  /// The scenario gave the reply, even all zero. The discovery sub-command answers with the
  /// chipset's discovery header (VekConfig::header) unless its reply is given (a nonzero one
  /// counts as given).
  bool replyGiven = false;
  bool ReplyGiven() const { return replyGiven || reply != std::array<uint32_t, 4>{}; }
};

struct PmcConfig {
  /// The mailbox decodes its range; false: nothing does, as on a machine without the PMC.
  bool present = true;
  /// Behaviour per sub-command; a sub-command without an entry is done at once without error.
  std::map<uint8_t, PmcCommandBehaviour> commands;
};

/// A socket's Trelm management function: its configuration registers, its window and the
/// socket's crash-log flags register.
struct TrelmConfig {
  /// The placeholder identification (vendor and device ID) of an emulated function.
  static constexpr uint32_t kIdentification = 0x0C1DFFFE;
  static constexpr uint32_t kWindowSize = 512 * 1024;
  /// The largest window a scenario may ask for: its contents are held in host memory.
  static constexpr uint32_t kMaxWindowSize = 16 * 1024 * 1024;

  bool present = true;
  uint32_t identification = kIdentification;
  /// Status (bits 31:16, read only) and command (bits 15:0) DWORD.
  uint32_t statusCommand = 0;
  std::array<uint32_t, 2> bars{};
  /// Which BAR (0 or 1) maps the window.
  uint8_t windowBar = 0;
  /// Bytes the window decodes: a power of two of at least 16; the BAR's bits below it read as
  /// the reset value gave them and ignore writes.
  uint32_t windowSize = kWindowSize;
  uint32_t crashlogCtrl = 0;
  uint32_t crashlogFlags = 0;
  /// Extended configuration DWORDs by offset (0x100 to 0xFFC): the capabilities, laid out, and
  /// any raw DWORDs. A DWORD not given reads as zero.
  std::map<uint32_t, uint32_t> extended;

  /// A crash record in the window: the region that entry `entry` of the crash-log capability's
  /// discovery table describes, with the bytes the hardware captured.
  struct Record {
    uint8_t entry = 0;
    uint32_t offset = 0;  ///< from the window's base
    PlantedBytes bytes;
    /// Its discovery entry reports the dump complete (CrashDump_Complete): the hardware finished
    /// writing it.
    bool dumpComplete = true;
  };
  /// The window's contents besides the records, by offset from the window's base: discovery
  /// entries and the watcher block, laid out where the capabilities point. Bytes that neither
  /// these nor a record cover read as zero. Nothing may lie outside the window or overlap.
  std::map<uint32_t, std::vector<uint8_t>> window;
  std::vector<Record> records;
  /// Offsets of the crash-log capability's discovery entries in the window: a clear drops their
  /// CrashDump_Complete bit.
  std::vector<uint32_t> crashLogEntries;
  /// Offset of the watcher configuration block (two QWORDs) in the window, when there is one.
  std::optional<uint32_t> watcherBlock;
};

/// The chipset's crash log: the discovery header the PMC reports, the SSRAM function at PCI
/// 0:20.2 and what its SSRAM holds (the descriptor table and the crash records).
struct VekConfig {
  /// PCI segment address of the SSRAM function.
  static constexpr uint32_t kFunction = 0xA2000;
  /// The placeholder vendor and device IDs of the emulated function.
  static constexpr uint16_t kVendorId = 0xFFFE;
  static constexpr uint16_t kDeviceId = 0x0C1E;
  /// BAR0 low's attribute bits of a 64-bit memory BAR.
  static constexpr uint32_t kBar0Attributes = 0x4;
  static constexpr uint32_t kWindowSize = 64 * 1024;
  /// The largest SSRAM a scenario may ask for: its contents are held in host memory.
  static constexpr uint32_t kMaxWindowSize = 1024 * 1024;

  /// The 64-bit discovery header: bit 0 CrashlogCapability, bit 7 ReArmSupported, bit 31
  /// CrashLogDisabled, bits 63:48 DescriptorTableOffset. Zero: no chipset crash log.
  uint64_t header = 0;

  /// The function exists. A pciConfig DWORD in its function stands instead of it: the
  /// function's registers are then those DWORDs, plain (scenarios cannot mix the two).
  bool present = true;
  uint16_t vendorId = kVendorId;
  uint16_t deviceId = kDeviceId;
  uint16_t command = 0;
  uint32_t bar0Low = kBar0Attributes;
  uint32_t bar0High = 0;
  /// Bytes the SSRAM window decodes: a power of two; BAR0 low's bits below it read as the reset
  /// value gave them and ignore writes.
  uint32_t windowSize = kWindowSize;

  /// The descriptor table's first DWORD, as the SSRAM holds it.
  uint32_t numOfRegions = 0;
  /// The region descriptors that follow it, in table order (bits 15:0 Offset from the BAR, bits
  /// 31:16 SizeInDwords).
  std::vector<uint32_t> descriptors;
  /// Crash records by descriptor index, planted at that descriptor's Offset.
  std::map<uint32_t, PlantedBytes> records;
  /// SSRAM DWORDs as they are, by offset from the BAR (planted before the table and the records).
  std::map<uint32_t, uint32_t> raw;

  uint32_t DescriptorTableOffset() const { return static_cast<uint32_t>(header >> 48); }
};

struct ProcessorConfig {
  /// CPUID leaf 1 EAX: family code 0xC1A1 (type 3 of the workaround query), stepping 3.
  uint32_t cpuidSignature = 0x000C1A13;
  /// MSR values by index; 0xCE bits 15:8 are the nominal ratio; 0x128 holds the socket's two bus
  /// numbers (bits 7:0 and 15:8) and their valid bit 63; 0x17 bits 52:50 are the platform ID.
  std::map<uint32_t, uint64_t> msrs = {
      {0xCE, 0x0000000000001800ULL}, {0x128, 0x8000000000000100ULL}, {0x17, 0}};
  uint64_t tscStart = 0;
};

/// What the silicon workaround query reads besides the processor: the settings record, the
/// processor-and-revision record and the gate function's byte.
struct WorkaroundsConfig {
  /// Where the settings record is: behind the static pointer table's slot, only in its fallback
  /// HOB, or nowhere. A nonzero StaticPointerTable.workaroundData slot takes precedence.
  enum class Place { Slot, Hob, Absent };
  Place settingsPlace = Place::Slot;
  std::vector<uint8_t> settings = {0, 0};
  /// The processor-and-revision record behind its slot: valid (signature set), invalid
  /// (signature 0) or absent (empty slot). A nonzero StaticPointerTable.cpuAndRevisionInfo slot
  /// takes precedence.
  enum class Record { Valid, Invalid, Absent };
  Record record = Record::Valid;
  uint16_t reserved0 = 0;
  uint8_t cpuType = 3;
  uint16_t revision = 0;
  uint8_t revisionIndex = 0;
  uint8_t steppingId = 3;
  uint8_t flag = 0;
  /// The gate function's byte (bus of MSR 0x128 bits 7:0, device 0, function 1, register
  /// 0xF00); nullopt: the function does not exist.
  std::optional<uint8_t> gateByte = 0;
};

/// Faults injected into the DXE environment. Counts are 1-based; 0 means no fault.
struct FaultConfig {
  uint32_t failPageAllocation = 0;  ///< the Nth AllocatePages call fails with EFI_OUT_OF_RESOURCES
  uint32_t failPoolAllocation = 0;  ///< the Nth AllocatePool call fails with EFI_OUT_OF_RESOURCES
  /// The Nth FreePages call fails with EFI_NOT_FOUND and frees nothing.
  uint32_t failFreePages = 0;
  /// Protocol names (see kProtocolNames, or "CpuCrashLogRecordRegion", "VekCrashLogRecordRegion",
  /// or a GUID's registry text) whose InstallProtocolInterface fails with EFI_OUT_OF_RESOURCES.
  std::vector<std::string> failInstall;
  /// Protocol name -> it is installed only after this many register accesses. Every access the
  /// driver makes or tries counts: MMIO accesses, register-access protocol calls, and lookups of
  /// the register-access protocol that find none.
  std::map<std::string, uint32_t> appearAfterRegisterAccesses;
  /// Status LocateProtocol returns for a protocol name (for example a warning). With a warning
  /// the interface pointer is still handed out when the protocol is installed (so a caller that
  /// ignores the status is caught using it); with an error it is set to null.
  std::map<std::string, uint64_t> locateStatus;
  /// Protocol names for which LocateProtocol returns EFI_SUCCESS with a null interface, whether
  /// the protocol is installed or not (a broken database, or a producer that installed null).
  /// Takes precedence over locateStatus.
  std::vector<std::string> locateNullInterface;
};

/// The companion driver TollvaneBert and what it needs of the platform.
struct BertConfig {
  /// The companion runs after the driver, in the same environment, as the next image the core
  /// dispatches.
  bool run = false;
  /// The platform offers the ACPI table protocol (only when the companion runs).
  bool acpiTableProtocol = true;
  /// Every InstallAcpiTable call fails with this status and keeps nothing.
  std::optional<uint64_t> installStatus;
};

/// Names by which scenarios and faults refer to the sibling modules' protocols.
inline constexpr const char *kProtocolNames[] = {"DebugPrint", "Pcd", "SystemInfo", "Arvex",
                                                 "FerrinHostData"};

struct PlatformConfig {
  /// Where the scenario came from (for messages); empty for the embedded default.
  std::string source;
  std::string description;
  PolicyConfig policy;
  bool configHobPresent = true;
  bool hobListPresent = true;
  /// HOBs planted as these exact bytes, in order, before every other GUID HOB of the list (after
  /// the phase hand-off HOB): malformed HOBs the driver must survive. No padding is added.
  std::vector<std::vector<uint8_t>> rawHobs;
  FerrinConfig ferrin;
  StaticPointerTableConfig staticPointerTable;
  SystemInfoConfig systemInfo;
  PcdConfig pcd;
  DebugPrintConfig debugPrint;
  ArvexConfig arvex;
  PmcConfig pmc;
  ProcessorConfig processor;
  WorkaroundsConfig workarounds;
  /// Initial configuration-space DWORDs of PCI functions on segment 0, keyed by the PCI segment
  /// address of the DWORD (4-byte aligned). A function exists when any of its DWORDs is given.
  std::map<uint64_t, uint32_t> pciConfig;
  /// Initial socket configuration registers: socket -> register identifier -> value.
  std::map<uint8_t, std::map<uint32_t, uint32_t>> csrs;
  /// The sockets' Trelm functions; a socket without an entry has none (its identification reads
  /// all ones).
  std::map<uint8_t, TrelmConfig> trelm;
  VekConfig vek;
  uint64_t tplAtEntry = 4;  // TPL_APPLICATION
  FaultConfig faults;
  BertConfig bert;
};

}  // namespace tollvane::sim
