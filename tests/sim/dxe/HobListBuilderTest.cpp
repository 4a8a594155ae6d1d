// The HOB list an earlier phase hands over: the interconnect HOBs, raw HOBs, the size limit, and
// the workaround data where the firmware looks for it.
#include "sim/run/Platform.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/dxe/DxeEnvironment.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/dxe/HobListBuilder.h"
#include "sim/run/Run.h"

#include <Guid/RasRcData.h>
#include <Protocol/Arvex.h>
#include <Protocol/DebugPrint.h>
#include <Protocol/FerrinHostData.h>
#include <Protocol/Pcd.h>
#include <Protocol/SystemInfo.h>

namespace tollvane::sim {
namespace {

const EFI_HOB_GUID_TYPE *FindGuidHob(const void *List, const EFI_GUID &Name) {
  for (auto *hob = static_cast<const uint8_t *>(List); !END_OF_HOB_LIST(hob);
       hob = static_cast<const uint8_t *>(GET_NEXT_HOB(hob))) {
    const auto *guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob);
    if (GET_HOB_TYPE(hob) == EFI_HOB_TYPE_GUID_EXTENSION &&
        std::memcmp(&guidHob->Name, &Name, sizeof Name) == 0) {
      return guidHob;
    }
  }
  return nullptr;
}

TEST(HobListBuilder, InterconnectHobsCarrySocketRecordsAndConfiguredSizes) {
  PlatformConfig config;
  config.ferrin.sockets[3].trelmBarBase = 0xC8000000;
  config.ferrin.sockets[3].chopValid = 1;
  config.ferrin.sockets[3].chop = 2;
  config.ferrin.hobs[0].dataSize = 100;  // shorter than its block
  config.ferrin.hobs[2].present = false;
  Platform platform(config);

  const EFI_HOB_GUID_TYPE *block1 = FindGuidHob(platform.HobList(), gFerrinHostDataBlock1HobGuid);
  ASSERT_NE(block1, nullptr);
  EXPECT_EQ(block1->Header.HobLength, (24 + FERRIN_HOST_DATA_BLOCK1_SIZE + 7) / 8 * 8);
  const auto *data = reinterpret_cast<const uint8_t *>(block1 + 1);
  uint32_t bar = 0;
  std::memcpy(&bar, data + 3 * 938 + 0x291, 4);
  EXPECT_EQ(bar, 0xC8000000u);
  EXPECT_EQ(data[3 * 938 + 0x3A6], 1);
  EXPECT_EQ(data[3 * 938 + 0x3A7], 2);
  EXPECT_EQ(data[2 * 938 + 0x3A6], 1);  // the default: Chop valid, 0

  const EFI_HOB_GUID_TYPE *block0 = FindGuidHob(platform.HobList(), gFerrinHostDataBlock0HobGuid);
  ASSERT_NE(block0, nullptr);
  EXPECT_EQ(block0->Header.HobLength, 128);  // 24 + 100, padded to 8
  EXPECT_EQ(FindGuidHob(platform.HobList(), gFerrinHostDataBlock2HobGuid), nullptr);
}

// Raw HOBs are planted byte for byte, unpadded, right after the hand-off HOB and before every
// GUID HOB the configuration describes; the list still ends with its end-of-list HOB.
TEST(HobListBuilder, RawHobsComeFirstAsTheirExactBytes) {
  PlatformConfig config;
  config.rawHobs = {{0x03, 0x00, 0x00, 0x00, 0xAA}, {}, {0x04, 0x00, 0x10, 0x00, 0, 0, 0, 0, 1, 2, 3}};
  Platform platform(config);
  const auto *list = static_cast<const uint8_t *>(platform.HobList());
  const auto *phit = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(list);
  ASSERT_EQ(phit->HobType, EFI_HOB_TYPE_HANDOFF);
  const uint8_t *raw = list + phit->HobLength;
  const std::vector<uint8_t> expected = {0x03, 0x00, 0x00, 0x00, 0xAA, 0x04, 0x00, 0x10,
                                         0x00, 0,    0,    0,    0,    1,    2,    3};
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + expected.size()), expected);

  // The first GUID HOB of the configuration (the policy) follows at once.
  const auto *policy = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(raw + expected.size());
  EXPECT_EQ(policy->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(std::memcmp(&policy->Name, &gRasRcPolicyHobGuid, sizeof(EFI_GUID)), 0);

  // The hand-off HOB's end of list points at the end-of-list HOB after everything.
  const auto *handoff = reinterpret_cast<const uint64_t *>(list + 48);
  const auto *end = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(static_cast<uintptr_t>(*handoff));
  EXPECT_EQ(end->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(end->HobLength, 8);
}

TEST(HobListBuilder, OversizedHobIsRefusedWithItsKey) {
  PlatformConfig config;
  config.ferrin.hobs[1].dataSize = 0x10000;
  try {
    Platform platform(config);
    FAIL() << "built a platform with a HOB too large for its length field";
  } catch (const std::invalid_argument &e) {
    EXPECT_NE(std::string(e.what()).find("ferrin.hobs[1].dataSize"), std::string::npos) << e.what();
  }
  Platform after(PlatformConfig{});  // the failed one left nothing mapped behind
}

// The gate byte replaces only the low byte of its DWORD, on the bus MSR 0x128 names first; a
// settings record too large for its fallback HOB is refused, naming the key.
TEST(Platform, WorkaroundDataIsPlantedWhereTheFirmwareLooks) {
  PlatformConfig config;
  config.processor.msrs[0x128] = 0x2A05;
  config.pciConfig[0x501F00] = 0x12345678;
  config.workarounds.gateByte = 0x04;
  {
    Platform platform(config);
    uint32_t value = 0;
    ASSERT_TRUE(platform.Machine().Pci().Read(0x501F00, 4, value));
    EXPECT_EQ(value, 0x12345604u);
  }
  config.workarounds.settingsPlace = WorkaroundsConfig::Place::Hob;
  config.workarounds.settings.assign(HobListBuilder::kMaxGuidHobData + 1, 0);
  try {
    Platform platform(config);
    ADD_FAILURE() << "a settings record larger than a HOB was planted";
  } catch (const std::invalid_argument &error) {
    EXPECT_EQ(std::string(error.what()).rfind("Workarounds.Settings: ", 0), 0u) << error.what();
  }
}

}  // namespace
}  // namespace tollvane::sim
