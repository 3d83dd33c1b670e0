// Media Foundation's bridge to Direct3D 11: the device manager a transform
// gets its device from, and the buffers that carry GPU surfaces in samples.
#include <gtest/gtest.h>

#include <cstring>

#include "emulation/d3d11/Texture.h"
#include "emulation/mf/DxgiDeviceManager.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::LiveTextureCount;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

// Takes a Direct3D 11 device and its textures into Media Foundation and back out again. The first
// test leads a device manager through its states: empty, given a device, locked by one of two
// handles, given another device, and closed. The others look up the surface buffer function as an
// export, then wrap a texture in a media buffer and reach it through the buffer's interfaces and
// its locked memory. The machine is made first in every test, and the calls depend on their order,
// since later steps build on the state that earlier ones left.
TEST(D3D11MediaFoundationTest, DeviceManagerHandsTheDeviceOutThroughHandles) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  UINT token = 0;
  ComPtr<IMFDXGIDeviceManager> manager;
  ASSERT_EQ(MFCreateDXGIDeviceManager(&token, manager.GetAddressOf()), S_OK);
  // The manager is used again below, so this refused call must leave the pointer it was given
  // untouched.
  EXPECT_EQ(MFCreateDXGIDeviceManager(nullptr, manager.GetAddressOf()), E_POINTER);
  HANDLE handle = nullptr;
  EXPECT_EQ(manager->OpenDeviceHandle(&handle), MF_E_DXGI_DEVICE_NOT_INITIALIZED);

  ComPtr<ID3D11Device> device = CreateVideoDevice();
  // token + 1 differs from the token whatever its value, even if the addition wraps to 0.
  EXPECT_EQ(manager->ResetDevice(device.Get(), token + 1), E_INVALIDARG);
  ASSERT_EQ(manager->ResetDevice(device.Get(), token), S_OK);
  ASSERT_EQ(manager->OpenDeviceHandle(&handle), S_OK);
  ComPtr<ID3D11VideoDevice> video;
  // The video interface is handed out on an open handle alone; nothing has locked the device yet.
  EXPECT_EQ(manager->GetVideoService(handle, IID_ID3D11VideoDevice, reinterpret_cast<void**>(video.GetAddressOf())),
            S_OK);
  EXPECT_TRUE(video);

  // One handle at a time holds the device.
  HANDLE other = nullptr;
  ASSERT_EQ(manager->OpenDeviceHandle(&other), S_OK);
  ComPtr<ID3D11Device> locked;
  ASSERT_EQ(manager->LockDevice(handle, IID_ID3D11Device, reinterpret_cast<void**>(locked.GetAddressOf()), FALSE),
            S_OK);
  // The same pointer is expected, not merely a device that behaves alike.
  EXPECT_EQ(locked.Get(), device.Get());
  ComPtr<ID3D11Device> refused;
  // FALSE asks not to wait. With TRUE this call would block for good, as the handle that holds the
  // lock belongs to this same thread.
  EXPECT_EQ(manager->LockDevice(other, IID_ID3D11Device, reinterpret_cast<void**>(refused.GetAddressOf()), FALSE),
            MF_E_DXGI_VIDEO_DEVICE_LOCKED);
  // Unlocking through a handle without the lock is refused and leaves the lock where it was, so
  // the next unlock still succeeds.
  EXPECT_EQ(manager->UnlockDevice(other, FALSE), E_INVALIDARG);
  EXPECT_EQ(manager->UnlockDevice(handle, FALSE), S_OK);
  EXPECT_EQ(manager->LockDevice(other, IID_ID3D11Device, reinterpret_cast<void**>(refused.GetAddressOf()), FALSE),
            S_OK);
  EXPECT_EQ(manager->UnlockDevice(other, FALSE), S_OK);

  // A new device makes the open handles stale.
  ComPtr<ID3D11Device> replacement = CreateVideoDevice();
  // The token belongs to the manager and not to a device, so it serves for the replacement too.
  ASSERT_EQ(manager->ResetDevice(replacement.Get(), token), S_OK);
  EXPECT_EQ(manager->TestDevice(handle), MF_E_DXGI_NEW_VIDEO_DEVICE);
  // `refused` has held the device since the second lock succeeded; that reference is dropped
  // before the pointer is reused.
  EXPECT_EQ(
      manager->GetVideoService(handle, IID_ID3D11Device, reinterpret_cast<void**>(refused.ReleaseAndGetAddressOf())),
      MF_E_DXGI_NEW_VIDEO_DEVICE);
  // A stale handle still has to be closed. Only after that does it count as unknown, which changes
  // the answer from NEW_VIDEO_DEVICE to E_HANDLE.
  EXPECT_EQ(manager->CloseDeviceHandle(handle), S_OK);
  EXPECT_EQ(manager->CloseDeviceHandle(handle), E_HANDLE);
  EXPECT_EQ(manager->TestDevice(handle), E_HANDLE);
  EXPECT_EQ(manager->CloseDeviceHandle(other), S_OK);
}

