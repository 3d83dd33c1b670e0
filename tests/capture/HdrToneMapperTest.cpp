// The tone mapper on the emulated device: its argument checks.
#include "capture/HdrToneMapper.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "emulation/d3d11/Texture.h"
#include "tests/capture/ToneMapReference.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using QuenlorNative::HdrToneMapper;
using namespace QuenlorTest;
namespace Reference = QuenlorTest::ToneMapReference;

constexpr const wchar_t* kCompilerModule = L"d3dcompiler_47.dll";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

MachineDescription GpuMachine(const std::function<void(MachineDescription&)>& adjust = {}) {
  MachineDescription machine = MachineWithGpus({TestGpu()});
  if (adjust) adjust(machine);
  return machine;
}

// scRGB texels as a 16-bit float texture, `columns` to a row, alpha 1.
ComPtr<ID3D11Texture2D> ScRgbTexture(ID3D11Device* device, UINT columns, UINT rows,
                                     const std::vector<std::array<double, 3>>& texels, UINT bind = 0) {
  std::vector<std::uint16_t> halves(static_cast<std::size_t>(columns) * rows * 4, Reference::Half(0.0));
  for (std::size_t i = 0; i < texels.size(); ++i) {
    for (int k = 0; k < 3; ++k) halves[i * 4 + k] = Reference::Half(texels[i][k]);
    halves[i * 4 + 3] = Reference::Half(1.0);
  }
  const D3D11_TEXTURE2D_DESC desc =
      TextureDesc(columns, rows, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_USAGE_DEFAULT, bind);
  const D3D11_SUBRESOURCE_DATA data{halves.data(), columns * 8, 0};
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&desc, &data, texture.GetAddressOf()), S_OK);
  return texture;
}

class HdrToneMapperTest : public testing::Test {
 protected:
  explicit HdrToneMapperTest(MachineDescription description = GpuMachine())
      : machine_(std::move(description)), device_(CreateVideoDevice()) {}

  HRESULT Render(ID3D11Texture2D* source, UINT width, UINT height, float whiteLevel, float peakNits,
                 ComPtr<ID3D11Texture2D>* output) {
    ID3D11Texture2D* texture = reinterpret_cast<ID3D11Texture2D*>(0x1);
    const HRESULT hr = toneMapper_.Render(source, width, height, whiteLevel, &texture, peakNits);
    output->Attach(texture);
    return hr;
  }

  // Red, green, blue and alpha of each output pixel, in row order.
  std::vector<std::array<int, 4>> Rgba(ID3D11Texture2D* output) {
    const std::vector<std::uint8_t> bgra = ReadBack(device_.Get(), output);
    std::vector<std::array<int, 4>> pixels;
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) pixels.push_back({bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]});
    return pixels;
  }

  std::uint32_t CompilerLoads() { return static_cast<std::uint32_t>(machine_->Trace().Count("LoadLibraryExW")); }
  std::uint32_t CompilerLoadCount() { return machine_->FindModule(kCompilerModule)->loadCount.load(); }

  ScopedMachine machine_;
  ComPtr<ID3D11Device> device_;
  HdrToneMapper toneMapper_;
};

// Arguments that are refused before anything is made or drawn.
struct ArgumentCase {
  const char* name;
  UINT width = 4;
  UINT height = 4;
  float whiteLevel = 1.0f;
  float peakNits = 1000.0f;
  enum class Source { Float, None, Bgra, Multisampled } source = Source::Float;
};
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class HdrToneMapperArgumentTest : public HdrToneMapperTest, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(HdrToneMapperArgumentTest, RefusedWithNothingChanged) {
  const ArgumentCase& c = GetParam();
  const ComPtr<ID3D11Texture2D> valid = ScRgbTexture(device_.Get(), 4, 4, {{1, 1, 1}});

  ComPtr<ID3D11Texture2D> source;
  switch (c.source) {
    case ArgumentCase::Source::Float: source = valid; break;
    case ArgumentCase::Source::None: break;
    case ArgumentCase::Source::Bgra:
      source = BgraTexture(device_.Get(), 4, 4, std::vector<std::uint8_t>(64, 0x80), D3D11_BIND_SHADER_RESOURCE);
      break;
    case ArgumentCase::Source::Multisampled: {
      D3D11_TEXTURE2D_DESC desc =
          TextureDesc(4, 4, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
      desc.SampleDesc.Count = 4;
      source = CreateTexture(device_.Get(), desc);
      break;
    }
  }
  machine_->Trace().Start();
  ComPtr<ID3D11Texture2D> output;
  EXPECT_EQ(Render(source.Get(), c.width, c.height, c.whiteLevel, c.peakNits, &output), E_INVALIDARG);
  EXPECT_EQ(output, nullptr);
  // Nothing was compiled, made or drawn.
  EXPECT_TRUE(machine_->Trace().Names("ID3D11Device").empty());
  EXPECT_EQ(CompilerLoads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HdrToneMapperArgumentTest,
    testing::Values(ArgumentCase{.name = "NoSource", .source = ArgumentCase::Source::None},
                    ArgumentCase{.name = "ZeroWidth", .width = 0}, ArgumentCase{.name = "ZeroHeight", .height = 0},
                    ArgumentCase{.name = "WiderThanTheSource", .width = 5},
                    ArgumentCase{.name = "TallerThanTheSource", .height = 5},
                    ArgumentCase{.name = "WhiteLevelZero", .whiteLevel = 0.0f},
                    ArgumentCase{.name = "WhiteLevelNegative", .whiteLevel = -1.0f},
                    ArgumentCase{.name = "WhiteLevelNaN", .whiteLevel = kNaN},
                    ArgumentCase{.name = "WhiteLevelInfinite", .whiteLevel = kInfinity},
                    ArgumentCase{.name = "PeakZero", .peakNits = 0.0f},
                    ArgumentCase{.name = "PeakNaN", .peakNits = kNaN},
                    ArgumentCase{.name = "PeakInfinite", .peakNits = kInfinity},
                    ArgumentCase{.name = "BgraSource", .source = ArgumentCase::Source::Bgra},
                    ArgumentCase{.name = "MultisampledSource", .source = ArgumentCase::Source::Multisampled}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

TEST_F(HdrToneMapperTest, NullOutputIsRefused) {
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), 4, 4, {{1, 1, 1}});
  machine_->Trace().Start();
  EXPECT_EQ(toneMapper_.Render(source.Get(), 4, 4, 1.0f, nullptr, 1000.0f), E_POINTER);
  EXPECT_EQ(CompilerLoads(), 0u);
}

}  // namespace
