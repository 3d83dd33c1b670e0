// Where Media Foundation meets Direct3D 11: the DXGI device manager that an
// encoder transform is given, and the buffers that wrap textures.
#include <cstring>
#include <thread>

#include "tests/contract/ContractPlatform.h"

namespace QuenlorContract {
namespace {

class DeviceManagerContract : public MediaFoundationTest {
 protected:
  void SetUp() override {
    MediaFoundationTest::SetUp();
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token_, manager_.GetAddressOf()), S_OK);
    device_ = CreateHardwareDevice();
    ASSERT_NE(device_.Get(), nullptr);
  }

  UINT token_ = 0;
  ComPtr<IMFDXGIDeviceManager> manager_;
  ComPtr<ID3D11Device> device_;
};

TEST_F(DeviceManagerContract, TheTokenGuardsResetAndHandlesNeedADevice) {
  HANDLE handle = nullptr;
  EXPECT_EQ(manager_->OpenDeviceHandle(&handle), MF_E_DXGI_DEVICE_NOT_INITIALIZED);
  EXPECT_EQ(manager_->ResetDevice(device_.Get(), token_ + 1), E_INVALIDARG);
  ASSERT_EQ(manager_->ResetDevice(device_.Get(), token_), S_OK);
  ASSERT_EQ(manager_->OpenDeviceHandle(&handle), S_OK);
  EXPECT_EQ(manager_->TestDevice(handle), S_OK);
  ComPtr<ID3D11Device> service;
  ASSERT_EQ(manager_->GetVideoService(handle, IID_ID3D11Device, reinterpret_cast<void**>(service.GetAddressOf())),
            S_OK);
  EXPECT_EQ(service.Get(), device_.Get());

  // A new device makes every open handle stale.
  ComPtr<ID3D11Device> second = CreateHardwareDevice();
  ASSERT_EQ(manager_->ResetDevice(second.Get(), token_), S_OK);
  EXPECT_EQ(manager_->TestDevice(handle), MF_E_DXGI_NEW_VIDEO_DEVICE);
  EXPECT_EQ(manager_->CloseDeviceHandle(handle), S_OK);
}

class DeviceLockContract : public DeviceManagerContract {
 protected:
  void SetUp() override {
    DeviceManagerContract::SetUp();
    ASSERT_EQ(manager_->ResetDevice(device_.Get(), token_), S_OK);
    ASSERT_EQ(manager_->OpenDeviceHandle(&first_), S_OK);
    ASSERT_EQ(manager_->OpenDeviceHandle(&second_), S_OK);
    ComPtr<ID3D11Device> locked;
    ASSERT_EQ(manager_->LockDevice(first_, IID_ID3D11Device, reinterpret_cast<void**>(locked.GetAddressOf()), FALSE),
              S_OK);
    EXPECT_EQ(locked.Get(), device_.Get());
  }

  HRESULT TryLock(HANDLE handle) {
    ComPtr<ID3D11Device> device;
    const HRESULT hr =
        manager_->LockDevice(handle, IID_ID3D11Device, reinterpret_cast<void**>(device.GetAddressOf()), FALSE);
    EXPECT_EQ(device.Get() != nullptr, SUCCEEDED(hr));
    return hr;
  }

  HANDLE first_ = nullptr;
  HANDLE second_ = nullptr;
};

TEST_F(DeviceLockContract, AnotherThreadIsRefusedUntilTheLockIsReleased) {
  HRESULT refused = S_OK;
  std::thread([&] { refused = TryLock(second_); }).join();
  EXPECT_EQ(refused, MF_E_DXGI_VIDEO_DEVICE_LOCKED);
  EXPECT_EQ(manager_->UnlockDevice(first_, FALSE), S_OK);
  HRESULT granted = E_FAIL;
  std::thread([&] {
    granted = TryLock(second_);
    EXPECT_EQ(manager_->UnlockDevice(second_, FALSE), S_OK);
  }).join();
  EXPECT_EQ(granted, S_OK);
  EXPECT_EQ(manager_->CloseDeviceHandle(first_), S_OK);
  EXPECT_EQ(manager_->CloseDeviceHandle(second_), S_OK);
}

