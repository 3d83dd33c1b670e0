// The order of emulated calls, for tests that check sequences (tear-down
// messages, rate-control attempts). Recording is off until a test starts it,
// so long runs do not grow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulation/machine/FaultPlan.h"

namespace QuenlorEmulation {

struct TracedCall {
  std::string call;
  const void* object = nullptr;
  std::optional<GUID> key;
  std::optional<std::uint64_t> value;
  std::optional<GUID> guidValue;  // the value of SetGUID
  HRESULT result = 0;             // what the fault plan decided (S_OK when it let the call run)
};

class CallTrace {
 public:
  void Start() { recording_ = true; }
  void Stop() { recording_ = false; }
  bool Recording() const { return recording_; }
  void Clear() { calls_.clear(); }

  void Record(const CallSite& site, HRESULT result);

  const std::vector<TracedCall>& Calls() const { return calls_; }
  std::size_t Count(const std::string& call) const;
  // The integer arguments of every recorded `call`, in order.
  std::vector<std::uint64_t> Values(const std::string& call) const;
  // The calls named `call`, narrowed to one object and one key when given.
  std::vector<TracedCall> Select(const std::string& call, const void* object = nullptr,
                                 const GUID* key = nullptr) const;
  // Names of the recorded calls, in order, keeping only those whose name starts with `prefix`.
  std::vector<std::string> Names(const std::string& prefix = {}) const;

 private:
  bool recording_ = false;
  std::vector<TracedCall> calls_;
};

}  // namespace QuenlorEmulation
