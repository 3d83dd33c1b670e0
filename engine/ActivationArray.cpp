#include "engine/ActivationArray.h"

namespace QuenlorNative::Internal {

ActivationArray::~ActivationArray() {
  if (activations_ == nullptr) return;
  for (UINT32 index = 0; index < count_; ++index) {
    if (activations_[index] != nullptr) activations_[index]->Release();
  }
  CoTaskMemFree(activations_);
}

}  // namespace QuenlorNative::Internal
