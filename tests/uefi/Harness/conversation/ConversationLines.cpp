/** @file
  The console form of the calls the harness compares with the bench's: one register-access
  call or one memory or protocol service call per "TVH mismatch" side.
**/
#include "Conversation.h"

#include <Protocol/Arvex.h>

namespace {

VOID LineGuid(CONSOLE_LINE *Line, CONST EFI_GUID *G) {
  LineHex(Line, G->Data1, 8);
  LineChar(Line, '-');
  LineHex(Line, G->Data2, 4);
  LineChar(Line, '-');
  LineHex(Line, G->Data3, 4);
  LineChar(Line, '-');
  for (UINTN I = 0; I < 8; I++) {
    // Data4 is split into its first two bytes and the other six, which gives the usual 8-4-4-4-12
    // grouping of a GUID.
    if (I == 2) LineChar(Line, '-');
    LineChar(Line, "0123456789ABCDEF"[G->Data4[I] >> 4]);
    LineChar(Line, "0123456789ABCDEF"[G->Data4[I] & 0xF]);
  }
}

}  // namespace

VOID LineConfig(IN OUT CONSOLE_LINE *Line, IN CONST TVP_CONFIG_ACCESS *A) {
  // Record[2] holds the kind in bits 0 to 7 and the width code in bits 8 to 15; Plain covers the
  // bits above them.
  UINT32 Kind = A->Record[2] & 0xFF;
  UINT32 Width = (A->Record[2] >> 8) & 0xFF;
  BOOLEAN Write = A->Operation == TVP_CONFIG_WRITE;
  // The short forms show neither the upper half of Record[2] nor Record[3]. Were a set bit there
  // not to force the raw form, two calls differing just in those bits would print the same text on
  // both sides of a mismatch.
  BOOLEAN Plain = (A->Record[2] >> 16) == 0 && A->Record[3] == 0;
  UINTN Digits = 8;
  if (Kind == ARVEX_KIND_CSR && Width == 0 && (A->Record[1] & ~ARVEX_CSR_QUALIFIER_SOCKET_MASK) == 0 &&
      Plain) {
    LineText(Line, Write ? "csr-write " : "csr-read ");
    LineDecimal(Line, (A->Record[1] & ARVEX_CSR_QUALIFIER_SOCKET_MASK) >> ARVEX_CSR_QUALIFIER_SOCKET_SHIFT);
    LineText(Line, " ");
    LineHex(Line, A->Record[0], 8);
  } else if (Kind == ARVEX_KIND_PCI_SEGMENT && Width <= ARVEX_WIDTH_32 && A->Record[1] == 0 &&
             (A->Record[0] & ~ARVEX_PCI_LOCATION_MASK) == 0 && Plain) {
    LineText(Line, Write ? "pci-write" : "pci-read");
    // The width code is a power of two: code 1 prints 8 << 1 = 16, as in "pci-write16", and its
    // value takes 2 << 1 = 4 hex digits.
    LineDecimal(Line, 8U << Width);
    LineText(Line, " ");
    LineHex(Line, A->Record[0], 8);
    Digits = 2U << Width;
  } else {
    LineText(Line, Write ? "write {" : "read {");
    for (UINTN I = 0; I < 4; I++) {
      if (I != 0) LineText(Line, ", ");
      LineHex(Line, A->Record[I], 8);
    }
    LineText(Line, "}");
  }
  // A refused access carries no value (CompareConfigAccess stores 0 for it), so its status is
  // printed instead.
  if (A->Status != EFI_SUCCESS) {
    LineText(Line, " refused ");
    LineStatus(Line, A->Status);
    return;
  }
  LineText(Line, Write ? " <- " : " -> ");
  LineHex(Line, A->Value, Digits);
}

VOID LineService(IN OUT CONSOLE_LINE *Line, IN CONST TVP_SERVICE_CALL *C) {
  // Indexed by the service code, so the order must follow the TVP_SERVICE values; a code past the
  // end prints "?".
  static CONST CHAR8 *CONST kNames[] = {"?",
                                        "AllocatePages",
                                        "FreePages",
                                        "AllocatePool",
                                        "FreePool",
                                        "InstallProtocolInterface",
                                        "ReinstallProtocolInterface",
                                        "LocateProtocol"};
  // Indexed by EFI_ALLOCATE_TYPE, whose values start at AllocateAnyPages = 0.
  static CONST CHAR8 *CONST kTypes[] = {"AnyPages", "MaxAddress", "Address"};
  LineText(Line, C->Service < ARRAY_SIZE(kNames) ? kNames[C->Service] : "?");
  switch (C->Service) {
    case TVP_SERVICE_ALLOCATE_PAGES:
      LineText(Line, " ");
      if (C->AllocateType < ARRAY_SIZE(kTypes)) {
        LineText(Line, kTypes[C->AllocateType]);
      } else {
        LineText(Line, "type ");
        LineDecimal(Line, C->AllocateType);
      }
      if (C->Limit != 0) {
        LineText(Line, " ");
        LineHex(Line, C->Limit, 8);
      }
      LineText(Line, " memory type ");
      LineDecimal(Line, C->MemoryType);
      LineText(Line, ", ");
      LineDecimal(Line, C->Size);
      LineText(Line, " pages");
      break;
    case TVP_SERVICE_ALLOCATE_POOL:
      LineText(Line, " memory type ");
      LineDecimal(Line, C->MemoryType);
      LineText(Line, ", ");
      LineHex(Line, C->Size, 1);
      LineText(Line, " bytes");
      break;
    case TVP_SERVICE_FREE_PAGES:
    case TVP_SERVICE_FREE_POOL:
      if (C->Service == TVP_SERVICE_FREE_PAGES) {
        LineText(Line, " ");
        LineDecimal(Line, C->Size);
        LineText(Line, " pages");
      }
      // Call numbers start at 1, which leaves 0 to mean that no recorded allocation matched.
      if (C->Reference != 0) {
        LineText(Line, " of call #");
        LineDecimal(Line, C->Reference);
      } else {
        LineText(Line, " of memory no call allocated");
      }
      break;
    // The protocol services come here, told apart by the GUID, and so does an unknown service
    // code.
    default:
      LineText(Line, " ");
      LineGuid(Line, &C->Guid);
      if ((C->Flags & TVP_CALL_NEW_HANDLE) != 0) LineText(Line, " on a new handle");
      break;
  }
  LineText(Line, " -> ");
  LineStatus(Line, C->Status);
  // The status alone does not tell whether an interface came back: a null-interface fault answers
  // EFI_SUCCESS with a null pointer.
  if (C->Service == TVP_SERVICE_LOCATE_PROTOCOL) {
    LineText(Line, (C->Flags & TVP_CALL_FOUND) != 0 ? " found" : " null");
  }
}
