// What an encoder enumeration hands back, owned.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace QuenlorNative::Internal {

// The array an encoder enumeration hands back: each activation holds a
// reference and the array itself is task memory. Both are released here.
class ActivationArray {
 public:
  ActivationArray() = default;
  ~ActivationArray();
  ActivationArray(const ActivationArray&) = delete;
  ActivationArray& operator=(const ActivationArray&) = delete;

  // Out-parameters for MFTEnumEx and MFTEnum2; pass them to one call only.
  IMFActivate*** Receive() { return &activations_; }
  UINT32* ReceiveCount() { return &count_; }

  IMFActivate* const* Items() const { return activations_; }
  std::uint32_t Count() const { return activations_ != nullptr ? count_ : 0; }

 private:
  IMFActivate** activations_ = nullptr;
  UINT32 count_ = 0;
};

}  // namespace QuenlorNative::Internal
