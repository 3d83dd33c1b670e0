// The emulated Direct3D 11 device must answer as the runtime does, or the
// system's device set-up and texture handling are tested against a fiction.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>

#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::LiveDeviceCount;
using QuenlorEmulation::LiveTextureCount;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

constexpr D3D_FEATURE_LEVEL kEngineLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                               D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3};
constexpr UINT kEngineFlags = D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;

HRESULT CreateOn(IDXGIAdapter* adapter, const D3D_FEATURE_LEVEL* levels, UINT count, ComPtr<ID3D11Device>* device,
                 D3D_FEATURE_LEVEL* level, D3D_DRIVER_TYPE type = D3D_DRIVER_TYPE_UNKNOWN) {
  return D3D11CreateDevice(adapter, type, nullptr, kEngineFlags, levels, count, D3D11_SDK_VERSION,
                           device == nullptr ? nullptr : device->GetAddressOf(), level, nullptr);
}

TEST(D3D11DeviceTest, FeatureLevelsAsTheRuntimeOfTheMachineAnswers) {
  QuenlorEmulation::AdapterDescription old = TestGpu(LUID{0x11, 0});
  old.rejectsFeatureLevel11_1 = true;
  QuenlorEmulation::AdapterDescription dx10 = TestGpu(LUID{0x12, 0});
  dx10.maxFeatureLevel = D3D_FEATURE_LEVEL_10_0;
  ScopedMachine machine(MachineWithGpus({TestGpu(), old, dx10}));

  ComPtr<ID3D11Device> device;
  D3D_FEATURE_LEVEL level{};
  EXPECT_EQ(CreateOn(AdapterAt(0).Get(), kEngineLevels, 5, &device, &level), S_OK);
  EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_1);
  EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
  EXPECT_EQ(device->GetCreationFlags(), kEngineFlags);

  // A Windows 7 runtime refuses a list naming 11_1; the same list from 11_0 works.
  device.Reset();
  EXPECT_EQ(CreateOn(AdapterAt(1).Get(), kEngineLevels, 5, &device, &level), E_INVALIDARG);
  EXPECT_FALSE(device);
  EXPECT_EQ(CreateOn(AdapterAt(1).Get(), kEngineLevels + 1, 4, &device, &level), S_OK);
  EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);

  device.Reset();
  EXPECT_EQ(CreateOn(AdapterAt(2).Get(), kEngineLevels, 5, &device, &level), S_OK);
  EXPECT_EQ(level, D3D_FEATURE_LEVEL_10_0);
  device.Reset();
  EXPECT_EQ(CreateOn(AdapterAt(2).Get(), kEngineLevels, 2, &device, &level), DXGI_ERROR_UNSUPPORTED);
}

