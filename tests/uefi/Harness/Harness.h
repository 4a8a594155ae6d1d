/** @file
  The parts of the UEFI harness and what they share: the firmware's tables, the console lines
  of results and checks, and the platform pieces each part plays.
**/
#ifndef TOLLVANE_HARNESS_HARNESS_H_
#define TOLLVANE_HARNESS_HARNESS_H_

#include "HarnessUefi.h"

#include <sim/export/PlatformDescription.h>

extern EFI_SYSTEM_TABLE *gSt;
extern EFI_BOOT_SERVICES *gBs;

/// "TVH Text".
VOID Say(IN CONST CHAR8 *Text);
/// "TVH Label <status name>".
VOID SayStatus(IN CONST CHAR8 *Label, IN EFI_STATUS Status);
/// One check of the harness: "TVH verdict PASS name" or "TVH verdict FAIL name: detail value".
VOID Verdict(IN BOOLEAN Pass, IN CONST CHAR8 *Name, IN CONST CHAR8 *Detail = nullptr, IN UINT64 Value = 0);
/// Reads the whole file Name of the volume the harness was loaded from into new boot-services
/// pages; null when it cannot be read.
UINT8 *ReadFile(IN EFI_HANDLE Image, IN CONST CHAR16 *Name, OUT UINT64 *Size);
/// Installs Interface under Guid on a new handle; TRUE when that succeeds.
BOOLEAN InstallOnNewHandle(IN CONST EFI_GUID *Guid, IN VOID *Interface);

// SiblingProtocols.cpp: the debug print protocol (console lines "TVH log" and "TVH assert") and
// the PCD protocol override.
BOOLEAN InstallDebugPrint(IN UINT64 Revision);
/// Puts a copy of the firmware's PCD protocol in its place that answers the two settings the
/// driver reads from Settings; FALSE when the firmware has none or the swap fails.
BOOLEAN OverridePcd(IN CONST TVP_PCD *Settings);
/// Puts the firmware's PCD protocol back; TRUE when it is the one located again. Does nothing
/// (TRUE) when no override was made.
BOOLEAN RestorePcd(VOID);

// RegisterModel.cpp: the register-access protocol over the socket registers and PCI DWORDs.
BOOLEAN AddCsr(IN CONST TVP_CSR *Csr);
BOOLEAN AddPci(IN CONST TVP_PCI *Pci);
BOOLEAN InstallArvex(VOID);
/// "TVH csr ..." for every register the run changed and every crash-log control register.
VOID ReportRegisters(VOID);

// MmioPages.cpp: MMIO pages as RAM mapped at their addresses for the driver's run.
BOOLEAN MapMmioPage(IN UINT64 Address, IN CONST UINT8 *Contents);
/// Puts every page's original mapping back; the pages' contents stay readable through
/// ReadMmioPage32.
VOID UnmapMmioPages(VOID);
/// The DWORD at Address of a planted MMIO page as the driver left it; FALSE when no page was
/// planted there or Address is not DWORD aligned.
BOOLEAN ReadMmioPage32(IN UINT64 Address, OUT UINT32 *Value);

// Consumer.cpp: the later boot component's view ("TVH cpu-regions ...", entries, verdicts).
VOID ConsumeRecordRegions(VOID);

// LaterImages.cpp: the images the harness starts after the driver.
/// Loads and starts \TollvaneBert.efi of the harness's volume ("TVH bert-status ..." and its
/// verdicts).
VOID RunCompanion(IN EFI_HANDLE Image);
/// When the harness's volume holds \vmlinuz: starts it with the command line of \cmdline.txt
/// ("TVH linux-start ..."), and returns only when the kernel cannot be started or returns
/// ("TVH linux-status ..."). Without \vmlinuz it returns at once, saying nothing.
VOID BootLinux(IN EFI_HANDLE Image);

#endif  // TOLLVANE_HARNESS_HARNESS_H_