TEST_F(DeviceLockContract, TheLockingThreadIsRefusedASecondLock) {
  // Microsoft's page: a thread that locks twice without unlocking deadlocks
  // when it blocks, so without blocking it is told the device is locked.
  const HRESULT again = TryLock(second_);
  EXPECT_EQ(manager_->UnlockDevice(first_, FALSE), S_OK);
  if (SUCCEEDED(again)) {
    EXPECT_EQ(manager_->UnlockDevice(second_, FALSE), S_OK);
  }
  if (again == S_OK) QUENLOR_SKIP_ON_WINE("its device lock is recursive for the thread that holds it");
  EXPECT_EQ(again, MF_E_DXGI_VIDEO_DEVICE_LOCKED);
  ASSERT_EQ(TryLock(second_), S_OK);
  EXPECT_EQ(manager_->UnlockDevice(second_, FALSE), S_OK);
}

class SurfaceBufferContract : public MediaFoundationTest {};

TEST_F(SurfaceBufferContract, ABufferNamesItsTextureAndSubresource) {
  ComPtr<ID3D11Device> device = CreateHardwareDevice();
  ASSERT_NE(device.Get(), nullptr);
  D3D11_TEXTURE2D_DESC desc =
      QuenlorNative::PlainTextureDescription(64, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                                             D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0);
  desc.ArraySize = 2;
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), S_OK);

  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.Get(), /*subresourceIndex=*/1,
                                      /*bottomUpWhenLinear=*/FALSE, buffer.GetAddressOf()),
            S_OK);
  ComPtr<IMFDXGIBuffer> dxgiBuffer;
  ASSERT_EQ(buffer->QueryInterface(IID_IMFDXGIBuffer, reinterpret_cast<void**>(dxgiBuffer.GetAddressOf())), S_OK);
  ComPtr<ID3D11Texture2D> resource;
  ASSERT_EQ(dxgiBuffer->GetResource(IID_ID3D11Texture2D, reinterpret_cast<void**>(resource.GetAddressOf())), S_OK);
  EXPECT_EQ(resource.Get(), texture.Get());
  UINT subresource = 0;
  ASSERT_EQ(dxgiBuffer->GetSubresourceIndex(&subresource), S_OK);
  EXPECT_EQ(subresource, 1u);

  ComPtr<IMF2DBuffer> twoD;
  ASSERT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(twoD.GetAddressOf())), S_OK);
  DWORD contiguous = 0;
  ASSERT_EQ(twoD->GetContiguousLength(&contiguous), S_OK);
  EXPECT_EQ(contiguous, 64u * 16u * 4u);
  DWORD maxLength = 0;
  ASSERT_EQ(buffer->GetMaxLength(&maxLength), S_OK);
  EXPECT_EQ(maxLength, contiguous);
  // The current length is the caller's to set, within the picture's size.
  EXPECT_EQ(buffer->SetCurrentLength(contiguous), S_OK);
  DWORD current = 0;
  ASSERT_EQ(buffer->GetCurrentLength(&current), S_OK);
  EXPECT_EQ(current, contiguous);
}

TEST_F(SurfaceBufferContract, ALockedBufferCopiesTheTexturesPixels) {
  ComPtr<ID3D11Device> device = CreateHardwareDevice();
  ASSERT_NE(device.Get(), nullptr);
  const D3D11_TEXTURE2D_DESC desc = QuenlorNative::PlainTextureDescription(
      16, 4, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0);
  BYTE pixels[16 * 4 * 4];
  for (std::size_t index = 0; index < sizeof(pixels); ++index) pixels[index] = static_cast<BYTE>(index * 7);
  const D3D11_SUBRESOURCE_DATA data{pixels, 16 * 4, 0};
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, &data, texture.GetAddressOf()), S_OK);
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.Get(), 0, FALSE, buffer.GetAddressOf()), S_OK);
  BYTE* locked = nullptr;
  DWORD maxLength = 0;
  ASSERT_EQ(buffer->Lock(&locked, &maxLength, nullptr), S_OK);
  ASSERT_EQ(maxLength, sizeof(pixels));
  EXPECT_EQ(std::memcmp(locked, pixels, sizeof(pixels)), 0);
  EXPECT_EQ(buffer->Unlock(), S_OK);
}

}  // namespace
}  // namespace QuenlorContract
