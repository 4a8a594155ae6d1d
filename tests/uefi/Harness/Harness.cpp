/** @file
  The UEFI harness: a UEFI application that plays, in real firmware, the platform a scenario
  describes (the sibling modules' protocols, the HOBs, the register model, the BAR windows),
  loads and starts Tollvane.efi beside it, then acts as the later boot component that reads
  what the driver left. Every result is one console line starting "TVH "; `verdict` lines are
  the harness's own checks, the others are compared with what the bench expects.
**/
#include "Console.h"
#include "HarnessUefi.h"
#include <tollvane/sim/PlatformDescription.h>
#include "Sha256.h"

#include <Pi/PiHob.h>
#include <Protocol/Arvex.h>
#include <Protocol/CrashLogRecordRegion.h>
#include <Protocol/DebugPrint.h>
#include <Protocol/Pcd.h>

namespace {

EFI_SYSTEM_TABLE *gSt;
EFI_BOOT_SERVICES *gBs;
BOOLEAN gAllVerdictsPass = TRUE;

constexpr UINTN kMaxCsrs = 8192;
constexpr UINTN kMaxPci = 1024;
constexpr UINTN kMaxMmioPages = 256;
/// Members of the firmware's PCD protocol copied into the harness's: every operation of it,
/// with room to spare; only Get8 and Get64 are replaced.
constexpr UINTN kPcdMembers = 40;

struct CSR_MODEL {
  TVP_CSR Reg;
  UINT32 Initial;
  UINT32 ReArms;
};
CSR_MODEL gCsrs[kMaxCsrs];
UINTN gCsrCount;
TVP_PCI gPci[kMaxPci];
UINTN gPciCount;

struct MMIO_PAGE {
  UINT64 Address;
  UINT64 *Entry;  ///< the page-table entry mapping it
  UINT64 Original;
};
MMIO_PAGE gMmio[kMaxMmioPages];
UINTN gMmioCount;

TVP_PCD gPcdValues;
VOID *gFirmwarePcd[kPcdMembers];
VOID *gHarnessPcd[kPcdMembers];

VOID Say(CONST CHAR8 *Text) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH ");
  LineText(&Line, Text);
  LineEnd(&Line);
}

/// One check of the harness: "TVH verdict PASS name" or "TVH verdict FAIL name: detail".
VOID Verdict(BOOLEAN Pass, CONST CHAR8 *Name, CONST CHAR8 *Detail = nullptr, UINT64 Value = 0) {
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

[[noreturn]] VOID Finish() {
  Say(gAllVerdictsPass ? "done PASS" : "done FAIL");
  reinterpret_cast<HARNESS_RESET_SYSTEM>(gSt->RuntimeServices->ResetSystem)(HARNESS_RESET_SHUTDOWN,
                                                                            EFI_SUCCESS, 0, nullptr);
  for (;;) {
    __asm__ volatile("hlt");
  }
}

BOOLEAN SameGuid(CONST EFI_GUID *A, CONST EFI_GUID *B) {
  CONST UINT8 *X = reinterpret_cast<CONST UINT8 *>(A);
  CONST UINT8 *Y = reinterpret_cast<CONST UINT8 *>(B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); I++) {
    if (X[I] != Y[I]) return FALSE;
  }
  return TRUE;
}

// ---- Files on the volume the harness was loaded from ----

