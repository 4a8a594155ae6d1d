// The DXE environment as the driver meets it through the system table: the tables, the memory,
// protocol and TPL services, the faults a platform injects, and what it does not provide.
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

#include "tests/sim/PlatformFixture.h"

namespace tollvane::sim {
namespace {

TEST(Platform, TablesAreInTheArenaAndCarryTheHobList) {
  PlatformConfig config;
  Platform platform(config);
  EFI_SYSTEM_TABLE *st = platform.SystemTable();
  const auto address = reinterpret_cast<uintptr_t>(st);
  // Checks the whole structure against the arena, not just its first byte.
  EXPECT_TRUE(RamArena::Contains(address, sizeof *st));
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  // EFI_GUID is a plain C structure without operator==, so GUIDs are compared by their bytes.
  EXPECT_EQ(std::memcmp(&st->ConfigurationTable[0].VendorGuid, &gEfiHobListGuid, sizeof(EFI_GUID)), 0);

  // PHIT first, then the GUID HOBs, the policy with its bytes, and the end of the list.
  auto *hob = static_cast<const uint8_t *>(st->ConfigurationTable[0].VendorTable);
  EXPECT_EQ(GET_HOB_TYPE(hob), EFI_HOB_TYPE_HANDOFF);
  std::vector<std::string> names;
  const uint8_t *policy = nullptr;
  // GET_NEXT_HOB steps by the length stored in each HOB's own header, so one wrong length would
  // throw off the rest of the walk. It starts behind the first HOB and stops at the end marker
  // without looking into it.
  for (hob = static_cast<const uint8_t *>(GET_NEXT_HOB(hob)); !END_OF_HOB_LIST(hob);
       hob = static_cast<const uint8_t *>(GET_NEXT_HOB(hob))) {
    // These two must hold before the cast below makes sense, hence ASSERT: only a GUID extension
    // has a Name, and a length that is no multiple of 8 would misalign the next HOB.
    ASSERT_EQ(GET_HOB_TYPE(hob), EFI_HOB_TYPE_GUID_EXTENSION);
    ASSERT_EQ(GET_HOB_LENGTH(hob) % 8, 0);
    const auto *guidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob);
    names.push_back(GuidText(guidHob->Name));
    if (std::memcmp(&guidHob->Name, &gRasRcPolicyHobGuid, sizeof(EFI_GUID)) == 0) {
      // A GUID HOB's data begins directly after its header.
      policy = hob + sizeof(EFI_HOB_GUID_TYPE);
    }
  }
  EXPECT_EQ(names.size(), 6u);
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(std::memcmp(policy, config.policy.bytes.data(), config.policy.bytes.size()), 0);
}

// Without a HOB list the system table has no configuration table entry at all, rather than one
// with a null pointer, and HobList() returns null. A policy cut short at 0x0A bytes must not keep
// the platform from being built.
TEST(Platform, ShortPolicyHobAndMissingHobList) {
  PlatformConfig config;
  config.policy.dataSize = 0x0A;  // ends after CpuCrashLogOptionBit24
  config.hobListPresent = false;
  Platform platform(config);
  EXPECT_EQ(platform.SystemTable()->NumberOfTableEntries, 0u);
  EXPECT_EQ(platform.HobList(), nullptr);
}

TEST(Platform, ProtocolDatabase) {
  PlatformConfig config;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  // The two GUIDs differ only in their first field, so a lookup that ignored it would mix them up.
  static const EFI_GUID kGuid = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  static const EFI_GUID kOther = {0x9, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  uint64_t instance = 0;
  // A null handle asks for a new one, which the first install writes back; the later installs use
  // that same handle.
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(
      bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&kGuid), EFI_NATIVE_INTERFACE, &instance),
      EFI_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Locate<uint64_t>(bs, kGuid), &instance);
  // The same protocol twice on one handle is refused; another protocol on it is fine.
  EXPECT_EQ(
      bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&kGuid), EFI_NATIVE_INTERFACE, &instance),
      EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&kOther), EFI_NATIVE_INTERFACE, &instance),
      EFI_SUCCESS);
  void *found = nullptr;
  EXPECT_EQ(bs->HandleProtocol(handle, const_cast<EFI_GUID *>(&kOther), &found), EFI_SUCCESS);
  EXPECT_EQ(found, &instance);
  EFI_STATUS status = EFI_SUCCESS;
  static const EFI_GUID kAbsent = {0x77, 0, 0, {0}};
  // The caller gets null as well as the status, so Locate() can be used with or without looking at
  // the status.
  EXPECT_EQ(Locate<void>(bs, kAbsent, &status), nullptr);
  EXPECT_EQ(status, EFI_NOT_FOUND);

  const RunResult r = platform.Collect(EFI_SUCCESS);
  int byDriver = 0;
  // The list also carries the protocols the platform put there itself; the flag picks out those
  // installed through the boot services.
  for (const InstalledProtocol &p : r.installedProtocols) {
    byDriver += p.byDriver ? 1 : 0;
  }
  // kGuid and kOther. The refused second install of kGuid adds no entry but is what the misuse
  // finding below reports.
  EXPECT_EQ(byDriver, 2);
  EXPECT_TRUE(HasFinding(r, "boot-service-misuse"));
}

