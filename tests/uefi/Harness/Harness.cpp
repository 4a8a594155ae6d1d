/** @file
  The UEFI harness: a UEFI application that plays, in real firmware, the platform a scenario
  describes (the sibling modules' protocols, the HOBs, the register model, the BAR windows),
  loads and starts Tollvane.efi beside it (and the companion TollvaneBert.efi after it when the
  description asks), then acts as the later boot component that reads what the driver left.
  Every result is one console line starting "TVH "; `verdict` lines are the harness's own
  checks, the others are compared with what the bench expects. With a list of scenarios on the
  volume it runs them all in this one boot (ScenarioList.cpp); otherwise the one \platform.bin.
  It ends with ResetSystem, so that the machine stops by itself, or, when the volume holds a
  kernel, by starting it.
**/
#include "Harness.h"

#include "Console.h"

#include <Pi/PiHob.h>

// Both are null until HarnessMain fills them from its SystemTable argument, so nothing that uses a
// firmware service may run before that.
EFI_SYSTEM_TABLE *gSt;
EFI_BOOT_SERVICES *gBs;

BOOLEAN SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *X = reinterpret_cast<CONST UINT8 *>(A);
  CONST UINT8 *Y = reinterpret_cast<CONST UINT8 *>(B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) return FALSE;
  }
  return TRUE;
}

namespace {

// Sticky for the whole boot: Verdict can only turn it FALSE, and RunDescription does not reset it,
// so one failed check in one scenario makes the final line "done FAIL".
BOOLEAN gAllVerdictsPass = TRUE;
// What the configuration table pointed at before ReplaceHobList. It stays null when the firmware
// had no HOB list entry, and putting null back then removes the entry again.
VOID *gFirmwareHobList;
BOOLEAN gHobListReplaced;
// Kept because Finish takes no argument, yet BootLinux needs the harness's own handle to find the
// volume.
EFI_HANDLE gImage;
/// The description asks for the companion driver after the driver.
BOOLEAN gRunCompanion;

}  // namespace

// Control gets past BootLinux when there is no kernel or when it could not be started or returned;
// the shutdown below then ends the boot.
[[noreturn]] VOID Finish(VOID) {
  Say(gAllVerdictsPass ? "done PASS" : "done FAIL");
  // With a kernel on the volume, a run whose every check passed hands the machine to it; the
  // kernel's own power-off then ends the boot.
  if (gAllVerdictsPass) BootLinux(gImage);
  reinterpret_cast<HARNESS_RESET_SYSTEM>(gSt->RuntimeServices->ResetSystem)(HARNESS_RESET_SHUTDOWN,
                                                                            EFI_SUCCESS, 0, nullptr);
  // ResetSystem is not expected to return. If it did, this loop would keep the noreturn promise
  // that callers such as HarnessMain rely on.
  for (;;) {
    __asm__ volatile("hlt");
  }
}

