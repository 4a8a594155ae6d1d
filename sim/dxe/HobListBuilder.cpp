/*
 * Turns a platform configuration into the byte image of a HOB list. FromConfig collects each HOB
 * as a ready block of bytes in hobs_, and Build adds up the block sizes, takes one run of pages
 * for the total and copies the hand-off table, the blocks and the end header into it back to back.
 * The order in which FromConfig adds HOBs is therefore their order in memory. Size limits are
 * enforced while HOBs are added, so Build copies what it holds without checking it. Build leaves
 * hobs_ unchanged.
 */
#include "sim/dxe/HobListBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/dxe/DxeEnvironment.h"

#include <Guid/RasRcData.h>
#include <Guid/StaticPointerTable.h>
#include <Protocol/FerrinHostData.h>

namespace tollvane::sim {

namespace {

/// The phase hand-off information table HOB (PI volume 3).
struct HandoffInfoTable {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
// Build copies the struct as raw bytes, so the compiler must add no padding: 8 bytes of header,
// two 4-byte fields and five 8-byte addresses make 56. Being a multiple of 8, it also leaves the
// next HOB aligned.
static_assert(sizeof(HandoffInfoTable) == 56, "PHIT HOB is 56 bytes");

constexpr UINT32 kHandoffVersion = 9;
constexpr UINT32 kBootWithFullConfiguration = 0;
constexpr size_t kConfigHobSize = 0x40;
constexpr size_t kStaticPointerTableSize = 0x100;

// Adding 7 and clearing the low three bits rounds up: 29 becomes 32, while 24 stays 24.
size_t Align8(size_t Value) { return (Value + 7) & ~size_t{7}; }

}  // namespace

void HobListBuilder::AddGuidHob(const EFI_GUID &Name, std::vector<uint8_t> Data) {
  // This must come before the narrowing to UINT16 below. The largest data accepted gives a length
  // of 0xFFF8; one byte more would round up to 0x10000 and be cut to 0.
  if (Data.size() > kMaxGuidHobData) {
    throw std::invalid_argument("GUID HOB data of " + std::to_string(Data.size()) + " bytes exceeds the " +
                                std::to_string(kMaxGuidHobData) + " a HOB can carry");
  }
  EFI_HOB_GUID_TYPE header{};
  header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  // The length includes the padding, so a reader who derives the data size from it can see up to 7
  // extra zero bytes. With the 24-byte header, 5 bytes of data give 29, stored as 32.
  header.Header.HobLength = static_cast<UINT16>(Align8(sizeof header + Data.size()));
  header.Name = Name;
  // The padding after the data is zero.
  std::vector<uint8_t> bytes(header.Header.HobLength, 0);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::copy(Data.begin(), Data.end(), bytes.begin() + sizeof header);
  hobs_.push_back(std::move(bytes));
}

void HobListBuilder::AddRawHob(std::vector<uint8_t> Bytes) { hobs_.push_back(std::move(Bytes)); }

void *HobListBuilder::Build(DxeEnvironment &Environment) const {
  size_t total = sizeof(HandoffInfoTable) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (const std::vector<uint8_t> &h : hobs_) {
    // Counts the stored bytes, not the HobLength inside them, because a raw HOB may declare a
    // length that differs from its real size.
    total += h.size();
  }
  auto *start = static_cast<uint8_t *>(Environment.AllocatePlatformPages(total, EfiBootServicesData));
  uint8_t *p = start;

  HandoffInfoTable phit{};
  phit.Header.HobType = EFI_HOB_TYPE_HANDOFF;
  phit.Header.HobLength = sizeof phit;
  phit.Version = kHandoffVersion;
  phit.BootMode = kBootWithFullConfiguration;
  phit.EfiMemoryBottom = RamArena::Base();
  phit.EfiMemoryTop = RamArena::End();
  phit.EfiFreeMemoryBottom = RamArena::Base();
  phit.EfiFreeMemoryTop = reinterpret_cast<uintptr_t>(start);
  // Points at the end header itself, not past it. With no HOBs added, total is 56 + 8 = 64 and
  // this is start + 56.
  phit.EfiEndOfHobList = reinterpret_cast<uintptr_t>(start + total - sizeof(EFI_HOB_GENERIC_HEADER));
  std::memcpy(p, &phit, sizeof phit);
  p += sizeof phit;

  for (const std::vector<uint8_t> &h : hobs_) {
    std::copy(h.begin(), h.end(), p);
    p += h.size();
  }

  EFI_HOB_GENERIC_HEADER end{};
  end.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  end.HobLength = sizeof end;
  std::memcpy(p, &end, sizeof end);
  return start;
}

// Block must be 0, 1 or 2, as it indexes kSizes directly. Only block 1 carries socket values; the
// other two are all zeros.
std::vector<uint8_t> FerrinBlock(const FerrinConfig &Config, unsigned Block) {
  static constexpr size_t kSizes[] = {FERRIN_HOST_DATA_BLOCK0_SIZE, FERRIN_HOST_DATA_BLOCK1_SIZE,
                                      FERRIN_HOST_DATA_BLOCK2_SIZE};
  std::vector<uint8_t> data(kSizes[Block], 0);
  if (Block == 1) {
    for (unsigned s = 0; s < FERRIN_MAX_SOCKETS; ++s) {
      uint8_t *record = data.data() + s * FERRIN_SOCKET_RECORD_STRIDE;
      const FerrinConfig::Socket &socket = Config.sockets[s];
      std::memcpy(record + FERRIN_SOCKET_TRELM_BAR_BASE_OFFSET, &socket.trelmBarBase,
                  sizeof socket.trelmBarBase);
      record[FERRIN_SOCKET_CHOP_VALID_OFFSET] = socket.chopValid;
      record[FERRIN_SOCKET_CHOP_OFFSET] = socket.chop;
    }
  }
  return data;
}

HobListBuilder HobListBuilder::FromConfig(const PlatformConfig &Config) {
  HobListBuilder b;
  for (const std::vector<uint8_t> &raw : Config.rawHobs) {
    b.AddRawHob(raw);
  }
  // Checks a configured size before a buffer of that size is created, and names the configuration
  // key in the message, which the check in AddGuidHob cannot do.
  auto tooLarge = [](const std::string &Key, uint64_t Size) {
    if (Size > kMaxGuidHobData) {
      throw std::invalid_argument(Key + ": " + std::to_string(Size) + " bytes do not fit in a HOB (at most " +
                                  std::to_string(kMaxGuidHobData) + ")");
    }
  };
  if (Config.policy.present) {
    tooLarge("policy.dataSize", Config.policy.dataSize);
    std::vector<uint8_t> data(Config.policy.dataSize, 0);
    // Copies the shorter of the two lengths: 10 configured bytes with a dataSize of 4 lose their
    // last 6, and with a dataSize of 16 are followed by 6 zeros.
    std::copy_n(Config.policy.bytes.begin(), std::min<size_t>(data.size(), Config.policy.bytes.size()),
                data.begin());
    b.AddGuidHob(gRasRcPolicyHobGuid, std::move(data));
  }
  if (Config.configHobPresent) {
    b.AddGuidHob(gRasRcConfigHobGuid, std::vector<uint8_t>(kConfigHobSize, 0));
  }
  if (Config.staticPointerTable.present) {
    std::vector<uint8_t> data(kStaticPointerTableSize, 0);
    std::memcpy(data.data() + OFFSET_OF(STATIC_POINTER_TABLE, WorkaroundData),
                &Config.staticPointerTable.workaroundData, 8);
    std::memcpy(data.data() + OFFSET_OF(STATIC_POINTER_TABLE, CpuAndRevisionInfo),
                &Config.staticPointerTable.cpuAndRevisionInfo, 8);
    b.AddGuidHob(gStaticPointerTableHobGuid, std::move(data));
  }
  if (Config.workarounds.settingsPlace == WorkaroundsConfig::Place::Hob) {
    tooLarge("Workarounds.Settings", Config.workarounds.settings.size());
    b.AddGuidHob(gWorkaroundDataHobGuid, Config.workarounds.settings);
  }
  const EFI_GUID *blockGuids[] = {&gFerrinHostDataBlock0HobGuid, &gFerrinHostDataBlock1HobGuid,
                                  &gFerrinHostDataBlock2HobGuid};
  for (unsigned i = 0; i < 3; ++i) {
    const FerrinHobConfig &hob = Config.ferrin.hobs[i];
    if (!hob.present) {
      continue;
    }
    std::vector<uint8_t> data = FerrinBlock(Config.ferrin, i);
    // Tests whether an override is given, not its value, so a dataSize of 0 still applies and
    // yields a HOB with a header and no data. A smaller size cuts the block's tail; a larger one
    // appends zeros.
    if (hob.dataSize) {
      tooLarge("ferrin.hobs[" + std::to_string(i) + "].dataSize", *hob.dataSize);
      data.resize(*hob.dataSize, 0);
    }
    b.AddGuidHob(*blockGuids[i], std::move(data));
  }
  return b;
}

}  // namespace tollvane::sim
