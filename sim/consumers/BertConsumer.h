// The bench as the operating system after the companion driver ran: it finds the BERT among the
// installed ACPI tables, checks where its Boot Error Region lies and decodes the region.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/consumers/Bert.h"
#include "sim/machine/Memory.h"
#include "sim/run/RunResult.h"

namespace tollvane::sim {

/// The BERT view of a run whose companion returned Status and which installed Tables. Adds a
/// "bert" finding for each rule broken: a status that does not say what happened (success
/// without a table, an error with one), more than one BERT, a table shorter than a BERT or of
/// another revision, a region outside every allocation or in pages of another type than
/// EfiReservedMemoryType, and a region that does not decode.
BertView ReadBert(uint64_t Status, const std::vector<AcpiTable> &Tables, const PageAllocator &Pages,
                  std::vector<Finding> &Findings);

}  // namespace tollvane::sim
