// The frame processor on the emulated device: a BGRA desktop copied as it
// is, a 16-bit float one tone-mapped (or clipped at SDR white when the
// monitor is not in HDR), the GDI-compatible frame texture, and the state
// kept when a step fails.
#include "capture/DesktopFrameProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "tests/capture/ToneMapReference.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using QuenlorNative::DesktopFrameProcessor;
using QuenlorNative::MonitorColorInfo;
using namespace QuenlorTest;
namespace Reference = QuenlorTest::ToneMapReference;

constexpr UINT kWidth = 6;
constexpr UINT kHeight = 2;

// Twelve texels across the range: below the knee, SDR whites, highlights,
// a colour outside BT.709.
const std::vector<std::array<double, 3>> kTexels = {{0, 0, 0},    {0.1, 0.2, 0.3},    {1, 1, 1},       {2.5, 2.5, 2.5},
                                                    {4, 1, 0.2},  {12.5, 12.5, 12.5}, {-0.2, 1, 0.1},  {0.5, 0.5, 0.5},
                                                    {30, 20, 10}, {2, 0.5, 0.5},      {0.02, 0, 0.04}, {1.2, 1.1, 1.0}};

ComPtr<ID3D11Texture2D> ScRgbTexture(ID3D11Device* device) {
  std::vector<std::uint16_t> halves;
  for (const auto& texel : kTexels) {
    for (double channel : texel) halves.push_back(Reference::Half(channel));
    halves.push_back(Reference::Half(1.0));
  }
  const D3D11_TEXTURE2D_DESC desc =
      QuenlorNative::PlainTextureDescription(kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_USAGE_DEFAULT, 0);
  const D3D11_SUBRESOURCE_DATA data{halves.data(), kWidth * 8, 0};
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&desc, &data, texture.GetAddressOf()), S_OK);
  return texture;
}

std::vector<std::uint8_t> Pattern(UINT width, UINT height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return pixels;
}

class DesktopFrameProcessorTest : public testing::Test {
 protected:
  DesktopFrameProcessorTest() : machine_(MachineWithGpus({TestGpu()})), device_(CreateVideoDevice()) {}

  // The frame texture's pixels against the reference at a white level and peak.
  void ExpectToneMapped(double whiteLevel, double peakNits) {
    const std::vector<std::uint8_t> bgra = ReadBack(device_.Get(), processor_.Texture());
    ASSERT_EQ(bgra.size(), kTexels.size() * 4);
    for (std::size_t i = 0; i < kTexels.size(); ++i) {
      std::array<double, 3> stored;
      for (int k = 0; k < 3; ++k) stored[k] = Reference::FromHalf(Reference::Half(kTexels[i][k]));
      const auto expected = Reference::Pixel(whiteLevel, peakNits, stored);
      SCOPED_TRACE(testing::Message() << "texel " << i);
      EXPECT_NEAR(bgra[i * 4 + 2], expected[0], 1);
      EXPECT_NEAR(bgra[i * 4 + 1], expected[1], 1);
      EXPECT_NEAR(bgra[i * 4 + 0], expected[2], 1);
      EXPECT_EQ(bgra[i * 4 + 3], 255);
    }
  }

  ScopedMachine machine_;
  ComPtr<ID3D11Device> device_;
  DesktopFrameProcessor processor_;
};

TEST_F(DesktopFrameProcessorTest, HdrDesktopIsToneMappedWithTheMonitorsLevels) {
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get());
  ASSERT_EQ(processor_.Process(source.Get(), MonitorColorInfo{true, 2.5f, 1000.0f}), S_OK);
  EXPECT_TRUE(processor_.IsHdrToneMapped());
  EXPECT_EQ(processor_.Width(), kWidth);
  EXPECT_EQ(processor_.Height(), kHeight);
  D3D11_TEXTURE2D_DESC desc{};
  processor_.Texture()->GetDesc(&desc);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
  EXPECT_EQ(desc.MiscFlags, static_cast<UINT>(D3D11_RESOURCE_MISC_GDI_COMPATIBLE));
  ExpectToneMapped(2.5, 1000.0);
}

TEST_F(DesktopFrameProcessorTest, FloatDesktopOfAnSdrMonitorIsClippedAtWhite) {
  // The monitor's stored levels do not count when it is not in HDR.
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get());
  ASSERT_EQ(processor_.Process(source.Get(), MonitorColorInfo{false, 2.5f, 1000.0f}), S_OK);
  EXPECT_FALSE(processor_.IsHdrToneMapped());
  ExpectToneMapped(1.0, 80.0);
  // A pure, hue-keeping clip: SDR white and everything brighter is 255 at its largest channel.
  const std::vector<std::uint8_t> bgra = ReadBack(device_.Get(), processor_.Texture());
  EXPECT_EQ(bgra[2 * 4 + 2], 255);
  EXPECT_EQ(bgra[2 * 4 + 0], 255);
  EXPECT_EQ(bgra[4 * 4 + 2], 255);  // (4, 1, 0.2) scaled to (1, 0.25, 0.05)
  EXPECT_NEAR(bgra[4 * 4 + 1], Reference::Code(Reference::Srgb(0.25)), 1);
}

