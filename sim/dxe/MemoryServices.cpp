// The memory services: pages and pool for the driver over the arena's allocators, with the
// faults a platform injects, what the driver still holds after the run, and CopyMem and SetMem.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/dxe/DxeEnvironment.h"
#include "sim/dxe/ServiceSupport.h"
#include "sim/run/RunResult.h"

namespace tollvane::sim {

using dxe::Address;

// Rounds up to whole pages, so kPageSize + 1 bytes take two pages, and 0 bytes still take one. The
// false passed to the allocator marks the block as not the driver's, which keeps it out of
// DriverAllocations and makes FreePages refuse it. Running out of RAM throws, because no driver
// call is there to receive a status.
void *DxeEnvironment::AllocatePlatformPages(uint64_t Bytes, uint32_t MemoryType) {
  uint64_t address = 0;
  const uint64_t pages = (Bytes + kPageSize - 1) / kPageSize;
  if (pages_.Allocate(AllocateType::AnyPages, MemoryType, pages == 0 ? 1 : pages, address, false) !=
      status::kSuccess) {
    throw std::runtime_error("the emulated RAM is too small for the platform's own structures");
  }
  return reinterpret_cast<void *>(static_cast<uintptr_t>(address));
}

EFI_STATUS DxeEnvironment::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                         EFI_PHYSICAL_ADDRESS *Memory) {
  CheckTpl("AllocatePages");
  // Counts calls from 1, including those refused for bad arguments, so failPageAllocation = 3 hits
  // the third call whatever became of the first two. A setting of 0 turns the fault off.
  ++pageCalls_;
  ServiceCall call;
  call.service = ServiceCall::Service::AllocatePages;
  call.allocateType = static_cast<uint32_t>(Type);
  call.memoryType = static_cast<uint32_t>(MemoryType);
  call.size = Pages;
  // Saved now because a successful allocation overwrites *Memory with the result.
  call.requested = Memory != nullptr ? *Memory : 0;
  EFI_STATUS result;
  std::string detail = "type " + std::to_string(Type) + ", memory type " + std::to_string(MemoryType) + ", " +
                       std::to_string(Pages) + " pages";
  // The address argument is an input for these types: the highest address, or the one wanted.
  if (Memory != nullptr && Type == AllocateMaxAddress) {
    detail += ", highest address " + Hex(*Memory);
  } else if (Memory != nullptr && Type == AllocateAddress) {
    detail += ", at " + Hex(*Memory);
  }
  // The order of these tests matters. Null comes first because the last branch reads *Memory, and
  // the injected failure comes before the type check, so an injected call with a bad type reports
  // EFI_OUT_OF_RESOURCES and adds no finding.
  if (Memory == nullptr) {
    result = EFI_INVALID_PARAMETER;
  } else if (config_.faults.failPageAllocation != 0 && pageCalls_ == config_.faults.failPageAllocation) {
    result = EFI_OUT_OF_RESOURCES;
    detail += " (injected failure)";
  } else if (Type > AllocateAddress) {
    result = EFI_INVALID_PARAMETER;
  } else {
    // The allocator works on a copy, so a failed call leaves the caller's *Memory as it was.
    uint64_t address = *Memory;
    result = pages_.Allocate(static_cast<AllocateType>(Type), static_cast<uint32_t>(MemoryType), Pages,
                             address, true);
    if (result == EFI_SUCCESS) {
      *Memory = address;
    }
  }
  // Only a bad argument counts as misuse; running out of memory, real or injected, is a result the
  // driver has to expect.
  if (result == EFI_INVALID_PARAMETER) {
    machine_.Findings().Add("boot-service-misuse", "AllocatePages: " + detail);
  }
  call.address = result == EFI_SUCCESS ? *Memory : 0;
  call.status = result;
  serviceCalls_.push_back(call);
  TraceCall("AllocatePages", Memory != nullptr ? *Memory : 0, result, std::move(detail));
  return result;
}

