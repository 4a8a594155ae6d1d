// The task priority level: RaiseTPL and RestoreTPL, and the check that a service is called at a
// level it allows.

#include <string>

#include "sim/dxe/DxeEnvironment.h"

namespace tollvane::sim {

void DxeEnvironment::CheckTpl(const char *Service) {
  // Memory and protocol services may only be called at TPL_NOTIFY or below.
  if (tpl_ > TPL_NOTIFY) {
    machine_.Findings().Add(
        "tpl", std::string(Service) + " called at TPL " + std::to_string(tpl_) + ", above TPL_NOTIFY");
  }
}

EFI_TPL DxeEnvironment::RaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL old = tpl_;
  if (NewTpl < old) {
    machine_.Findings().Add(
        "tpl", "RaiseTPL to " + std::to_string(NewTpl) + " below the current " + std::to_string(old));
  }
  if (NewTpl > TPL_HIGH_LEVEL) {
    machine_.Findings().Add("tpl", "RaiseTPL to " + std::to_string(NewTpl) + " above TPL_HIGH_LEVEL");
  }
  tpl_ = NewTpl;
  TraceCall("RaiseTPL", NewTpl, old);
  return old;
}

void DxeEnvironment::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > tpl_) {
    machine_.Findings().Add(
        "tpl", "RestoreTPL to " + std::to_string(OldTpl) + " above the current " + std::to_string(tpl_));
  }
  tpl_ = OldTpl;
  TraceCall("RestoreTPL", OldTpl, 0);
}

}  // namespace tollvane::sim
