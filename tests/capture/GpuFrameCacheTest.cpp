// The frame cache over the emulated device: the one-second rule on explicit
// times, what Store refuses, and that a refresh shows exactly the top-left
// region of the last stored frame.
#include "capture/GpuFrameCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "emulation/d3d11/Texture.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using QuenlorNative::GpuFrameCache;
using namespace QuenlorTest;

// Pixels that differ everywhere, so a shifted or wrong region shows.
std::vector<std::uint8_t> Gradient(UINT width, UINT height, std::uint8_t seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (UINT y = 0; y < height; ++y) {
    for (UINT x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7 + seed);
      p[1] = static_cast<std::uint8_t>(y * 13 + seed);
      p[2] = static_cast<std::uint8_t>((x ^ y) + seed);
      p[3] = 255;
    }
  }
  return pixels;
}

std::vector<std::uint8_t> TopLeft(const std::vector<std::uint8_t>& pixels, UINT width, UINT cropWidth,
                                  UINT cropHeight) {
  std::vector<std::uint8_t> crop;
  for (UINT y = 0; y < cropHeight; ++y) {
    const auto row = pixels.begin() + static_cast<std::ptrdiff_t>(y) * width * 4;
    crop.insert(crop.end(), row, row + static_cast<std::ptrdiff_t>(cropWidth) * 4);
  }
  return crop;
}

struct Refresh {
  HRESULT result;
  ComPtr<ID3D11Texture2D> texture;
  std::uint32_t width = 0xDEAD;
  std::uint32_t height = 0xBEEF;
};

Refresh RefreshAt(GpuFrameCache& cache, std::uint64_t now) {
  Refresh refresh;
  ID3D11Texture2D* texture = reinterpret_cast<ID3D11Texture2D*>(0x1);  // must be overwritten
  refresh.result = cache.TryGetRefresh(now, &texture, &refresh.width, &refresh.height);
  refresh.texture.Attach(texture);
  return refresh;
}

class GpuFrameCacheTest : public testing::Test {
 protected:
  GpuFrameCacheTest() : machine_(MachineWithGpus({TestGpu()})), device_(CreateVideoDevice()) {}
  ComPtr<ID3D11Texture2D> Frame(UINT width, UINT height, std::uint8_t seed) {
    return BgraTexture(device_.Get(), width, height, Gradient(width, height, seed));
  }
  ScopedMachine machine_;
  ComPtr<ID3D11Device> device_;
};

TEST_F(GpuFrameCacheTest, EmptyCacheNeverRefreshes) {
  GpuFrameCache cache;
  for (std::uint64_t now : {std::uint64_t{0}, std::uint64_t{5000}, std::numeric_limits<std::uint64_t>::max()}) {
    const Refresh refresh = RefreshAt(cache, now);
    EXPECT_EQ(refresh.result, S_FALSE);
    EXPECT_EQ(refresh.texture, nullptr);
    EXPECT_EQ(refresh.width, 0u);
    EXPECT_EQ(refresh.height, 0u);
  }
  ID3D11Texture2D* texture = nullptr;
  std::uint32_t width = 0;
  EXPECT_EQ(cache.TryGetRefresh(0, nullptr, &width, &width), E_POINTER);
  EXPECT_EQ(cache.TryGetRefresh(0, &texture, nullptr, &width), E_POINTER);
  EXPECT_EQ(cache.TryGetRefresh(0, &texture, &width, nullptr), E_POINTER);
}

