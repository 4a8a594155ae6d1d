// The address decoder: who answers an access, looked up in one table that follows the windows,
// with the segment hit last tried first. The sequences below visit the cases in an order that
// makes each lookup follow a hit nearby, where a decode that trusted its last hit too far would
// answer wrongly.
#include "sim/machine/MmioBus.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tollvane::sim {
namespace {

class FakeDevice : public MmioDevice {
 public:
  explicit FakeDevice(const char *Name) : name_(Name) {}
  const char *Name() const override { return name_; }
  std::optional<Window> DecodedWindow() const override { return window; }
  PlainMemory Memory() override { return {memory, nullptr}; }
  uint64_t Read(uint64_t, unsigned) override { return 0; }
  void Write(uint64_t, unsigned, uint64_t) override {}

  std::optional<Window> window;
  const uint8_t *memory = nullptr;

 private:
  const char *name_;
};

struct Access {
  uint64_t address;
  unsigned bytes;
  const char *device;  ///< null: nothing answers
  uint64_t offset;
};

// "A+0x10" for a route, "-" for none, from Decode and (where it answers) from Hit.
std::string Answer(MmioBus &Bus, uint64_t Address, unsigned Bytes) {
  const MmioBus::Route *route = Bus.Decode(Address, Bytes);
  if (route == nullptr) {
    return "-";
  }
  const MmioBus::Route *hit = Bytes == 4 ? Bus.Hit<4>(Address) : Bus.Hit<8>(Address);
  if (hit != nullptr && hit != route) {
    return "Hit and Decode disagree";
  }
  char offset[32];
  std::snprintf(offset, sizeof offset, "+0x%llX", static_cast<unsigned long long>(Address - route->base));
  return std::string(route->device->Name()) + offset;
}

void Expect(MmioBus &Bus, const std::vector<Access> &Accesses) {
  for (const Access &a : Accesses) {
    char what[64];
    std::snprintf(what, sizeof what, "%u-byte access at 0x%llX", a.bytes,
                  static_cast<unsigned long long>(a.address));
    SCOPED_TRACE(what);
    std::string expected = "-";
    if (a.device != nullptr) {
      char offset[32];
      std::snprintf(offset, sizeof offset, "+0x%llX", static_cast<unsigned long long>(a.offset));
      expected = std::string(a.device) + offset;
    }
    EXPECT_EQ(Answer(Bus, a.address, a.bytes), expected);
  }
}

TEST(MmioBus, AdjacentWindowsEachAnswerOnlyAccessesThatFitThem) {
  FakeDevice a("A"), b("B");
  a.window = MmioDevice::Window{0x1000, 0x1000};
  b.window = MmioDevice::Window{0x2000, 0x1000};
  MmioBus bus;
  bus.Attach(a);
  bus.Attach(b);
  Expect(bus, {
                  {0x1FF8, 8, "A", 0xFF8},
                  {0x1FFC, 8, nullptr, 0},  // runs past A's end, though B lies behind it
                  {0x1FFC, 4, "A", 0xFFC},
                  {0x2000, 4, "B", 0},
                  {0x1FFC, 4, "A", 0xFFC},
                  {0x2000, 8, "B", 0},
                  {0x2FF8, 8, "B", 0xFF8},
                  {0x2FFC, 8, nullptr, 0},
                  {0x3000, 4, nullptr, 0},
                  {0xFFC, 8, nullptr, 0},  // starts before A
                  {0x1000, 8, "A", 0},
              });
}

// Fixed claims answer before windows, windows in the order attached; what holds an access's
// first byte answers it when it fits there, whatever else its other bytes overlap.
TEST(MmioBus, ClaimsThenWindowsInTheOrderAttached) {
  FakeDevice a("A"), b("B"), fixed("F");
  a.window = MmioDevice::Window{0x1000, 0x1000};
  b.window = MmioDevice::Window{0x1800, 0x1000};  // its lower half under A
  MmioBus bus;
  bus.Attach(a);
  bus.Attach(b);
  bus.Claim(0x1400, 0x100, fixed);
  Expect(bus, {
                  {0x13FC, 8, "A", 0x3FC},  // fits A; that it reaches into the claim does not matter
                  {0x13FF, 4, "A", 0x3FF},  // A's last byte before the claim
                  {0x17FF, 4, "A", 0x7FF},  // where B's start cuts A
                  {0x1400, 4, "F", 0},
                  {0x14FC, 8, nullptr, 0},  // runs past the claim's end
                  {0x1500, 8, "A", 0x500},
                  {0x1FFC, 8, nullptr, 0},  // A holds it and it runs past A: B behind is not asked
                  {0x1FFC, 4, "A", 0xFFC},
                  {0x2000, 8, "B", 0x800},
                  {0x27F8, 8, "B", 0xFF8},
                  {0x2800, 4, nullptr, 0},
              });
  FakeDevice other("G");
  EXPECT_THROW(bus.Claim(0x1300, 0x101, other), std::invalid_argument);
  EXPECT_THROW(bus.Claim(0x14FF, 0x10, other), std::invalid_argument);
  EXPECT_NO_THROW(bus.Claim(0x1500, 0x10, other));
  Expect(bus, {{0x1500, 4, "G", 0}, {0x1510, 4, "A", 0x510}});
}

// A window that moves, appears or goes is looked up afresh once the bus is told, also for an
// address that the last lookup hit.
TEST(MmioBus, AChangedWindowIsLookedUpAfresh) {
  FakeDevice a("A"), b("B");
  a.window = MmioDevice::Window{0x1000, 0x1000};
  MmioBus bus;
  bus.Attach(a);
  bus.Attach(b);
  Expect(bus, {{0x1010, 4, "A", 0x10}});
  a.window = MmioDevice::Window{0x8000, 0x1000};
  bus.WindowsChanged();
  EXPECT_EQ(bus.Hit<4>(0x1014), nullptr);
  Expect(bus, {{0x1014, 4, nullptr, 0}, {0x8014, 4, "A", 0x14}});
  // Gone (memory space off), then back where it was.
  a.window.reset();
  bus.WindowsChanged();
  Expect(bus, {{0x8018, 4, nullptr, 0}});
  a.window = MmioDevice::Window{0x8000, 0x1000};
  b.window = MmioDevice::Window{0x1000, 0x1000};
  bus.WindowsChanged();
  Expect(bus, {{0x801C, 4, "A", 0x1C}, {0x1020, 4, "B", 0x20}});
}

// The last byte of the address space can be decoded, and an access does not wrap past it.
TEST(MmioBus, AWindowAtTheTopOfTheAddressSpace) {
  FakeDevice a("A");
  a.window = MmioDevice::Window{0xFFFFFFFFFFFFF000ULL, 0x1000};
  MmioBus bus;
  bus.Attach(a);
  Expect(bus, {
                  {0xFFFFFFFFFFFFFFF8ULL, 8, "A", 0xFF8},
                  {0xFFFFFFFFFFFFFFFCULL, 8, nullptr, 0},
                  {0xFFFFFFFFFFFFFFFCULL, 4, "A", 0xFFC},
                  {0xFFFFFFFFFFFFEFFCULL, 4, nullptr, 0},
                  {0, 4, nullptr, 0},
              });
}

// A window touching the shadow (the machine's RAM) still decodes, but never from the last hit,
// so that the machine's own check of its RAM always comes first.
TEST(MmioBus, TheShadowKeepsItsSegmentsOffTheShortWay) {
  static const uint8_t memory[0x2000] = {};
  FakeDevice a("A"), b("B");
  a.window = MmioDevice::Window{0x1000, 0x2000};
  a.memory = memory;
  b.window = MmioDevice::Window{0x3000, 0x1000};
  MmioBus bus;
  bus.Attach(a);
  bus.Attach(b);
  bus.Shadow(0x2FFC, 0x10);
  for (uint64_t address : {0x1000ULL, 0x1008ULL, 0x2FF8ULL}) {
    const MmioBus::Route *route = bus.Decode<8>(address);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->device, &a);
    EXPECT_EQ(route->memory, memory);
    EXPECT_EQ(bus.Hit<8>(address), nullptr);
  }
  ASSERT_NE(bus.Decode<4>(0x3000), nullptr);
  EXPECT_EQ(bus.Hit<4>(0x3004), nullptr);