TEST(Platform, TplRaiseAndRestore) {
  PlatformConfig config;
  config.tplAtEntry = TPL_CALLBACK;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  // RaiseTPL returns the level it replaced, and RestoreTPL needs exactly that value to undo the
  // raise.
  const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(old, TPL_CALLBACK);
  bs->RestoreTPL(old);
  EXPECT_EQ(platform.Environment().CurrentTpl(), TPL_CALLBACK);
  // Collect() may be called while the platform is still in use; the same platform runs on below
  // and is collected again.
  EXPECT_TRUE(platform.Collect(EFI_SUCCESS).findings.empty());

  bs->RaiseTPL(TPL_APPLICATION);  // lowering through RaiseTPL
  // The wrong use is reported but still takes effect, so the exit level is TPL_APPLICATION.
  const RunResult r = platform.Collect(EFI_SUCCESS);
  EXPECT_TRUE(HasFinding(r, "tpl"));
  EXPECT_EQ(r.tplAtExit, TPL_APPLICATION);
}

TEST(Platform, InjectedFaults) {
  PlatformConfig config;
  // These count calls from one, and only the call with that number fails: the second page
  // allocation is refused and the third works again. Pages and pool are counted separately.
  config.faults.failPageAllocation = 2;
  config.faults.failPoolAllocation = 1;
  // Protocols are named here by their short names, not by GUID.
  config.faults.failInstall = {"FerrinHostData"};
  // An EFI status is an error only if its highest bit is set; 4 has it clear and is therefore a
  // warning.
  config.faults.locateStatus["Pcd"] = 4;                        // a warning
  config.faults.locateStatus["SystemInfo"] = EFI_DEVICE_ERROR;  // an error
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;

  EFI_PHYSICAL_ADDRESS pages[3] = {};
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages[0]), EFI_SUCCESS);
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages[1]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages[2]), EFI_SUCCESS);
  void *pool = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 31, &pool), EFI_OUT_OF_RESOURCES);
  // The same request as the refused one; only the first pool call was set to fail.
  EXPECT_EQ(bs->AllocatePool(EfiBootServicesData, 31, &pool), EFI_SUCCESS);

  uint8_t instance[16] = {};
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&gFerrinHostDataProtocolGuid),
                                         EFI_NATIVE_INTERFACE, instance),
            EFI_OUT_OF_RESOURCES);
  EFI_STATUS status = EFI_SUCCESS;
  // A warning hands out the interface with it; an error hands out nothing.
  EXPECT_NE(Locate<void>(bs, gPcdProtocolGuid, &status), nullptr);
  EXPECT_EQ(status, 4u);
  EXPECT_EQ(Locate<void>(bs, gSystemInfoProtocolGuid, &status), nullptr);
  EXPECT_EQ(status, EFI_DEVICE_ERROR);

  const RunResult r = platform.Collect(EFI_SUCCESS);
  // Five requests were made, and the two refused ones leave no entry.
  ASSERT_EQ(r.allocations.size(), 3u);  // two page blocks and one pool block
}

TEST(Platform, UnprovidedServicesAreFindingsByName) {
  PlatformConfig config;
  Platform platform(config);
  using StallFn = EFI_STATUS(EFIAPI *)(UINTN);
  // The function type carries EFIAPI because the table's entries use the UEFI calling convention,
  // which can differ from the compiler's own.
  auto stall = reinterpret_cast<StallFn>(platform.SystemTable()->BootServices->Stall);
  EXPECT_EQ(stall(10), EFI_UNSUPPORTED);
  using GetTimeFn = EFI_STATUS(EFIAPI *)(void *, void *);
  auto getTime = reinterpret_cast<GetTimeFn>(platform.SystemTable()->RuntimeServices->GetTime);
  EXPECT_EQ(getTime(nullptr, nullptr), EFI_UNSUPPORTED);
  const RunResult r = platform.Collect(EFI_SUCCESS);
  // One finding for each call, in call order, naming both the table and the member.
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].detail, "boot services member Stall called");
  EXPECT_EQ(r.findings[1].detail, "runtime services member GetTime called");
}