TEST_F(GpuFrameCacheTest, RefreshOncePerSecondFromTheLastDelivery) {
  GpuFrameCache cache;
  ComPtr<ID3D11Texture2D> frame = Frame(64, 32, 1);
  const std::uint64_t t = 50'000;
  ASSERT_EQ(cache.Store(frame.Get(), 64, 32, t), S_OK);
  EXPECT_EQ(RefreshAt(cache, t + 999).result, S_FALSE);
  const Refresh first = RefreshAt(cache, t + 1000);
  ASSERT_EQ(first.result, S_OK);
  EXPECT_NE(first.texture, nullptr);
  EXPECT_NE(first.texture.Get(), frame.Get());  // a copy, not the captured frame
  EXPECT_EQ(first.width, 64u);
  EXPECT_EQ(first.height, 32u);
  // The refresh counts as a delivery.
  EXPECT_EQ(RefreshAt(cache, t + 1500).result, S_FALSE);
  const Refresh second = RefreshAt(cache, t + 2000);
  EXPECT_EQ(second.result, S_OK);
  EXPECT_EQ(second.texture.Get(), first.texture.Get());  // no copy per refresh
  // A store restarts the second.
  ASSERT_EQ(cache.Store(frame.Get(), 64, 32, t + 2500), S_OK);
  EXPECT_EQ(RefreshAt(cache, t + 3000).result, S_FALSE);
  EXPECT_EQ(RefreshAt(cache, t + 3500).result, S_OK);
  // A clock that went backwards gives a huge unsigned difference: a refresh.
  EXPECT_EQ(RefreshAt(cache, t).result, S_OK);
}

TEST_F(GpuFrameCacheTest, RefusedStoresLeaveTheCacheAsItWas) {
  GpuFrameCache cache;
  ComPtr<ID3D11Texture2D> frame = Frame(64, 32, 2);
  ASSERT_EQ(cache.Store(frame.Get(), 64, 32, 1000), S_OK);

  ComPtr<ID3D11Texture2D> half = CreateTexture(
      device_.Get(), QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_USAGE_DEFAULT,
                                                            D3D11_BIND_SHADER_RESOURCE));
  D3D11_TEXTURE2D_DESC multisampledDesc = QuenlorNative::PlainTextureDescription(
      64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  multisampledDesc.SampleDesc = {4, 0};
  ComPtr<ID3D11Texture2D> multisampled;
  ASSERT_EQ(device_->CreateTexture2D(&multisampledDesc, nullptr, multisampled.GetAddressOf()), S_OK);

  EXPECT_EQ(cache.Store(nullptr, 64, 32, 1500), E_INVALIDARG);
  EXPECT_EQ(cache.Store(frame.Get(), 0, 32, 1500), E_INVALIDARG);
  EXPECT_EQ(cache.Store(frame.Get(), 64, 0, 1500), E_INVALIDARG);
  EXPECT_EQ(cache.Store(half.Get(), 64, 32, 1500), E_INVALIDARG);
  EXPECT_EQ(cache.Store(multisampled.Get(), 64, 32, 1500), E_INVALIDARG);
  EXPECT_EQ(cache.Store(frame.Get(), 65, 32, 1500), E_INVALIDARG);
  EXPECT_EQ(cache.Store(frame.Get(), 64, 33, 1500), E_INVALIDARG);

  // A failing texture creation for a new size keeps the old copy too, and
  // so does a context the device withholds.
  machine_->Faults().Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY);
  EXPECT_EQ(cache.Store(frame.Get(), 32, 16, 1500), E_OUTOFMEMORY);
  machine_->Faults().Fail("ID3D11Device::GetImmediateContext", E_FAIL);
  EXPECT_EQ(cache.Store(frame.Get(), 32, 16, 1500), E_POINTER);

  // Still the first store: its time, its size, its pixels.
  EXPECT_EQ(RefreshAt(cache, 1999).result, S_FALSE);
  const Refresh refresh = RefreshAt(cache, 2000);
  ASSERT_EQ(refresh.result, S_OK);
  EXPECT_EQ(refresh.width, 64u);
  EXPECT_EQ(refresh.height, 32u);
  EXPECT_EQ(ReadBack(device_.Get(), refresh.texture.Get()), Gradient(64, 32, 2));
}

