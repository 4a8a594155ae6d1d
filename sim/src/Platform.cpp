/*
 * Builds one simulated platform from a configuration, makes it the active one, and gathers what a
 * run did to it. The constructor goes from the bottom up: the allocators and the machine come
 * first, then the environment built over them, then the HOB list built through that environment,
 * then the sibling modules. After the run, Finish takes a snapshot through Collect and then reads
 * the record regions through the platform's own boot services. The destructor withdraws the active
 * pointers before it frees what they point to.
 */
#include "tollvane/sim/Platform.h"

#include "tollvane/sim/DxeEnvironment.h"
#include "tollvane/sim/EmulatedMachine.h"
#include "tollvane/sim/HobListBuilder.h"
#include "tollvane/sim/Memory.h"
#include "tollvane/sim/RecordRegionConsumer.h"
#include "tollvane/sim/SiblingModules.h"

#include <Host/HostSeam.h>

namespace tollvane::sim {

Platform::Platform(const PlatformConfig &Config) : config_(Config) {
  arena_ = std::make_unique<RamArena>();
  pages_ = std::make_unique<PageAllocator>();
  pool_ = std::make_unique<PoolAllocator>(*pages_);
  machine_ = std::make_unique<EmulatedMachine>(config_);
  environment_ = std::make_unique<DxeEnvironment>(config_, *machine_, *pages_, *pool_);
  void *hobs = HobListBuilder::FromConfig(config_).Build(*environment_);
  if (config_.hobListPresent) {
    hobList_ = hobs;
    environment_->SetConfigurationTable(gEfiHobListGuid, hobs);
  }
  siblings_ = std::make_unique<SiblingModules>(config_, *environment_, *machine_);

  // The raw pointers are handed out last, when the objects behind them are fully built.
  host::ResetModuleData();
  host::SetActiveMachine(machine_.get());
  DxeEnvironment::SetActive(environment_.get());
}

Platform::~Platform() {
  // Another platform may have become active since; its machine must stay registered.
  if (host::ActiveMachine() == machine_.get()) {
    host::SetActiveMachine(nullptr);
  }
  DxeEnvironment::SetActive(nullptr);
  // Members go in reverse order; the arena is unmapped last.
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
  r.pmc = machine_->Pmc().Transactions();
  r.trace = machine_->Accesses().Entries();
  r.accessCounts = machine_->AccessCounts();
  r.installedProtocols = environment_->Protocols();
  r.allocations = environment_->DriverAllocations();
  r.tplAtExit = environment_->CurrentTpl();
  r.modelledNanoseconds = machine_->Clock().Nanoseconds();
  r.tscTicks = machine_->Cpu().Ticks();
  r.findings = machine_->Findings().Findings();
  // A TPL that was raised and not restored becomes a finding: entry at 4 and exit at 8 gives "the
  // TPL is 8 after the run, 4 before it".
  if (r.tplAtExit != config_.tplAtEntry) {
    r.findings.push_back(Finding{"tpl", "the TPL is " + std::to_string(r.tplAtExit) + " after the run, " +
                                            std::to_string(config_.tplAtEntry) + " before it"});
  }
  return r;
}

RunResult Platform::Finish(uint64_t Status) {
  RunResult r = Collect(Status);
  // This follows Collect, so the trace and allocations in r were copied before the reader uses the
  // boot services.
  r.recordRegions =
      ReadRecordRegions(*environment_->SystemTable()->BootServices, *pages_, *pool_, r.findings);
  return r;
}

}  // namespace tollvane::sim
