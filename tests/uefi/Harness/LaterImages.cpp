/** @file
  The images the harness starts after the driver: the companion TollvaneBert.efi, which
  publishes the record copies as an ACPI BERT through the firmware's own ACPI table protocol,
  and, when the volume holds one, a Linux kernel, which reads that BERT back. Both are read from
  the volume the harness was loaded from.
**/
#include "Console.h"
#include "Harness.h"

namespace {

/// Loads the image file Name of the harness's volume; null (with a FAIL verdict named Check)
/// when it cannot be read or loaded.
EFI_HANDLE LoadFromVolume(EFI_HANDLE Image, CONST CHAR16 *Name, CONST CHAR8 *Check) {
  UINT64 Size = 0;
  UINT8 *Bytes = ReadFile(Image, Name, &Size);
  if (Bytes == nullptr) {
    Verdict(FALSE, Check, "the image cannot be read from the volume; size", Size);
    return nullptr;
  }
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = reinterpret_cast<HARNESS_LOAD_IMAGE>(gBs->LoadImage)(FALSE, Image, nullptr, Bytes,
                                                                           static_cast<UINTN>(Size), &Handle);
  FreeFile(Bytes, Size);  // the core loaded a copy
  Verdict(!EFI_ERROR(Status), Check, EFI_ERROR(Status) ? "LoadImage returned" : nullptr, Status);
  return EFI_ERROR(Status) ? nullptr : Handle;
}

}  // namespace

VOID RunCompanion(IN EFI_HANDLE Image) {
  EFI_HANDLE Companion = LoadFromVolume(Image, u"\\TollvaneBert.efi", "load-companion");
  if (Companion == nullptr) return;
  NoteRunImage(Companion);
  Verdict(WrapServices(Companion), "wrap-companion-services");
  SayStatus("bert-status",
            reinterpret_cast<HARNESS_START_IMAGE>(gBs->StartImage)(Companion, nullptr, nullptr));
}

VOID BootLinux(IN EFI_HANDLE Image) {
  UINT64 KernelSize = 0;
  if (ReadFile(Image, u"\\vmlinuz", &KernelSize) == nullptr) return;  // no kernel: the plain run
  UINT64 TextSize = 0;
  CONST UINT8 *Text = ReadFile(Image, u"\\cmdline.txt", &TextSize);
  if (Text == nullptr) {
    Say("linux-status no \\cmdline.txt on the volume");
    return;
  }
  // The command line is the file's first line, as the kernel's EFI stub takes it: UCS-2,
  // NUL-terminated, its size in bytes with the NUL.
  UINTN Length = 0;
  while (Length < TextSize && Text[Length] != '\n' && Text[Length] != '\r' && Text[Length] != '\0') Length++;
  CHAR16 *Options = nullptr;
  if (EFI_ERROR(gBs->AllocatePool(EfiLoaderData, (Length + 1) * sizeof(CHAR16),
                                  reinterpret_cast<VOID **>(&Options)))) {
    Say("linux-status no pool for the command line");
    return;
  }
  for (UINTN I = 0; I < Length; I++) Options[I] = Text[I];
  Options[Length] = 0;

  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH linux-start ");
  LineEscaped(&Line, reinterpret_cast<CONST CHAR8 *>(Text), Length);
  LineEnd(&Line);
  EFI_HANDLE Kernel = LoadFromVolume(Image, u"\\vmlinuz", "load-kernel");
  HARNESS_LOADED_IMAGE *Loaded = nullptr;
  HARNESS_LOADED_IMAGE *Own = nullptr;
  if (Kernel == nullptr ||
      EFI_ERROR(gBs->HandleProtocol(Kernel, const_cast<EFI_GUID *>(&gHarnessLoadedImageProtocolGuid),
                                    reinterpret_cast<VOID **>(&Loaded))) ||
      EFI_ERROR(gBs->HandleProtocol(Image, const_cast<EFI_GUID *>(&gHarnessLoadedImageProtocolGuid),
                                    reinterpret_cast<VOID **>(&Own)))) {
    Say("linux-status the kernel image cannot be loaded");
    return;
  }
  // Loaded from a buffer, the kernel has no device of its own: it is given the harness's
  // volume, where its stub finds the initrd= files of the command line.
  Loaded->DeviceHandle = Own->DeviceHandle;
  Loaded->LoadOptions = Options;
  Loaded->LoadOptionsSize = static_cast<UINT32>((Length + 1) * sizeof(CHAR16));
  SayStatus("linux-status", reinterpret_cast<HARNESS_START_IMAGE>(gBs->StartImage)(Kernel, nullptr, nullptr));
}
