// The data buffer of one ProcessOutput call, owned.
#pragma once

#include "platform/Platform.h"

namespace QuenlorNative::Internal {

// The data buffer of one ProcessOutput call. The transform may hand back an
// event collection, which the caller always releases, and a sample of its
// own, which the caller releases unless it is the one it supplied.
class OutputDataBuffer {
 public:
  OutputDataBuffer(DWORD streamId, IMFSample* supplied)
      : buffer_{streamId, supplied, 0, nullptr}, supplied_(supplied) {}
  ~OutputDataBuffer() { Release(); }
  OutputDataBuffer(const OutputDataBuffer&) = delete;
  OutputDataBuffer& operator=(const OutputDataBuffer&) = delete;

  MFT_OUTPUT_DATA_BUFFER* Get() { return &buffer_; }
  IMFSample* Sample() const { return buffer_.pSample; }
  DWORD Status() const { return buffer_.dwStatus; }
  void Release();

 private:
  MFT_OUTPUT_DATA_BUFFER buffer_;
  IMFSample* supplied_;
};

}  // namespace QuenlorNative::Internal