// Memory and protocol services are only for TPL_NOTIFY and below: a driver that calls them
// above it gets a finding, whatever the call returns.
TEST(Platform, ServicesAboveTplNotifyAreFindings) {
  PlatformConfig config;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  EXPECT_NE(Locate<void>(bs, gPcdProtocolGuid), nullptr);  // at TPL_NOTIFY: fine
  bs->RaiseTPL(TPL_HIGH_LEVEL);
  // The call is reported yet still answered, so a driver that makes this mistake goes on running
  // and its later steps can be seen too.
  EXPECT_NE(Locate<void>(bs, gPcdProtocolGuid), nullptr);
  bs->RestoreTPL(old);
  const RunResult r = platform.Collect(EFI_SUCCESS);
  // Exactly one: neither the lookup at TPL_NOTIFY nor the raising and restoring counts.
  // TPL_HIGH_LEVEL is 31, the number in the text.
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].detail, "LocateProtocol called at TPL 31, above TPL_NOTIFY");
}

}  // namespace
}  // namespace tollvane::sim

namespace tollvane::sim {
namespace {

// Each memory, protocol and configuration-table service checks the TPL it is called at and is
// traced under its own name with what it was asked for.
struct TracedServiceCase {
  // The service's name as it appears both in the finding and, after "bs:", in the trace.
  const char *name;
  const char *detail;  ///< the trace entry's detail
  // A plain function pointer, which the table's lambdas convert to because they capture nothing.
  EFI_STATUS (*call)(EFI_BOOT_SERVICES *Bs);
};

// Belongs to no protocol or table of the platform. Cases whose detail is the word "GUID" expect
// this GUID's text in its place.
const EFI_GUID kTableGuid = {0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
uint64_t gInstance = 0;

// The calls need not succeed: some free memory that was never allocated or pass a null handle.
// Only the arguments matter, and the details show them as numbers, with AllocateMaxAddress as 1,
// AllocateAddress as 2 and EfiBootServicesData as 4. AllocatePages has two rows because its detail
// names the address differently for each type.
const TracedServiceCase kTracedServices[] = {
    {"AllocatePages", "type 2, memory type 4, 1 pages, at 0x7000",
     [](EFI_BOOT_SERVICES *Bs) {
       EFI_PHYSICAL_ADDRESS at = 0x7000;
       return Bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &at);
     }},
    {"AllocatePages", "type 1, memory type 4, 1 pages, highest address 0xFFFFFFFF",
     [](EFI_BOOT_SERVICES *Bs) {
       EFI_PHYSICAL_ADDRESS at = 0xFFFFFFFF;
       return Bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &at);
     }},
    {"FreePages", "1 pages", [](EFI_BOOT_SERVICES *Bs) { return Bs->FreePages(0x1000, 1); }},
    {"AllocatePool", "memory type 4, 24 bytes",
     [](EFI_BOOT_SERVICES *Bs) {
       void *buffer = nullptr;
       return Bs->AllocatePool(EfiBootServicesData, 24, &buffer);
     }},
    {"FreePool", "", [](EFI_BOOT_SERVICES *Bs) { return Bs->FreePool(nullptr); }},
    {"InstallProtocolInterface", "GUID",
     [](EFI_BOOT_SERVICES *Bs) {
       EFI_HANDLE handle = nullptr;
       return Bs->InstallProtocolInterface(&handle, const_cast<EFI_GUID *>(&kTableGuid), EFI_NATIVE_INTERFACE,
                                           &gInstance);
     }},
    {"HandleProtocol", "GUID",
     [](EFI_BOOT_SERVICES *Bs) {
       void *found = nullptr;
       return Bs->HandleProtocol(nullptr, const_cast<EFI_GUID *>(&kTableGuid), &found);
     }},
    {"LocateProtocol", "GUID",
     [](EFI_BOOT_SERVICES *Bs) {
       void *found = nullptr;
       return Bs->LocateProtocol(const_cast<EFI_GUID *>(&kTableGuid), nullptr, &found);
     }},
    {"InstallConfigurationTable", "GUID",
     [](EFI_BOOT_SERVICES *Bs) {
       return Bs->InstallConfigurationTable(const_cast<EFI_GUID *>(&kTableGuid), &gInstance);
     }},
};

TEST(DxeServices, EachServiceChecksItsTplAndIsTracedByName) {
  const std::string guid = GuidText(kTableGuid);
  for (const TracedServiceCase &c : kTracedServices) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.detail);
    // A new platform for each case, so a finding or trace entry cannot come from the case before.
    PlatformConfig config;
    Platform platform(config);
    EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
    const EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
    // The status is dropped on purpose: the level check and the trace entry must be there whether
    // or not the service did its work.
    c.call(bs);
    bs->RestoreTPL(old);
    const RunResult r = platform.Collect(EFI_SUCCESS);
    std::vector<std::string> tpl;
    for (const Finding &f : r.findings) {
      // Other kinds are left out because a call such as freeing a null pointer may earn a finding
      // of its own.
      if (f.kind == "tpl") tpl.push_back(f.detail);
    }
    EXPECT_EQ(tpl, std::vector<std::string>{std::string(c.name) + " called at TPL 31, above TPL_NOTIFY"});
    // Compared as a std::string, since two char pointers would compare by address.
    const std::string detail = std::string(c.detail) == "GUID" ? guid : c.detail;
    bool traced = false;
    // Searches the whole trace, so entries from other calls do not matter.
    for (const TraceEntry &e : r.trace) {
      traced = traced || (e.kind == std::string("bs:") + c.name && e.detail == detail);
    }
    EXPECT_TRUE(traced);
  }
}