/// Reads the whole file Name into new boot-services pages. Null when it cannot be read.
UINT8 *ReadFile(EFI_HANDLE Image, CONST CHAR16 *Name, UINT64 *Size) {
  HARNESS_LOADED_IMAGE *Loaded = nullptr;
  if (EFI_ERROR(gBs->HandleProtocol(Image, const_cast<EFI_GUID *>(&gHarnessLoadedImageProtocolGuid),
                                    reinterpret_cast<VOID **>(&Loaded)))) {
    return nullptr;
  }
  HARNESS_SIMPLE_FILE_SYSTEM *Fs = nullptr;
  if (EFI_ERROR(gBs->HandleProtocol(Loaded->DeviceHandle,
                                    const_cast<EFI_GUID *>(&gHarnessSimpleFileSystemProtocolGuid),
                                    reinterpret_cast<VOID **>(&Fs)))) {
    return nullptr;
  }
  HARNESS_FILE *Root = nullptr;
  HARNESS_FILE *File = nullptr;
  if (EFI_ERROR(Fs->OpenVolume(Fs, &Root)) ||
      EFI_ERROR(Root->Open(Root, &File, const_cast<CHAR16 *>(Name), HARNESS_FILE_MODE_READ, 0))) {
    return nullptr;
  }
  UINT64 End = 0;
  File->SetPosition(File, ~0ULL);
  File->GetPosition(File, &End);
  File->SetPosition(File, 0);
  EFI_PHYSICAL_ADDRESS Buffer = 0;
  if (EFI_ERROR(
          gBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(End) + 1, &Buffer))) {
    return nullptr;
  }
  UINTN Read = static_cast<UINTN>(End);
  EFI_STATUS Status = File->Read(File, &Read, reinterpret_cast<VOID *>(Buffer));
  File->Close(File);
  Root->Close(Root);
  if (EFI_ERROR(Status) || Read != End) {
    return nullptr;
  }
  *Size = End;
  return reinterpret_cast<UINT8 *>(Buffer);
}

// ---- The debug print protocol: every message and report as one console line ----

/// Appends "[Module] " when the call shape carried a module name.
VOID LineModule(CONSOLE_LINE *Line, CONST CHAR8 *Module) {
  if (Module == nullptr) return;
  LineText(Line, "[");
  LineText(Line, Module);
  LineText(Line, "] ");
}

VOID PrintMessage(UINT64 Level, CONST CHAR8 *Module, CONST CHAR8 *Format, VA_LIST Args) {
  CONSOLE_LINE Text;
  LineStart(&Text);
  LineFormat(&Text, Format, Args);
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH log ");
  LineHex(&Line, Level, 8);
  LineText(&Line, " ");
  LineModule(&Line, Module);
  LineEscaped(&Line, Text.Text, Text.Length);
  LineEnd(&Line);
}

VOID PrintAssert(CONST CHAR8 *Module, CONST CHAR8 *File, UINT64 LineNumber, CONST CHAR8 *Description) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH assert ");
  LineModule(&Line, Module);
  LineText(&Line, File);
  LineText(&Line, ":");
  LineDecimal(&Line, LineNumber);
  LineText(&Line, ": ");
  UINTN Length = 0;
  while (Description != nullptr && Description[Length] != '\0') Length++;
  LineEscaped(&Line, Description, Length);
  LineEnd(&Line);
}

// Both call shapes: without a module name (revisions up to DEBUG_PRINT_MODULE_REVISION) and
// with one; the console line shows which one the driver used.
VOID EFIAPI DebugPrint(IN UINT64 Level, IN CONST CHAR8 *Format, IN VA_LIST Args) {
  PrintMessage(Level, nullptr, Format, Args);
}
VOID EFIAPI DebugPrintWithModule(IN UINT64 Level, IN CONST CHAR8 *Module, IN CONST CHAR8 *Format,
                                 IN VA_LIST Args) {
  PrintMessage(Level, Module, Format, Args);
}
VOID EFIAPI DebugAssert(IN CONST CHAR8 *File, IN UINT64 Line, IN CONST CHAR8 *Description) {
  PrintAssert(nullptr, File, Line, Description);
}
VOID EFIAPI DebugAssertWithModule(IN CONST CHAR8 *Module, IN CONST CHAR8 *File, IN UINT64 Line,
                                  IN CONST CHAR8 *Description) {
  PrintAssert(Module, File, Line, Description);
}

DEBUG_PRINT_PROTOCOL gDebugPrint;

// ---- The register-access protocol over the register model ----

CSR_MODEL *FindCsr(UINT32 Socket, UINT32 Identifier) {
  for (UINTN I = 0; I < gCsrCount; I++) {
    if (gCsrs[I].Reg.Socket == Socket && gCsrs[I].Reg.Identifier == Identifier) return &gCsrs[I];
  }
  return nullptr;
}

TVP_PCI *FindPci(UINT32 Location) {
  for (UINTN I = 0; I < gPciCount; I++) {
    if (gPci[I].Location == (Location & ~3U)) return &gPci[I];
  }
  return nullptr;
}