// Content smaller in one dimension or both: a copy of the new size either
// way (a change of only one must not pass for no change).
struct ContentSize {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
};
void PrintTo(const ContentSize& size, std::ostream* out) { *out << size.name; }

class GpuFrameCacheSizeTest : public GpuFrameCacheTest, public testing::WithParamInterface<ContentSize> {};

TEST_P(GpuFrameCacheSizeTest, SmallerContentRecreatesTheCopyWithTheTopLeftRegion) {
  const std::uint32_t width = GetParam().width;
  const std::uint32_t height = GetParam().height;
  GpuFrameCache cache;
  ComPtr<ID3D11Texture2D> large = Frame(64, 32, 3);
  ASSERT_EQ(cache.Store(large.Get(), 64, 32, 0), S_OK);
  ComPtr<ID3D11Texture2D> first = RefreshAt(cache, 1000).texture;

  ComPtr<ID3D11Texture2D> next = Frame(64, 32, 9);
  ASSERT_EQ(cache.Store(next.Get(), width, height, 2000), S_OK);
  const Refresh refresh = RefreshAt(cache, 3000);
  ASSERT_EQ(refresh.result, S_OK);
  EXPECT_NE(refresh.texture.Get(), first.Get());
  EXPECT_EQ(refresh.width, width);
  EXPECT_EQ(refresh.height, height);
  D3D11_TEXTURE2D_DESC desc{};
  refresh.texture->GetDesc(&desc);
  EXPECT_EQ(desc.Width, width);
  EXPECT_EQ(desc.Height, height);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
  EXPECT_EQ(desc.MiscFlags, 0u);
  EXPECT_EQ(ReadBack(device_.Get(), refresh.texture.Get()), TopLeft(Gradient(64, 32, 9), 64, width, height));

  // Same size again: the copy is reused, its pixels replaced.
  ComPtr<ID3D11Texture2D> last = Frame(64, 32, 77);
  ASSERT_EQ(cache.Store(last.Get(), width, height, 4000), S_OK);
  const Refresh reused = RefreshAt(cache, 5000);
  EXPECT_EQ(reused.texture.Get(), refresh.texture.Get());
  EXPECT_EQ(ReadBack(device_.Get(), reused.texture.Get()), TopLeft(Gradient(64, 32, 77), 64, width, height));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GpuFrameCacheSizeTest,
                         testing::Values(ContentSize{"WidthOnly", 40, 32}, ContentSize{"HeightOnly", 64, 20},
                                         ContentSize{"Both", 40, 20}),
                         [](const testing::TestParamInfo<ContentSize>& info) { return std::string(info.param.name); });

TEST_F(GpuFrameCacheTest, FrameOfAnotherDeviceRecreatesTheCopyThereAndResetEmpties) {
  GpuFrameCache cache;
  ComPtr<ID3D11Texture2D> frame = Frame(16, 16, 4);
  ASSERT_EQ(cache.Store(frame.Get(), 16, 16, 0), S_OK);
  ComPtr<ID3D11Device> other = CreateVideoDevice();
  ComPtr<ID3D11Texture2D> elsewhere = BgraTexture(other.Get(), 16, 16, Gradient(16, 16, 5));
  ASSERT_EQ(cache.Store(elsewhere.Get(), 16, 16, 10), S_OK);
  {
    const Refresh refresh = RefreshAt(cache, 1010);
    ASSERT_EQ(refresh.result, S_OK);
    ComPtr<ID3D11Device> owner;
    refresh.texture->GetDevice(owner.GetAddressOf());
    EXPECT_EQ(owner.Get(), other.Get());
    EXPECT_EQ(ReadBack(other.Get(), refresh.texture.Get()), Gradient(16, 16, 5));
  }
  // Reset lets go of the copy.
  const std::size_t texturesBefore = QuenlorEmulation::LiveTextureCount();
  cache.Reset();
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), texturesBefore - 1);
  EXPECT_EQ(RefreshAt(cache, 100'000).result, S_FALSE);
}

}  // namespace
