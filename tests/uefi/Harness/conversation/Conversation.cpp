/** @file
  The driver's conversation with the platform's software, compared call by call with the
  bench's: every register-access protocol call (the register model reports each one here) and
  every call the driver's and the companion's images make to the memory and protocol services
  (the wrappers of ServiceWrappers.cpp report those, and play the bench's faults, Faults.cpp).

  A call is compared with the bench's next one, field by field, addresses masked (a free names
  the allocation it returns by that call's number). The first difference is one line, "TVH
  mismatch config #N: bench ..., firmware ...", and ends the run.
**/
#include "Conversation.h"

namespace {

/// One conversation: the bench's entries, where the comparison stands, and its first difference.
struct CONVERSATION {
  CONST CHAR8 *Name;
  CONST UINT8 *Entries;  ///< inside the description, which stays in memory for the whole run
  UINTN EntrySize;
  UINTN Count;
  BOOLEAN Given;
  UINTN Index;      ///< the entry the next call is compared with
  UINT64 Consumed;  ///< calls already matched against that entry (of its Repeat)
  UINT64 Calls;     ///< calls compared so far
};

CONVERSATION gConfig = {"config", nullptr, sizeof(TVP_CONFIG_ACCESS), 0, FALSE, 0, 0, 0};
CONVERSATION gServices = {"services", nullptr, sizeof(TVP_SERVICE_CALL), 0, FALSE, 0, 0, 0};

VOID LineEntry(CONSOLE_LINE *Line, CONST CONVERSATION *C, CONST VOID *Entry) {
  if (Entry == nullptr) {
    LineText(Line, "(no further call)");
  } else if (C == &gConfig) {
    LineConfig(Line, static_cast<CONST TVP_CONFIG_ACCESS *>(Entry));
  } else {
    LineService(Line, static_cast<CONST TVP_SERVICE_CALL *>(Entry));
  }
}

/// The bench's next entry, or null when its conversation has ended.
CONST VOID *Expected(CONST CONVERSATION *C) {
  return C->Index < C->Count ? C->Entries + C->Index * C->EntrySize : nullptr;
}

UINT64 RepeatOf(CONST CONVERSATION *C, CONST VOID *Entry) {
  return C == &gConfig ? static_cast<CONST TVP_CONFIG_ACCESS *>(Entry)->Repeat
                       : static_cast<CONST TVP_SERVICE_CALL *>(Entry)->Repeat;
}

[[noreturn]] VOID ReportDifference(CONVERSATION *C, CONST VOID *Bench, CONST VOID *Firmware) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH mismatch ");
  LineText(&Line, C->Name);
  LineText(&Line, " #");
  LineDecimal(&Line, C->Calls);
  LineText(&Line, ": bench ");
  LineEntry(&Line, C, Bench);
  LineText(&Line, ", firmware ");
  LineEntry(&Line, C, Firmware);
  LineEnd(&Line);
  // The driver would go on from here on a platform that no longer answers as the bench's did (a
  // copy given too few pages writes past them): the run ends at the first difference.
  Verdict(FALSE, C == &gConfig ? "config-conversation" : "service-conversation",
          "the first difference is the call", C->Calls);
  Finish();
}

/// Compares the firmware's call Call (its Repeat ignored) with the bench's next one.
VOID Compare(CONVERSATION *C, CONST VOID *Call, UINTN RepeatOffset) {
  C->Calls++;
  if (!C->Given) return;
  CONST VOID *Bench = Expected(C);
  // Every field but the repeat count.
  BOOLEAN Equal = Bench != nullptr && SameBytes(Bench, Call, RepeatOffset) &&
                  SameBytes(static_cast<CONST UINT8 *>(Bench) + RepeatOffset + sizeof(UINT64),
                            static_cast<CONST UINT8 *>(Call) + RepeatOffset + sizeof(UINT64),
                            C->EntrySize - RepeatOffset - sizeof(UINT64));
  if (!Equal) {
    ReportDifference(C, Bench, Call);
    return;
  }
  if (++C->Consumed >= RepeatOf(C, Bench)) {
    C->Index++;
    C->Consumed = 0;
  }
}

