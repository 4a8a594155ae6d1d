/** @file
  DVSEC discovery in a socket's Trelm function: the capability walk, the crash-log capability
  with its entry-count cap, and the discovery entries it points to in the function's window.
**/
#include <Library/ArvexLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuCrashLogLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

// Follows the linked list of extended capabilities until the vendor and DVSEC ID both match.
// Capability doubles as the working buffer, so after a failure it holds leftovers of the visited
// capabilities and must not be used.
EFI_STATUS EFIAPI GetDvsecCapability(IN UINT8 Socket, IN UINT16 DvsecId,
                                     OUT CRASHLOG_DVSEC_CAPABILITY *Capability) {
  // A disabled function has no list to walk, so this is settled before the first header is read.
  if (CsrRead32(Socket, TRELM_CSR_ID) == TRELM_ID_DISABLED) {
    DEBUG((DEBUG_ERROR, "GetDvsecCapability - The specificed PCI device is disabled\n"));
    return EFI_UNSUPPORTED;
  }

  UINT32 Offset = PCIE_EXT_CAP_FIRST_OFFSET;
  // A list whose next offsets loop would never end: it may visit at most as many capabilities
  // as extended configuration space has DWORDs for headers.
  for (UINT32 Visits = 0;; Visits++) {
    // Tested before the read, so at most PCIE_EXT_CAP_MAX_VISITS headers are fetched.
    if (Visits == PCIE_EXT_CAP_MAX_VISITS) {
      DEBUG((DEBUG_ERROR,
             "GetDvsecCapability - capability list longer than %d entries (next offset 0x%x), stopped\n",
             PCIE_EXT_CAP_MAX_VISITS, Offset));
      break;
    }
    UINT32 *Dword = Capability->Dword;
    // Needed for every capability, matching or not, because the offset of the next one comes from
    // this DWORD.
    Dword[DVSEC_DWORD_HEADER] = CsrRead32(Socket, TRELM_CSR(Offset));
    // Each further DWORD is read only once the previous one has matched, as the fields at offsets
    // 4, 8 and 12 have this meaning only in a DVSEC of this vendor.
    if ((Dword[DVSEC_DWORD_HEADER] & DVSEC_CAP_ID_MASK) == DVSEC_CAP_ID_DVSEC) {
      Dword[DVSEC_DWORD_VENDOR] = CsrRead32(Socket, TRELM_CSR(Offset + 4));
      if ((Dword[DVSEC_DWORD_VENDOR] & DVSEC_VENDOR_ID_MASK) == CRASHLOG_DVSEC_VENDOR_ID) {
        Dword[DVSEC_DWORD_ID] = CsrRead32(Socket, TRELM_CSR(Offset + 8));
        if ((Dword[DVSEC_DWORD_ID] & DVSEC_ID_MASK) == DvsecId) {
          Dword[DVSEC_DWORD_DISCOVERY] = CsrRead32(Socket, TRELM_CSR(Offset + 12));
          DEBUG((DEBUG_INFO, "GetDvsecCapability - DVSEC ID 0x%x capability found!\n", DvsecId));
          return EFI_SUCCESS;
        }
      }
    }
    Offset = (Dword[DVSEC_DWORD_HEADER] >> DVSEC_NEXT_OFFSET_SHIFT) & DVSEC_NEXT_OFFSET_MASK;
    // All ones is also what a read returns when nothing answers, so it ends the walk just like the
    // regular end value.
    if (Offset == DVSEC_NEXT_OFFSET_END || Offset == DVSEC_NEXT_OFFSET_ALL_ONES) {
      break;
    }
  }
  DEBUG((DEBUG_INFO, "GetDvsecCapability - DVSEC ID 0x%x capability not found!\n", DvsecId));
  return EFI_UNSUPPORTED;
}

// Finds the crash-log DVSEC and limits its entry count. The limit is stored in the caller's copy,
// so later code that takes the count from Capability gets the reduced number; the hardware
// register is not written.
EFI_STATUS EFIAPI GetCpuCrashLogCapability(IN UINT8 Socket, OUT CRASHLOG_DVSEC_CAPABILITY *Capability) {
  EFI_STATUS Status = GetDvsecCapability(Socket, CPU_CRASHLOG_DVSEC_ID, Capability);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "GetCpuCrashLogCapability - Crashlog DVSEC not found!\n"));
    return Status;
  }
  UINT32 &Shape = Capability->Dword[DVSEC_DWORD_ID];
  DEBUG((DEBUG_INFO, "GetCpuCrashLogCapability - Discovery Buffer offset = 0x%X\n",
         Capability->Dword[DVSEC_DWORD_DISCOVERY] & DVSEC_DISCOVERY_OFFSET_MASK));
  UINT32 NumEntries = (Shape >> DVSEC_NUM_ENTRIES_SHIFT) & DVSEC_NUM_ENTRIES_MASK;
  DEBUG((DEBUG_INFO, "GetCpuCrashLogCapability - NumEntries = %d\n", NumEntries));
  if (NumEntries > MAX_CPU_CRASHLOG_REGIONS) {
    DEBUG((DEBUG_ERROR, "GetCpuCrashLogCapability - NumEntries = %d > MAX_CPU_CRASHLOG_REGIONS cutting off\n",
           NumEntries));
    // Clears the count field before inserting the limit, and keeps the neighbouring bits, among
    // them the entry size that address computation reads later.
    Shape = (Shape & ~(DVSEC_NUM_ENTRIES_MASK << DVSEC_NUM_ENTRIES_SHIFT)) |
            (MAX_CPU_CRASHLOG_REGIONS << DVSEC_NUM_ENTRIES_SHIFT);
  }
  return EFI_SUCCESS;
}