UINTN PciBytes(UINT8 Width) { return Width == ARVEX_WIDTH_8 ? 1 : Width == ARVEX_WIDTH_16 ? 2 : 4; }

EFI_STATUS EFIAPI ArvexRead(IN ARVEX_ADDRESS *Address, OUT VOID *Buffer) {
  if (Address == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  UINT32 Value = 0xFFFFFFFFU;
  UINTN Bytes = 4;
  if (Address->Kind == ARVEX_KIND_CSR) {
    CSR_MODEL *Csr =
        FindCsr((Address->Qualifier & ARVEX_CSR_QUALIFIER_SOCKET_MASK) >> ARVEX_CSR_QUALIFIER_SOCKET_SHIFT,
                Address->Location);
    Value = Csr != nullptr ? Csr->Reg.Value : Value;
  } else if (Address->Kind == ARVEX_KIND_PCI_SEGMENT) {
    Bytes = PciBytes(Address->Width);
    TVP_PCI *Pci = FindPci(Address->Location & ARVEX_PCI_LOCATION_MASK);
    if (Pci != nullptr) Value = Pci->Value >> (8 * (Address->Location & 3));
  } else {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Out = static_cast<UINT8 *>(Buffer);
  for (UINTN I = 0; I < Bytes; I++) Out[I] = static_cast<UINT8>(Value >> (8 * I));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArvexWrite(IN ARVEX_ADDRESS *Address, IN VOID *Buffer) {
  if (Address == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  CONST UINT8 *In = static_cast<CONST UINT8 *>(Buffer);
  if (Address->Kind == ARVEX_KIND_CSR) {
    UINT32 Value = In[0] | (In[1] << 8) | (In[2] << 16) | (static_cast<UINT32>(In[3]) << 24);
    CSR_MODEL *Csr =
        FindCsr((Address->Qualifier & ARVEX_CSR_QUALIFIER_SOCKET_MASK) >> ARVEX_CSR_QUALIFIER_SOCKET_SHIFT,
                Address->Location);
    if (Csr == nullptr) return EFI_SUCCESS;  // nothing decodes it, as on the bench
    UINT32 Kept = Csr->Reg.ReadOnly | Csr->Reg.WriteOneToClear;
    UINT32 After = (Csr->Reg.Value & Kept) | (Value & ~Kept);
    After &= ~(Value & Csr->Reg.WriteOneToClear & ~Csr->Reg.ReadOnly);
    if ((Csr->Reg.Flags & TVP_CSR_REARM_ON_BIT7) != 0 && (After & 0x80U) != 0) {
      After &= ~0x80U;
      if ((After & 0x2U) != 0) Csr->ReArms++;
    }
    Csr->Reg.Value = After;
  } else if (Address->Kind == ARVEX_KIND_PCI_SEGMENT) {
    TVP_PCI *Pci = FindPci(Address->Location & ARVEX_PCI_LOCATION_MASK);
    if (Pci == nullptr) return EFI_SUCCESS;
    UINTN Shift = 8 * (Address->Location & 3);
    for (UINTN I = 0; I < PciBytes(Address->Width); I++) {
      UINTN At = Shift + 8 * I;
      Pci->Value = (Pci->Value & ~(0xFFU << At)) | (static_cast<UINT32>(In[I]) << At);
    }
  } else {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

ARVEX_PROTOCOL gArvex = {ArvexRead, ArvexWrite};

// ---- The PCD protocol: the scenario's two settings, the firmware's for every other token ----

UINT8 EFIAPI PcdGet8(IN UINTN Token) {
  if (Token == PCD_TOKEN_DEBUG_LEVEL_SELECT) return static_cast<UINT8>(gPcdValues.DebugLevelSelect);
  return reinterpret_cast<PCD_PROTOCOL_GET8>(gFirmwarePcd[1])(Token);
}
UINT64 EFIAPI PcdGet64(IN UINTN Token) {
  if (Token == PCD_TOKEN_PCIE_MMCFG_BASE) return gPcdValues.PcieMmcfgBase;
  return reinterpret_cast<PCD_PROTOCOL_GET64>(gFirmwarePcd[4])(Token);
}

EFI_HANDLE gPcdHandle;
VOID *gPcdOriginal;

BOOLEAN SwapPcd(BOOLEAN Harness) {
  VOID *Old = Harness ? gPcdOriginal : static_cast<VOID *>(gHarnessPcd);
  VOID *New = Harness ? static_cast<VOID *>(gHarnessPcd) : gPcdOriginal;
  return !EFI_ERROR(reinterpret_cast<HARNESS_REINSTALL_PROTOCOL_INTERFACE>(gBs->ReinstallProtocolInterface)(
      gPcdHandle, const_cast<EFI_GUID *>(&gPcdProtocolGuid), Old, New));
}

BOOLEAN InstallPcd() {
  UINTN Size = sizeof(gPcdHandle);
  if (EFI_ERROR(reinterpret_cast<HARNESS_LOCATE_HANDLE>(gBs->LocateHandle)(
          HARNESS_BY_PROTOCOL, const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, &Size, &gPcdHandle)) ||
      EFI_ERROR(gBs->HandleProtocol(gPcdHandle, const_cast<EFI_GUID *>(&gPcdProtocolGuid), &gPcdOriginal))) {
    return FALSE;
  }
  VOID **Members = static_cast<VOID **>(gPcdOriginal);
  for (UINTN I = 0; I < kPcdMembers; I++) {
    gFirmwarePcd[I] = Members[I];
    gHarnessPcd[I] = Members[I];
  }
  gHarnessPcd[1] = reinterpret_cast<VOID *>(PcdGet8);
  gHarnessPcd[4] = reinterpret_cast<VOID *>(PcdGet64);
  return SwapPcd(TRUE);
}

// ---- MMIO pages: what the bench's devices hold, in RAM mapped at their addresses ----

constexpr UINT64 kPresent = 1ULL << 0;
constexpr UINT64 kWritable = 1ULL << 1;
constexpr UINT64 kLargePage = 1ULL << 7;
constexpr UINT64 kAddressMask = 0x000FFFFFFFFFF000ULL;
constexpr UINT64 kCacheDisable = 1ULL << 4;

UINT64 ReadCr0() {
  UINT64 V;
  __asm__ volatile("mov %%cr0, %0" : "=r"(V));
  return V;
}
VOID WriteCr0(UINT64 V) { __asm__ volatile("mov %0, %%cr0" : : "r"(V) : "memory"); }
UINT64 ReadCr3() {
  UINT64 V;
  __asm__ volatile("mov %%cr3, %0" : "=r"(V));
  return V;
}
VOID FlushTlb() { __asm__ volatile("mov %%cr3, %%rax; mov %%rax, %%cr3" : : : "rax", "memory"); }

/// Replaces the large-page entry *Entry (mapping Span bytes) by a table of 512 entries that map
/// the same memory with the same attributes.
BOOLEAN Split(UINT64 *Entry, UINT64 Span) {
  EFI_PHYSICAL_ADDRESS Table = 0xFFFFFFFFULL;
  if (EFI_ERROR(gBs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Table))) return FALSE;
  UINT64 *New = reinterpret_cast<UINT64 *>(Table);
  UINT64 Base = *Entry & kAddressMask & ~(Span - 1);
  UINT64 Step = Span / 512;
  // Attributes stay; the large-page bit of a 4 KiB entry is the PAT bit, so it is cleared there.
  UINT64 Attributes = *Entry & ~kAddressMask & ~(Step == 0x1000 ? kLargePage : 0);
  // A 2 MiB or 1 GiB entry's PAT bit sits at bit 12, inside the address: it is not carried.
  for (UINT64 I = 0; I < 512; I++) New[I] = (Base + I * Step) | Attributes;
  *Entry = Table | kPresent | kWritable;
  return TRUE;
}

/// The 4 KiB page-table entry of Address, splitting large pages on the way; null when Address
/// is not mapped.
UINT64 *PageEntry(UINT64 Address) {
  UINT64 *Table = reinterpret_cast<UINT64 *>(ReadCr3() & kAddressMask);
  constexpr unsigned Shifts[] = {39, 30, 21, 12};
  for (unsigned Level = 0; Level < 4; Level++) {
    UINT64 *Entry = &Table[(Address >> Shifts[Level]) & 511];
    if (Level == 3) return Entry;
    if ((*Entry & kPresent) == 0) return nullptr;
    if ((*Entry & kLargePage) != 0 && !Split(Entry, 1ULL << Shifts[Level])) return nullptr;
    Table = reinterpret_cast<UINT64 *>(*Entry & kAddressMask);
  }
  return nullptr;
}

BOOLEAN MapMmioPage(UINT64 Address, CONST UINT8 *Contents) {
  if (gMmioCount == kMaxMmioPages) return FALSE;
  EFI_PHYSICAL_ADDRESS Page = 0xFFFFFFFFULL;
  if (EFI_ERROR(gBs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Page))) return FALSE;
  gBs->CopyMem(reinterpret_cast<VOID *>(Page), const_cast<UINT8 *>(Contents), EFI_PAGE_SIZE);
  UINT64 Cr0 = ReadCr0();
  WriteCr0(Cr0 & ~(1ULL << 16));  // page tables may be write-protected
  UINT64 *Entry = PageEntry(Address);
  if (Entry != nullptr) {
    gMmio[gMmioCount] = {Address, Entry, *Entry};
    *Entry = Page | kPresent | kWritable | kCacheDisable;
    gMmioCount++;
  }
  WriteCr0(Cr0);
  FlushTlb();
  return Entry != nullptr;
}

VOID UnmapMmioPages() {
  UINT64 Cr0 = ReadCr0();
  WriteCr0(Cr0 & ~(1ULL << 16));
  for (UINTN I = 0; I < gMmioCount; I++) *gMmio[I].Entry = gMmio[I].Original;
  WriteCr0(Cr0);
  FlushTlb();
}

// ---- The platform description ----

BOOLEAN Install(CONST EFI_GUID *Guid, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  return !EFI_ERROR(
      gBs->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(Guid), EFI_NATIVE_INTERFACE, Interface));
}

VOID *gFirmwareHobList;
BOOLEAN gHobListReplaced;

/// Plays every section of the description. Stops at the first it cannot play (reported).
BOOLEAN PlayDescription(CONST UINT8 *Data, UINT64 Size, UINT32 *Signature) {
  CONST TVP_HEADER *Header = reinterpret_cast<CONST TVP_HEADER *>(Data);
  if (Size < sizeof(TVP_HEADER) || Header->Magic != TVP_MAGIC) {
    Verdict(FALSE, "description", "not a platform description; size", Size);
    return FALSE;
  }
  if (Header->Version != TVP_VERSION) {
    Verdict(FALSE, "description", "unsupported version", Header->Version);
    return FALSE;
  }
  if (Header->HeaderSize != sizeof(TVP_HEADER)) {
    Verdict(FALSE, "description", "header size field is not this version's:", Header->HeaderSize);
    return FALSE;
  }
  if (Header->TotalSize != Size) {
    Verdict(FALSE, "description", "total size field disagrees with the file's size", Size);
    return FALSE;
  }
  UINT64 Offset = sizeof(TVP_HEADER);
  for (UINT32 Index = 0; Index < Header->SectionCount; Index++) {
    if (Size - Offset < sizeof(TVP_SECTION)) {
      Verdict(FALSE, "description", "section header past the end; section", Index);
      return FALSE;
    }
    CONST TVP_SECTION *Section = reinterpret_cast<CONST TVP_SECTION *>(Data + Offset);
    CONST UINT8 *Body = Data + Offset + sizeof(TVP_SECTION);
    if (Section->Size > Size - Offset - sizeof(TVP_SECTION)) {
      Verdict(FALSE, "description", "section body past the end; section", Index);
      return FALSE;
    }
    BOOLEAN Ok = TRUE;
    UINT64 Address = Section->Size >= 8 ? *reinterpret_cast<CONST UINT64 *>(Body) : 0;
    switch (Section->Type) {
      case TVP_SECTION_MEMORY: {
        UINT64 Bytes = Section->Size - 8;
        EFI_PHYSICAL_ADDRESS At = Address;
        Ok = Section->Size >= 8 && (Address & EFI_PAGE_MASK) == 0 && (Bytes & EFI_PAGE_MASK) == 0 &&
             !EFI_ERROR(gBs->AllocatePages(AllocateAddress, EfiBootServicesData, Bytes / EFI_PAGE_SIZE, &At));
        if (Ok) gBs->CopyMem(reinterpret_cast<VOID *>(At), const_cast<UINT8 *>(Body + 8), Bytes);
        break;
      }
      case TVP_SECTION_HOB_LIST: {
        for (UINTN I = 0; I < gSt->NumberOfTableEntries; I++) {
          if (SameGuid(&gSt->ConfigurationTable[I].VendorGuid, &gEfiHobListGuid)) {
            gFirmwareHobList = gSt->ConfigurationTable[I].VendorTable;
          }
        }
        Ok = !EFI_ERROR(gBs->InstallConfigurationTable(const_cast<EFI_GUID *>(&gEfiHobListGuid),
                                                       reinterpret_cast<VOID *>(Address)));
        gHobListReplaced = Ok;
        break;
      }
      case TVP_SECTION_PROTOCOL_AT: {
        CONST TVP_PROTOCOL_AT *At = reinterpret_cast<CONST TVP_PROTOCOL_AT *>(Body);
        Ok = Section->Size == sizeof(*At) && Install(&At->Guid, reinterpret_cast<VOID *>(At->Interface));
        break;
      }
      case TVP_SECTION_DEBUG_PRINT:
        gDebugPrint.ProtocolRevision = Address;
        gDebugPrint.Print = DebugPrint;
        gDebugPrint.Assert = DebugAssert;
        gDebugPrint.PrintWithModule = DebugPrintWithModule;
        gDebugPrint.AssertWithModule = DebugAssertWithModule;
        Ok = Install(&gDebugPrintProtocolGuid, &gDebugPrint);
        break;
      case TVP_SECTION_PCD:
        Ok = Section->Size == sizeof(TVP_PCD);
        if (Ok) gBs->CopyMem(&gPcdValues, const_cast<UINT8 *>(Body), sizeof(TVP_PCD));
        Ok = Ok && InstallPcd();
        Verdict(Ok, "pcd-token-56-overridden");
        break;
      case TVP_SECTION_ARVEX:
        Ok = Install(&gArvexProtocolGuid, &gArvex);
        break;
      case TVP_SECTION_CSR:
        Ok = Section->Size == sizeof(TVP_CSR) && gCsrCount < kMaxCsrs;
        if (Ok) {
          gBs->CopyMem(&gCsrs[gCsrCount].Reg, const_cast<UINT8 *>(Body), sizeof(TVP_CSR));
          gCsrs[gCsrCount].Initial = gCsrs[gCsrCount].Reg.Value;
          gCsrs[gCsrCount].ReArms = 0;
          gCsrCount++;
        }
        break;
      case TVP_SECTION_PCI:
        Ok = Section->Size == sizeof(TVP_PCI) && gPciCount < kMaxPci;
        if (Ok) gBs->CopyMem(&gPci[gPciCount++], const_cast<UINT8 *>(Body), sizeof(TVP_PCI));
        break;
      case TVP_SECTION_MMIO_PAGE:
        Ok = Section->Size == 8 + EFI_PAGE_SIZE && (Address & EFI_PAGE_MASK) == 0 &&
             MapMmioPage(Address, Body + 8);
        break;
      case TVP_SECTION_PROCESSOR:
        *Signature = *reinterpret_cast<CONST UINT32 *>(Body);
        break;
      default:
        Ok = FALSE;
        break;
    }
    if (!Ok) {
      CONSOLE_LINE Line;
      LineStart(&Line);
      LineText(&Line, "section ");
      LineDecimal(&Line, Index);
      LineText(&Line, " of type");
      Verdict(FALSE, "description", Line.Text, Section->Type);
      return FALSE;
    }
    Offset += sizeof(TVP_SECTION) + ((Section->Size + 7) & ~7ULL);
  }
  Verdict(TRUE, "description");
  return TRUE;
}

// ---- The later boot component ----

HARNESS_MEMORY_DESCRIPTOR *gMap;
UINTN gMapSize;
UINTN gDescriptorSize;

VOID ReadMemoryMap() {
  UINTN Key = 0;
  UINT32 Version = 0;
  gMapSize = 0;
  auto GetMap = reinterpret_cast<HARNESS_GET_MEMORY_MAP>(gBs->GetMemoryMap);
  GetMap(&gMapSize, nullptr, &Key, &gDescriptorSize, &Version);
  gMapSize += 16 * gDescriptorSize;
  EFI_PHYSICAL_ADDRESS Buffer = 0;
  gBs->AllocatePages(AllocateAnyPages, EfiBootServicesData, EFI_SIZE_TO_PAGES(gMapSize), &Buffer);
  gMap = reinterpret_cast<HARNESS_MEMORY_DESCRIPTOR *>(Buffer);
  if (EFI_ERROR(GetMap(&gMapSize, gMap, &Key, &gDescriptorSize, &Version))) gMapSize = 0;
}

/// TRUE when [Address, Address + Size) lies in boot-services data pages.
BOOLEAN InBootServicesData(UINT64 Address, UINT64 Size) {
  for (UINTN Offset = 0; Offset + gDescriptorSize <= gMapSize; Offset += gDescriptorSize) {
    HARNESS_MEMORY_DESCRIPTOR *D =
        reinterpret_cast<HARNESS_MEMORY_DESCRIPTOR *>(reinterpret_cast<UINT8 *>(gMap) + Offset);
    UINT64 End = D->PhysicalStart + D->NumberOfPages * EFI_PAGE_SIZE;
    if (Address >= D->PhysicalStart && Address < End) {
      return D->Type == EfiBootServicesData && Size <= End - Address;
    }
  }
  return FALSE;
}

VOID ReportEntry(CONST CHAR8 *Kind, UINTN Index, CONST CRASHLOG_RECORD_REGION *Region) {
  if (Region->BufferAddress == 0) return;
  BOOLEAN InPages = InBootServicesData(Region->BufferAddress, Region->BufferSize);
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH ");
  LineText(&Line, Kind);
  LineText(&Line, "-entry ");
  LineDecimal(&Line, Index);
  LineText(&Line, " size ");
  LineHex(&Line, Region->BufferSize, 1);
  if (InPages) {
    UINT8 Digest[32];
    Sha256(reinterpret_cast<CONST UINT8 *>(Region->BufferAddress), Region->BufferSize, Digest);
    LineText(&Line, " sha256 ");
    for (UINT8 B : Digest) {
      LineChar(&Line, "0123456789abcdef"[B >> 4]);
      LineChar(&Line, "0123456789abcdef"[B & 0xF]);
    }
  } else {
    LineText(&Line, " unread");
  }
  LineEnd(&Line);
  CONSOLE_LINE Name;
  LineStart(&Name);
  LineText(&Name, Kind);
  LineText(&Name, "-entry-in-boot-services-data ");
  LineDecimal(&Name, Index);
  Name.Text[Name.Length] = '\0';
  Verdict(InPages, Name.Text, InPages ? nullptr : "copy outside boot-services data pages at",
          Region->BufferAddress);
}

VOID Consume() {
  ReadMemoryMap();
  VOID *Cpu = nullptr;
  BOOLEAN CpuFound = !EFI_ERROR(gBs->LocateProtocol(
                         const_cast<EFI_GUID *>(&gCpuCrashLogRecordRegionProtocolGuid), nullptr, &Cpu)) &&
                     Cpu != nullptr;
  Say(CpuFound ? "cpu-regions installed" : "cpu-regions absent");
  if (CpuFound) {
    CONST CPU_CRASHLOG_RECORD_REGION_PROTOCOL *P =
        static_cast<CONST CPU_CRASHLOG_RECORD_REGION_PROTOCOL *>(Cpu);
    for (UINTN S = 0; S < ARRAY_SIZE(P->RegionInfo); S++) {
      for (UINTN E = 0; E < ARRAY_SIZE(P->RegionInfo[0]); E++) {
        ReportEntry("cpu", S * ARRAY_SIZE(P->RegionInfo[0]) + E, &P->RegionInfo[S][E]);
      }
    }
  }
  VOID *Vek = nullptr;
  BOOLEAN VekFound = !EFI_ERROR(gBs->LocateProtocol(
                         const_cast<EFI_GUID *>(&gVekCrashLogRecordRegionProtocolGuid), nullptr, &Vek)) &&
                     Vek != nullptr;
  Say(VekFound ? "vek-regions installed" : "vek-regions absent");
  if (VekFound) {
    CONST VEK_CRASHLOG_RECORD_REGION_PROTOCOL *P =
        static_cast<CONST VEK_CRASHLOG_RECORD_REGION_PROTOCOL *>(Vek);
    for (UINTN I = 0; I < ARRAY_SIZE(P->RegionInfo); I++) ReportEntry("vek", I, &P->RegionInfo[I]);
  }
  for (UINTN I = 0; I < gCsrCount; I++) {
    CONST CSR_MODEL &C = gCsrs[I];
    // A register that re-arms is always shown, so that a missing re-arm reads "rearms 0".
    if (C.Reg.Value == C.Initial && (C.Reg.Flags & TVP_CSR_REARM_ON_BIT7) == 0) continue;
    CONSOLE_LINE Line;
    LineStart(&Line);
    LineText(&Line, "TVH csr ");
    LineDecimal(&Line, C.Reg.Socket);
    LineText(&Line, " ");
    LineHex(&Line, C.Reg.Identifier, 8);
    LineText(&Line, " ");
    LineHex(&Line, C.Reg.Value, 8);
    if ((C.Reg.Flags & TVP_CSR_REARM_ON_BIT7) != 0) {
      LineText(&Line, " rearms ");
      LineDecimal(&Line, C.ReArms);
    }
    LineEnd(&Line);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI HarnessMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  gSt = SystemTable;
  gBs = SystemTable->BootServices;
  // The watchdog would reset a slow emulated boot in the middle of the run.
  reinterpret_cast<HARNESS_SET_WATCHDOG_TIMER>(gBs->SetWatchdogTimer)(0, 0, 0, nullptr);
  Say("start");

  UINT64 DescriptionSize = 0;
  UINT8 *Description = ReadFile(ImageHandle, u"\\platform.bin", &DescriptionSize);
  UINT64 DriverSize = 0;
  UINT8 *Driver = ReadFile(ImageHandle, u"\\Tollvane.efi", &DriverSize);
  Verdict(Description != nullptr, "read-platform-description");
  Verdict(Driver != nullptr, "read-driver-image");
  if (Description == nullptr || Driver == nullptr) Finish();

  UINT32 Signature = 0;
  if (!PlayDescription(Description, DescriptionSize, &Signature)) Finish();
  UINT32 Eax, Ebx, Ecx, Edx;
  __asm__ volatile("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(1), "c"(0));
  Verdict(Eax == Signature, "processor-signature", Eax == Signature ? nullptr : "CPUID leaf 1 EAX is", Eax);

  EFI_HANDLE DriverHandle = nullptr;
  EFI_STATUS Status = reinterpret_cast<HARNESS_LOAD_IMAGE>(gBs->LoadImage)(
      FALSE, ImageHandle, nullptr, Driver, static_cast<UINTN>(DriverSize), &DriverHandle);
  Verdict(!EFI_ERROR(Status), "load-driver", EFI_ERROR(Status) ? "LoadImage returned" : nullptr, Status);
  if (EFI_ERROR(Status)) Finish();
  Say("driver-start");
  Status = reinterpret_cast<HARNESS_START_IMAGE>(gBs->StartImage)(DriverHandle, nullptr, nullptr);
  UnmapMmioPages();
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH status ");
  LineStatus(&Line, Status);
  LineEnd(&Line);

  Consume();

  if (gPcdHandle != nullptr) {
    BOOLEAN Restored = SwapPcd(FALSE);
    VOID *Now = nullptr;
    gBs->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, &Now);
    Verdict(Restored && Now == gPcdOriginal, "pcd-restored");
  }
  if (gHobListReplaced) {
    Verdict(!EFI_ERROR(
                gBs->InstallConfigurationTable(const_cast<EFI_GUID *>(&gEfiHobListGuid), gFirmwareHobList)),
            "hob-list-restored");
  }
  Finish();
}
