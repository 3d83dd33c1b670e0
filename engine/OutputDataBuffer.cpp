#include "engine/OutputDataBuffer.h"

namespace QuenlorNative::Internal {

void OutputDataBuffer::Release() {
  if (buffer_.pEvents != nullptr) {
    buffer_.pEvents->Release();
    buffer_.pEvents = nullptr;
  }
  if (buffer_.pSample != nullptr && buffer_.pSample != supplied_) buffer_.pSample->Release();
  buffer_.pSample = nullptr;
}

}  // namespace QuenlorNative::Internal
