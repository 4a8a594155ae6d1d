// The CPU harvest family: eight sockets, each with a Trelm function whose crash-log capability
// lists eight records in its window.
#pragma once

#include "Harvest.h"

namespace tollvane::bench {

/// The CPU harvest at Scale (1 to 16): region sizes are Scale times the base size; at 16 the
/// records fill each window behind its discovery table. Odd entries are one DWORD short of
/// whole QWORDs.
Harvest CpuHarvest(unsigned Scale);

}  // namespace tollvane::bench
