#include "engine/SurfaceReturnCallback.h"

#include <new>

#include "platform/InterfaceIds.h"

namespace QuenlorNative {

ComPtr<SurfaceReturnCallback> SurfaceReturnCallback::Create() {
  ComPtr<SurfaceReturnCallback> callback;
  callback.Attach(new (std::nothrow) SurfaceReturnCallback());
  return callback;
}

HRESULT SurfaceReturnCallback::Invoke(IMFAsyncResult* result) {
  ComPtr<IUnknown> state;
  ComPtr<ID3D11Texture2D> surface;
  if (FAILED(result->GetState(state.GetAddressOf())) || FAILED(state.As(&surface))) return S_OK;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    returned_.push_back(std::move(surface));
  } catch (const std::bad_alloc&) {
    // The surface stays out of the pool; the pool makes do with the others.
  }
  return S_OK;
}

std::vector<ComPtr<ID3D11Texture2D>> SurfaceReturnCallback::TakeReturned() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ComPtr<ID3D11Texture2D>> taken;
  taken.swap(returned_);
  return taken;
}

}  // namespace QuenlorNative