namespace {

/// Points the configuration table's HOB list at List (null: removes the entry), keeping the
/// firmware's to put back.
BOOLEAN ReplaceHobList(VOID *List) {
  for (UINTN I = 0; I < gSt->NumberOfTableEntries; I++) {
    if (SameGuid(&gSt->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid)) {
      gFirmwareHobList = gSt->ConfigurationTable[I].VendorTable;
    }
  }
  // Set only when the firmware accepted the change, so RunDescription does not try to undo a
  // replacement that never happened.
  gHobListReplaced =
      !EFI_ERROR(gBs->InstallConfigurationTable(const_cast<EFI_GUID *>(&gEfiHobListGuid), List));
  return gHobListReplaced;
}

/// Plays one section; FALSE when it cannot (malformed, or the firmware refused).
BOOLEAN PlaySection(CONST TVP_SECTION *Section, CONST UINT8 *Body, UINT32 *Signature) {
  // Several section types start with one 64-bit value, so it is fetched once here. A shorter body
  // leaves it 0, and each case that uses it checks the size itself.
  UINT64 Address = 0;
  if (Section->Size >= sizeof(Address)) gBs->CopyMem(&Address, const_cast<UINT8 *>(Body), sizeof(Address));
  switch (Section->Type) {
    case TVP_SECTION_MEMORY: {
      // This wraps when the body is shorter than the address, which is harmless because the size
      // test comes first in the condition below and returns before Bytes is used.
      UINT64 Bytes = Section->Size - sizeof(Address);
      EFI_PHYSICAL_ADDRESS At = Address;
      // AllocateAddress demands exactly the pages the description names and fails if they are
      // taken, since addresses inside the scenario's data must hold as written. A body of 0x2008
      // bytes is 8 bytes of address and 0x2000 of contents, so two pages.
      if (Section->Size < sizeof(Address) || (Address & EFI_PAGE_MASK) != 0 || (Bytes & EFI_PAGE_MASK) != 0 ||
          EFI_ERROR(gBs->AllocatePages(AllocateAddress, EfiBootServicesData, Bytes / EFI_PAGE_SIZE, &At))) {
        return FALSE;
      }
      // Recorded so that CleanUpRun can free the pages before the next scenario, which may ask for
      // the same addresses.
      NoteHarnessPages(At, Bytes / EFI_PAGE_SIZE);
      gBs->CopyMem(reinterpret_cast<VOID *>(At), const_cast<UINT8 *>(Body + sizeof(Address)), Bytes);
      return TRUE;
    }
    case TVP_SECTION_HOB_LIST:
      // An address of 0 becomes a null list, which plays a platform without a HOB list entry.
      return Section->Size == sizeof(Address) && ReplaceHobList(reinterpret_cast<VOID *>(Address));
    case TVP_SECTION_PROTOCOL_AT: {
      TVP_PROTOCOL_AT At;
      if (Section->Size != sizeof(At)) return FALSE;
      gBs->CopyMem(&At, const_cast<UINT8 *>(Body), sizeof(At));
      // Interface is a number from the description, used as the address of the protocol structure;
      // nothing is allocated or filled in for it here.
      return InstallOnNewHandle(&At.Guid, reinterpret_cast<VOID *>(At.Interface));
    }
    case TVP_SECTION_DEBUG_PRINT:
      return Section->Size == sizeof(Address) && InstallDebugPrint(Address);
    case TVP_SECTION_PCD: {
      TVP_PCD Pcd;
      if (Section->Size != sizeof(Pcd)) return FALSE;
      gBs->CopyMem(&Pcd, const_cast<UINT8 *>(Body), sizeof(Pcd));
      BOOLEAN Done = OverridePcd(&Pcd);
      // Reported on both outcomes, so a failed override gives two FAIL lines: this one and
      // PlayDescription's "cannot play section".
      Verdict(Done, "pcd-token-56-overridden");
      return Done;
    }
    case TVP_SECTION_ARVEX:
      return Section->Size == 0 && InstallArvex();
    case TVP_SECTION_CSR: {
      TVP_CSR Csr;
      if (Section->Size != sizeof(Csr)) return FALSE;
      gBs->CopyMem(&Csr, const_cast<UINT8 *>(Body), sizeof(Csr));
      return AddCsr(&Csr);
    }
    case TVP_SECTION_PCI: {
      TVP_PCI Pci;
      if (Section->Size != sizeof(Pci)) return FALSE;
      gBs->CopyMem(&Pci, const_cast<UINT8 *>(Body), sizeof(Pci));
      return AddPci(&Pci);
    }
    case TVP_SECTION_MMIO_CONVERSATION:
      return AddMmioConversation(Body, Section->Size);
    case TVP_SECTION_PROCESSOR:
      // The body must hold two 32-bit values, but only the first, the CPUID signature, is taken.
      if (Section->Size != 2 * sizeof(UINT32)) return FALSE;
      gBs->CopyMem(Signature, const_cast<UINT8 *>(Body), sizeof(UINT32));
      return TRUE;
    case TVP_SECTION_CONFIG_CONVERSATION:
      return SetConfigConversation(Body, Section->Size);
    case TVP_SECTION_SERVICE_CONVERSATION:
      return SetServiceConversation(Body, Section->Size);
    case TVP_SECTION_FAULTS:
      return SetFaults(Body, Section->Size);
    case TVP_SECTION_COMPANION:
      // The section is a bare flag. One with a body is refused and leaves the companion off.
      gRunCompanion = Section->Size == 0;
      return gRunCompanion;
    default:
      return FALSE;
  }
}

}  // namespace