  // Shadows that end right before A and start right after B, and one of no bytes, touch neither;
  // one on B's last byte touches only B, one ending on A's first byte touches A.
  MmioBus clear;
  clear.Attach(a);
  clear.Attach(b);
  clear.Shadow(0, 0x1000);
  clear.Shadow(0x4000, 0x10);
  clear.Shadow(0x2000, 0);
  for (uint64_t address : {0x1000ULL, 0x2FF8ULL, 0x3000ULL, 0x3FF8ULL}) {
    ASSERT_NE(clear.Decode<8>(address), nullptr);
    EXPECT_EQ(clear.Hit<8>(address), clear.Decode<8>(address));
  }
  clear.Shadow(0x3FFF, 1);
  ASSERT_NE(clear.Decode<8>(0x3000), nullptr);
  EXPECT_EQ(clear.Hit<8>(0x3008), nullptr);
  ASSERT_NE(clear.Decode<8>(0x1000), nullptr);
  EXPECT_EQ(clear.Hit<8>(0x1008), clear.Decode<8>(0x1008));
  clear.Shadow(0xF00, 0x101);  // ends on A's first byte
  ASSERT_NE(clear.Decode<8>(0x1000), nullptr);
  EXPECT_EQ(clear.Hit<8>(0x1008), nullptr);
}

}  // namespace
}  // namespace tollvane::sim
