// How Direct3D 11's immediate context holds what is bound to its pipeline:
// a bound object outlives its last released reference until it is unbound.
// The hold is the runtime's own, not a COM reference: it does not keep the
// device alive, and the context lets go of what it still holds when the
// device goes. An object that only a binding keeps gives up its own
// references (to its device, to its texture) and is deleted by the unbinding.
#pragma once

#include <cstdint>
#include <mutex>

namespace QuenlorEmulation {

class BindingHold {
 public:
  void Pin() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pins_;
  }
  // At the object's last release: true when a binding still holds it. It then
  // lives on, and `detach` (run under the hold's lock, so that an unbinding on
  // another thread cannot delete the object meanwhile) moves its references
  // out for the caller to release.
  template <class Detach>
  bool KeepAfterLastRelease(Detach detach) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pins_ == 0) return false;
    orphaned_ = true;
    detach();
    return true;
  }
  // True when the last binding went and no reference is left: delete it now.
  bool Unpin() {
    std::lock_guard<std::mutex> lock(mutex_);
    --pins_;
    return pins_ == 0 && orphaned_;
  }

 private:
  std::mutex mutex_;
  std::uint32_t pins_ = 0;
  bool orphaned_ = false;
};

}  // namespace QuenlorEmulation
