/** @file
  Device pages for the driver's run: the page-table entry of each page the bench's conversation
  touches is made not present, so that every access there faults into the replay
  (MmioReplay.cpp), and the original entry is put back afterwards. Large pages on the way are
  split into tables of the same mapping, and joined again (the tables freed) afterwards, so that
  a run leaves the page tables and the memory map as it found them. Four-level paging, as the firmware runs
x64 DXE; the tables may be write-protected, so CR0.WP is lifted while an entry is written.
**/
#include "Harness.h"

namespace {

constexpr UINTN kMaxMmioPages = TVP_MAX_MMIO_PAGES;
constexpr UINT64 kPresent = 1ULL << 0;
constexpr UINT64 kWritable = 1ULL << 1;
constexpr UINT64 kLargePage = 1ULL << 7;
constexpr UINT64 kAddressMask = 0x000FFFFFFFFFF000ULL;
constexpr UINT64 kCr0WriteProtect = 1ULL << 16;
constexpr UINT64 kEntriesPerTable = 512;

struct MMIO_PAGE {
  UINT64 Address;  ///< where the driver sees the page
  UINT64 *Entry;   ///< the page-table entry mapping the page; null once put back
  UINT64 Original;
};
/// By address, ascending (TrapMmioPage takes them so).
MMIO_PAGE gMmio[kMaxMmioPages];
UINTN gMmioCount;

/// A large-page entry replaced by a table: put back in the reverse order of the splits.
struct SPLIT {
  UINT64 *Entry;
  UINT64 Original;
  EFI_PHYSICAL_ADDRESS Table;
};
/// Each trapped page splits at most its 1 GiB and its 2 MiB page.
SPLIT gSplits[2 * kMaxMmioPages];
UINTN gSplitCount;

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
VOID FlushPage(UINT64 Address) { __asm__ volatile("invlpg (%0)" : : "r"(Address) : "memory"); }
VOID FlushTlb() { __asm__ volatile("mov %%cr3, %%rax; mov %%rax, %%cr3" : : : "rax", "memory"); }

/// Replaces the large-page entry *Entry (mapping Span bytes) by a table whose entries map the
/// same memory with the same attributes.
BOOLEAN Split(UINT64 *Entry, UINT64 Span) {
  EFI_PHYSICAL_ADDRESS Table = 0xFFFFFFFFULL;
  if (EFI_ERROR(gBs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Table))) return FALSE;
  UINT64 *New = reinterpret_cast<UINT64 *>(Table);
  UINT64 Step = Span / kEntriesPerTable;
  UINT64 Base = *Entry & kAddressMask & ~(Span - 1);
  // A large entry's PAT bit sits at bit 12, inside the address bits, and is not carried; in a
  // 4 KiB entry bit 7 is the PAT bit, so the large-page bit is dropped there.
  UINT64 Attributes = *Entry & ~kAddressMask & ~(Step == EFI_PAGE_SIZE ? kLargePage : 0);
  for (UINT64 I = 0; I < kEntriesPerTable; I++) New[I] = (Base + I * Step) | Attributes;
  gSplits[gSplitCount++] = {Entry, *Entry, Table};
  *Entry = Table | kPresent | kWritable;
  return TRUE;
}

/// The 4 KiB page-table entry of Address, splitting large pages on the way; null when Address
/// is not mapped or a split fails.
UINT64 *PageEntry(UINT64 Address) {
  UINT64 *Table = reinterpret_cast<UINT64 *>(ReadCr3() & kAddressMask);
  constexpr unsigned kShifts[] = {39, 30, 21, 12};
  for (unsigned Level = 0; Level < 4; Level++) {
    UINT64 *Entry = &Table[(Address >> kShifts[Level]) & (kEntriesPerTable - 1)];
    if (Level == 3) return Entry;
    if ((*Entry & kPresent) == 0) return nullptr;
    if ((*Entry & kLargePage) != 0 && !Split(Entry, 1ULL << kShifts[Level])) return nullptr;
    Table = reinterpret_cast<UINT64 *>(*Entry & kAddressMask);
  }
  return nullptr;
}

}  // namespace

BOOLEAN TrapMmioPage(IN UINT64 Address) {
  if (gMmioCount == kMaxMmioPages || (gMmioCount > 0 && Address <= gMmio[gMmioCount - 1].Address))
    return FALSE;
  UINT64 Cr0 = ReadCr0();
  WriteCr0(Cr0 & ~kCr0WriteProtect);
  UINT64 *Entry = PageEntry(Address);
  if (Entry != nullptr) {
    gMmio[gMmioCount++] = {Address, Entry, *Entry};
    *Entry = 0;
  }
  WriteCr0(Cr0);
  FlushTlb();
  FlushPage(Address);
  return Entry != nullptr;
}

BOOLEAN IsTrappedMmioPage(IN UINT64 Address) {
  UINT64 Page = Address & ~static_cast<UINT64>(EFI_PAGE_MASK);
  UINTN Low = 0;
  UINTN High = gMmioCount;
  while (Low < High) {
    UINTN Middle = Low + (High - Low) / 2;
    if (gMmio[Middle].Address == Page) return gMmio[Middle].Entry != nullptr;
    if (gMmio[Middle].Address < Page) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return FALSE;
}

VOID ReleaseMmioPages(VOID) {
  UINT64 Cr0 = ReadCr0();
  WriteCr0(Cr0 & ~kCr0WriteProtect);
  for (UINTN I = gMmioCount; I > 0; I--) {
    if (gMmio[I - 1].Entry == nullptr) continue;
    *gMmio[I - 1].Entry = gMmio[I - 1].Original;
    gMmio[I - 1].Entry = nullptr;
  }
  for (UINTN I = gSplitCount; I > 0; I--) *gSplits[I - 1].Entry = gSplits[I - 1].Original;
  WriteCr0(Cr0);
  FlushTlb();
  for (UINTN I = 0; I < gMmioCount; I++) FlushPage(gMmio[I].Address);
  for (UINTN I = 0; I < gSplitCount; I++) gBs->FreePages(gSplits[I].Table, 1);
  gMmioCount = 0;
  gSplitCount = 0;
}
