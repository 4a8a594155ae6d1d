/** @file
  The test platform module of the dispatch OVMF (scripts/edk2-build.sh ovmf): a DXE driver in
  the firmware volume ahead of Tollvane.efi and TollvaneBert.efi that plays, from the DXE
  dispatcher's own run, the platform the UEFI harness application plays (tests/uefi/Harness,
  whose parts it is linked from): the scenario's description comes from QEMU's firmware
  configuration file opt/tollvane/platform.bin (tollvane-sim export), so that one firmware image
  serves every scenario.

  Its entry plays the description (sibling protocols, PCD override, memory, register model,
  conversations), so the driver's dependency expression (the register-access and system
  information protocols) holds only once the whole platform is in place, and watches the images
  the core loads. When the core loads the driver or the companion from the volume, the module
  puts its own function in front of the image's entry point, which the core calls next:
    - around the driver's entry: the description's HOB list in the configuration table, the
      driver's service calls compared, its MMIO answered from the bench's conversation; after
      it, "TVH status ..." and the replay's end, as the harness prints them;
    - around the companion's entry: its service calls compared and "TVH bert-status ...". The
      core starts it only after the driver, and only when the description asks for it, as the
      harness does: in the dispatch OVMF it also waits for a protocol of this module's, which
      is installed once the driver's entry has returned and the description asks for it;
  then the consumer's view and the registers, and "TVH done PASS" or "TVH done FAIL". The boot
  goes on: the boot manager, a shell, Linux. A driver never dispatched before the end of DXE is
  a FAIL. Every line goes to the first serial port, where tests/edk2/ovmf-dispatch-test.sh and
  tests/uefi/ovmf-linux-test.sh read them.
**/
#include "FwCfg.h"

#include "tests/uefi/Harness/Console.h"
#include "tests/uefi/Harness/Harness.h"

#include <Pi/PiHob.h>
#include <Protocol/Arvex.h>
#include <Protocol/Pcd.h>
#include <Protocol/SystemInfo.h>

