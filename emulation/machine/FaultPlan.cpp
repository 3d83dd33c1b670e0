#include "emulation/machine/FaultPlan.h"

#include "emulation/com/Results.h"

namespace QuenlorEmulation {

bool FaultRule::Matches(const CallSite& site) const {
  if (site.call != call_) return false;
  if (object_ != nullptr && site.object != object_) return false;
  if (key_ && (site.key == nullptr || *site.key != *key_)) return false;
  if (value_ && site.value != value_) return false;
  return true;
}

HRESULT FaultRule::Take() {
  ++matchedCalls_;
  if (matchedCalls_ < firstFailingCall_) return S_OK;
  if (failures_ != kAlways && failedCalls_ >= failures_) return S_OK;
  ++failedCalls_;
  return result_;
}

FaultRule& FaultPlan::Fail(std::string call, HRESULT result) { return rules_.emplace_back(std::move(call), result); }

HRESULT FaultPlan::Consult(const CallSite& site) {
  HRESULT decided = S_OK;
  for (FaultRule& rule : rules_) {
    if (!rule.Matches(site)) continue;
    const HRESULT result = rule.Take();
    if (SUCCEEDED(decided)) decided = result;
  }
  return decided;
}

}  // namespace QuenlorEmulation