TEST(D3D11DeviceTest, CreationArgumentsAreChecked) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  const std::size_t devicesBefore = LiveDeviceCount();
  ComPtr<IDXGIAdapter1> adapter = AdapterAt(0);
  ComPtr<ID3D11Device> device;
  // An explicit adapter needs the unknown driver type.
  EXPECT_EQ(CreateOn(adapter.Get(), kEngineLevels, 5, &device, nullptr, D3D_DRIVER_TYPE_HARDWARE), E_INVALIDARG);
  EXPECT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0x80000000u, nullptr, 0,
                              D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, 6, device.GetAddressOf(),
                              nullptr, nullptr),
            E_INVALIDARG);
  const D3D_FEATURE_LEVEL unknown[] = {static_cast<D3D_FEATURE_LEVEL>(0xb050)};
  EXPECT_EQ(CreateOn(adapter.Get(), unknown, 1, &device, nullptr), E_INVALIDARG);
  EXPECT_FALSE(device);
  // Without out-pointers the call only validates.
  D3D_FEATURE_LEVEL level{};
  EXPECT_EQ(CreateOn(adapter.Get(), kEngineLevels, 5, nullptr, &level), S_FALSE);
  EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_1);
  EXPECT_EQ(LiveDeviceCount(), devicesBefore);
  // WARP means the machine's software adapter.
  EXPECT_EQ(CreateOn(nullptr, kEngineLevels, 5, &device, nullptr, D3D_DRIVER_TYPE_WARP), S_OK);
  ComPtr<IDXGIDevice> dxgiDevice;
  ASSERT_EQ(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(dxgiDevice.GetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter> warp;
  ASSERT_EQ(dxgiDevice->GetAdapter(warp.GetAddressOf()), S_OK);
  ComPtr<IDXGIAdapter1> warp1;
  ASSERT_EQ(warp->QueryInterface(IID_IDXGIAdapter1, reinterpret_cast<void**>(warp1.GetAddressOf())), S_OK);
  DXGI_ADAPTER_DESC1 desc{};
  ASSERT_EQ(warp1->GetDesc1(&desc), S_OK);
  EXPECT_EQ(desc.Flags, static_cast<UINT>(DXGI_ADAPTER_FLAG_SOFTWARE));
}

TEST(D3D11DeviceTest, DeviceContextAndChildrenShareLifetimeAndIdentity) {
  ScopedMachine machine(MachineWithGpus({TestGpu(LUID{0x77, 3})}));
  const std::size_t texturesBefore = LiveTextureCount();
  const std::size_t devicesBefore = LiveDeviceCount();
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Texture2D> texture;
  {
    ComPtr<ID3D11Device> device = CreateVideoDevice();
    ASSERT_TRUE(device);
    device->GetImmediateContext(context.GetAddressOf());
    texture = CreateTexture(
        device.Get(), QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT,
                                                             D3D11_BIND_RENDER_TARGET | D3D11_BIND_VIDEO_ENCODER));
    ComPtr<ID3D11Device> fromContext;
    context->GetDevice(fromContext.GetAddressOf());
    EXPECT_EQ(fromContext.Get(), device.Get());
    ComPtr<ID3D11Device> fromTexture;
    texture->GetDevice(fromTexture.GetAddressOf());
    EXPECT_EQ(fromTexture.Get(), device.Get());

    // IDXGIDevice leads to the adapter the device was made on.
    ComPtr<IDXGIDevice> dxgiDevice;
    ASSERT_EQ(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(dxgiDevice.GetAddressOf())), S_OK);
    ComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(dxgiDevice->GetAdapter(adapter.GetAddressOf()), S_OK);
    ComPtr<IDXGIAdapter1> adapter1;
    ASSERT_EQ(adapter->QueryInterface(IID_IDXGIAdapter1, reinterpret_cast<void**>(adapter1.GetAddressOf())), S_OK);
    DXGI_ADAPTER_DESC1 desc{};
    ASSERT_EQ(adapter1->GetDesc1(&desc), S_OK);
    EXPECT_EQ(desc.AdapterLuid.LowPart, 0x77u);
    EXPECT_EQ(desc.AdapterLuid.HighPart, 3);
    EXPECT_EQ(dxgiDevice->GetAdapter(nullptr), DXGI_ERROR_INVALID_CALL);

    ComPtr<ID3D10Multithread> multithread;
    ASSERT_EQ(device->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(multithread.GetAddressOf())),
              S_OK);
    EXPECT_TRUE(multithread->GetMultithreadProtected());
    ComPtr<ID3D11VideoDevice> video;
    EXPECT_EQ(device->QueryInterface(IID_ID3D11VideoDevice, reinterpret_cast<void**>(video.GetAddressOf())), S_OK);
  }
  // The context and the texture keep the device alive.
  EXPECT_EQ(LiveDeviceCount(), devicesBefore + 1);
  context.Reset();
  EXPECT_EQ(LiveDeviceCount(), devicesBefore + 1);
  texture.Reset();
  EXPECT_EQ(LiveDeviceCount(), devicesBefore);
  EXPECT_EQ(LiveTextureCount(), texturesBefore);
}

struct TextureCase {
  const char* name;
  D3D11_TEXTURE2D_DESC desc;
  bool withData;
  HRESULT expected;
};

void PrintTo(const TextureCase& textureCase, std::ostream* out) { *out << textureCase.name; }

D3D11_TEXTURE2D_DESC With(D3D11_TEXTURE2D_DESC desc, void (*adjust)(D3D11_TEXTURE2D_DESC&)) {
  adjust(desc);
  return desc;
}

