#include "sim/run/Platform.h"

#include "sim/siblings/AcpiTableProtocol.h"
#include "sim/audit/AllocationAudit.h"
#include "sim/consumers/BertConsumer.h"
#include "sim/dxe/DxeEnvironment.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/dxe/HobListBuilder.h"
#include "sim/machine/Memory.h"
#include "sim/audit/RecordAudit.h"
#include "sim/consumers/RecordRegionConsumer.h"
#include "sim/siblings/SiblingModules.h"

#include <Guid/CpuAndRevisionInfo.h>
#include <Driver/Dxe/TollvaneBert/TollvaneBert.h>
#include <Host/HostSeam.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tollvane::sim {

namespace {

constexpr uint32_t kCpuBusNoMsr = 0x128;
constexpr uint32_t kGateFunction = 1U << 12;
constexpr uint32_t kGateRegister = 0xF00;

/// The clock's time by category, and what the console adds for the log at Baud.
TimeBreakdown Breakdown(const VirtualClock &Clock, const std::vector<LogLine> &Log, uint32_t Baud) {
  TimeBreakdown t;
  t.mmioReads = Clock.Spent(TimeCategory::MmioRead);
  t.mmioWrites = Clock.Spent(TimeCategory::MmioWrite);
  t.ramAccesses = Clock.Spent(TimeCategory::RamAccess);
  t.configuration = Clock.Spent(TimeCategory::Configuration);
  t.processor = Clock.Spent(TimeCategory::Processor);
  t.bootServices = Clock.Spent(TimeCategory::BootService);
  t.waits = Clock.Pauses() * cost::kPausePs + Clock.TscReads() * cost::kTscReadPs;
  t.consoleBaud = Baud;
  for (const LogLine &line : Log) t.consoleBytes += line.text.size();
  t.console = ConsolePicoseconds(t.consoleBytes, Baud);
  return t;
}

/// Plants the gate function's byte as the low byte of its DWORD, on the bus the running socket's
/// bus-number register names first.
void PlantGateByte(PlatformConfig &Config) {
  if (!Config.workarounds.gateByte) {
    return;
  }
  auto msr = Config.processor.msrs.find(kCpuBusNoMsr);
  const uint32_t bus = msr == Config.processor.msrs.end() ? 0 : static_cast<uint32_t>(msr->second & 0xFF);
  uint32_t &dword = Config.pciConfig[(bus << 20) | kGateFunction | kGateRegister];
  dword = (dword & ~0xFFU) | *Config.workarounds.gateByte;
}

/// Plants the workaround records in platform memory and points the empty slots at them.
void PlantWorkaroundRecords(PlatformConfig &Config, DxeEnvironment &Environment) {
  const WorkaroundsConfig &w = Config.workarounds;
  if (w.settingsPlace == WorkaroundsConfig::Place::Slot && Config.staticPointerTable.workaroundData == 0) {
    void *settings = Environment.AllocatePlatformPages(w.settings.size() + 1);
    std::memcpy(settings, w.settings.data(), w.settings.size());
    Config.staticPointerTable.workaroundData = reinterpret_cast<uintptr_t>(settings);
  }
  if (w.record != WorkaroundsConfig::Record::Absent && Config.staticPointerTable.cpuAndRevisionInfo == 0) {
    auto *info = static_cast<CPU_AND_REVISION_INFO *>(
        Environment.AllocatePlatformPages(sizeof(CPU_AND_REVISION_INFO)));
    info->RecordGuid = gCpuAndRevisionInfoGuid;
    info->RecordSize = CPU_AND_REVISION_INFO_SIZE;
    info->Reserved0 = w.reserved0;
    info->CpuType = w.cpuType;
    info->Revision = w.revision;
    info->RevisionIndex = w.revisionIndex;
    info->SteppingId = w.steppingId;
    info->Flag = w.flag;
    info->Reserved1 = 0;
    info->Signature = w.record == WorkaroundsConfig::Record::Valid ? CPU_AND_REVISION_SIGNATURE : 0;
    Config.staticPointerTable.cpuAndRevisionInfo = reinterpret_cast<uintptr_t>(info);
  }
}

/// Runs repeat in one process (benchmarks, the sweep, tests). A large run allocates and frees
/// megabytes of record bytes (the planted records, their copies, what the consumer reads), and
/// glibc's default hands the freed top of the heap back to the kernel after every run, so the
/// next run takes a page fault for every page of it again: at 4 MiB of records that was half of
/// a whole run. The heap keeps up to 256 MiB of freed memory instead, and blocks up to 32 MiB come
/// from it rather than from mappings of their own. Other allocators (the sanitizers') ignore it.
void KeepFreedMemoryForTheNextRun() {
  static const bool kept = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
  }();
  (void)kept;
}

}  // namespace

Platform::Platform(const PlatformConfig &Config) : config_(Config) {
  KeepFreedMemoryForTheNextRun();
  arena_ = std::make_unique<RamArena>();
  pages_ = std::make_unique<PageAllocator>();
  pool_ = std::make_unique<PoolAllocator>(*pages_);
  PlantGateByte(config_);
  machine_ = std::make_unique<EmulatedMachine>(config_);
  environment_ = std::make_unique<DxeEnvironment>(config_, *machine_, *pages_, *pool_);
  PlantWorkaroundRecords(config_, *environment_);
  void *hobs = HobListBuilder::FromConfig(config_).Build(*environment_);
  if (config_.hobListPresent) {
    hobList_ = hobs;
    environment_->SetConfigurationTable(gEfiHobListGuid, hobs);
  }
  siblings_ = std::make_unique<SiblingModules>(config_, *environment_, *machine_);
  if (config_.bert.run && config_.bert.acpiTableProtocol) {
    acpiTables_ = std::make_unique<AcpiTableProtocol>(*environment_, config_.bert.installStatus);
    environment_->SetAcpiTables(acpiTables_.get());
  }

  host::ResetModuleData();
  host::SetActiveMachine(machine_.get());
  DxeEnvironment::SetActive(environment_.get());
}

