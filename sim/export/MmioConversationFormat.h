/** @file
  The bench's MMIO conversation as the platform description carries it (the body of
  TVP_SECTION_MMIO_CONVERSATION), and the cursor the harness replays it with. The bench writes
  the body (sim/export/MmioConversation.h) and its tests read it back with the same cursor, so
  both sides agree on every access by construction. Freestanding: only the firmware base
  layer's types, no library.

  Layout, every field little endian, the body 8-byte aligned:
    TVP_MMIO_CONVERSATION
    UINT64 page address x PageCount     the device pages the accesses touch, ascending
    run x RunCount                      the accesses in order, folded
  A run is a TVP_MMIO_RUN, then, for a block, Count values of Bytes bytes each, padded with
  zeros to 8 bytes. A plain run stands for Count equal accesses (a status register polled
  100,002 times is one run); a block for Count accesses of one width and direction at
  addresses that follow each other (a record being copied), each with its own value.
**/
#ifndef TOLLVANE_HARNESS_MMIO_CONVERSATION_FORMAT_H_
#define TOLLVANE_HARNESS_MMIO_CONVERSATION_FORMAT_H_

#include <Base.h>

typedef struct {
  UINT64 AccessCount;  ///< accesses the runs stand for, all together
  UINT32 PageCount;
  UINT32 RunCount;
} TVP_MMIO_CONVERSATION;

/// TVP_MMIO_RUN.Flags
#define TVP_MMIO_WRITE 0x1U  ///< writes (otherwise reads)
#define TVP_MMIO_BLOCK 0x2U  ///< a block: the values follow the run

typedef struct {
  UINT64 Address;  ///< the first access's
  UINT64 Value;    ///< a plain run: every access's value; a block: 0
  UINT32 Count;    ///< accesses, at least 1
  UINT8 Bytes;     ///< 4 or 8
  UINT8 Flags;
  UINT16 Reserved;
} TVP_MMIO_RUN;

STATIC_ASSERT(sizeof(TVP_MMIO_CONVERSATION) == 16, "TVP_MMIO_CONVERSATION");
STATIC_ASSERT(sizeof(TVP_MMIO_RUN) == 24, "TVP_MMIO_RUN");

/// One access of the conversation.
typedef struct {
  UINT64 Address;
  UINT64 Value;  ///< read or written
  UINT8 Bytes;
  BOOLEAN Write;
} TVP_MMIO_ACCESS;

/// Where a replay stands in a checked body.
typedef struct {
  CONST UINT8 *Body;
  UINT64 Offset;    ///< of the current run
  UINT32 RunsLeft;  ///< the current run and those after it
  UINT32 Taken;     ///< accesses of the current run already taken
  UINT64 Index;     ///< accesses taken so far
} TVP_MMIO_CURSOR;

/// The little-endian value of Bytes (at most 8) bytes at Data.
inline UINT64 TvpLoad(CONST UINT8 *Data, UINTN Bytes) {
  UINT64 Value = 0;
  for (UINTN I = Bytes; I > 0; I--) Value = (Value << 8) | Data[I - 1];
  return Value;
}

inline VOID TvpLoadRun(CONST UINT8 *Data, TVP_MMIO_RUN *Run) {
  Run->Address = TvpLoad(Data, 8);
  Run->Value = TvpLoad(Data + 8, 8);
  Run->Count = static_cast<UINT32>(TvpLoad(Data + 16, 4));
  Run->Bytes = Data[20];
  Run->Flags = Data[21];
  Run->Reserved = static_cast<UINT16>(TvpLoad(Data + 22, 2));
}

/// Bytes a run takes in the body, its values included.
inline UINT64 TvpRunSize(CONST TVP_MMIO_RUN *Run) {
  UINT64 Values = (Run->Flags & TVP_MMIO_BLOCK) != 0 ? static_cast<UINT64>(Run->Count) * Run->Bytes : 0;
  return sizeof(TVP_MMIO_RUN) + ((Values + 7) & ~7ULL);
}