TEST_F(DesktopFrameProcessorTest, BgraDesktopIsCopiedUntouched) {
  const std::vector<std::uint8_t> pixels = Pattern(kWidth, kHeight);
  const ComPtr<ID3D11Texture2D> source = BgraTexture(device_.Get(), kWidth, kHeight, pixels);
  machine_->Trace().Start();
  // HDR or not, a BGRA desktop is not tone-mapped.
  ASSERT_EQ(processor_.Process(source.Get(), MonitorColorInfo{true, 2.5f, 1000.0f}), S_OK);
  EXPECT_FALSE(processor_.IsHdrToneMapped());
  EXPECT_EQ(ReadBack(device_.Get(), processor_.Texture()), pixels);
  EXPECT_EQ(machine_->Trace().Count("LoadLibraryExW"), 0u);
}

TEST_F(DesktopFrameProcessorTest, NewSizeRecreatesTheFrameTextureAndKeepsItOtherwise) {
  const ComPtr<ID3D11Texture2D> hdr = ScRgbTexture(device_.Get());
  ASSERT_EQ(processor_.Process(hdr.Get(), MonitorColorInfo{true, 1.0f, 1000.0f}), S_OK);
  ID3D11Texture2D* const hdrFrame = processor_.Texture();
  // A BGRA desktop of the same size after an HDR one: same texture, no longer tone-mapped.
  const std::vector<std::uint8_t> same = Pattern(kWidth, kHeight);
  const ComPtr<ID3D11Texture2D> sdr = BgraTexture(device_.Get(), kWidth, kHeight, same);
  ASSERT_EQ(processor_.Process(sdr.Get(), MonitorColorInfo{}), S_OK);
  EXPECT_EQ(processor_.Texture(), hdrFrame);
  EXPECT_FALSE(processor_.IsHdrToneMapped());
  EXPECT_EQ(ReadBack(device_.Get(), processor_.Texture()), same);

  const std::vector<std::uint8_t> larger = Pattern(10, 4);
  const ComPtr<ID3D11Texture2D> resized = BgraTexture(device_.Get(), 10, 4, larger);
  ASSERT_EQ(processor_.Process(resized.Get(), MonitorColorInfo{}), S_OK);
  EXPECT_EQ(processor_.Width(), 10u);
  EXPECT_EQ(processor_.Height(), 4u);
  D3D11_TEXTURE2D_DESC desc{};
  processor_.Texture()->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 10u);
  EXPECT_EQ(ReadBack(device_.Get(), processor_.Texture()), larger);
}

// A desktop that grows in one dimension or both gets a frame texture of
// its size: a change of only one must not pass for no change.
struct DesktopSize {
  const char* name;
  UINT width;
  UINT height;
};
void PrintTo(const DesktopSize& size, std::ostream* out) { *out << size.name; }

class DesktopFrameProcessorSizeTest : public DesktopFrameProcessorTest,
                                      public testing::WithParamInterface<DesktopSize> {};

TEST_P(DesktopFrameProcessorSizeTest, ANewSizeGetsATextureOfItsSize) {
  const std::vector<std::uint8_t> first = Pattern(kWidth, kHeight);
  const ComPtr<ID3D11Texture2D> before = BgraTexture(device_.Get(), kWidth, kHeight, first);
  ASSERT_EQ(processor_.Process(before.Get(), MonitorColorInfo{}), S_OK);
  const std::vector<std::uint8_t> pixels = Pattern(GetParam().width, GetParam().height);
  const ComPtr<ID3D11Texture2D> after = BgraTexture(device_.Get(), GetParam().width, GetParam().height, pixels);
  ASSERT_EQ(processor_.Process(after.Get(), MonitorColorInfo{}), S_OK);
  EXPECT_EQ(processor_.Width(), GetParam().width);
  EXPECT_EQ(processor_.Height(), GetParam().height);
  D3D11_TEXTURE2D_DESC desc{};
  processor_.Texture()->GetDesc(&desc);
  EXPECT_EQ(desc.Width, GetParam().width);
  EXPECT_EQ(desc.Height, GetParam().height);
  EXPECT_EQ(ReadBack(device_.Get(), processor_.Texture()), pixels);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DesktopFrameProcessorSizeTest,
                         testing::Values(DesktopSize{"WidthOnly", kWidth + 2, kHeight},
                                         DesktopSize{"HeightOnly", kWidth, kHeight + 2},
                                         DesktopSize{"Both", kWidth + 2, kHeight + 2}),
                         [](const testing::TestParamInfo<DesktopSize>& info) { return std::string(info.param.name); });

