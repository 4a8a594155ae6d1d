/** @file
  What the parts of the call conversation share (Conversation.cpp, ConversationLines.cpp,
  ServiceWrappers.cpp, Faults.cpp): the comparison of a service call, the console form of the
  calls, the faults the wrappers play, and each part's reset between two runs.
**/
#ifndef TOLLVANE_HARNESS_CONVERSATION_H_
#define TOLLVANE_HARNESS_CONVERSATION_H_

#include "Console.h"
#include "Harness.h"

#include <Protocol/AcpiTable.h>

/// Whether Size bytes at A and B are equal.
BOOLEAN SameBytes(IN CONST VOID *A, IN CONST VOID *B, IN UINTN Size);

// Conversation.cpp: the comparison with the bench's calls.
/// Compares one service call of the images (its Repeat ignored) with the bench's next one; the
/// first difference ends the run.
VOID CompareServiceCall(IN OUT TVP_SERVICE_CALL *Call);
/// The number the images' next service call will have (from 1), which a free refers to.
UINT64 NextServiceCallNumber(VOID);

// ConversationLines.cpp: the console form of one call of each conversation.
/// "csr-read 0 0x17120158 -> 0x00000002", "pci-write16 0x000A2004 <- 0x0006", and the raw
/// record whenever it carries more than the decoded form shows.
VOID LineConfig(IN OUT CONSOLE_LINE *Line, IN CONST TVP_CONFIG_ACCESS *Access);
/// "AllocatePages AnyPages memory type 4, 2 pages -> EFI_SUCCESS" and the like.
VOID LineService(IN OUT CONSOLE_LINE *Line, IN CONST TVP_SERVICE_CALL *Call);

// Faults.cpp: the bench's faults, answered in place of the firmware.
/// The fault that answers this call of the images (counting it for every fault it concerns);
/// null when the firmware answers.
CONST TVP_FAULT *FaultFor(IN UINT32 Service, IN CONST EFI_GUID *Guid);
/// A lookup answered by Fault (null: the firmware's answer Found as it is): its status replaced
/// and its interface taken away for an error or a null-interface fault.
EFI_STATUS AnswerLookup(IN CONST TVP_FAULT *Fault, IN EFI_STATUS Found, IN OUT VOID **Interface);
/// The fault that answers every InstallAcpiTable, or null.
CONST TVP_FAULT *AcpiTableFault(VOID);
VOID ResetFaults(VOID);

// ServiceWrappers.cpp: the boot-services table's memory and protocol services, wrapped.
/// Forgets the images and allocations of an earlier run (the wrappers put back first).
VOID ResetServiceWrappers(VOID);

#endif  // TOLLVANE_HARNESS_CONVERSATION_H_