using CreateSurfaceBuffer = HRESULT (*)(REFIID, IUnknown*, UINT, BOOL, IMFMediaBuffer**);

TEST(D3D11MediaFoundationTest, SurfaceBuffersAreFoundInMfplatUnlessTheMachineLacksThem) {
  {
    // The inner scope ends this machine before the second one is made.
    ScopedMachine machine;
    HMODULE mfplat = GetModuleHandleW(L"mfplat.dll");
    ASSERT_NE(mfplat, nullptr);
    EXPECT_NE(QuenlorNative::ResolveExport<CreateSurfaceBuffer>(mfplat, "MFCreateDXGISurfaceBuffer"), nullptr);
    EXPECT_NE(GetProcAddress(mfplat, "MFCreateDXGIDeviceManager"), nullptr);
  }
  QuenlorEmulation::MachineDescription description = QuenlorEmulation::MachineDescription::Default();
  // The export is taken out of the description before the machine is built from it.
  ASSERT_TRUE(description.RemoveExport(L"mfplat.dll", "MFCreateDXGISurfaceBuffer"));
  ScopedMachine machine(description);
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(L"mfplat.dll"), "MFCreateDXGISurfaceBuffer"), nullptr);
}

TEST(D3D11MediaFoundationTest, SurfaceBufferCarriesItsTextureAndKeepsItAlive) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  // Taken before the first texture exists, so the later counts are differences and do not rely on
  // a start at zero.
  const std::size_t before = LiveTextureCount();
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  ComPtr<IMFMediaBuffer> buffer;
  ComPtr<ID3D11Texture2D> texture = CreateTexture(
      device.Get(), QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT,
                                                           D3D11_BIND_RENDER_TARGET | D3D11_BIND_VIDEO_ENCODER));
  // Three refusals come first: an interface that is not a texture's, a subresource past the only
  // one, and no place for the result.
  EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Device, texture.Get(), 0, FALSE, buffer.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.Get(), 1, FALSE, buffer.GetAddressOf()),
            E_INVALIDARG);
  EXPECT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.Get(), 0, FALSE, nullptr), E_POINTER);
  ASSERT_EQ(MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, texture.Get(), 0, FALSE, buffer.GetAddressOf()), S_OK);

  ComPtr<IMFDXGIBuffer> dxgiBuffer;
  ASSERT_EQ(buffer->QueryInterface(IID_IMFDXGIBuffer, reinterpret_cast<void**>(dxgiBuffer.GetAddressOf())), S_OK);
  ComPtr<ID3D11Texture2D> resource;
  ASSERT_EQ(dxgiBuffer->GetResource(IID_ID3D11Texture2D, reinterpret_cast<void**>(resource.GetAddressOf())), S_OK);
  EXPECT_EQ(resource.Get(), texture.Get());
  // Starts at 7 so that the expected 0 must have been written by the call.
  UINT index = 7;
  EXPECT_EQ(dxgiBuffer->GetSubresourceIndex(&index), S_OK);
  EXPECT_EQ(index, 0u);

  ComPtr<IMF2DBuffer> twoD;
  ASSERT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(twoD.GetAddressOf())), S_OK);
  DWORD contiguous = 0;
  EXPECT_EQ(twoD->GetContiguousLength(&contiguous), S_OK);
  // 2048 bytes of luma and 1024 of chroma make 3072.
  EXPECT_EQ(contiguous, 64u * 32u * 3u / 2u);
  // Like Windows' surface buffers, a new one says it holds nothing yet.
  DWORD current = 1;
  EXPECT_EQ(buffer->GetCurrentLength(&current), S_OK);
  EXPECT_EQ(current, 0u);
  // The capacity is the limit: 3073 is refused and 3072 accepted.
  EXPECT_EQ(buffer->SetCurrentLength(contiguous + 1), E_INVALIDARG);
  EXPECT_EQ(buffer->SetCurrentLength(contiguous), S_OK);

  // Lock gives the picture packed tightly; what is written comes back in the texture.
  BYTE* data = nullptr;
  DWORD maxLength = 0;
  ASSERT_EQ(buffer->Lock(&data, &maxLength, &current), S_OK);
  EXPECT_EQ(maxLength, contiguous);
  // i / 64 is the row number, 0 to 47 over both planes, so it fits a byte.
  for (DWORD i = 0; i < contiguous; ++i) data[i] = static_cast<BYTE>(i / 64);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);
  const std::vector<std::uint8_t> pixels = ReadBack(device.Get(), texture.Get());
  // One byte in from the edge is enough per row: a wrong pitch would bring up another row's
  // number.
  for (std::size_t row = 0; row < 48; ++row) EXPECT_EQ(pixels[row * 64 + 5], row) << "row " << row;

  // The interfaces queried from the buffer are references to it as well, so they must go before
  // buffer.Reset() can be the last release.
  resource.Reset();
  texture.Reset();
  dxgiBuffer.Reset();
  twoD.Reset();
  EXPECT_EQ(LiveTextureCount(), before + 1);  // the buffer holds it
  buffer.Reset();
  EXPECT_EQ(LiveTextureCount(), before);
}

}  // namespace