// Computes where a discovery entry lies: BAR base, plus discovery offset, plus the entry's index
// times its size. Base 0xA0000000, offset 0x100, entry 2 and a size of 4 DWORDs give 0xA0000000 +
// 0x100 + 2 * 4 * 4 = 0xA0000120. Entry is not checked against the entry count; the callers' loops
// do that.
EFI_STATUS EFIAPI GetCrashLogDiscoveryHeaderAddress(IN UINT8 Socket, IN UINT8 Entry,
                                                    IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                                    OUT UINT32 *Address, OUT UINT32 *EntrySizeInDwords) {
  UINT32 BarRegister;
  switch (Capability->Dword[DVSEC_DWORD_DISCOVERY] & DVSEC_BAR_INDICATOR_MASK) {
    case DVSEC_BAR_INDICATOR_BAR0:
      BarRegister = TRELM_CSR_BAR0;
      break;
    case DVSEC_BAR_INDICATOR_BAR1:
      BarRegister = TRELM_CSR_BAR1;
      break;
    default:
      return EFI_DEVICE_ERROR;
  }
  // The low bits of a BAR describe its type and are not part of the address. A base of 0 means
  // that no address has been assigned, so the window has to be opened before this call.
  UINT32 Base = CsrRead32(Socket, BarRegister) & TRELM_BAR_BASE_MASK;
  if (Base == 0) {
    return EFI_DEVICE_ERROR;
  }
  // The size is in DWORDs, hence the factor of 4 in the address below.
  UINT32 EntrySize = (Capability->Dword[DVSEC_DWORD_ID] >> DVSEC_ENTRY_SIZE_SHIFT) & DVSEC_ENTRY_SIZE_MASK;
  *EntrySizeInDwords = EntrySize;
  // Every term and the sum in 32 bits: the window lies below 4 GiB.
  UINT32 EntryAddress = Base + (Capability->Dword[DVSEC_DWORD_DISCOVERY] & DVSEC_DISCOVERY_OFFSET_MASK) +
                        static_cast<UINT32>(Entry) * EntrySize * static_cast<UINT32>(sizeof(UINT32));
  *Address = EntryAddress;
  DEBUG(
      (DEBUG_INFO, "CrashLogDiscorveryHeader Address 0x%X, SizeInDwords 0x%x .\n", EntryAddress, EntrySize));
  return EFI_SUCCESS;
}

// Copies one discovery entry into Header. Header is left untouched if the entry's address cannot
// be computed.
EFI_STATUS EFIAPI GetCpuCrashLogDiscoveryHeader(IN UINT8 Socket, IN UINT8 Entry,
                                                IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                                OUT CPU_CRASHLOG_DISCOVERY_HEADER *Header) {
  UINT32 Address = 0;
  UINT32 EntrySize = 0;
  EFI_STATUS Status = GetCrashLogDiscoveryHeaderAddress(Socket, Entry, Capability, &Address, &EntrySize);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "Fail to get CPU CrashLog Header!\n"));
    return Status;
  }
  // QWORDs that a short entry does not supply then read as 0 instead of stale data.
  ZeroMem(Header, sizeof(*Header));
  // Two DWORDs make a QWORD and an odd one is dropped: a size of 5 gives 2 reads. A size of 0 or 1
  // gives none, and the call succeeds with an all-zero header.
  UINT32 Qwords = EntrySize / 2;
  // Keeps the loop inside Data64 when the hardware reports a larger entry; the rest of that entry
  // is not read.
  if (Qwords > CPU_CRASHLOG_DISCOVERY_HEADER_QWORDS) {
    Qwords = CPU_CRASHLOG_DISCOVERY_HEADER_QWORDS;
  }
  for (UINT32 Index = 0; Index < Qwords; Index++) {
    // The cast brings the sum back to 32 bits, matching the address arithmetic of
    // GetCrashLogDiscoveryHeaderAddress.
    Header->Data64[Index] = MmioRead64(static_cast<UINT32>(Address + Index * sizeof(UINT64)));
    DEBUG((DEBUG_INFO, "CPU %d CrashLogDiscHdr->Data64[0x%x] = 0x%lx!\n", Socket, Index,
           Header->Data64[Index]));
  }
  return EFI_SUCCESS;
}
