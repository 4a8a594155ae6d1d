// Planted record bytes are shared by every copy of a configuration, never copied with it, and a
// copy changes its record only by taking new bytes.
#include "sim/run/PlantedBytes.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "sim/run/Platform.h"
#include "sim/run/PlatformConfig.h"

namespace tollvane::sim {
namespace {

TEST(PlantedBytes, CopiesShareTheBytesAndNewBytesReplaceThemInOneCopyOnly) {
  const PlantedBytes none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_EQ(none, std::vector<uint8_t>{});

  PlantedBytes planted = std::vector<uint8_t>{1, 2, 3, 4};
  PlantedBytes copy = planted;
  EXPECT_EQ(copy.data(), planted.data());
  EXPECT_EQ(copy, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(copy[3], 4);
  const std::span<const uint8_t> view = copy;
  EXPECT_EQ(view.data(), planted.data());
  EXPECT_EQ(view.size(), 4u);

  copy = {9, 8};
  EXPECT_EQ(copy, (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(planted, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(copy == planted);
  EXPECT_TRUE(PlantedBytes(std::vector<uint8_t>{9, 8}) == copy);
}

// A platform copies its configuration; the records' bytes it plants are the caller's.
TEST(PlantedBytes, APlatformSharesTheRecordsOfItsConfiguration) {
  PlatformConfig config;
  TrelmConfig trelm;
  trelm.records = {{0, 0x1000, std::vector<uint8_t>(0x100, 0xA5), true}};
  config.trelm[0] = trelm;
  config.vek.descriptors = {0x00040100};
  config.vek.numOfRegions = 1;
  config.vek.records = {{0, std::vector<uint8_t>{0x01, 0x03, 0, 0}}};
  const Platform platform(config);
  EXPECT_EQ(platform.Config().trelm.at(0).records[0].bytes.data(),
            config.trelm.at(0).records[0].bytes.data());
  EXPECT_EQ(platform.Config().vek.records.at(0).data(), config.vek.records.at(0).data());
}

}  // namespace
}  // namespace tollvane::sim
