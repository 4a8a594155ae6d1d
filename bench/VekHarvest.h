// The chipset harvest family: the PMC's SSRAM with six crash records, as many as the chipset's
// record-region protocol holds.
#pragma once

#include "Harvest.h"

namespace tollvane::bench {

/// The chipset harvest at Scale (1 to 16): six regions of Scale times the base size, at 16 the
/// largest a descriptor can state (0xFFFF DWORDs, one short of sixteen times the base). The
/// regions begin 0x2000 bytes apart and overlap.
Harvest VekHarvest(unsigned Scale);

/// The SSRAM's contents, the same for every record that covers it: the DWORD at byte Offset
/// from the BAR.
uint32_t VekSsramDword(uint32_t Offset);

}  // namespace tollvane::bench
