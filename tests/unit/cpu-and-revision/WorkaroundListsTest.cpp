// The workaround lists: names matched whole and counted in 8 bits, the string size that guards
// them, and the lists a function gate or a settings byte switches on, a short settings record
// included.
#include <optional>

#include "tests/unit/cpu-and-revision/CpuAndRevisionFixture.h"

namespace tollvane::test {
namespace {

TEST_F(CpuAndRevisionTest, NameListsMatchWholeNamesOnly) {
  Boot(sim::PlatformConfig{});
  const CHAR8 *const List[] = {"S22011038746", "S14010299479", nullptr};
  const CHAR8 *const Empty[] = {nullptr};
  struct Case {
    const char *name;
    bool found;
  } Cases[] = {
      {"S22011038746", true},   {"S14010299479", true},  {"S1401029947", false},
      {"S140102994790", false}, {"s14010299479", false}, {"", false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.name);
    EXPECT_EQ(IsStringInList(C.name, List), C.found);
    EXPECT_FALSE(IsStringInList(C.name, Empty));
  }
  EXPECT_TRUE(Collect().assertions.empty());
}

// The position counts in 8 bits: a 256th name is never reached.
TEST_F(CpuAndRevisionTest, NameListsEndAfter255Names) {
  Boot(sim::PlatformConfig{});
  std::vector<std::string> Names;
  for (int Index = 0; Index < 256; ++Index) {
    Names.push_back("N" + std::to_string(Index));
  }
  std::vector<const CHAR8 *> List;
  for (const std::string &Name : Names) {
    List.push_back(Name.c_str());
  }
  List.push_back(nullptr);
  EXPECT_TRUE(IsStringInList("N254", List.data()));
  EXPECT_FALSE(IsStringInList("N255", List.data()));
}

TEST_F(CpuAndRevisionTest, StringSizeCountsTheTerminatorAndRefusesOverlongStrings) {
  Boot(sim::PlatformConfig{});
  EXPECT_EQ(AsciiStrSize(nullptr), 0u);
  EXPECT_EQ(AsciiStrSize(""), 1u);
  EXPECT_EQ(AsciiStrSize("TV1001"), 7u);
  const std::string Longest(ASCII_STRING_MAX_LENGTH, 'x');
  EXPECT_EQ(AsciiStrSize(Longest.c_str()), ASCII_STRING_MAX_LENGTH + 1);
  const std::string Overlong(ASCII_STRING_MAX_LENGTH + 1, 'x');
  EXPECT_EQ(AsciiStrSize(Overlong.c_str()), 0u);

  const CHAR8 *const List[] = {"TV1001", nullptr};
  EXPECT_FALSE(IsStringInList(Overlong.c_str(), List));
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"AsciiStrSize (SecondString)"});
  const CHAR8 *const BadList[] = {Overlong.c_str(), nullptr};
  EXPECT_FALSE(IsStringInList("TV1001", BadList));
  EXPECT_EQ(Expressions(Collect()),
            (std::vector<std::string>{"AsciiStrSize (SecondString)", "AsciiStrSize (FirstString)"}));
}

// ---- gated lists ----

TEST_F(CpuAndRevisionTest, FunctionGateNeedsBit2AndAPresentFunction) {
  struct Case {
    std::optional<uint8_t> gate;
    bool applies;
  } Cases[] = {{0x04, true},  {0x07, true},  {0xFE, true},  {0xFB, false},
               {0x00, false}, {0xF8, false}, {0xFF, false}, {{}, false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.gate ? static_cast<int>(*C.gate) : -1);
    sim::PlatformConfig Config;
    // The valid bit is not looked at: the first bus number is used as it is.
    Config.processor.msrs[MSR_CPUBUSNO] = kBusNumbers & ~CPUBUSNO_VALID;
    Config.workarounds.gateByte = C.gate;
    Boot(Config);
    EXPECT_EQ(QuerySiliconWorkaround("TV1001"), C.applies);
    const std::vector<Access> Reads = Accesses("pci-read8");
    ASSERT_EQ(Reads.size(), 1u);
    EXPECT_EQ(Reads[0].address, (0x05ULL << 20) | (1U << 12) | 0xF00);
    EXPECT_EQ(Reads[0].value, C.gate.value_or(0xFF));
    // The gate alone decides: no processor identification takes place.
    EXPECT_TRUE(Accesses("cpuid").empty());
  }
}

