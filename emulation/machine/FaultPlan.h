// Scripted failures of emulated calls. A rule names a call ("MFStartup",
// "IMFAttributes::SetGUID"), optionally narrows it to an object, a key GUID,
// an integer or GUID argument, and fails matching calls from the n-th on, k
// times or always. Matching calls are counted per rule from the moment it is
// added. A rule that never failed a call is reported when its machine goes
// away (a mistyped call name must not pass silently), unless it is optional.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulation/com/Guid.h"

namespace QuenlorEmulation {

// The result to script for a Win32 function that fails without saying why:
// it returns its failure and leaves the thread's last error as it was, as
// Windows functions may. Every other fault of a Win32 function leaves its
// result as the last error. The customer bit keeps it apart from any code
// Windows itself uses.
inline constexpr HRESULT kFailsWithoutLastError = static_cast<HRESULT>(0xE0E70001u);

// What an emulated entry point tells the machine about one call.
struct CallSite {
  std::string_view call;
  const void* object = nullptr;
  const GUID* key = nullptr;
  std::optional<std::uint64_t> value;
  const GUID* guidValue = nullptr;  // a GUID argument: the value of SetGUID
};

class FaultRule {
 public:
  FaultRule(std::string call, HRESULT result) : call_(std::move(call)), result_(result) {}

  // Only calls made through this interface pointer.
  FaultRule& OnObject(const void* object) {
    object_ = object;
    return *this;
  }
  // Only calls whose key argument (an attribute, property or interface id) is `key`.
  FaultRule& WithKey(const GUID& key) {
    key_ = key;
    return *this;
  }
  // Only calls whose integer argument (a message, an index, a flag) is `value`.
  FaultRule& WithValue(std::uint64_t value) {
    value_ = value;
    return *this;
  }
  // Only calls whose GUID argument (the value of SetGUID) is `value`.
  FaultRule& WithValue(const GUID& value) {
    guidValue_ = value;
    return *this;
  }
  // Fail from the n-th matching call on (1 = the first).
  FaultRule& FromCall(std::uint32_t nth) {
    firstFailingCall_ = nth;
    return *this;
  }
  FaultRule& Times(std::uint32_t count) {
    failures_ = count;
    return *this;
  }
  FaultRule& Always() {
    failures_ = kAlways;
    return *this;
  }
  // The rule may end without failing a call (a case table where only some
  // rows reach the call).
  FaultRule& Optional() {
    optional_ = true;
    return *this;
  }

  // The rule in words, for reports: "IMFAttributes::SetGUID key=... value=3".
  std::string Describe() const;

  std::uint32_t MatchedCalls() const { return matchedCalls_; }
  std::uint32_t FailedCalls() const { return failedCalls_; }

 private:
  friend class FaultPlan;
  static constexpr std::uint32_t kAlways = 0;

  bool Matches(const CallSite& site) const;
  // Counts a matching call; returns the scripted result or S_OK.
  HRESULT Take();

  std::string call_;
  HRESULT result_;
  const void* object_ = nullptr;
  std::optional<GUID> key_;
  std::optional<std::uint64_t> value_;
  std::optional<GUID> guidValue_;
  bool optional_ = false;
  std::uint32_t firstFailingCall_ = 1;
  std::uint32_t failures_ = 1;
  std::uint32_t matchedCalls_ = 0;
  std::uint32_t failedCalls_ = 0;
};

class FaultPlan {
 public:
  // Adds a rule failing the first matching call once; refine it with the
  // returned rule's setters. References stay valid for the plan's life.
  FaultRule& Fail(std::string call, HRESULT result);
  void Clear() { rules_.clear(); }
  bool Empty() const { return rules_.empty(); }
  // Rules that are not optional and have not failed a call yet.
  std::vector<std::string> UnfiredRules() const;

  // The first rule that matches and is due decides; every matching rule counts the call.
  HRESULT Consult(const CallSite& site);

 private:
  std::deque<FaultRule> rules_;
};

}  // namespace QuenlorEmulation