TEST_F(DesktopFrameProcessorTest, FailuresKeepThePreviousFrameAndState) {
  const ComPtr<ID3D11Texture2D> hdr = ScRgbTexture(device_.Get());
  ASSERT_EQ(processor_.Process(hdr.Get(), MonitorColorInfo{true, 2.5f, 1000.0f}), S_OK);
  ID3D11Texture2D* const frame = processor_.Texture();

  // The frame texture of a new size cannot be made.
  const ComPtr<ID3D11Texture2D> resized = BgraTexture(device_.Get(), 10, 4, Pattern(10, 4));
  machine_->Faults().Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY);
  EXPECT_EQ(processor_.Process(resized.Get(), MonitorColorInfo{}), E_OUTOFMEMORY);
  EXPECT_EQ(processor_.Texture(), frame);
  EXPECT_EQ(processor_.Width(), kWidth);
  EXPECT_TRUE(processor_.IsHdrToneMapped());

  // The tone mapper fails on a new device: its result comes back as it is.
  const ComPtr<ID3D11Device> other = CreateVideoDevice();
  const ComPtr<ID3D11Texture2D> elsewhere = ScRgbTexture(other.Get());
  machine_->Faults().Fail("D3DCompile", E_FAIL);
  EXPECT_EQ(processor_.Process(elsewhere.Get(), MonitorColorInfo{false, 1.0f, 80.0f}), E_FAIL);
  EXPECT_EQ(processor_.Texture(), frame);
  EXPECT_TRUE(processor_.IsHdrToneMapped());
  ExpectToneMapped(2.5, 1000.0);
}

TEST_F(DesktopFrameProcessorTest, DeviceRemovedIsSeenAfterTheCopy) {
  const ComPtr<ID3D11Texture2D> source = BgraTexture(device_.Get(), kWidth, kHeight, Pattern(kWidth, kHeight));
  ASSERT_EQ(processor_.Process(source.Get(), MonitorColorInfo{}), S_OK);
  QuenlorEmulation::RemoveDevice(device_.Get(), DXGI_ERROR_DEVICE_RESET);
  EXPECT_EQ(processor_.Process(source.Get(), MonitorColorInfo{}), DXGI_ERROR_DEVICE_RESET);
}

// Images the processor cannot take.
struct RefusedSource {
  const char* name;
  DXGI_FORMAT format;
  UINT arraySize;
  UINT samples;
};
void PrintTo(const RefusedSource& c, std::ostream* out) { *out << c.name; }

class DesktopFrameProcessorRefusalTest : public DesktopFrameProcessorTest,
                                         public testing::WithParamInterface<RefusedSource> {};

TEST_P(DesktopFrameProcessorRefusalTest, IsAnInvalidMediaType) {
  const RefusedSource& c = GetParam();
  // Multisampled textures must be render targets.
  D3D11_TEXTURE2D_DESC desc = QuenlorNative::PlainTextureDescription(
      8, 8, c.format, D3D11_USAGE_DEFAULT, c.samples > 1 ? D3D11_BIND_RENDER_TARGET : D3D11_BIND_SHADER_RESOURCE);
  desc.ArraySize = c.arraySize;
  desc.SampleDesc.Count = c.samples;
  const ComPtr<ID3D11Texture2D> source = CreateTexture(device_.Get(), desc);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(processor_.Process(source.Get(), MonitorColorInfo{true, 1.0f, 1000.0f}), MF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(processor_.Texture(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopFrameProcessorRefusalTest,
                         testing::Values(RefusedSource{"Nv12", DXGI_FORMAT_NV12, 1, 1},
                                         RefusedSource{"FloatArray", DXGI_FORMAT_R16G16B16A16_FLOAT, 2, 1},
                                         RefusedSource{"MultisampledBgra", DXGI_FORMAT_B8G8R8A8_UNORM, 1, 4},
                                         RefusedSource{"MultisampledFloat", DXGI_FORMAT_R16G16B16A16_FLOAT, 1, 4}),
                         [](const testing::TestParamInfo<RefusedSource>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(DesktopFrameProcessorTest, NullSourceAndReset) {
  EXPECT_EQ(processor_.Process(nullptr, MonitorColorInfo{}), E_POINTER);
  const ComPtr<ID3D11Texture2D> hdr = ScRgbTexture(device_.Get());
  const std::size_t before = QuenlorEmulation::LiveTextureCount();
  ASSERT_EQ(processor_.Process(hdr.Get(), MonitorColorInfo{true, 2.5f, 1000.0f}), S_OK);
  processor_.Reset();
  // The frame texture and the tone mapper's two are gone.
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), before);
  EXPECT_EQ(processor_.Texture(), nullptr);
  EXPECT_EQ(processor_.Width(), 0u);
  EXPECT_FALSE(processor_.IsHdrToneMapped());
}

}  // namespace
