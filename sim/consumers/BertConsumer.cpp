/*
 * Picks the BERT out of the installed tables, reads its header, finds the page block that holds
 * the region it points to and hands a copy of the region to the decoder. Each stage relies on the
 * one before it, so a missing or short table, or a region outside the page blocks, returns a view
 * filled in only that far. Faults that leave the region readable, such as a wrong revision or
 * memory type, add a finding and the work goes on.
 */
#include "sim/consumers/BertConsumer.h"

#include <cstring>
#include <string>

#include <IndustryStandard/Acpi.h>
#include <Uefi.h>

namespace tollvane::sim {

BertView ReadBert(uint64_t Status, const std::vector<AcpiTable> &Tables, const PageAllocator &Pages,
                  std::vector<Finding> &Findings) {
  BertView view;
  view.status = Status;
  view.statusName = StatusName(Status);
  const auto finding = [&](const std::string &Detail) { Findings.push_back(Finding{"bert", Detail}); };

  const AcpiTable *bert = nullptr;
  for (const AcpiTable &table : Tables) {
    if (table.signature != "BERT") continue;
    if (bert != nullptr) finding("a second BERT was installed (key " + std::to_string(table.key) + ")");
    // The first BERT is the one examined; a later one only adds a finding.
    if (bert == nullptr) bert = &table;
  }
  view.installed = bert != nullptr;
  if (bert == nullptr) {
    if (!EFI_ERROR(Status)) finding("the companion returned " + view.statusName + " but installed no BERT");
    return view;
  }
  if (EFI_ERROR(Status)) finding("the companion returned " + view.statusName + " after installing a BERT");
  if (bert->bytes.size() < sizeof(EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER)) {
    finding("the BERT is " + std::to_string(bert->bytes.size()) + " bytes, shorter than the table (" +
            std::to_string(sizeof(EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER)) + " bytes)");
    return view;
  }
  EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER table;
  std::memcpy(&table, bert->bytes.data(), sizeof table);
  view.tableRevision = table.Header.Revision;
  view.checksumValid = bert->checksumValid;
  view.regionAddress = table.BootErrorRegion;
  view.regionLength = table.BootErrorRegionLength;
  if (table.Header.Revision != EFI_ACPI_BOOT_ERROR_RECORD_TABLE_REVISION) {
    finding("the BERT has revision " + std::to_string(table.Header.Revision) + ", not " +
            std::to_string(EFI_ACPI_BOOT_ERROR_RECORD_TABLE_REVISION));
  }

  std::optional<PageBlock> holder;
  for (const PageBlock &b : Pages.Blocks()) {
    // Testing the lower bound first keeps the subtraction from wrapping. This places only the
    // region's first byte.
    if (view.regionAddress >= b.address && view.regionAddress - b.address < b.pages * kPageSize) holder = b;
  }
  // The subtraction gives the room from the region's start to the block's end: 0x100 into a block
  // of 0x1000 bytes leaves 0xF00, so a length of 0xF01 is refused.
  if (!holder || view.regionLength > holder->address + holder->pages * kPageSize - view.regionAddress) {
    finding("the Boot Error Region at " + Hex(view.regionAddress) + ", " + Hex(view.regionLength) +
            " bytes, does not lie inside one allocation");
    return view;
  }
  view.regionMemoryType = holder->memoryType;
  if (holder->memoryType != EfiReservedMemoryType) {
    finding("the Boot Error Region lies in pages of memory type " + std::to_string(holder->memoryType) +
            ", not EfiReservedMemoryType (" + std::to_string(EfiReservedMemoryType) + ")");
  }
  // The address is read directly as a pointer, which is why the holder check has to come first.
  const auto *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(view.regionAddress));
  view.regionBytes.assign(bytes, bytes + view.regionLength);
  try {
    view.region = DecodeBertRegion(view.regionBytes);
    // Fresh from the companion, no block has been read yet: a status of zero is one an operating
    // system stops at, seeing none of the block's records.
    for (const BertBlock &block : view.region->blocks) {
      if (block.cleared) {
        finding("the Boot Error Region's block at " + Hex(block.offset) +
                " has Block Status 0: an operating system stops there and sees none of its records");
      }
    }
  } catch (const BertFormatError &error) {
    // The throw comes before the assignment, so view.region stays empty while regionBytes keeps
    // what was refused.
    view.error = error.what();
    finding("the Boot Error Region cannot be decoded: " + view.error);
  }
  return view;
}

}  // namespace tollvane::sim