const D3D11_TEXTURE2D_DESC kBgraTarget = QuenlorNative::PlainTextureDescription(
    64, 48, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
const D3D11_TEXTURE2D_DESC kNv12Encoder = QuenlorNative::PlainTextureDescription(
    64, 48, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET | D3D11_BIND_VIDEO_ENCODER);

const TextureCase kTextureCases[] = {
    {"BgraRenderTarget", kBgraTarget, false, S_OK},
    {"Nv12EncoderBound", kNv12Encoder, false, S_OK},
    {"HalfFloatShaderInput",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_USAGE_DEFAULT,
                                            D3D11_BIND_SHADER_RESOURCE),
     false, S_OK},
    {"DynamicUpload",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC,
                                            D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE),
     false, S_OK},
    {"StagingReadWrite",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_NV12, D3D11_USAGE_STAGING, 0,
                                            D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE),
     false, S_OK},
    {"GdiCompatible",
     With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.MiscFlags = D3D11_RESOURCE_MISC_GDI_COMPATIBLE; }), false, S_OK},
    {"FullMipChain", With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.MipLevels = 0; }), false, S_OK},
    {"Multisampled",
     With(kBgraTarget,
          [](D3D11_TEXTURE2D_DESC& d) {
            d.SampleDesc = {4, 0};
          }),
     false, S_OK},
    {"ImmutableWithData",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_IMMUTABLE,
                                            D3D11_BIND_SHADER_RESOURCE),
     true, S_OK},
    // Refused as the runtime refuses them.
    {"Nv12OddWidth", With(kNv12Encoder, [](D3D11_TEXTURE2D_DESC& d) { d.Width = 63; }), false, E_INVALIDARG},
    {"Nv12OddHeight", With(kNv12Encoder, [](D3D11_TEXTURE2D_DESC& d) { d.Height = 47; }), false, E_INVALIDARG},
    {"Nv12Multisampled",
     With(kNv12Encoder,
          [](D3D11_TEXTURE2D_DESC& d) {
            d.SampleDesc = {4, 0};
          }),
     false, E_INVALIDARG},
    {"BgraEncoderBound", With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.BindFlags |= D3D11_BIND_VIDEO_ENCODER; }),
     false, E_INVALIDARG},
    {"UnknownFormat", With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.Format = static_cast<DXGI_FORMAT>(28); }),
     false, E_INVALIDARG},
    {"ZeroWidth", With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.Width = 0; }), false, E_INVALIDARG},
    {"TooWide", With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.Width = 16385; }), false, E_INVALIDARG},
    {"ZeroArraySize", With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.ArraySize = 0; }), false, E_INVALIDARG},
    {"TooManyMips", With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.MipLevels = 9; }), false, E_INVALIDARG},
    {"ZeroSamples",
     With(kBgraTarget,
          [](D3D11_TEXTURE2D_DESC& d) {
            d.SampleDesc = {0, 0};
          }),
     false, E_INVALIDARG},
    {"SingleSampleWithQuality",
     With(kBgraTarget,
          [](D3D11_TEXTURE2D_DESC& d) {
            d.SampleDesc = {1, 1};
          }),
     false, E_INVALIDARG},
    {"DefaultWithCpuAccess",
     With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.CPUAccessFlags = D3D11_CPU_ACCESS_READ; }), false, E_INVALIDARG},
    {"DynamicReadable",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC,
                                            D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE),
     false, E_INVALIDARG},
    {"DynamicRenderTarget",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC,
                                            D3D11_BIND_RENDER_TARGET, D3D11_CPU_ACCESS_WRITE),
     false, E_INVALIDARG},
    {"StagingBound",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING,
                                            D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ),
     false, E_INVALIDARG},
    {"StagingWithoutCpuAccess",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0), false,
     E_INVALIDARG},
    {"ImmutableWithoutData",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_IMMUTABLE,
                                            D3D11_BIND_SHADER_RESOURCE),
     false, E_INVALIDARG},
    {"VertexBufferBinding", With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.BindFlags |= D3D11_BIND_VERTEX_BUFFER; }),
     false, E_INVALIDARG},
    {"UnknownMiscFlag", With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.MiscFlags = 0x40000000; }), false,
     E_INVALIDARG},
    {"GdiCompatibleHalfFloat",
     With(kBgraTarget,
          [](D3D11_TEXTURE2D_DESC& d) {
            d.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
            d.MiscFlags = D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
          }),
     false, E_INVALIDARG},
    {"GdiCompatibleWithoutRenderTarget",
     With(kBgraTarget,
          [](D3D11_TEXTURE2D_DESC& d) {
            d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
            d.MiscFlags = D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
          }),
     false, E_INVALIDARG},
    {"GenerateMipsWithOneLevel",
     With(kBgraTarget, [](D3D11_TEXTURE2D_DESC& d) { d.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS; }), false,
     E_INVALIDARG},
    {"StagingReadOnly",
     QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0,
                                            D3D11_CPU_ACCESS_READ),
     false, S_OK},
};