EFI_STATUS DxeEnvironment::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  CheckTpl("FreePages");
  ++freePageCalls_;
  // Looked up before anything is freed, because the ownership test below needs the block's
  // byDriver mark.
  const auto block = pages_.BlockAt(Memory);
  EFI_STATUS result = EFI_NOT_FOUND;
  std::string detail = std::to_string(Pages) + " pages";
  // An injected failure keeps the initial EFI_NOT_FOUND and skips the allocator, so the pages stay
  // allocated and still appear in DriverAllocations.
  if (config_.faults.failFreePages != 0 && freePageCalls_ == config_.faults.failFreePages) {
    detail += " (injected failure)";
  } else if (block && (!block->byDriver || pool_.IsPoolPage(Memory))) {
    // The platform's own structures and pool pages are not the driver's to free.
    machine_.Findings().Add("boot-service-misuse",
                            "FreePages of memory the driver did not allocate: " + Hex(Memory));
  } else {
    // An address with no block also arrives here, and the allocator's error then becomes the
    // finding.
    result = pages_.Free(Memory, Pages);
    if (result != EFI_SUCCESS) {
      machine_.Findings().Add("boot-service-misuse", "FreePages(" + Hex(Memory) + ", " +
                                                         std::to_string(Pages) + ") matches no allocation");
    }
  }
  ServiceCall call;
  call.service = ServiceCall::Service::FreePages;
  call.size = Pages;
  call.address = Memory;
  call.status = result;
  serviceCalls_.push_back(call);
  TraceCall("FreePages", Memory, result, std::move(detail));
  return result;
}

EFI_STATUS DxeEnvironment::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  CheckTpl("AllocatePool");
  // Pool calls have their own counter, so page allocations do not shift which pool call fails.
  ++poolCalls_;
  EFI_STATUS result;
  std::string detail = "memory type " + std::to_string(PoolType) + ", " + std::to_string(Size) + " bytes";
  uint64_t address = 0;
  if (Buffer == nullptr) {
    result = EFI_INVALID_PARAMETER;
  } else if (config_.faults.failPoolAllocation != 0 && poolCalls_ == config_.faults.failPoolAllocation) {
    result = EFI_OUT_OF_RESOURCES;
    detail += " (injected failure)";
  } else {
    result = pool_.Allocate(static_cast<uint32_t>(PoolType), Size, address, true);
    if (result == EFI_SUCCESS) {
      *Buffer = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
    }
  }
  if (result == EFI_INVALID_PARAMETER) {
    machine_.Findings().Add("boot-service-misuse", "AllocatePool: " + detail);
  }
  ServiceCall call;
  call.service = ServiceCall::Service::AllocatePool;
  call.memoryType = static_cast<uint32_t>(PoolType);
  call.size = Size;
  call.address = result == EFI_SUCCESS ? address : 0;
  call.status = result;
  serviceCalls_.push_back(call);
  TraceCall("AllocatePool", address, result, std::move(detail));
  return result;
}

EFI_STATUS DxeEnvironment::FreePool(VOID *Buffer) {
  CheckTpl("FreePool");
  // There is no injected fault for this service; the status is whatever the pool returns.
  const EFI_STATUS result = pool_.Free(Address(Buffer));
  if (result != EFI_SUCCESS) {
    machine_.Findings().Add("boot-service-misuse",
                            "FreePool of " + Hex(Address(Buffer)) + ", not a pool block");
  }
  ServiceCall call;
  call.service = ServiceCall::Service::FreePool;
  call.address = Address(Buffer);
  call.status = result;
  serviceCalls_.push_back(call);
  TraceCall("FreePool", Address(Buffer), result);
  return result;
}

std::vector<Allocation> DxeEnvironment::DriverAllocations() const {
  std::vector<Allocation> out;
  for (const PageBlock &b : pages_.Blocks()) {
    // Pages that back the pool are skipped because the pool blocks are listed one by one below;
    // otherwise the same memory would be reported twice.
    if (b.byDriver && !pool_.IsPoolPage(b.address)) {
      out.push_back(Allocation{b.address, b.pages, b.memoryType, false, 0, true});
    }
  }
  for (const PoolAllocator::Block &b : pool_.Blocks()) {
    if (b.byDriver) {
      // The page count is the size plus 16, rounded up: a block of kPageSize - 16 bytes counts as
      // one page, and one byte more makes it two.
      out.push_back(
          Allocation{b.address, (b.size + 16 + kPageSize - 1) / kPageSize, b.memoryType, true, b.size, true});
    }
  }
  // Merges page and pool entries into one list in address order.
  std::sort(out.begin(), out.end(),
            [](const Allocation &A, const Allocation &B) { return A.address < B.address; });
  return out;
}

void DxeEnvironment::CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  // Traced before the copy, so the call is already recorded if the copy itself faults.
  TraceCall("CopyMem", Address(Destination), 0,
            "from " + Hex(Address(Source)) + ", " + std::to_string(Length) + " bytes");
  // With a length of 0 the pointers never reach memmove, so they may be null. memmove rather than
  // memcpy, because CopyMem must handle overlapping buffers.
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}

void DxeEnvironment::SetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  // The fill value goes into the trace's result argument, as this service returns no status.
  TraceCall("SetMem", Address(Buffer), Value, std::to_string(Size) + " bytes");
  if (Size != 0) {
    std::memset(Buffer, Value, Size);
  }
}

}  // namespace tollvane::sim