namespace {

/// The FILE_GUIDs of firmware/Driver/Dxe/Tollvane/Tollvane.inf and TollvaneBert.inf.
constexpr EFI_GUID kDriverFile = {
    0x0326F2A8, 0xF6C2, 0x43D8, {0x86, 0x1C, 0x10, 0x8D, 0xA9, 0x5C, 0xA4, 0x22}};
constexpr EFI_GUID kCompanionFile = {
    0x7C2C5044, 0xE858, 0x4CDA, {0x9D, 0x7F, 0x98, 0xE5, 0xCA, 0x77, 0x6A, 0x06}};
constexpr EFI_GUID kEndOfDxeEventGroup = {
    0x02CE967A, 0xDD7E, 0x4FFC, {0x9E, 0xE7, 0x81, 0x0C, 0xF0, 0x47, 0x08, 0x80}};

/// Installed (with no interface) once the driver's entry has returned and the description asks
/// for the companion: the dispatch OVMF gives the companion this in its dependency expression
/// besides the ACPI table protocol (scripts/edk2-build.sh ovmf), so that the core starts it
/// after the driver, as the harness does, and not at all when the scenario has none.
constexpr EFI_GUID kDriverReturned = {
    0x62B118B5, 0xCBF8, 0x49FF, {0x85, 0x9E, 0x0C, 0xC6, 0x01, 0xF7, 0xBA, 0xDA}};

constexpr CONST CHAR8 *kDescriptionFile = "opt/tollvane/platform.bin";

constexpr UINT32 kEvtNotifySignal = 0x00000200;
constexpr UINT32 kByRegisterNotify = 1;
typedef VOID(EFIAPI *DISPATCH_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);
typedef EFI_STATUS(EFIAPI *DISPATCH_CREATE_EVENT)(UINT32 Type, EFI_TPL Tpl, DISPATCH_EVENT_NOTIFY Notify,
                                                  VOID *Context, EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *DISPATCH_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL Tpl, DISPATCH_EVENT_NOTIFY Notify,
                                                     CONST VOID *Context, CONST EFI_GUID *Group,
                                                     EFI_EVENT *Event);
typedef EFI_STATUS(EFIAPI *DISPATCH_REGISTER_PROTOCOL_NOTIFY)(EFI_GUID *Protocol, EFI_EVENT Event,
                                                              VOID **Registration);

/// What the DXE core keeps per image, as far as this module reads it: the core's private
/// record begins 40 bytes before the loaded image protocol it installs (its signature, the
/// image's handle, its type, whether it started, the entry point it will call).
struct CORE_IMAGE_RECORD {
  UINT64 Signature;
  EFI_HANDLE Handle;
  UINT64 Type;
  BOOLEAN Started;
  UINT8 Padding[7];  ///< zero: the core allocates the record zeroed
  EFI_IMAGE_ENTRY_POINT EntryPoint;
};
constexpr UINT64 kCoreImageSignature = 'l' | ('d' << 8) | ('r' << 16) | (static_cast<UINT64>('i') << 24);
STATIC_ASSERT(sizeof(CORE_IMAGE_RECORD) == 40, "the loaded image protocol follows the core's record");

/// The device-path node of a file in a firmware volume: the file path the core loads a
/// dispatched driver with.
struct FV_FILE_NODE {
  UINT8 Type;     ///< 4: media
  UINT8 SubType;  ///< 6: file in a firmware volume
  UINT8 Length[2];
  EFI_GUID File;
};

enum RUN_STAGE {
  StageWaitingDriver,  ///< played; the driver's entry is still to come
  StageWaitingCompanion,
  StageEnded,    ///< "TVH done" said: every later entry passes through
  StageRefused,  ///< no platform in place: neither driver is started
};

RUN_STAGE gStage = StageRefused;
VOID *gImageRegistration;
VOID *gFirmwareHobList;
VOID *gScenarioHobList;
EFI_IMAGE_ENTRY_POINT gDriverEntry;
EFI_IMAGE_ENTRY_POINT gCompanionEntry;

/// The configuration table's HOB list now.
VOID *CurrentHobList() {
  for (UINTN I = 0; I < gSt->NumberOfTableEntries; I++) {
    if (SameGuid(&gSt->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid))
      return gSt->ConfigurationTable[I].VendorTable;
  }
  return nullptr;
}

BOOLEAN SetHobList(VOID *List) {
  return !EFI_ERROR(gBs->InstallConfigurationTable(const_cast<EFI_GUID *>(&gEfiHobListGuid), List));
}

/// The end of the run, once: the consumer's view, the registers, what the firmware had put
/// back, and the overall verdict.
VOID EndRun() {
  if (gStage == StageEnded) return;
  gStage = StageEnded;
  UnwrapServices();
  FinishConversations();
  ConsumeRecordRegions();
  ReportRegisters();
  Verdict(RestorePcd(), "pcd-restored");
  Say(AllVerdictsPassed() ? "done PASS" : "done FAIL");
}

EFI_STATUS EFIAPI DriverEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  if (gStage == StageRefused) return EFI_NOT_STARTED;
  if (gStage != StageWaitingDriver) return gDriverEntry(ImageHandle, SystemTable);
  // The driver finds its HOBs at its entry; the firmware's list is back as soon as it returns,
  // for the modules the core loads after it.
  if (gScenarioHobList != nullptr) Verdict(SetHobList(gScenarioHobList), "hob-list-replaced");
  Verdict(WrapServices(ImageHandle), "wrap-driver-services");
  Say("driver-start");
  EFI_STATUS Status = EFI_ABORTED;
  if (StartMmioReplay()) {
    Status = gDriverEntry(ImageHandle, SystemTable);
    FinishMmioReplay();
    SayStatus("status", Status);
    ReportMmioReplay();
  }
  if (gScenarioHobList != nullptr) Verdict(SetHobList(gFirmwareHobList), "hob-list-restored");
  gStage = StageWaitingCompanion;
  if (!CompanionAsked()) {
    EndRun();
  } else {
    Verdict(InstallOnNewHandle(&kDriverReturned, nullptr), "companion-released");
  }
  return Status;
}