/// Checks a body of Size bytes: null when every run is well formed and the counts add up;
/// otherwise what is wrong, with *Where the run (or page) it concerns.
inline CONST CHAR8 *TvpMmioCheck(CONST UINT8 *Body, UINT64 Size, UINT64 *Where) {
  *Where = 0;
  if (Size < sizeof(TVP_MMIO_CONVERSATION)) return "conversation shorter than its header";
  UINT64 Accesses = TvpLoad(Body, 8);
  UINT64 Pages = TvpLoad(Body + 8, 4);
  UINT64 Runs = TvpLoad(Body + 12, 4);
  if ((Size - sizeof(TVP_MMIO_CONVERSATION)) / 8 < Pages) return "conversation pages past its end";
  UINT64 Offset = sizeof(TVP_MMIO_CONVERSATION) + Pages * 8;
  for (UINT64 Page = 0; Page < Pages; Page++) {
    UINT64 Address = TvpLoad(Body + sizeof(TVP_MMIO_CONVERSATION) + Page * 8, 8);
    *Where = Page;
    if ((Address & 0xFFF) != 0) return "conversation page not page aligned; page";
    if (Page > 0 && Address <= TvpLoad(Body + sizeof(TVP_MMIO_CONVERSATION) + (Page - 1) * 8, 8)) {
      return "conversation pages not ascending; page";
    }
  }
  UINT64 Counted = 0;
  for (UINT64 Index = 0; Index < Runs; Index++) {
    *Where = Index;
    if (Size - Offset < sizeof(TVP_MMIO_RUN)) return "conversation run past its end; run";
    TVP_MMIO_RUN Run;
    TvpLoadRun(Body + Offset, &Run);
    if (Run.Bytes != 4 && Run.Bytes != 8) return "conversation run of another width than 4 or 8 bytes; run";
    if (Run.Count == 0) return "conversation run of no access; run";
    if ((Run.Flags & ~(TVP_MMIO_WRITE | TVP_MMIO_BLOCK)) != 0 || Run.Reserved != 0) {
      return "conversation run with unknown flags; run";
    }
    if (Size - Offset < TvpRunSize(&Run)) return "conversation block values past its end; run";
    Offset += TvpRunSize(&Run);
    Counted += Run.Count;
  }
  *Where = Offset;
  if (Offset != Size) return "conversation bytes after its last run; offset";
  *Where = Counted;
  if (Counted != Accesses) return "conversation runs stand for another number of accesses than its header's:";
  return nullptr;
}

inline UINT64 TvpMmioAccessCount(CONST UINT8 *Body) { return TvpLoad(Body, 8); }
inline UINT32 TvpMmioPageCount(CONST UINT8 *Body) { return static_cast<UINT32>(TvpLoad(Body + 8, 4)); }
inline UINT64 TvpMmioPage(CONST UINT8 *Body, UINT32 Index) {
  return TvpLoad(Body + sizeof(TVP_MMIO_CONVERSATION) + static_cast<UINT64>(Index) * 8, 8);
}

/// Puts Cursor at the first access of a checked body.
inline VOID TvpMmioStart(CONST UINT8 *Body, TVP_MMIO_CURSOR *Cursor) {
  Cursor->Body = Body;
  Cursor->Offset = sizeof(TVP_MMIO_CONVERSATION) + static_cast<UINT64>(TvpMmioPageCount(Body)) * 8;
  Cursor->RunsLeft = static_cast<UINT32>(TvpLoad(Body + 12, 4));
  Cursor->Taken = 0;
  Cursor->Index = 0;
}

/// Takes the next access into *Access; FALSE (nothing taken) once every access is taken.
inline BOOLEAN TvpMmioNext(TVP_MMIO_CURSOR *Cursor, TVP_MMIO_ACCESS *Access) {
  if (Cursor->RunsLeft == 0) return FALSE;
  TVP_MMIO_RUN Run;
  TvpLoadRun(Cursor->Body + Cursor->Offset, &Run);
  BOOLEAN Block = (Run.Flags & TVP_MMIO_BLOCK) != 0;
  Access->Bytes = Run.Bytes;
  Access->Write = (Run.Flags & TVP_MMIO_WRITE) != 0;
  Access->Address = Run.Address + (Block ? static_cast<UINT64>(Cursor->Taken) * Run.Bytes : 0);
  Access->Value = Block ? TvpLoad(Cursor->Body + Cursor->Offset + sizeof(TVP_MMIO_RUN) +
                                      static_cast<UINT64>(Cursor->Taken) * Run.Bytes,
                                  Run.Bytes)
                        : Run.Value;
  Cursor->Index++;
  if (++Cursor->Taken == Run.Count) {
    Cursor->Offset += TvpRunSize(&Run);
    Cursor->RunsLeft--;
    Cursor->Taken = 0;
  }
  return TRUE;
}

#endif  // TOLLVANE_HARNESS_MMIO_CONVERSATION_FORMAT_H_