// Sections take effect one by one in file order, and a failure does not undo the earlier ones.
// That is left to the end of RunDescription and to CleanUpRun, so both must cope with a
// half-played description.
BOOLEAN PlayDescription(IN CONST UINT8 *Data, IN UINT64 Size, OUT UINT32 *Signature) {
  TVP_HEADER Header;
  if (Size < sizeof(Header)) {
    Verdict(FALSE, "description", "shorter than its header:", Size);
    return FALSE;
  }
  gBs->CopyMem(&Header, const_cast<UINT8 *>(Data), sizeof(Header));
  if (Header.Magic != TVP_MAGIC) {
    Verdict(FALSE, "description", "not a platform description, magic", Header.Magic);
    return FALSE;
  }
  if (Header.Version != TVP_VERSION) {
    Verdict(FALSE, "description", "unsupported version", Header.Version);
    return FALSE;
  }
  if (Header.HeaderSize != sizeof(TVP_HEADER)) {
    Verdict(FALSE, "description", "header size field is not this version's:", Header.HeaderSize);
    return FALSE;
  }
  // From here on Size is the only bound used, so the file's own total must agree with it first.
  if (Header.TotalSize != Size) {
    Verdict(FALSE, "description", "total size field disagrees with the file's size", Size);
    return FALSE;
  }
  UINT64 Offset = sizeof(TVP_HEADER);
  // Offset never exceeds Size at the top of the loop, which keeps the unsigned subtractions below
  // from wrapping.
  for (UINT32 Index = 0; Index < Header.SectionCount; Index++) {
    TVP_SECTION Section;
    if (Size - Offset < sizeof(Section)) {
      Verdict(FALSE, "description", "section header past the end; section", Index);
      return FALSE;
    }
    gBs->CopyMem(&Section, const_cast<UINT8 *>(Data + Offset), sizeof(Section));
    UINT64 Room = Size - Offset - sizeof(Section);
    // Bodies are padded to a multiple of 8, and the padding must fit too: 13 bytes take 16, so
    // with 14 bytes of room the first test passes and the second refuses. Testing the raw size
    // first stops a huge size from slipping through by wrapping when 7 is added.
    if (Section.Size > Room || ((Section.Size + 7) & ~7ULL) > Room) {
      Verdict(FALSE, "description", "section body past the end; section", Index);
      return FALSE;
    }
    if (!PlaySection(&Section, Data + Offset + sizeof(Section), Signature)) {
      CONSOLE_LINE Line;
      LineStart(&Line);
      LineText(&Line, "cannot play section ");
      LineDecimal(&Line, Index);
      LineText(&Line, " of type");
      // Verdict reads this as a C string, and the line is not finished with LineEnd here, so the
      // terminator is written by hand.
      Line.Text[Line.Length] = '\0';
      Verdict(FALSE, "description", Line.Text, Section.Type);
      return FALSE;
    }
    Offset += sizeof(Section) + ((Section.Size + 7) & ~7ULL);
  }
  // Offset can only be smaller than Size here, which means the file holds more than SectionCount
  // accounts for.
  if (Offset != Size) {
    Verdict(FALSE, "description", "bytes after the last section:", Size - Offset);
    return FALSE;
  }
  Verdict(TRUE, "description");
  return TRUE;
}

BOOLEAN CompanionAsked(VOID) { return gRunCompanion; }

BOOLEAN AllVerdictsPassed(VOID) { return gAllVerdictsPass; }

VOID Say(IN CONST CHAR8 *Text) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH ");
  LineText(&Line, Text);
  LineEnd(&Line);
}

VOID SayStatus(IN CONST CHAR8 *Label, IN EFI_STATUS Status) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH ");
  LineText(&Line, Label);
  LineText(&Line, " ");
  LineStatus(&Line, Status);
  LineEnd(&Line);
}