/// Takes a conversation's entries from a section body; FALSE when its size is no whole number
/// of entries or a repeat count is 0.
BOOLEAN Take(CONVERSATION *C, CONST UINT8 *Body, UINT64 Size, UINTN RepeatOffset) {
  if (Size % C->EntrySize != 0) return FALSE;
  for (UINT64 At = 0; At < Size; At += C->EntrySize) {
    UINT64 Repeat = 0;
    gBs->CopyMem(&Repeat, const_cast<UINT8 *>(Body + At + RepeatOffset), sizeof(Repeat));
    if (Repeat == 0) return FALSE;
  }
  *C = {C->Name, Body, C->EntrySize, static_cast<UINTN>(Size / C->EntrySize), TRUE, 0, 0, 0};
  return TRUE;
}

VOID FinishConversation(CONVERSATION *C, CONST CHAR8 *Verdict_) {
  if (!C->Given) {
    Verdict(FALSE, Verdict_, "the description has no such section; type",
            C == &gConfig ? TVP_SECTION_CONFIG_CONVERSATION : TVP_SECTION_SERVICE_CONVERSATION);
    return;
  }
  // A bench call the firmware never made is the first difference too.
  if (Expected(C) != nullptr) {
    C->Calls++;
    ReportDifference(C, Expected(C), nullptr);
  }
  Verdict(TRUE, Verdict_, "calls compared", C->Calls);
}

}  // namespace

BOOLEAN SameBytes(IN CONST VOID *A, IN CONST VOID *B, IN UINTN Size) {
  CONST UINT8 *X = static_cast<CONST UINT8 *>(A);
  CONST UINT8 *Y = static_cast<CONST UINT8 *>(B);
  for (UINTN I = 0; I < Size; I++) {
    if (X[I] != Y[I]) return FALSE;
  }
  return TRUE;
}

VOID CompareServiceCall(IN OUT TVP_SERVICE_CALL *Call) {
  Call->Repeat = 0;
  Compare(&gServices, Call, OFFSET_OF(TVP_SERVICE_CALL, Repeat));
}

UINT64 NextServiceCallNumber(VOID) { return gServices.Calls + 1; }

VOID ResetConversations(VOID) {
  ResetServiceWrappers();
  gConfig = {gConfig.Name, nullptr, sizeof(TVP_CONFIG_ACCESS), 0, FALSE, 0, 0, 0};
  gServices = {gServices.Name, nullptr, sizeof(TVP_SERVICE_CALL), 0, FALSE, 0, 0, 0};
  ResetFaults();
}

BOOLEAN SetConfigConversation(IN CONST UINT8 *Body, IN UINT64 Size) {
  return Take(&gConfig, Body, Size, OFFSET_OF(TVP_CONFIG_ACCESS, Repeat));
}

BOOLEAN SetServiceConversation(IN CONST UINT8 *Body, IN UINT64 Size) {
  return Take(&gServices, Body, Size, OFFSET_OF(TVP_SERVICE_CALL, Repeat));
}

VOID CompareConfigAccess(IN CONST VOID *Address, IN UINT8 Operation, IN UINT32 Value, IN EFI_STATUS Status) {
  TVP_CONFIG_ACCESS Call = {};
  if (Address != nullptr) gBs->CopyMem(Call.Record, const_cast<VOID *>(Address), sizeof(Call.Record));
  Call.Operation = Operation;
  Call.Value = Status == EFI_SUCCESS ? Value : 0;
  Call.Status = Status;
  Compare(&gConfig, &Call, OFFSET_OF(TVP_CONFIG_ACCESS, Repeat));
}

VOID FinishConversations(VOID) {
  FinishConversation(&gConfig, "config-conversation");
  FinishConversation(&gServices, "service-conversation");
}
