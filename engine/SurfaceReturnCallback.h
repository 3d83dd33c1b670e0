// The owner of the GPU input samples: a tracked sample calls it back once
// the encoder (and everyone else) has let go of it, with the NV12 surface as
// its state. The engine takes the surfaces back into the converter's pool
// on its own thread.
#pragma once

#include <mutex>
#include <vector>

#include "engine/AsyncCallback.h"
#include "platform/ComPtr.h"

namespace QuenlorNative {

class SurfaceReturnCallback final : public AsyncCallback {
 public:
  static ComPtr<SurfaceReturnCallback> Create();

  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

  // The surfaces returned since the last call, oldest first.
  std::vector<ComPtr<ID3D11Texture2D>> TakeReturned();

 private:
  SurfaceReturnCallback() = default;
  ~SurfaceReturnCallback() override = default;

  std::mutex mutex_;
  std::vector<ComPtr<ID3D11Texture2D>> returned_;
};

}  // namespace QuenlorNative