// Value is printed only when Detail is given, so passing checks can hand over any value with a
// null Detail. A FAIL does not stop anything; the caller decides whether to go on.
VOID Verdict(IN BOOLEAN Pass, IN CONST CHAR8 *Name, IN CONST CHAR8 *Detail, IN UINT64 Value) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, Pass ? "TVH verdict PASS " : "TVH verdict FAIL ");
  LineText(&Line, Name);
  if (Detail != nullptr) {
    LineText(&Line, ": ");
    LineText(&Line, Detail);
    LineText(&Line, " ");
    LineHex(&Line, Value, 1);
  }
  LineEnd(&Line);
  gAllVerdictsPass = gAllVerdictsPass && Pass;
}

// Size is written only on success, so callers that print it after a failure see the value they set
// beforehand.
UINT8 *ReadFile(IN EFI_HANDLE Image, IN CONST CHAR16 *Name, OUT UINT64 *Size) {
  HARNESS_LOADED_IMAGE *Loaded = nullptr;
  HARNESS_SIMPLE_FILE_SYSTEM *Fs = nullptr;
  HARNESS_FILE *Root = nullptr;
  HARNESS_FILE *File = nullptr;
  // The order matters: each call uses the pointer the one before it filled in, and the || chain
  // stops at the first error.
  if (EFI_ERROR(gBs->HandleProtocol(Image, const_cast<EFI_GUID *>(&gHarnessLoadedImageProtocolGuid),
                                    reinterpret_cast<VOID **>(&Loaded))) ||
      EFI_ERROR(gBs->HandleProtocol(Loaded->DeviceHandle,
                                    const_cast<EFI_GUID *>(&gHarnessSimpleFileSystemProtocolGuid),
                                    reinterpret_cast<VOID **>(&Fs))) ||
      EFI_ERROR(Fs->OpenVolume(Fs, &Root))) {
    return nullptr;
  }
  if (EFI_ERROR(Root->Open(Root, &File, const_cast<CHAR16 *>(Name), HARNESS_FILE_MODE_READ, 0))) {
    Root->Close(Root);
    return nullptr;
  }
  // The length is found by seeking rather than by asking for file information: the UEFI standard
  // takes an all-ones position as the end, and GetPosition then gives the byte count.
  UINT64 End = 0;
  File->SetPosition(File, ~0ULL);  // the end of the file
  File->GetPosition(File, &End);
  File->SetPosition(File, 0);
  EFI_PHYSICAL_ADDRESS Buffer = 0;
  UINTN Read = static_cast<UINTN>(End);
  // The extra page means an empty file still gets a real, non-null buffer. A file of 5000 bytes
  // takes 2 + 1 = 3 pages.
  EFI_STATUS Status =
      gBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(End) + 1, &Buffer);
  if (!EFI_ERROR(Status)) Status = File->Read(File, &Read, reinterpret_cast<VOID *>(Buffer));
  File->Close(File);
  Root->Close(Root);
  if (EFI_ERROR(Status) || Read != End) return nullptr;
  *Size = End;
  return reinterpret_cast<UINT8 *>(Buffer);
}

// The page count is worked out again from Size with ReadFile's formula, so Size must be the value
// ReadFile gave, and the two formulas must change together.
VOID FreeFile(IN UINT8 *Bytes, IN UINT64 Size) {
  gBs->FreePages(reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Bytes), EFI_SIZE_TO_PAGES(Size) + 1);
}

BOOLEAN InstallOnNewHandle(IN CONST EFI_GUID *Guid, IN VOID *Interface) {
  // A null handle asks the firmware to create a new one, which it returns here for the clean-up's
  // record.
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(Guid), EFI_NATIVE_INTERFACE,
                                              Interface))) {
    return FALSE;
  }
  NoteHarnessInstall(Handle, Guid, Interface);
  return TRUE;
}

