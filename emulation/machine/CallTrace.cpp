#include "emulation/machine/CallTrace.h"

#include <algorithm>

namespace QuenlorEmulation {

void CallTrace::Record(const CallSite& site, HRESULT result) {
  TracedCall& call = calls_.emplace_back();
  call.call = std::string(site.call);
  call.object = site.object;
  if (site.key != nullptr) call.key = *site.key;
  call.value = site.value;
  if (site.guidValue != nullptr) call.guidValue = *site.guidValue;
  call.result = result;
}

std::size_t CallTrace::Count(const std::string& call) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const TracedCall& traced) { return traced.call == call; }));
}

std::vector<std::uint64_t> CallTrace::Values(const std::string& call) const {
  std::vector<std::uint64_t> values;
  for (const TracedCall& traced : calls_) {
    if (traced.call == call && traced.value) values.push_back(*traced.value);
  }
  return values;
}

std::vector<TracedCall> CallTrace::Select(const std::string& call, const void* object, const GUID* key) const {
  std::vector<TracedCall> selected;
  for (const TracedCall& traced : calls_) {
    if (traced.call != call || (object != nullptr && traced.object != object)) continue;
    if (key != nullptr && (!traced.key || *traced.key != *key)) continue;
    selected.push_back(traced);
  }
  return selected;
}

std::vector<std::string> CallTrace::Names(const std::string& prefix) const {
  std::vector<std::string> names;
  for (const TracedCall& traced : calls_) {
    if (traced.call.compare(0, prefix.size(), prefix) == 0) names.push_back(traced.call);
  }
  return names;
}

}  // namespace QuenlorEmulation