EFI_STATUS EFIAPI CompanionEntry(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  if (gStage == StageRefused) return EFI_NOT_STARTED;
  if (gStage == StageEnded) return gCompanionEntry(ImageHandle, SystemTable);
  if (!CompanionAsked()) return EFI_NOT_STARTED;  // the scenario's platform has no companion
  if (gStage == StageWaitingDriver) {
    // Started before the driver, it would find no record copy whatever the driver does.
    Verdict(FALSE, "companion-after-driver", "the core starts the companion before the driver; stage",
            gStage);
    EndRun();
    return EFI_NOT_STARTED;
  }
  Verdict(WrapServices(ImageHandle), "wrap-companion-services");
  EFI_STATUS Status = gCompanionEntry(ImageHandle, SystemTable);
  SayStatus("bert-status", Status);
  EndRun();
  return Status;
}

/// Puts Entry in front of the entry point the core will call for the image Handle, keeping the
/// image's own in *Original; FALSE (nothing changed) when the core's record is not where and
/// what this module expects.
BOOLEAN HookEntry(EFI_HANDLE Handle, HARNESS_LOADED_IMAGE *Loaded, EFI_IMAGE_ENTRY_POINT Entry,
                  EFI_IMAGE_ENTRY_POINT *Original) {
  CORE_IMAGE_RECORD *Record =
      reinterpret_cast<CORE_IMAGE_RECORD *>(reinterpret_cast<UINT8 *>(Loaded) - sizeof(CORE_IMAGE_RECORD));
  // The image's own entry point, from its PE header: the record's must be that one.
  CONST UINT8 *Base = static_cast<CONST UINT8 *>(Loaded->ImageBase);
  UINT32 PeOffset = 0;
  UINT32 EntryOffset = 0;
  gBs->CopyMem(&PeOffset, const_cast<UINT8 *>(Base + 0x3C), sizeof(PeOffset));
  gBs->CopyMem(&EntryOffset, const_cast<UINT8 *>(Base + PeOffset + 0x28), sizeof(EntryOffset));
  if (Record->Signature != kCoreImageSignature || Record->Handle != Handle || Record->Started ||
      reinterpret_cast<CONST UINT8 *>(Record->EntryPoint) != Base + EntryOffset) {
    return FALSE;
  }
  *Original = Record->EntryPoint;
  Record->EntryPoint = Entry;
  return TRUE;
}

/// Every image the core loads: the driver's and the companion's entries are hooked.
VOID EFIAPI OnImageLoaded(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(reinterpret_cast<HARNESS_LOCATE_HANDLE>(gBs->LocateHandle)(
            kByRegisterNotify, nullptr, gImageRegistration, &Size, &Handle))) {
      return;
    }
    HARNESS_LOADED_IMAGE *Loaded = nullptr;
    if (EFI_ERROR(gBs->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gHarnessLoadedImageProtocolGuid),
                                      reinterpret_cast<VOID **>(&Loaded))) ||
        Loaded->FilePath == nullptr) {
      continue;
    }
    CONST FV_FILE_NODE *Node = static_cast<CONST FV_FILE_NODE *>(Loaded->FilePath);
    if (Node->Type != 4 || Node->SubType != 6) continue;
    if (SameGuid(&Node->File, &kDriverFile)) {
      Verdict(HookEntry(Handle, Loaded, DriverEntry, &gDriverEntry), "driver-entry-hooked");
    } else if (SameGuid(&Node->File, &kCompanionFile)) {
      Verdict(HookEntry(Handle, Loaded, CompanionEntry, &gCompanionEntry), "companion-entry-hooked");
    }
  }
}

/// The first protocol of the driver's dependency expression that is not installed; null when
/// all are.
CONST CHAR8 *MissingDependency() {
  struct DEPENDENCY {
    CONST EFI_GUID *Guid;
    CONST CHAR8 *Name;
  };
  CONST DEPENDENCY Dependencies[] = {{&gPcdProtocolGuid, "PCD protocol"},
                                     {&gArvexProtocolGuid, "register-access protocol"},
                                     {&gSystemInfoProtocolGuid, "system information protocol"}};
  for (CONST DEPENDENCY &D : Dependencies) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBs->LocateProtocol(const_cast<EFI_GUID *>(D.Guid), nullptr, &Interface))) return D.Name;
  }
  return nullptr;
}

