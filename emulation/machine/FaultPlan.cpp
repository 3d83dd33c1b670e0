#include "emulation/machine/FaultPlan.h"

#include <cstdio>

#include "emulation/com/Results.h"

namespace QuenlorEmulation {
namespace {

std::string GuidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

}  // namespace

bool FaultRule::Matches(const CallSite& site) const {
  if (site.call != call_) return false;
  if (object_ != nullptr && site.object != object_) return false;
  if (key_ && (site.key == nullptr || *site.key != *key_)) return false;
  if (value_ && site.value != value_) return false;
  if (guidValue_ && (site.guidValue == nullptr || *site.guidValue != *guidValue_)) return false;
  return true;
}

HRESULT FaultRule::Take() {
  ++matchedCalls_;
  if (matchedCalls_ < firstFailingCall_) return S_OK;
  if (failures_ != kAlways && failedCalls_ >= failures_) return S_OK;
  ++failedCalls_;
  return result_;
}

std::string FaultRule::Describe() const {
  std::string text = call_;
  char number[64];
  std::snprintf(number, sizeof(number), " failing with 0x%08X", static_cast<unsigned>(result_));
  text += number;
  if (object_ != nullptr) {
    std::snprintf(number, sizeof(number), " on object %p", object_);
    text += number;
  }
  if (key_) text += " with key " + GuidText(*key_);
  if (value_) text += " with value " + std::to_string(*value_);
  if (guidValue_) text += " with value " + GuidText(*guidValue_);
  if (firstFailingCall_ > 1) text += " from call " + std::to_string(firstFailingCall_);
  text += " (matched " + std::to_string(matchedCalls_) + " calls)";
  return text;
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

std::vector<std::string> FaultPlan::UnfiredRules() const {
  std::vector<std::string> unfired;
  for (const FaultRule& rule : rules_) {
    if (!rule.optional_ && rule.failedCalls_ == 0) unfired.push_back(rule.Describe());
  }
  return unfired;
}

}  // namespace QuenlorEmulation
