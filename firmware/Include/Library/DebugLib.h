/** @file
  Debug output and assertion reports. Every message of the driver goes through DebugMessage,
  filtered by a level mask that a platform setting selects, to the debug print protocol of a
  sibling module; every failed check goes through ReportAssertion. A report never stops the
  driver: the statement after it runs.
**/
#if defined(TOLLVANE_WITH_MDEPKG) && !defined(__cplusplus)
// Built by EDK II, a C source: the module's generated AutoGen.c, which names MdePkg's class for
// MdePkg's libraries. The driver's sources are C++ and get the driver's own class below.
#include_next <Library/DebugLib.h>
#else
#ifndef TOLLVANE_LIBRARY_DEBUG_LIB_H_
#define TOLLVANE_LIBRARY_DEBUG_LIB_H_

#include "../Uefi.h"
#include "../Protocol/DebugPrint.h"

/// Message levels the driver uses.
#define DEBUG_INIT 0x00000001ULL
#define DEBUG_INFO 0x00000040ULL
#define DEBUG_ERROR 0x80000000ULL

/// The module name the module-name shapes of the debug print protocol receive.
#define DEBUG_MODULE_NAME "Tollvane"

/// Prints one message when the protocol is known and Level has a bit in common with the mask.
VOID EFIAPI DebugMessage(IN UINT64 Level, IN CONST CHAR8 *Format, ...);

/// Reports one failed assertion to the protocol, unfiltered. Returns to the caller.
VOID EFIAPI ReportAssertion(IN CONST CHAR8 *File, IN UINTN Line, IN CONST CHAR8 *Expression);

/// Returns the 32-bit level mask, computing it from the level selector on the first call after
/// load or after ResetDebugLevelMask. Without a PCD protocol the mask of an unknown selector
/// applies; computing the mask never emits a message that would need the mask.
UINT32 EFIAPI GetDebugLevelMask(VOID);

/// Forgets the cached level mask, so that the next GetDebugLevelMask computes it again.
VOID EFIAPI ResetDebugLevelMask(VOID);

/// The mask of a selector of an unknown family, and of a platform whose selector cannot be read.
#define DEBUG_LEVEL_MASK_WITHOUT_SELECTOR 0x00800000U

/// Maps a level selector (low nibble L, high nibble H) to its level mask.
UINT32 EFIAPI DebugLevelMaskFromSelector(IN UINT8 Selector);

/// Returns the debug print protocol, looking it up (only at TPL_NOTIFY or below) until found.
DEBUG_PRINT_PROTOCOL *EFIAPI LocateDebugPrintProtocol(VOID);

/// The cached protocol address and level mask; zero at load.
extern DEBUG_PRINT_PROTOCOL *mDebugPrintProtocol;
extern UINT32 mDebugLevelMask;
extern BOOLEAN mDebugLevelMaskValid;

#define DEBUG(Expression) DebugMessage Expression

// Two levels so that the condition's macros (NULL, FALSE, EFI_ERROR) are expanded before the
// text is taken: the report carries the condition as the compiler saw it.
#define TOLLVANE_STRINGIZE_EXPANDED(Text) TOLLVANE_STRINGIZE_TEXT(Text)
#define TOLLVANE_STRINGIZE_TEXT(Text) #Text

/// Plain check: reports the condition's text when it is false; the condition is always evaluated.
#define ASSERT(Expression) TOLLVANE_ASSERT_TEXT(Expression, TOLLVANE_STRINGIZE_EXPANDED(Expression))
#define TOLLVANE_ASSERT_TEXT(Expression, Text)   \
  do {                                           \
    if (!(Expression)) {                         \
      ReportAssertion(__FILE__, __LINE__, Text); \
    }                                            \
  } while (FALSE)

/// Reports an error status: the status line at DEBUG_ERROR, then the check's report.
#define ASSERT_EFI_ERROR(StatusParameter) \
  TOLLVANE_ASSERT_STATUS("\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter)
#define ASSERT_RETURN_ERROR(StatusParameter) \
  TOLLVANE_ASSERT_STATUS("\nASSERT_RETURN_ERROR (Status = %r)\n", StatusParameter)
#define TOLLVANE_ASSERT_STATUS(Message, StatusParameter)                                    \
  do {                                                                                      \
    EFI_STATUS AssertedStatus_ = (StatusParameter);                                         \
    if (EFI_ERROR(AssertedStatus_)) {                                                       \
      DebugMessage(DEBUG_ERROR, Message, AssertedStatus_);                                  \
      ReportAssertion(__FILE__, __LINE__, TOLLVANE_STRINGIZE_EXPANDED(!EFI_ERROR(Status))); \
    }                                                                                       \
  } while (FALSE)

#endif  // TOLLVANE_LIBRARY_DEBUG_LIB_H_
#endif