Platform::~Platform() {
  if (host::ActiveMachine() == machine_.get()) {
    host::SetActiveMachine(nullptr);
  }
  DxeEnvironment::SetActive(nullptr);
  // Members go in reverse order; the arena is unmapped last.
  environment_->SetAcpiTables(nullptr);
  acpiTables_.reset();
  siblings_.reset();
  environment_.reset();
  machine_.reset();
  pool_.reset();
  pages_.reset();
}

EFI_SYSTEM_TABLE *Platform::SystemTable() const { return environment_->SystemTable(); }
EFI_HANDLE Platform::ImageHandle() const { return environment_->ImageHandle(); }

RunResult Platform::Collect(uint64_t Status) const {
  RunResult r;
  r.status = Status;
  r.statusName = StatusName(Status);
  r.log = siblings_->Log();
  r.assertions = siblings_->Assertions();
  r.pmcPresent = config_.pmc.present;
  r.pmc = machine_->Pmc().Transactions();
  r.trace = machine_->Accesses().Entries();
  r.accessCounts = machine_->AccessCounts();
  r.csrs = machine_->Csrs().Snapshot();
  r.installedProtocols = environment_->Protocols();
  r.serviceCalls = environment_->ServiceCalls();
  r.allocations = environment_->DriverAllocations();
  r.tplAtExit = environment_->CurrentTpl();
  r.modelledNanoseconds = machine_->Clock().Nanoseconds();
  r.tscTicks = machine_->Cpu().Ticks();
  r.time = Breakdown(machine_->Clock(), r.log, config_.debugPrint.consoleBaud);
  r.findings = machine_->Findings().Findings();
  if (acpiTables_) r.acpiTables = acpiTables_->Tables();
  for (uint8_t socket = 0; socket < 8; ++socket) {
    if (const TrelmFunction *trelm = machine_->Trelm(socket)) {
      r.trelm.push_back(trelm->View());
    }
  }
  r.vek = machine_->Ssram().View();
  if (r.tplAtExit != config_.tplAtEntry) {
    r.findings.push_back(Finding{"tpl", "the TPL is " + std::to_string(r.tplAtExit) + " after the run, " +
                                            std::to_string(config_.tplAtEntry) + " before it"});
  }
  return r;
}

RunResult Platform::Finish(uint64_t Status) {
  RunResult r = Collect(Status);
  const PlantedRecords planted = PlantedRecordsOf(config_);
  r.recordRegions =
      ReadRecordRegions(*environment_->SystemTable()->BootServices, *pages_, *pool_, planted, r.findings);
  if (companionStatus_) r.bert = ReadBert(*companionStatus_, r.acpiTables, *pages_, r.findings);
  std::vector<RecordInHardware> records;
  for (uint8_t socket = 0; socket < 8; ++socket) {
    if (const TrelmFunction *trelm = machine_->Trelm(socket)) {
      std::vector<RecordInHardware> held = trelm->Records();
      records.insert(records.end(), std::make_move_iterator(held.begin()),
                     std::make_move_iterator(held.end()));
    }
  }
  std::vector<RecordInHardware> held = machine_->Ssram().Records();
  records.insert(records.end(), std::make_move_iterator(held.begin()), std::make_move_iterator(held.end()));
  // The audit judges what the driver published. Where a faulted lookup hides an installed
  // protocol from the consumer, the audit reads the installed instance itself. A protocol the
  // consumer found is the installed instance already (a lookup that succeeds hands out the
  // interface installed first), so only the hidden ones are read again, and the consumer's
  // views (megabytes of copies at the larger scales) are lent to the audit, not copied.
  if (std::any_of(r.recordRegions.begin(), r.recordRegions.end(),
                  [](const RecordRegionView &V) { return !V.installed; })) {
    // ReadRecordRegions looks the protocols up in the order of its views, one lookup each.
    size_t next = 0;
    const ProtocolLookup installed = [&](const EFI_GUID &Guid) {
      const bool consumerFoundIt = r.recordRegions.at(next++).installed;
      void *interface = consumerFoundIt ? nullptr : environment_->InstalledInterface(Guid);
      return std::pair<EFI_STATUS, VOID *>{interface != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND, interface};
    };
    std::vector<Finding> consumerFindings;  // already reported by the consumer's own reading
    std::vector<RecordRegionView> published =
        ReadRecordRegions(installed, *pages_, *pool_, planted, consumerFindings);
    std::vector<size_t> lent;
    for (size_t i = 0; i < published.size(); ++i) {  // both: one view per protocol, in order
      if (r.recordRegions[i].installed) {
        std::swap(published[i], r.recordRegions[i]);
        lent.push_back(i);
      }
    }
    r.plantedRecords = AuditRecords(records, published, r.findings, &planted);
    for (const size_t i : lent) std::swap(published[i], r.recordRegions[i]);
  } else {
    r.plantedRecords = AuditRecords(records, r.recordRegions, r.findings, &planted);
  }
  AuditAllocations(r, ModuleDataBytes(), r.findings);
  return r;
}

uint64_t Platform::RunCompanion() {
  companionStatus_ = TollvaneBertEntryPoint(environment_->NewImageHandle(), environment_->SystemTable());
  return *companionStatus_;
}

}  // namespace tollvane::sim