VOID RunDescription(IN EFI_HANDLE ImageHandle, IN CONST UINT8 *Description, IN UINT64 DescriptionSize,
                    IN CONST UINT8 *Driver, IN UINT64 DriverSize) {
  // These globals outlive a run. Without the reset, a scenario that replaces nothing could put
  // back an earlier scenario's list or start the companion unasked.
  gFirmwareHobList = nullptr;
  gHobListReplaced = FALSE;
  gRunCompanion = FALSE;
  ResetConversations();
  ResetRegisterModel();
  ForgetMmioConversation();
  UINT32 Signature = 0;
  BOOLEAN Played = PlayDescription(Description, DescriptionSize, &Signature);
  if (Played) {
    UINT32 Eax, Ebx, Ecx, Edx;
    // Signature is still 0 when the description had no processor section, so the check then fails
    // on a real processor. A mismatch is reported, but the run goes on.
    __asm__ volatile("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(1), "c"(0));
    Verdict(Eax == Signature, "processor-signature", Eax == Signature ? nullptr : "CPUID leaf 1 EAX is", Eax);

    EFI_HANDLE DriverHandle = nullptr;
    // Loading from the buffer lets one copy of the file serve every description; the const_cast is
    // only for the service's signature.
    EFI_STATUS Status = reinterpret_cast<HARNESS_LOAD_IMAGE>(gBs->LoadImage)(
        FALSE, ImageHandle, nullptr, const_cast<UINT8 *>(Driver), static_cast<UINTN>(DriverSize),
        &DriverHandle);
    Verdict(!EFI_ERROR(Status), "load-driver", EFI_ERROR(Status) ? "LoadImage returned" : nullptr, Status);
    if (!EFI_ERROR(Status)) {
      // Noted before the start, so the clean-up unloads the image even if its entry fails or the
      // replay cannot begin.
      NoteRunImage(DriverHandle);
      Verdict(WrapServices(DriverHandle), "wrap-driver-services");
      Say("driver-start");
      // No else branch is needed: StartMmioReplay has already given its FAIL verdict and left
      // nothing in place.
      if (StartMmioReplay()) {
        Status = reinterpret_cast<HARNESS_START_IMAGE>(gBs->StartImage)(DriverHandle, nullptr, nullptr);
        // Comes before any output, so that the console and the reports run with the normal page
        // mappings and fault handler.
        FinishMmioReplay();
        SayStatus("status", Status);
        ReportMmioReplay();
        // Must stay ahead of UnwrapServices, because the companion's service calls are compared
        // with the bench's as well.
        if (gRunCompanion) RunCompanion(ImageHandle);
        UnwrapServices();
        FinishConversations();
        ConsumeRecordRegions();
        ReportRegisters();
      }
    }
  }
  // What the firmware had before goes back, whether the run happened or not.
  UnwrapServices();
  // RestorePcd answers TRUE when nothing was overridden, so this verdict appears for every
  // description, while the HOB list's appears only after a replacement.
  Verdict(RestorePcd(), "pcd-restored");
  if (gHobListReplaced) {
    Verdict(!EFI_ERROR(
                gBs->InstallConfigurationTable(const_cast<EFI_GUID *>(&gEfiHobListGuid), gFirmwareHobList)),
            "hob-list-restored");
  }
}

// Never returns to the firmware: each path ends in Finish, which is why there is no return
// statement and why the pointers need no further null checks after the tests below.
extern "C" EFI_STATUS EFIAPI HarnessMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  gSt = SystemTable;
  gBs = SystemTable->BootServices;
  gImage = ImageHandle;
  // The watchdog would reset a slow emulated boot in the middle of the run.
  reinterpret_cast<HARNESS_SET_WATCHDOG_TIMER>(gBs->SetWatchdogTimer)(0, 0, 0, nullptr);
  Say("start");

  UINT64 DriverSize = 0;
  UINT8 *Driver = ReadFile(ImageHandle, u"\\Tollvane.efi", &DriverSize);
  Verdict(Driver != nullptr, "read-driver-image");
  if (Driver == nullptr) Finish();
  RunScenarioList(ImageHandle, Driver, DriverSize);  // returns only when the volume has no list

  UINT64 DescriptionSize = 0;
  UINT8 *Description = ReadFile(ImageHandle, u"\\platform.bin", &DescriptionSize);
  Verdict(Description != nullptr, "read-platform-description");
  if (Description == nullptr) Finish();
  RunDescription(ImageHandle, Description, DescriptionSize, Driver, DriverSize);
  Finish();
}