class D3D11TextureDescriptionTest : public ::testing::TestWithParam<TextureCase> {};

TEST_P(D3D11TextureDescriptionTest, IsAcceptedOrRefusedAsByTheRuntime) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  const TextureCase& textureCase = GetParam();
  std::vector<std::uint8_t> pixels(64 * 48 * 4, 0x40);
  const D3D11_SUBRESOURCE_DATA data{pixels.data(), 64 * 4, 0};
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&textureCase.desc, textureCase.withData ? &data : nullptr, texture.GetAddressOf()),
            textureCase.expected);
  EXPECT_EQ(static_cast<bool>(texture), SUCCEEDED(textureCase.expected));
  if (!texture) return;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  EXPECT_EQ(desc.Format, textureCase.desc.Format);
  EXPECT_EQ(desc.BindFlags, textureCase.desc.BindFlags);
  EXPECT_EQ(desc.MiscFlags, textureCase.desc.MiscFlags);
  EXPECT_EQ(desc.SampleDesc.Count, textureCase.desc.SampleDesc.Count);
  EXPECT_EQ(desc.MipLevels, textureCase.desc.MipLevels == 0 ? 7u : textureCase.desc.MipLevels);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, D3D11TextureDescriptionTest, ::testing::ValuesIn(kTextureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(D3D11DeviceTest, EncoderBoundNv12CanBeRefusedPerAdapter) {
  QuenlorEmulation::AdapterDescription gpu = TestGpu();
  gpu.videoEncoderTextures = false;
  ScopedMachine machine(MachineWithGpus({gpu}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&kNv12Encoder, nullptr, texture.GetAddressOf()), E_INVALIDARG);
  const D3D11_TEXTURE2D_DESC renderTarget =
      QuenlorNative::PlainTextureDescription(64, 48, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  EXPECT_EQ(device->CreateTexture2D(&renderTarget, nullptr, texture.GetAddressOf()), S_OK);
  // A null out-pointer validates only.
  EXPECT_EQ(device->CreateTexture2D(&renderTarget, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(device->CreateTexture2D(nullptr, nullptr, texture.ReleaseAndGetAddressOf()), E_INVALIDARG);
  EXPECT_FALSE(texture);
}

// A picture written through a mapped dynamic texture and copied around must
// come back row for row; the pitch is wider than the row, so a copy that
// ignores RowPitch would shear the picture.
TEST(D3D11DeviceTest, MapCopyAndReadBackKeepEveryRow) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  ComPtr<ID3D11DeviceContext> context = ContextOf(device.Get());
  constexpr UINT kWidth = 64;
  constexpr UINT kHeight = 6;
  ComPtr<ID3D11Texture2D> upload = CreateTexture(
      device.Get(),
      QuenlorNative::PlainTextureDescription(kWidth, kHeight, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC,
                                             D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE));
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context->Map(upload.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  EXPECT_GT(mapped.RowPitch, kWidth * 4);
  // Mapped twice, or mapped the wrong way: refused.
  D3D11_MAPPED_SUBRESOURCE again{};
  EXPECT_EQ(context->Map(upload.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &again), E_INVALIDARG);
  std::vector<std::uint8_t> picture(kWidth * 4 * kHeight);
  std::iota(picture.begin(), picture.end(), std::uint8_t{0});
  for (UINT row = 0; row < kHeight; ++row) {
    std::memcpy(static_cast<std::uint8_t*>(mapped.pData) + row * mapped.RowPitch, picture.data() + row * kWidth * 4,
                kWidth * 4);
  }
  context->Unmap(upload.Get(), 0);
  EXPECT_EQ(context->Map(upload.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(context->Map(upload.Get(), 1, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(context->Map(upload.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, nullptr), E_INVALIDARG);

  ComPtr<ID3D11Texture2D> target = CreateTexture(
      device.Get(), QuenlorNative::PlainTextureDescription(kWidth, kHeight, DXGI_FORMAT_B8G8R8A8_UNORM,
                                                           D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET));
  EXPECT_EQ(context->Map(target.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
  context->CopyResource(target.Get(), upload.Get());
  EXPECT_EQ(ReadBack(device.Get(), target.Get()), picture);

  // A box of 2x2 pixels from (1, 2) lands at (5, 3) and nowhere else.
  ComPtr<ID3D11Texture2D> region =
      BgraTexture(device.Get(), kWidth, kHeight, std::vector<std::uint8_t>(kWidth * 4 * kHeight, 0xEE));
  const D3D11_BOX box{1, 2, 0, 3, 4, 1};
  context->CopySubresourceRegion(region.Get(), 0, 5, 3, 0, target.Get(), 0, &box);
  std::vector<std::uint8_t> expected(kWidth * 4 * kHeight, 0xEE);
  for (UINT y = 0; y < 2; ++y) {
    std::memcpy(expected.data() + ((3 + y) * kWidth + 5) * 4, picture.data() + ((2 + y) * kWidth + 1) * 4, 8);
  }
  EXPECT_EQ(ReadBack(device.Get(), region.Get()), expected);

  // UpdateSubresource writes a box from CPU memory with its own pitch.
  const std::uint8_t patch[2 * 12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
  const D3D11_BOX destination{0, 0, 0, 2, 2, 1};
  context->UpdateSubresource(region.Get(), 0, &destination, patch, 12, 0);
  for (UINT y = 0; y < 2; ++y) std::memcpy(expected.data() + y * kWidth * 4, patch + y * 12, 8);
  EXPECT_EQ(ReadBack(device.Get(), region.Get()), expected);
}

TEST(D3D11DeviceTest, Nv12PlanesLiveInOneAllocationAndCopyTogether) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  ComPtr<ID3D11DeviceContext> context = ContextOf(device.Get());
  ComPtr<ID3D11Texture2D> staging = CreateTexture(
      device.Get(),
      QuenlorNative::PlainTextureDescription(8, 4, DXGI_FORMAT_NV12, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE));
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
  // The chroma plane starts right after the luma rows, at the same pitch.
  EXPECT_EQ(mapped.DepthPitch, mapped.RowPitch * 6);
  auto* bytes = static_cast<std::uint8_t*>(mapped.pData);
  for (UINT row = 0; row < 6; ++row) std::memset(bytes + row * mapped.RowPitch, row < 4 ? 0x10 + row : 0x80 + row, 8);
  context->Unmap(staging.Get(), 0);
  ComPtr<ID3D11Texture2D> copy = CreateTexture(
      device.Get(),
      QuenlorNative::PlainTextureDescription(8, 4, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET));
  const D3D11_BOX box{0, 0, 0, 8, 4, 1};
  context->CopySubresourceRegion(copy.Get(), 0, 0, 0, 0, staging.Get(), 0, &box);
  const std::vector<std::uint8_t> pixels = ReadBack(device.Get(), copy.Get());
  ASSERT_EQ(pixels.size(), 48u);
  for (UINT row = 0; row < 6; ++row) {
    EXPECT_EQ(pixels[row * 8], row < 4 ? 0x10 + row : 0x80 + row) << "row " << row;
  }
}

TEST(D3D11DeviceTest, ResourcesOfAnotherDeviceAreRefused) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> first = CreateVideoDevice();
  ComPtr<ID3D11Device> second = CreateVideoDevice();
  const D3D11_TEXTURE2D_DESC staging = QuenlorNative::PlainTextureDescription(
      16, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  ComPtr<ID3D11Texture2D> foreign = CreateTexture(second.Get(), staging);
  ComPtr<ID3D11Texture2D> own = CreateTexture(first.Get(), staging);
  ComPtr<ID3D11DeviceContext> context = ContextOf(first.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(context->Map(foreign.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(mapped.pData, nullptr);
  // A copy from another device's texture does not happen.
  ComPtr<ID3D11Texture2D> picture = BgraTexture(second.Get(), 16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0x5A));
  const std::vector<std::uint8_t> before = ReadBack(first.Get(), own.Get());
  context->CopyResource(own.Get(), picture.Get());
  EXPECT_EQ(ReadBack(first.Get(), own.Get()), before);
}

TEST(D3D11DeviceTest, ARemovedDeviceAnswersWithItsReason) {
  const LUID luid{0x99, 0};
  ScopedMachine machine(MachineWithGpus({TestGpu(luid)}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  ComPtr<ID3D11DeviceContext> context = ContextOf(device.Get());
  ComPtr<ID3D11Texture2D> upload = CreateTexture(
      device.Get(), QuenlorNative::PlainTextureDescription(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC,
                                                           D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE));
  EXPECT_EQ(device->GetDeviceRemovedReason(), S_OK);
  QuenlorEmulation::RemoveDevicesOnAdapter(luid, DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(context->Map(upload.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), DXGI_ERROR_DEVICE_REMOVED);
  ComPtr<ID3D11Texture2D> texture;
  const D3D11_TEXTURE2D_DESC desc =
      QuenlorNative::PlainTextureDescription(16, 16, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_FALSE(texture);
  // The first reason stays; a device made afterwards is healthy.
  QuenlorEmulation::RemoveDevice(device.Get(), DXGI_ERROR_DEVICE_RESET);
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(CreateVideoDevice()->GetDeviceRemovedReason(), S_OK);
}

TEST(D3D11DeviceTest, EmulatedCallsConsultTheFaultPlan) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  machine->Faults().Fail("D3D11CreateDevice", E_OUTOFMEMORY);
  ComPtr<ID3D11Device> device;
  EXPECT_EQ(CreateOn(AdapterAt(0).Get(), kEngineLevels, 5, &device, nullptr), E_OUTOFMEMORY);
  EXPECT_FALSE(device);
  device = CreateVideoDevice();
  machine->Faults().Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY).WithValue(DXGI_FORMAT_NV12);
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&kNv12Encoder, nullptr, texture.GetAddressOf()), E_OUTOFMEMORY);
  EXPECT_EQ(device->CreateTexture2D(&kBgraTarget, nullptr, texture.GetAddressOf()), S_OK);
}

// With protection on, the immediate context may be used from several
// threads (the hardware encoder's worker reads while the host converts);
// under ThreadSanitizer this shows any unguarded state.
TEST(D3D11DeviceTest, AProtectedDeviceServesSeveralThreads) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  ComPtr<ID3D11DeviceContext> context = ContextOf(device.Get());
  ComPtr<ID3D11Texture2D> upload = CreateTexture(
      device.Get(), QuenlorNative::PlainTextureDescription(32, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC,
                                                           D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE));
  ComPtr<ID3D11Texture2D> target = CreateTexture(
      device.Get(), QuenlorNative::PlainTextureDescription(32, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                                                           D3D11_BIND_RENDER_TARGET));
  ComPtr<ID3D10Multithread> multithread;
  ASSERT_EQ(device->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(multithread.GetAddressOf())), S_OK);
  std::atomic<int> failures{0};
  auto work = [&](std::uint8_t value) {
    for (int i = 0; i < 200; ++i) {
      multithread->Enter();
      D3D11_MAPPED_SUBRESOURCE mapped{};
      if (context->Map(upload.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) ++failures;
      if (mapped.pData != nullptr) std::memset(mapped.pData, value, mapped.RowPitch * 32);
      context->Unmap(upload.Get(), 0);
      context->CopyResource(target.Get(), upload.Get());
      multithread->Leave();
    }
  };
  std::thread other(work, 1);
  work(2);
  other.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