// CopyMem copies as memmove does (the regions may overlap, either way round) and SetMem fills
// exactly its bytes; each call is traced with its destination, source and length.
TEST(DxeServices, CopyMemAndSetMemCopyAndFillAndAreTraced) {
  PlatformConfig config;
  Platform platform(config);
  EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
  char text[] = "abcdefgh";
  char copy[4] = {};
  bs->CopyMem(copy, text, 3);
  // Compares four bytes with the length given, as the string holds a zero; the fourth byte shows
  // that nothing past the three was written.
  EXPECT_EQ(std::string(copy, 4), std::string("abc\0", 4));
  bs->CopyMem(text + 2, text, 4);  // forwards over itself
  // The source "abcd" arrives whole. A plain byte loop from the front would read bytes it had
  // already overwritten and leave "abababgh".
  EXPECT_STREQ(text, "ababcdgh");
  bs->CopyMem(text, text + 3, 5);  // backwards over itself
  // Here the destination lies below the source: "bcdgh" moves to the front and the last three
  // bytes stay as they were.
  EXPECT_STREQ(text, "bcdghdgh");
  bs->CopyMem(text, copy, 0);
  EXPECT_STREQ(text, "bcdghdgh");
  // The length comes before the value, the other way round from memset. Bytes 1 to 3 change and
  // their neighbours do not.
  bs->SetMem(text + 1, 3, 'z');
  EXPECT_STREQ(text, "bzzzhdgh");
  bs->SetMem(text, 0, 'y');
  EXPECT_STREQ(text, "bzzzhdgh");

  std::vector<std::string> calls;
  for (const TraceEntry &e : platform.Collect(EFI_SUCCESS).trace) {
    // Filters by kind, so the order of these calls is checked without regard to other trace
    // entries.
    if (e.kind == "bs:CopyMem" || e.kind == "bs:SetMem") calls.push_back(e.kind + " " + e.detail);
  }
  const std::string from = "bs:CopyMem from " + Hex(reinterpret_cast<uintptr_t>(text));
  // Calls of length zero change no memory but are traced like the rest.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       from + ", 3 bytes", from + ", 4 bytes",
                       "bs:CopyMem from " + Hex(reinterpret_cast<uintptr_t>(text + 3)) + ", 5 bytes",
                       "bs:CopyMem from " + Hex(reinterpret_cast<uintptr_t>(copy)) + ", 0 bytes",
                       "bs:SetMem 3 bytes", "bs:SetMem 0 bytes"}));
}

// A lookup with a null argument or a registration is a misuse the run reports as such.
TEST(DxeServices, LocateProtocolMisusesAreFindings) {
  // Each row makes one mistake only: a null GUID without a registration, or a valid GUID with one.
  // gInstance merely lends its address as a non-null registration.
  const struct {
    const char *detail;
    void *registration;
    bool nullGuid;
  } kCases[] = {
      {"LocateProtocol with a null argument", nullptr, true},
      {"LocateProtocol with a registration (no notifications here)", &gInstance, false},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.detail);
    PlatformConfig config;
    Platform platform(config);
    EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
    void *found = nullptr;
    bs->LocateProtocol(c.nullGuid ? nullptr : const_cast<EFI_GUID *>(&gPcdProtocolGuid), c.registration,
                       &found);
    const RunResult r = platform.Collect(EFI_SUCCESS);
    // Exactly one finding, so a misuse is not reported a second time as a failed lookup.
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].kind, "boot-service-misuse");
    EXPECT_EQ(r.findings[0].detail, c.detail);
  }
}

}  // namespace
}  // namespace tollvane::sim
