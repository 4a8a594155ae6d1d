/*
 * Plays the firmware modules a driver calls: debug print, PCD, system information, register access
 * and, where configured, ready-made host data. The constructor registers the object with the
 * environment, fills each interface and installs or defers it. The interfaces hold plain
 * functions, which find their target through the active DxeEnvironment: debug print and PCD calls
 * go to this class, configuration accesses straight to the machine. Print and Assert append to
 * lists kept for the run. A call of the wrong shape, an unknown token or an unsupported member
 * becomes a finding, and the call still returns.
 */
#include "sim/siblings/SiblingModules.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "sim/dxe/DxeEnvironment.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/siblings/Formatter.h"
#include "sim/dxe/HobListBuilder.h"

#include <Protocol/FerrinHostData.h>

namespace tollvane::sim {

namespace {

// The services that use this return nothing or a bare value, so they have no status with which to
// report a missing platform; the process stops instead.
SiblingModules &Active() {
  SiblingModules *s = DxeEnvironment::Active().Siblings();
  if (s == nullptr) {
    std::fprintf(stderr, "tollvane-sim: a sibling protocol was called with no platform active\n");
    std::abort();
  }
  return *s;
}

constexpr const char *kModuleShapeOnOldRevision = "debug-print-shape";

VOID EFIAPI PrintService(UINT64 Level, CONST CHAR8 *Format, VA_LIST Args) {
  // A null module tells Print that the call came through the member without a module name.
  Active().Print(nullptr, Level, Format, Args);
}
VOID EFIAPI AssertService(CONST CHAR8 *File, UINT64 Line, CONST CHAR8 *Description) {
  Active().Assert(nullptr, File, Line, Description);
}
VOID EFIAPI PrintWithModuleService(UINT64 Level, CONST CHAR8 *ModuleName, CONST CHAR8 *Format, VA_LIST Args) {
  // A null name from the caller becomes an empty one, because null would make Print take this for
  // the call without a module.
  Active().Print(ModuleName != nullptr ? ModuleName : "", Level, Format, Args);
}
VOID EFIAPI AssertWithModuleService(CONST CHAR8 *ModuleName, CONST CHAR8 *File, UINT64 Line,
                                    CONST CHAR8 *Description) {
  Active().Assert(ModuleName != nullptr ? ModuleName : "", File, Line, Description);
}
// Fills the reserved slot so that a call through it is recorded rather than jumping to a null
// address.
VOID EFIAPI DebugPrintReservedService() { Active().Unsupported("DebugPrint", "member at 0x20"); }

UINT8 EFIAPI PcdGet8Service(UINTN Token) { return Active().PcdGet8(Token); }
UINT16 EFIAPI PcdGet16Service(UINTN Token) {
  // The temporary string lives until the end of the full expression, so its c_str() stays valid
  // throughout the call.
  Active().Unsupported("Pcd", ("Get16 of token " + std::to_string(Token)).c_str());
  return 0;
}
UINT32 EFIAPI PcdGet32Service(UINTN Token) {
  Active().Unsupported("Pcd", ("Get32 of token " + std::to_string(Token)).c_str());
  return 0;
}
UINT64 EFIAPI PcdGet64Service(UINTN Token) { return Active().PcdGet64(Token); }
VOID EFIAPI PcdSetSkuService() { Active().Unsupported("Pcd", "SetSku"); }

// Copies the record into plain words for the machine. The caller must have ruled out null, and the
// record must not exceed the array's 16 bytes; words it does not fill stay zero.
std::array<uint32_t, 4> RecordWords(const ARVEX_ADDRESS *Address) {
  std::array<uint32_t, 4> words{};
  std::memcpy(words.data(), Address, sizeof *Address);
  return words;
}

EFI_STATUS EFIAPI ArvexReadService(ARVEX_ADDRESS *Address, VOID *Buffer) {
  EmulatedMachine &machine = DxeEnvironment::Active().Machine();
  // Null pointers are turned away before RecordWords reads the address. If both are null, only the
  // address record is named.
  if (Address == nullptr || Buffer == nullptr) {
    machine.ConfigRejected(Address == nullptr ? "Read with a null address record"
                                              : "Read with a null buffer");
    return EFI_INVALID_PARAMETER;
  }
  return machine.ConfigRead(RecordWords(Address), Buffer);
}

EFI_STATUS EFIAPI ArvexWriteService(ARVEX_ADDRESS *Address, VOID *Buffer) {
  EmulatedMachine &machine = DxeEnvironment::Active().Machine();
  if (Address == nullptr || Buffer == nullptr) {
    machine.ConfigRejected(Address == nullptr ? "Write with a null address record"
                                              : "Write with a null buffer");
    return EFI_INVALID_PARAMETER;
  }
  return machine.ConfigWrite(RecordWords(Address), Buffer);
}

}  // namespace

SiblingModules::SiblingModules(const PlatformConfig &Config, DxeEnvironment &Environment,
                               EmulatedMachine &Machine)
    : config_(Config), environment_(Environment), machine_(Machine) {
  // Active() finds the object through this registration, so it comes before any interface is
  // installed.
  environment_.SetSiblings(this);

  debugPrint_ =
      static_cast<DEBUG_PRINT_PROTOCOL *>(environment_.AllocatePlatformPages(sizeof(DEBUG_PRINT_PROTOCOL)));
  // Print and Assert read the revision back from this field to decide which call shape is right.
  debugPrint_->ProtocolRevision = Config.debugPrint.revision;
  debugPrint_->Print = PrintService;
  debugPrint_->Assert = AssertService;
  debugPrint_->PrintWithModule = PrintWithModuleService;
  // The slot is a plain pointer in the protocol, hence the cast of the function's address.
  debugPrint_->Reserved = reinterpret_cast<void *>(&DebugPrintReservedService);
  debugPrint_->AssertWithModule = AssertWithModuleService;

  pcd_ = static_cast<PCD_PROTOCOL *>(environment_.AllocatePlatformPages(sizeof(PCD_PROTOCOL)));
  pcd_->SetSku = reinterpret_cast<void *>(&PcdSetSkuService);
  pcd_->Get8 = PcdGet8Service;
  pcd_->Get16 = PcdGet16Service;
  pcd_->Get32 = PcdGet32Service;
  pcd_->Get64 = PcdGet64Service;

  systemInfo_ = static_cast<SYSTEM_INFO *>(environment_.AllocatePlatformPages(sizeof(SYSTEM_INFO)));
  systemInfo_->SocketPresentBitmap = Config.systemInfo.socketPresentBitmap;
  systemInfo_->PcieMmcfgBase = Config.systemInfo.pcieMmcfgBase;
  systemInfo_->ChopSocketIndex = Config.systemInfo.chopSocketIndex;

  arvex_ = static_cast<ARVEX_PROTOCOL *>(environment_.AllocatePlatformPages(sizeof(ARVEX_PROTOCOL)));
  arvex_->Read = ArvexReadService;
  arvex_->Write = ArvexWriteService;

  InstallOrSchedule("DebugPrint", gDebugPrintProtocolGuid, debugPrint_, Config.debugPrint.present);
  InstallOrSchedule("Pcd", gPcdProtocolGuid, pcd_, Config.pcd.present);
  InstallOrSchedule("SystemInfo", gSystemInfoProtocolGuid, systemInfo_, Config.systemInfo.present);
  InstallOrSchedule("Arvex", gArvexProtocolGuid, arvex_, Config.arvex.present);

  if (Config.ferrin.preinstalled) {
    // Another module built it from the same HOB contents, in runtime memory below 4 GiB.
    ferrin_ = static_cast<uint8_t *>(
        environment_.AllocatePlatformPages(FERRIN_HOST_DATA_PAGES * kPageSize, EfiRuntimeServicesCode));
    const uint32_t offsets[] = {FERRIN_HOST_DATA_BLOCK0_OFFSET, FERRIN_HOST_DATA_BLOCK1_OFFSET,
                                FERRIN_HOST_DATA_BLOCK2_OFFSET};
    // Each block goes to its own fixed offset in the pages; bytes between the blocks are left as
    // the allocation gave them.
    for (unsigned i = 0; i < 3; ++i) {
      const std::vector<uint8_t> block = FerrinBlock(Config.ferrin, i);
      std::memcpy(ferrin_ + offsets[i], block.data(), block.size());
    }
    // Presence was already decided by the branch, hence the true. The instance can still be made
    // late by a fault under this name.
    InstallOrSchedule("FerrinHostData", gFerrinHostDataProtocolGuid, ferrin_, true);
  }
}

void SiblingModules::InstallOrSchedule(const char *Name, const EFI_GUID &Guid, void *Interface,
                                       bool Present) {
  // An absent protocol stays absent, even if the faults give it a time to appear.
  if (!Present) {
    return;
  }
  auto late = config_.faults.appearAfterRegisterAccesses.find(Name);
  // A count of 0 means the same as no entry: install at once.
  if (late == config_.faults.appearAfterRegisterAccesses.end() || late->second == 0) {
    environment_.InstallPlatformProtocol(Guid, Interface);
    return;
  }
  DxeEnvironment *environment = &environment_;
  // The callback runs after this function has returned, so it takes a copy of the GUID instead of
  // the reference. The environment pointer must still be valid when the access count is reached.
  const EFI_GUID guid = Guid;
  machine_.OnRegisterAccesses(late->second, [environment, guid, Interface] {
    environment->InstallPlatformProtocol(guid, Interface);
  });
}

void SiblingModules::Print(const char *Module, UINT64 Level, const CHAR8 *Format, VA_LIST Args) {
  const bool moduleShape = Module != nullptr;
  const bool newRevision = debugPrint_->ProtocolRevision > DEBUG_PRINT_MODULE_REVISION;
  // The inequality catches both mistakes: the plain call on a revision above
  // DEBUG_PRINT_MODULE_REVISION, and the module call on one at or below it. Either way the message
  // is still logged.
  if (moduleShape != newRevision) {
    machine_.Findings().Add(kModuleShapeOnOldRevision,
                            std::string(moduleShape ? "PrintWithModule" : "Print") +
                                " called on a revision " + std::to_string(debugPrint_->ProtocolRevision) +
                                " protocol");
  }
  FormattedMessage message = FormatFirmwareMessage(Format, Args);
  // Each unknown conversion gets its own finding, quoting the whole format so the message can be
  // found. Format may be null, which a std::string cannot be built from.
  for (const std::string &conversion : message.unknownConversions) {
    machine_.Findings().Add("format-conversion", "unknown conversion " + conversion + " in \"" +
                                                     std::string(Format != nullptr ? Format : "") + "\"");
  }
  // The line is stamped with the machine's emulated clock, not the host's time.
  log_.push_back(
      LogLine{Level, std::move(message.text), moduleShape ? Module : "", machine_.Clock().Picoseconds()});
}

// Only records the report and returns, so the driver runs on past a failed assertion. The shape of
// the call is checked against the revision as in Print.
void SiblingModules::Assert(const char *Module, const CHAR8 *File, UINT64 Line, const CHAR8 *Description) {
  const bool moduleShape = Module != nullptr;
  const bool newRevision = debugPrint_->ProtocolRevision > DEBUG_PRINT_MODULE_REVISION;
  if (moduleShape != newRevision) {
    machine_.Findings().Add(kModuleShapeOnOldRevision,
                            std::string(moduleShape ? "AssertWithModule" : "Assert") +
                                " called on a revision " + std::to_string(debugPrint_->ProtocolRevision) +
                                " protocol");
  }
  assertions_.push_back(AssertionReport{File != nullptr ? File : "", Line,
                                        Description != nullptr ? Description : "",
                                        moduleShape ? Module : ""});
}

// Knows a single token. Any other, including one that only Get64 serves, gives a finding and reads
// as 0.
UINT8 SiblingModules::PcdGet8(UINTN Token) {
  if (Token == PCD_TOKEN_DEBUG_LEVEL_SELECT) {
    return config_.pcd.debugLevelSelect;
  }
  machine_.Findings().Add("pcd-unknown-token", "Get8 of token " + std::to_string(Token));
  return 0;
}

UINT64 SiblingModules::PcdGet64(UINTN Token) {
  if (Token == PCD_TOKEN_PCIE_MMCFG_BASE) {
    return config_.pcd.pcieMmcfgBase;
  }
  machine_.Findings().Add("pcd-unknown-token", "Get64 of token " + std::to_string(Token));
  return 0;
}

// Records the call only; a service with a return value supplies its own, such as the 0 from Get16
// and Get32.
void SiblingModules::Unsupported(const char *Protocol, const char *Member) {
  machine_.Findings().Add("unsupported-service", std::string(Protocol) + " " + Member + " called");
}

}  // namespace tollvane::sim