TEST_F(CpuAndRevisionTest, SettingsGatesCompareTheirByteWithTwo) {
  struct Case {
    Place place;
    std::vector<uint8_t> settings;
    bool second;  // TV2001, byte 1
    bool third;   // TV3001, byte 0
    size_t reports;
  } Cases[] = {
      {Place::Slot, {0, 2}, true, false, 0}, {Place::Slot, {2, 0}, false, true, 0},
      {Place::Slot, {2, 2}, true, true, 0},  {Place::Slot, {1, 3}, false, false, 0},
      {Place::Hob, {2, 2}, true, true, 2},   {Place::Absent, {2, 2}, false, false, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.settings) + " place " +
                 std::to_string(static_cast<int>(C.place)));
    sim::PlatformConfig Config;
    Config.workarounds.settingsPlace = C.place;
    Config.workarounds.settings = C.settings;
    Boot(Config);
    EXPECT_EQ(QuerySiliconWorkaround("TV2001"), C.second);
    EXPECT_EQ(QuerySiliconWorkaround("TV3001"), C.third);
    // The fallback HOB is reported on each use.
    EXPECT_EQ(Collect().assertions.size(), C.reports);
  }
}

/// A settings record of exactly Settings bytes in the fallback HOB (whole QWORDs, as HOBs are), right
/// in front of a HOB whose first byte, its type's low byte, is 2: the value that enables.
std::vector<std::vector<uint8_t>> ShortSettingsHob(const std::vector<uint8_t> &Settings) {
  std::vector<uint8_t> Hob(sizeof(EFI_HOB_GUID_TYPE));
  EFI_HOB_GUID_TYPE Header{};
  Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Header.Header.HobLength = static_cast<UINT16>(sizeof Header + Settings.size());
  Header.Name = gWorkaroundDataHobGuid;
  std::memcpy(Hob.data(), &Header, sizeof Header);
  Hob.insert(Hob.end(), Settings.begin(), Settings.end());
  const std::vector<uint8_t> Next = {EFI_HOB_TYPE_MEMORY_ALLOCATION, 0x00, 0x08, 0x00, 0, 0, 0, 0};
  return {Hob, Next};
}

// A settings byte beyond the record's length is absent: its list does not apply, whatever the
// memory after the record holds. The bytes the record has still decide. A HOB's length is whole
// QWORDs, so a record in one holds no byte or at least eight.
TEST_F(CpuAndRevisionTest, SettingsBeyondAShortRecordDoNotApply) {
  struct Case {
    std::vector<uint8_t> settings;
    bool second;  // TV2001, byte 1
    bool third;   // TV3001, byte 0
  } Cases[] = {{{}, false, false},
               {{2, 0, 0, 0, 0, 0, 0, 0}, false, true},
               {{0, 0, 0, 0, 0, 0, 0, 0}, false, false},
               {{0, 2, 0, 0, 0, 0, 0, 0}, true, false}};
  for (const Case &K : Cases) {
    SCOPED_TRACE(::testing::PrintToString(K.settings));
    sim::PlatformConfig C;
    C.workarounds.settingsPlace = Place::Absent;
    C.rawHobs = ShortSettingsHob(K.settings);
    Boot(C);
    EXPECT_EQ(QuerySiliconWorkaround("TV2001"), K.second);
    EXPECT_EQ(QuerySiliconWorkaround("TV3001"), K.third);
    EXPECT_EQ(Collect().assertions.size(), 2u) << "the fallback HOB, on each query";
  }
}

}  // namespace
}  // namespace tollvane::test