/// The end of DXE: every driver the core could dispatch has run.
VOID EFIAPI OnEndOfDxe(IN EFI_EVENT Event, IN VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  if (gStage == StageEnded || gStage == StageRefused) return;
  Verdict(FALSE, gStage == StageWaitingDriver ? "driver-dispatched" : "companion-dispatched",
          "not started by the end of DXE; stage", gStage);
  EndRun();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI DispatchPlatformMain(IN EFI_HANDLE ImageHandle,
                                                  IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  gSt = SystemTable;
  gBs = SystemTable->BootServices;
  Say("start");
  // The images are watched first, so that without a platform in place neither driver starts.
  gStage = StageRefused;
  EFI_EVENT ImageEvent = nullptr;
  EFI_EVENT EndOfDxe = nullptr;
  EFI_STATUS Status = reinterpret_cast<DISPATCH_CREATE_EVENT>(gBs->CreateEvent)(
      kEvtNotifySignal, TPL_CALLBACK, OnImageLoaded, nullptr, &ImageEvent);
  if (!EFI_ERROR(Status)) {
    Status = reinterpret_cast<DISPATCH_REGISTER_PROTOCOL_NOTIFY>(gBs->RegisterProtocolNotify)(
        const_cast<EFI_GUID *>(&gHarnessLoadedImageProtocolGuid), ImageEvent, &gImageRegistration);
  }
  if (!EFI_ERROR(Status)) {
    Status = reinterpret_cast<DISPATCH_CREATE_EVENT_EX>(gBs->CreateEventEx)(
        kEvtNotifySignal, TPL_CALLBACK, OnEndOfDxe, nullptr, &kEndOfDxeEventGroup, &EndOfDxe);
  }
  Verdict(!EFI_ERROR(Status), "watch-images", EFI_ERROR(Status) ? "status" : nullptr, Status);
  if (EFI_ERROR(Status)) {
    Say("done FAIL");
    return Status;
  }

  UINT8 *Description = nullptr;
  UINT64 DescriptionSize = 0;
  FW_CFG_RESULT Read = FwCfgReadFile(kDescriptionFile, &Description, &DescriptionSize);
  Verdict(Read == FwCfgRead, "read-platform-description",
          Read == FwCfgRead ? nullptr : "no firmware configuration file opt/tollvane/platform.bin; reason",
          Read);
  if (Read != FwCfgRead) {
    Say("done FAIL");
    return EFI_SUCCESS;  // stays resident, holding both drivers back
  }

  ResetConversations();
  gFirmwareHobList = CurrentHobList();
  UINT32 Signature = 0;
  BOOLEAN Played = PlayDescription(Description, DescriptionSize, &Signature);
  // The description's HOB list stands only for the driver's entry.
  VOID *ScenarioList = CurrentHobList();
  if (ScenarioList != gFirmwareHobList) {
    gScenarioHobList = ScenarioList;
    SetHobList(gFirmwareHobList);
  }
  if (!Played) {
    Say("done FAIL");
    return EFI_SUCCESS;  // what was installed before the failure lives in this image
  }
  UINT32 Eax, Ebx, Ecx, Edx;
  __asm__ volatile("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(1), "c"(0));
  Verdict(Eax == Signature, "processor-signature", Eax == Signature ? nullptr : "CPUID leaf 1 EAX is", Eax);
  // A platform without one of the protocols the driver's dependency expression names never
  // has it dispatched: the application-started run shows what the driver does then, a
  // dispatched boot cannot. Said as "TVH held-back ..." and "TVH done HELD", the driver is
  // left to the core (which lists it as discovered but not loaded).
  CONST CHAR8 *Missing = MissingDependency();
  if (Missing != nullptr) {
    CONSOLE_LINE Line;
    LineStart(&Line);
    LineText(&Line, "TVH held-back the description installs no ");
    LineText(&Line, Missing);
    LineText(&Line, ", which the driver's dependency expression waits for");
    LineEnd(&Line);
    Say("done HELD");
    return EFI_SUCCESS;
  }
  gStage = StageWaitingDriver;
  return EFI_SUCCESS;
}
