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

/// Ends the harness: "TVH done PASS" or "FAIL", then the machine shuts down (or, after a run
/// whose every check passed, starts the kernel on the volume).
[[noreturn]] VOID Finish(VOID);
/// "TVH Text".
VOID Say(IN CONST CHAR8 *Text);
/// "TVH Label <status name>".
VOID SayStatus(IN CONST CHAR8 *Label, IN EFI_STATUS Status);
/// One check of the harness: "TVH verdict PASS name" or "TVH verdict FAIL name: detail value".
VOID Verdict(IN BOOLEAN Pass, IN CONST CHAR8 *Name, IN CONST CHAR8 *Detail = nullptr, IN UINT64 Value = 0);
/// Reads the whole file Name of the volume the harness was loaded from into new boot-services
/// pages; null when it cannot be read.
UINT8 *ReadFile(IN EFI_HANDLE Image, IN CONST CHAR16 *Name, OUT UINT64 *Size);
/// Frees what ReadFile returned for a file of Size bytes.
VOID FreeFile(IN UINT8 *Bytes, IN UINT64 Size);
/// Whether the two GUIDs are the same, byte for byte.
BOOLEAN SameGuid(IN CONST EFI_GUID *A, IN CONST EFI_GUID *B);
/// Installs Interface under Guid on a new handle, for the time of the run (the clean-up
/// uninstalls it); TRUE when that succeeds.
BOOLEAN InstallOnNewHandle(IN CONST EFI_GUID *Guid, IN VOID *Interface);
/// Checks the description's header and plays every section, stopping at the first it cannot
/// play (a FAIL verdict says which); Signature receives the processor section's CPUID signature.
BOOLEAN PlayDescription(IN CONST UINT8 *Data, IN UINT64 Size, OUT UINT32 *Signature);
/// Whether the description played last asks for the companion driver after the driver.
BOOLEAN CompanionAsked(VOID);
/// Whether every verdict so far passed.
BOOLEAN AllVerdictsPassed(VOID);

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
/// Forgets every register, so that the next description's model starts empty.
VOID ResetRegisterModel(VOID);

// MmioPages.cpp: device pages mapped not present for the driver's run.
/// Makes the page at Address (page aligned, above the last one trapped) fault on every access;
/// FALSE when it cannot be, or is not above the last.
BOOLEAN TrapMmioPage(IN UINT64 Address);
/// Whether Address lies in a page TrapMmioPage made fault.
BOOLEAN IsTrappedMmioPage(IN UINT64 Address);
/// Puts every trapped page's original mapping back.
VOID ReleaseMmioPages(VOID);

// MmioReplay.cpp: the driver's MMIO accesses answered from the bench's conversation.
/// Checks and keeps the body of the description's conversation section (a FAIL description
/// verdict when it is malformed).
BOOLEAN AddMmioConversation(IN CONST UINT8 *Body, IN UINT64 Size);
/// Registers the page-fault handler and traps the conversation's pages; FALSE (a FAIL verdict
/// said why, nothing left in place) when it cannot.
BOOLEAN StartMmioReplay(VOID);
/// Puts the pages and the handler back; call as soon as the driver's entry returns.
VOID FinishMmioReplay(VOID);
/// The end of the replay: a driver that stopped short of the bench's conversation is its first
/// difference; "mmio-replay" verdict.
VOID ReportMmioReplay(VOID);
/// Forgets the description's conversation (one whose run never started included).
VOID ForgetMmioConversation(VOID);

// Conversation.cpp (with ConversationLines.cpp, ServiceWrappers.cpp and Faults.cpp): the
// driver's register-access and service calls compared with the bench's, and the bench's faults
// played by the service wrappers.
/// Forgets every conversation, fault, image and allocation of an earlier run (the wrappers put
/// back first), so that the next description's run starts afresh.
VOID ResetConversations(VOID);
BOOLEAN SetConfigConversation(IN CONST UINT8 *Body, IN UINT64 Size);
BOOLEAN SetServiceConversation(IN CONST UINT8 *Body, IN UINT64 Size);
BOOLEAN SetFaults(IN CONST UINT8 *Body, IN UINT64 Size);
/// Compares one register-access call (Address: its ARVEX_ADDRESS, or null) with the bench's next.
VOID CompareConfigAccess(IN CONST VOID *Address, IN UINT8 Operation, IN UINT32 Value, IN EFI_STATUS Status);
/// Adds Image's code to the images whose service calls are compared, and puts the wrappers in
/// the boot-services table (once); FALSE when the image's extent cannot be found.
BOOLEAN WrapServices(IN EFI_HANDLE Image);
/// Puts the firmware's services back (nothing when they are not wrapped).
VOID UnwrapServices(VOID);
/// LocateProtocol for the harness's consumer: the faults the bench gives every lookup apply.
EFI_STATUS ConsumerLocate(IN CONST EFI_GUID *Guid, OUT VOID **Interface);
/// The verdicts of both conversations, after a "TVH mismatch" line for a bench call never made.
VOID FinishConversations(VOID);

