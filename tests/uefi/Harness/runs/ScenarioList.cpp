/** @file
  Many scenarios in one boot. \scenarios.txt of the harness's volume names them, one a line;
  scenario NAME is played from \NAME.bin. Each run is framed by "TVH scenario NAME" and "TVH end
  NAME" on the console, so that the runner compares each one's lines with that scenario's bench
  answer. After each run the clean-up takes away what it left, and the firmware's state is
  compared with the state before the first run; when either fails, the firmware is no longer the
  one the next scenario describes, and the boot ends there.
**/
#include "Console.h"
#include "Harness.h"

namespace {

constexpr UINTN kMaxName = 200;

BOOLEAN NameChar(CHAR8 C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '_' ||
         C == '.';
}

/// "TVH <Label> <Name>".
VOID SayName(CONST CHAR8 *Label, CONST CHAR8 *Name, UINTN Length) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH ");
  LineText(&Line, Label);
  LineText(&Line, " ");
  for (UINTN I = 0; I < Length; I++) LineChar(&Line, Name[I]);
  LineEnd(&Line);
}

/// The line of List that starts at *At: its name's length, *At moved past the line; 0 at the
/// end of the list. A line of other characters, or too long, is a FAIL verdict and ends the boot.
UINTN NextName(CONST CHAR8 *List, UINT64 Size, UINT64 *At, CONST CHAR8 **Name) {
  while (*At < Size && (List[*At] == '\n' || List[*At] == '\r')) (*At)++;
  *Name = List + *At;
  UINTN Length = 0;
  while (*At < Size && List[*At] != '\n' && List[*At] != '\r') {
    if (!NameChar(List[*At]) || Length == kMaxName) {
      Verdict(FALSE, "scenario-list", "a name of other characters or too long, at byte", *At);
      Finish();
    }
    (*At)++;
    Length++;
  }
  return Length;
}

/// "\NAME.bin".
VOID FileOf(CONST CHAR8 *Name, UINTN Length, CHAR16 *Path) {
  UINTN N = 0;
  Path[N++] = '\\';
  for (UINTN I = 0; I < Length; I++) Path[N++] = static_cast<CHAR16>(Name[I]);
  for (CONST CHAR8 *Suffix = ".bin"; *Suffix != '\0'; Suffix++) Path[N++] = static_cast<CHAR16>(*Suffix);
  Path[N] = 0;
}

/// Plays scenario Name between "TVH <Frame> Name" and "TVH end Name" and cleans up after it,
/// then, when Check, compares the firmware's state with the one before the first scenario. When
/// the clean-up or the comparison fails, the boot ends: the next run would not start from the
/// platform its scenario describes.
VOID RunOne(EFI_HANDLE Image, CONST CHAR8 *Frame, CONST CHAR8 *Name, UINTN Length, CONST UINT8 *Driver,
            UINT64 DriverSize, BOOLEAN Check) {
  SayName(Frame, Name, Length);
  CHAR16 Path[kMaxName + 8];
  FileOf(Name, Length, Path);
  UINT64 Size = 0;
  UINT8 *Description = ReadFile(Image, Path, &Size);
  Verdict(Description != nullptr, "read-platform-description");
  if (Description != nullptr) {
    RunDescription(Image, Description, Size, Driver, DriverSize);
    FreeFile(Description, Size);
  }
  BOOLEAN Clean = CleanUpRun();
  BOOLEAN AsBefore = !Check || CheckFirmwareAsBefore();
  SayName("end", Name, Length);
  if (!Clean || !AsBefore) {
    Say("stopped: the firmware is not as it was before the first scenario; the rest are not run");
    Finish();
  }
}

}  // namespace

VOID RunScenarioList(IN EFI_HANDLE Image, IN CONST UINT8 *Driver, IN UINT64 DriverSize) {
  UINT64 Size = 0;
  CONST CHAR8 *List = reinterpret_cast<CONST CHAR8 *>(ReadFile(Image, u"\\scenarios.txt", &Size));
  if (List == nullptr) return;

  // Everything the runs read is read once before the state is taken: the volume's driver keeps
  // what it learnt of the directory.
  CHAR16 Path[kMaxName + 8];
  BOOLEAN AllThere = TRUE;
  UINTN Count = 0;
  CONST CHAR8 *Name = nullptr;
  UINTN Length = 0;
  for (UINT64 At = 0; (Length = NextName(List, Size, &At, &Name)) != 0;) {
    FileOf(Name, Length, Path);
    UINT64 Bytes = 0;
    UINT8 *File = ReadFile(Image, Path, &Bytes);
    if (File == nullptr) {
      SayName("missing", Name, Length);
      AllThere = FALSE;
    } else {
      FreeFile(File, Bytes);
    }
    Count++;
  }
  BOOLEAN Listed = AllThere && Count > 0;
  Verdict(Listed, "scenario-list",
          Listed     ? nullptr
          : AllThere ? "no scenario named;"
                     : "scenario files missing of",
          Count);
  if (!Listed) Finish();

  // The firmware keeps a little memory for good from an image's first run (page tables split for
  // the image's protection, pool for protocols it had not seen), so the memory map each run is
  // compared with is taken again after a warm-up: the first scenario, run and cleaned up once
  // before the others. The rest of the state is the one before it, so that what every run leaves
  // alike (an entry pointing at the same address each time) still shows.
  if (!TakeFirmwareBaseline()) Finish();
  UINT64 First = 0;
  Length = NextName(List, Size, &First, &Name);
  RunOne(Image, "warm-up", Name, Length, Driver, DriverSize, FALSE);
  if (!RetakeBaselineMemoryMap()) Finish();
  for (UINT64 At = 0; (Length = NextName(List, Size, &At, &Name)) != 0;) {
    RunOne(Image, "scenario", Name, Length, Driver, DriverSize, TRUE);
  }
  Finish();
}