// Consumer.cpp: the later boot component's view ("TVH cpu-regions ...", entries, verdicts).
VOID ConsumeRecordRegions(VOID);

// LaterImages.cpp: the images the harness starts after the driver.
/// Loads and starts \TollvaneBert.efi of the harness's volume ("TVH bert-status ..." and its
/// verdicts); the image is the run's (the clean-up unloads it).
VOID RunCompanion(IN EFI_HANDLE Image);
/// When the harness's volume holds \vmlinuz: starts it with the command line of \cmdline.txt
/// ("TVH linux-start ..."), and returns only when the kernel cannot be started or returns
/// ("TVH linux-status ..."). Without \vmlinuz it returns at once, saying nothing.
VOID BootLinux(IN EFI_HANDLE Image);

// ScenarioList.cpp: many scenarios in one boot.
/// When the volume holds \scenarios.txt (one name a line, each played from \NAME.bin): runs
/// them one after the other with RunDescription, each between "TVH scenario NAME" and "TVH end
/// NAME", cleaning up after each and checking that the firmware is as it was before the first;
/// then Finish. Without the list it returns at once.
VOID RunScenarioList(IN EFI_HANDLE Image, IN CONST UINT8 *Driver, IN UINT64 DriverSize);
/// Harness.cpp: plays one description and runs the driver (and the companion) on it, then puts
/// the firmware's settings back (the PCD, the HOB list).
VOID RunDescription(IN EFI_HANDLE Image, IN CONST UINT8 *Description, IN UINT64 DescriptionSize,
                    IN CONST UINT8 *Driver, IN UINT64 DriverSize);

// RunCleanUp.cpp: what a run left, taken away before the next. The service wrappers note the
// images' successful calls; the harness notes what it planted.
VOID NoteImageAllocation(IN UINT64 Address, IN UINT64 Pages);  ///< Pages 0: a pool block
VOID NoteImageFree(IN UINT64 Address, IN UINT64 Pages);        ///< Pages 0: a pool block
VOID NoteImageInstall(IN EFI_HANDLE Handle, IN CONST EFI_GUID *Guid, IN VOID *Interface);
VOID NoteImageReinstall(IN EFI_HANDLE Handle, IN CONST EFI_GUID *Guid, IN VOID *Old, IN VOID *New);
VOID NoteHarnessInstall(IN EFI_HANDLE Handle, IN CONST EFI_GUID *Guid, IN VOID *Interface);
VOID NoteHarnessPages(IN UINT64 Address, IN UINT64 Pages);
/// An image loaded for the run (the driver, the companion).
VOID NoteRunImage(IN EFI_HANDLE Image);
/// Uninstalls the images' protocols, unloads the images, frees what they kept, uninstalls every
/// BERT, uninstalls the harness's protocols and frees its platform memory; forgets the records.
/// "clean-up" verdict; FALSE when a step failed.
BOOLEAN CleanUpRun(VOID);

// FirmwareState.cpp: the check that a clean-up was complete.
/// Keeps the memory map, the handle database, the configuration table and the ACPI tables;
/// "firmware-baseline" verdict.
BOOLEAN TakeFirmwareBaseline(VOID);
/// Takes the kept memory map again (after a warm-up run); "firmware-baseline-memory-map" verdict.
BOOLEAN RetakeBaselineMemoryMap(VOID);
/// Compares them with what was kept, and checks that every pool block the images were given is
/// free again: "firmware-as-before" verdict, naming the first difference.
BOOLEAN CheckFirmwareAsBefore(VOID);
/// A pool block the images were given (the service wrappers' record, kept apart from the clean-up's).
VOID WatchImagePoolBlock(IN UINT64 Address);

#endif  // TOLLVANE_HARNESS_HARNESS_H_
