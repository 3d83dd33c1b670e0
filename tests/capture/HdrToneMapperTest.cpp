// The tone mapper on the emulated device: its shaders compiled by the
// emulated system compiler and drawn for real, its output against the
// formulas written out in double precision, its argument checks, and every
// step of making its resources failing through the fault plan.
#include "capture/HdrToneMapper.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulation/d3d11/Device.h"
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

// Runs the tone mapper on an emulated machine and checks both its pixels and its handling of
// resources. A test makes a float texture, passes it through the fixture's Render, and either
// reads the result back as RGBA codes or counts calls in the machine's trace. The trace is usually
// started after the setup, so that the counts cover the calls under test. Further suites feed in
// bad arguments, take the compiler away or make one creation step fail, and most then render again
// to see what was kept or rebuilt. The last test watches the device lock from a second thread
// while the pipeline is set up.
constexpr const wchar_t* kCompilerModule = L"d3dcompiler_47.dll";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// `adjust` edits the description before a machine is built from it. The default is an empty
// function, which tests false and is skipped.
MachineDescription GpuMachine(const std::function<void(MachineDescription&)>& adjust = {}) {
  MachineDescription machine = MachineWithGpus({TestGpu()});
  if (adjust) adjust(machine);
  return machine;
}

// scRGB texels as a 16-bit float texture, `columns` to a row, alpha 1.
ComPtr<ID3D11Texture2D> ScRgbTexture(ID3D11Device* device, UINT columns, UINT rows,
                                     const std::vector<std::array<double, 3>>& texels, UINT bind = 0) {
  // Texels not given stay zero in all four channels, alpha included, so a test can pass one texel
  // for a whole 8 by 2 texture. There must be no more texels than columns * rows, as the writes
  // below are not bounds-checked.
  std::vector<std::uint16_t> halves(static_cast<std::size_t>(columns) * rows * 4, Reference::Half(0.0));
  for (std::size_t i = 0; i < texels.size(); ++i) {
    for (int k = 0; k < 3; ++k) halves[i * 4 + k] = Reference::Half(texels[i][k]);
    halves[i * 4 + 3] = Reference::Half(1.0);
  }
  const D3D11_TEXTURE2D_DESC desc =
      QuenlorNative::PlainTextureDescription(columns, rows, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_USAGE_DEFAULT, bind);
  // Rows are packed without padding, 8 bytes to a texel; the depth pitch has no meaning for a 2D
  // texture.
  const D3D11_SUBRESOURCE_DATA data{halves.data(), columns * 8, 0};
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&desc, &data, texture.GetAddressOf()), S_OK);
  return texture;
}

class HdrToneMapperTest : public testing::Test {
 protected:
  explicit HdrToneMapperTest(MachineDescription description = GpuMachine())
      : machine_(std::move(description)), device_(CreateVideoDevice()) {}

  // Wraps the mapper's raw output pointer in a ComPtr and passes the result code through, so that
  // failing calls can be tested as easily as working ones.
  HRESULT Render(ID3D11Texture2D* source, UINT width, UINT height, float whiteLevel, float peakNits,
                 ComPtr<ID3D11Texture2D>* output) {
    // Starts as a non-null marker: a failing Render that left its output untouched would not pass
    // the tests' check for nullptr.
    ID3D11Texture2D* texture = reinterpret_cast<ID3D11Texture2D*>(0x1);
    const HRESULT hr = toneMapper_.Render(source, width, height, whiteLevel, &texture, peakNits);
    // Attach takes over the reference Render handed out without adding another, so the test's
    // share ends with its ComPtr.
    output->Attach(texture);
    return hr;
  }

  // Red, green, blue and alpha of each output pixel, in row order.
  std::vector<std::array<int, 4>> Rgba(ID3D11Texture2D* output) {
    const std::vector<std::uint8_t> bgra = ReadBack(device_.Get(), output);
    std::vector<std::array<int, 4>> pixels;
    // Four bytes make a pixel, blue first: the 24 bytes of a 3 by 2 picture become six RGBA
    // entries.
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4)
      pixels.push_back({bgra[i + 2], bgra[i + 1], bgra[i], bgra[i + 3]});
    return pixels;
  }

  // Counts LoadLibraryExW calls since the trace was started, whatever module they name. It shows
  // whether the mapper built its shaders again.
  std::uint32_t CompilerLoads() { return static_cast<std::uint32_t>(machine_->Trace().Count("LoadLibraryExW")); }
  // The number of loads still open, not the number made: 0 once the library has been unloaded. The
  // machine must have the module, since the pointer is used unchecked.
  std::uint32_t CompilerLoadCount() { return machine_->FindModule(kCompilerModule)->loadCount.load(); }

  // The order of these members matters: the machine has to exist before CreateVideoDevice runs in
  // the constructor. They are destroyed in reverse, so the mapper and the device go before the
  // machine they live on.
  ScopedMachine machine_;
  ComPtr<ID3D11Device> device_;
  HdrToneMapper toneMapper_;
};

TEST_F(HdrToneMapperTest, OutputMatchesTheFormulasWithinOneCodeValue) {
  // One draw per pair of white level and peak; texels four to a row, so that
  // a picture read at the wrong place or upside down shows.
  std::map<std::pair<double, double>, std::vector<const Reference::PixelCase*>> groups;
  // Pointers keep the table order within a group, so output pixel i belongs to case i.
  for (const Reference::PixelCase& c : Reference::kPixelCases) groups[{c.whiteLevel, c.peakNits}].push_back(&c);
  for (const auto& [levels, cases] : groups) {
    std::vector<std::array<double, 3>> texels;
    for (const Reference::PixelCase* c : cases) texels.push_back(c->scRgb);
    constexpr UINT kColumns = 4;
    // Rounded up to whole rows; cells past the last case are black and are not compared.
    const UINT rows = static_cast<UINT>((texels.size() + kColumns - 1) / kColumns);
    const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), kColumns, rows, texels);
    ComPtr<ID3D11Texture2D> output;
    // Fatal, since without an output texture there would be nothing to read back.
    ASSERT_EQ(Render(source.Get(), kColumns, rows, static_cast<float>(levels.first), static_cast<float>(levels.second),
                     &output),
              S_OK);
    const auto pixels = Rgba(output.Get());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(testing::PrintToString(*cases[i]));
      const auto expected = Reference::Expected(*cases[i]);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(pixels[i][k], expected[k], 1) << "channel "
                                                  << "RGB"[k];
      EXPECT_EQ(pixels[i][3], 255);
    }
  }
}

TEST_F(HdrToneMapperTest, OutputTextureAndCompilerUse) {
  machine_->Trace().Start();
  // One texel is enough, because this test looks at the texture's description and the calls made,
  // not at pixels.
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), 8, 2, {{1, 1, 1}});
  ComPtr<ID3D11Texture2D> output;
  ASSERT_EQ(Render(source.Get(), 8, 2, 2.5f, 1000.0f, &output), S_OK);
  D3D11_TEXTURE2D_DESC desc{};
  output->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 8u);
  EXPECT_EQ(desc.Height, 2u);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
  EXPECT_EQ(desc.MiscFlags, 0u);
  // Loaded from the system directory only, for the two compilations, and unloaded again.
  EXPECT_EQ(machine_->Trace().Values("LoadLibraryExW"), std::vector<std::uint64_t>{LOAD_LIBRARY_SEARCH_SYSTEM32});
  // One compilation for the vertex shader and one for the pixel shader, both under a single load
  // of the library.
  EXPECT_EQ(machine_->Trace().Count("D3DCompile"), 2u);
  EXPECT_EQ(machine_->Trace().Count("FreeLibrary"), 1u);
  // The library is needed just while compiling; the finished shaders outlive it.
  EXPECT_EQ(CompilerLoadCount(), 0u);
  // The next frame of the same size and device reuses everything.
  ComPtr<ID3D11Texture2D> again;
  // White level and peak differ from the first call, yet nothing is rebuilt: the levels do not
  // decide whether resources are reused.
  ASSERT_EQ(Render(source.Get(), 8, 2, 1.0f, 80.0f, &again), S_OK);
  // Both calls hand out the same texture, so a caller that keeps the first output sees it
  // overwritten by the next frame.
  EXPECT_EQ(again.Get(), output.Get());
  EXPECT_EQ(CompilerLoads(), 1u);
}

TEST_F(HdrToneMapperTest, ConstantsFollowEveryCall) {
  // The same texel under three monitor states in a row, without new resources.
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), 1, 1, {{2.0, 1.0, 0.5}});
  machine_->Trace().Start();
  // Ratios 12.5, 5 and 1. Size and device stay the same, so constants left over from the first
  // call would give the later two its colours.
  for (const auto& [whiteLevel, peak] : {std::pair{1.0f, 1000.0f}, std::pair{2.5f, 1000.0f}, std::pair{1.0f, 80.0f}}) {
    SCOPED_TRACE(testing::Message() << "white level " << whiteLevel << ", peak " << peak);
    ComPtr<ID3D11Texture2D> output;
    ASSERT_EQ(Render(source.Get(), 1, 1, whiteLevel, peak, &output), S_OK);
    const auto expected = Reference::Pixel(whiteLevel, peak, {2.0, 1.0, 0.5});
    const auto pixel = Rgba(output.Get())[0];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(pixel[k], expected[k], 1);
  }
  // One load for three frames shows that new levels reach the shader without another compilation.
  EXPECT_EQ(CompilerLoads(), 1u);
}

TEST_F(HdrToneMapperTest, SmallerSizeUsesTheTopLeftOfTheSource) {
  std::vector<std::array<double, 3>> texels;
  // Colour encodes position: red grows by 0.02 per column and green by 0.03 per row. A picture
  // scaled down from 8 by 4, instead of cut at the top left, would give other values.
  for (int i = 0; i < 8 * 4; ++i) texels.push_back({0.02 * (i % 8), 0.03 * (i / 8), 0.1});
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), 8, 4, texels);
  ComPtr<ID3D11Texture2D> output;
  ASSERT_EQ(Render(source.Get(), 3, 2, 1.0f, 80.0f, &output), S_OK);
  D3D11_TEXTURE2D_DESC desc{};
  output->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 3u);
  EXPECT_EQ(desc.Height, 2u);
  const auto pixels = Rgba(output.Get());
  // Fatal, because the loop below indexes six pixels.
  ASSERT_EQ(pixels.size(), 6u);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // The expected input goes through the 16-bit format and back, so that it starts from the
      // same rounded values as the texture. Pixel (2, 1) expects red near 0.04 and green near
      // 0.03.
      const auto expected =
          Reference::Pixel(1.0, 80.0,
                           {Reference::FromHalf(Reference::Half(0.02 * x)),
                            Reference::FromHalf(Reference::Half(0.03 * y)), Reference::FromHalf(Reference::Half(0.1))});
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(pixels[y * 3 + x][k], expected[k], 1) << x << "," << y;
    }
  }
}

TEST_F(HdrToneMapperTest, NewSizeOrDeviceRecreatesEverything) {
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), 8, 4, {{1, 1, 1}});
  ComPtr<ID3D11Texture2D> first;
  ASSERT_EQ(Render(source.Get(), 8, 4, 1.0f, 80.0f, &first), S_OK);
  machine_->Trace().Start();
  ComPtr<ID3D11Texture2D> smaller;
  // The requested size counts, not the source's: the same 8 by 4 texture is rendered at 4 by 4,
  // and the larger output is not reused for it.
  ASSERT_EQ(Render(source.Get(), 4, 4, 1.0f, 80.0f, &smaller), S_OK);
  // `first` still holds the old texture, so a new one cannot turn up at the same address and the
  // comparison means something.
  EXPECT_NE(smaller.Get(), first.Get());
  EXPECT_EQ(CompilerLoads(), 1u);
  // The shaders do not depend on the size, but they are compiled again along with everything else.
  EXPECT_EQ(machine_->Trace().Count("D3DCompile"), 2u);
  D3D11_TEXTURE2D_DESC desc{};
  smaller->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 4u);

  // Another device: its own resources, made on it.
  const ComPtr<ID3D11Device> other = CreateVideoDevice();
  // Render takes no device argument; the source texture is what tells the mapper which device to
  // work on.
  const ComPtr<ID3D11Texture2D> otherSource = ScRgbTexture(other.Get(), 4, 4, {{1, 1, 1}});
  ComPtr<ID3D11Texture2D> onOther;
  ASSERT_EQ(Render(otherSource.Get(), 4, 4, 1.0f, 80.0f, &onOther), S_OK);
  // The trace has run since before the smaller render, so this is one load for the new size and
  // one for the new device.
  EXPECT_EQ(CompilerLoads(), 2u);
  ComPtr<ID3D11Device> owner;
  onOther->GetDevice(owner.GetAddressOf());
  EXPECT_EQ(owner.Get(), other.Get());
  // Input 1.0 at white level 1 with an 80 nit peak is plain SDR white, so each byte of the first
  // pixel must be 255.
  const std::vector<std::uint8_t> white = ReadBack(other.Get(), onOther.Get());
  EXPECT_EQ(std::vector<std::uint8_t>(white.begin(), white.begin() + 4),
            (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

TEST_F(HdrToneMapperTest, ResetReleasesTheResources) {
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), 4, 4, {{1, 1, 1}});
  // Taken after the source was made, so the difference below is the mapper's own textures.
  const std::size_t before = QuenlorEmulation::LiveTextureCount();
  {
    ComPtr<ID3D11Texture2D> output;
    // The inner scope drops the test's reference to the output. What is still alive afterwards is
    // held by the mapper.
    ASSERT_EQ(Render(source.Get(), 4, 4, 1.0f, 80.0f, &output), S_OK);
  }
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), before + 2);  // the private copy and the output
  toneMapper_.Reset();
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), before);
  machine_->Trace().Start();
  ComPtr<ID3D11Texture2D> output;
  ASSERT_EQ(Render(source.Get(), 4, 4, 1.0f, 80.0f, &output), S_OK);
  // After Reset the mapper can be used again, but it starts from the beginning, compiler included.
  EXPECT_EQ(CompilerLoads(), 1u);
}

// Arguments that are refused before anything is made or drawn.
struct ArgumentCase {
  // The defaults describe a valid call on a 4 by 4 source, so each case below changes a single
  // argument and a refusal can be traced to it.
  const char* name;
  UINT width = 4;
  UINT height = 4;
  float whiteLevel = 1.0f;
  float peakNits = 1000.0f;
  // Which texture to pass: the valid float one, none at all, one of another format, or a float one
  // with several samples per pixel.
  enum class Source { Float, None, Bgra, Multisampled } source = Source::Float;
};
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class HdrToneMapperArgumentTest : public HdrToneMapperTest, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(HdrToneMapperArgumentTest, RefusedWithNothingChanged) {
  const ArgumentCase& c = GetParam();
  const ComPtr<ID3D11Texture2D> valid = ScRgbTexture(device_.Get(), 4, 4, {{1, 1, 1}});
  ComPtr<ID3D11Texture2D> first;
  // Resources have to exist first; otherwise the test could not tell whether a refused call had
  // disturbed them.
  ASSERT_EQ(Render(valid.Get(), 4, 4, 1.0f, 1000.0f, &first), S_OK);

  ComPtr<ID3D11Texture2D> source;
  switch (c.source) {
    case ArgumentCase::Source::Float:
      source = valid;
      break;
    // Leaves `source` null.
    case ArgumentCase::Source::None:
      break;
    case ArgumentCase::Source::Bgra:
      source = BgraTexture(device_.Get(), 4, 4, std::vector<std::uint8_t>(64, 0x80), D3D11_BIND_SHADER_RESOURCE);
      break;
    case ArgumentCase::Source::Multisampled: {
      D3D11_TEXTURE2D_DESC desc = QuenlorNative::PlainTextureDescription(4, 4, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                                         D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
      // Right format and size, so the sample count is what sets this texture apart from a usable
      // one.
      desc.SampleDesc.Count = 4;
      source = CreateTexture(device_.Get(), desc);
      break;
    }
  }
  // Started after the switch, so that textures the test makes for itself do not appear in the
  // trace.
  machine_->Trace().Start();
  ComPtr<ID3D11Texture2D> output;
  EXPECT_EQ(Render(source.Get(), c.width, c.height, c.whiteLevel, c.peakNits, &output), E_INVALIDARG);
  EXPECT_EQ(output, nullptr);
  // Nothing was made, drawn or recompiled: the next valid call reuses the resources.
  EXPECT_TRUE(machine_->Trace().Names("ID3D11Device").empty());
  ComPtr<ID3D11Texture2D> next;
  ASSERT_EQ(Render(valid.Get(), 4, 4, 1.0f, 1000.0f, &next), S_OK);
  // `first` is still held, so an equal address means the very same texture and not a new one in
  // its place.
  EXPECT_EQ(next.Get(), first.Get());
  // Zero, not one: the first render, which did load the compiler, came before the trace started.
  EXPECT_EQ(CompilerLoads(), 0u);
}

// Sizes of 5 are one past the 4 by 4 source. NaN has its own cases because every ordered
// comparison with it is false, so a test such as `x <= 0` alone would let it through.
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
  // Calls the mapper directly, since the fixture's Render always passes a valid output address.
  EXPECT_EQ(toneMapper_.Render(source.Get(), 4, 4, 1.0f, nullptr, 1000.0f), E_POINTER);
  // The refusal has to come before any work: not even the compiler is loaded.
  EXPECT_EQ(CompilerLoads(), 0u);
}

TEST_F(HdrToneMapperTest, DeviceRemovedAfterTheDrawIsReturned) {
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), 4, 4, {{1, 1, 1}});
  ComPtr<ID3D11Texture2D> output;
  // Makes the resources while the device still works, so that the second call does not fail in
  // creating them.
  ASSERT_EQ(Render(source.Get(), 4, 4, 1.0f, 1000.0f, &output), S_OK);
  output.Reset();
  QuenlorEmulation::RemoveDevice(device_.Get(), DXGI_ERROR_DEVICE_HUNG);
  // D3D11's Draw returns nothing, so a lost device does not show in the draw itself. The reason
  // given to RemoveDevice must come back unchanged.
  EXPECT_EQ(Render(source.Get(), 4, 4, 1.0f, 1000.0f, &output), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(output, nullptr);
}

// Without the system compiler the tone mapper cannot work; each attempt
// loads the library again, so a compiler that comes back is used.
struct CompilerCase {
  const char* name;
  // Applied to the description before the machine is built, so the module or export is missing
  // from the start.
  std::function<void(MachineDescription&)> describe;
  HRESULT result;
};
void PrintTo(const CompilerCase& c, std::ostream* out) { *out << c.name; }

class HdrToneMapperCompilerTest : public testing::TestWithParam<CompilerCase> {};

TEST_P(HdrToneMapperCompilerTest, FailsEveryAttempt) {
  // Each case needs a differently built machine, so the test makes its own. As in the fixture, the
  // machine comes first and the mapper last, so they are destroyed in the opposite order.
  ScopedMachine machine(GpuMachine(GetParam().describe));
  const ComPtr<ID3D11Device> device = CreateVideoDevice();
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device.Get(), 4, 4, {{1, 1, 1}});
  machine->Trace().Start();
  HdrToneMapper toneMapper;
  // The second attempt must fail in the same way and load the library again, which shows that the
  // first failure was not remembered.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    ID3D11Texture2D* output = reinterpret_cast<ID3D11Texture2D*>(0x1);
    EXPECT_EQ(toneMapper.Render(source.Get(), 4, 4, 1.0f, &output, 1000.0f), GetParam().result);
    EXPECT_EQ(output, nullptr);
    // The trace is not restarted between attempts, so the count equals the attempt number.
    EXPECT_EQ(machine->Trace().Count("LoadLibraryExW"), static_cast<std::size_t>(attempt));
  }
  // Compiling comes before any texture is made. The test's own source was created before the trace
  // began and is not counted.
  EXPECT_EQ(machine->Trace().Count("ID3D11Device::CreateTexture2D"), 0u);
  // A library found without its export is unloaded again.
  const QuenlorEmulation::LoadedModule* module = machine->FindModule(kCompilerModule);
  // Null when the module was removed from the machine; the load count can be checked only where
  // the export alone is missing.
  if (module != nullptr) {
    EXPECT_EQ(module->loadCount.load(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HdrToneMapperCompilerTest,
    testing::Values(CompilerCase{"ModuleMissing", [](MachineDescription& m) { m.RemoveModule(kCompilerModule); },
                                 HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
                    CompilerCase{"ExportMissing",
                                 [](MachineDescription& m) { m.RemoveExport(kCompilerModule, "D3DCompile"); },
                                 HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)}),
    [](const testing::TestParamInfo<CompilerCase>& info) { return std::string(info.param.name); });

TEST_F(HdrToneMapperTest, LoadFailureIsRetriedOnTheNextCall) {
  // The injected code just makes the load fail. The caller is expected to see ERROR_MOD_NOT_FOUND
  // as an HRESULT, not E_FAIL.
  machine_->Faults().Fail("LoadLibraryExW", E_FAIL);
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), 4, 4, {{1, 1, 1}});
  ComPtr<ID3D11Texture2D> output;
  EXPECT_EQ(Render(source.Get(), 4, 4, 1.0f, 1000.0f, &output), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  // The fault strikes once, so the same mapper must now succeed without a Reset in between.
  ASSERT_EQ(Render(source.Get(), 4, 4, 1.0f, 1000.0f, &output), S_OK);
  EXPECT_EQ(Rgba(output.Get())[0][0], Reference::Pixel(1.0, 1000.0, {1, 1, 1})[0]);
}

// Each step of making the shaders and resources, failing once: its result
// comes back unchanged, nothing half-made stays (the compiler is unloaded,
// no texture is left behind) and the next call starts again from the top.
struct StepFailure {
  const char* name;
  const char* call;
  // Tells apart steps that use the same call: the second D3DCompile is the pixel shader, the
  // second CreateTexture2D the output.
  std::uint32_t nth;
  HRESULT result;
};
void PrintTo(const StepFailure& step, std::ostream* out) { *out << step.name; }

class HdrToneMapperStepTest : public HdrToneMapperTest, public testing::WithParamInterface<StepFailure> {};

TEST_P(HdrToneMapperStepTest, FailureIsReturnedAndRetried) {
  const StepFailure& step = GetParam();
  const ComPtr<ID3D11Texture2D> source = ScRgbTexture(device_.Get(), 4, 4, {{1, 1, 1}});
  const std::size_t textures = QuenlorEmulation::LiveTextureCount();
  // Set after the test made its own source, so the first CreateTexture2D to be hit is the mapper's
  // private copy. The fault must not outlast the first Render, because the second is expected to
  // succeed.
  machine_->Faults().Fail(step.call, step.result).FromCall(step.nth);
  machine_->Trace().Start();
  ComPtr<ID3D11Texture2D> output;
  EXPECT_EQ(Render(source.Get(), 4, 4, 1.0f, 1000.0f, &output), step.result);
  EXPECT_EQ(output, nullptr);
  // Holds for failures before, during and after compilation: an early return may not leave the
  // library loaded.
  EXPECT_EQ(CompilerLoadCount(), 0u);
  // With OutputTexture or OutputView failing, the private copy already exists, so this shows that
  // it is released again.
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), textures);
  EXPECT_EQ(machine_->Trace().Count("ID3D11DeviceContext::Draw"), 0u);

  ASSERT_EQ(Render(source.Get(), 4, 4, 1.0f, 1000.0f, &output), S_OK);
  // One load for the failed attempt and one for the retry. Even a failure at the last step
  // discards the compiled shaders, so no partly filled set is ever taken for a complete one.
  EXPECT_EQ(CompilerLoads(), 2u);
  EXPECT_EQ(Rgba(output.Get())[0][1], Reference::Pixel(1.0, 1000.0, {1, 1, 1})[1]);
}

// The rows run from compilation through shaders and buffer to textures and views. The result codes
// vary, so a mapper that turned every failure into one fixed code would not pass.
INSTANTIATE_TEST_SUITE_P(
    Steps, HdrToneMapperStepTest,
    testing::Values(StepFailure{"CompileVertex", "D3DCompile", 1, E_FAIL},
                    StepFailure{"CompilePixel", "D3DCompile", 2, E_OUTOFMEMORY},
                    StepFailure{"VertexShader", "ID3D11Device::CreateVertexShader", 1, E_INVALIDARG},
                    StepFailure{"PixelShader", "ID3D11Device::CreatePixelShader", 1, E_OUTOFMEMORY},
                    StepFailure{"ConstantBuffer", "ID3D11Device::CreateBuffer", 1, E_OUTOFMEMORY},
                    StepFailure{"SourceTexture", "ID3D11Device::CreateTexture2D", 1, E_OUTOFMEMORY},
                    StepFailure{"SourceView", "ID3D11Device::CreateShaderResourceView", 1, E_INVALIDARG},
                    StepFailure{"OutputTexture", "ID3D11Device::CreateTexture2D", 2, DXGI_ERROR_DEVICE_REMOVED},
                    StepFailure{"OutputView", "ID3D11Device::CreateRenderTargetView", 1, E_OUTOFMEMORY},
                    // A withheld context (the call reports nothing) is refused, not used.
                    StepFailure{"ImmediateContext", "ID3D11Device::GetImmediateContext", 1, E_POINTER}),
    [](const testing::TestParamInfo<StepFailure>& info) { return std::string(info.param.name); });

}  // namespace

// The encoder's device is multithread-protected because the hardware
// encoder works on it from its own threads. Protection serialises single
// calls; the tone mapper holds the device's lock from its first pipeline
// setter to its draw, so another thread cannot change the pipeline in
// between. At each of those calls another thread finds the lock taken.
TEST_F(HdrToneMapperTest, TheDeviceLockIsHeldFromTheFirstSetterToTheDraw) {
  ComPtr<ID3D10Multithread> multithread;
  ASSERT_EQ(device_->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(multithread.GetAddressOf())), S_OK);
  // Switches the lock on for this device.
  multithread->SetMultithreadProtected(TRUE);
  std::vector<std::string> unlockedAt;
  for (const char* call : {"ID3D11DeviceContext::OMSetRenderTargets", "ID3D11DeviceContext::PSSetShaderResources",
                           "ID3D11DeviceContext::PSSetShader", "ID3D11DeviceContext::Draw"}) {
    // The callback runs inside the named call, on the thread that is rendering. It keeps a
    // reference to `unlockedAt`, so none of these calls may happen after the test body has ended.
    machine_->WhenCalled(call, [this, call, &unlockedAt] {
      bool free = false;
      // A second thread is needed because the lock lets its owner in again, so asking from the
      // rendering thread would prove nothing. Rendering waits in join() with the lock held, so the
      // question must be answered without waiting for the lock, or both threads would hang.
      std::thread([&] { free = QuenlorEmulation::DeviceLockIsFree(device_.Get()); }).join();
      if (free) unlockedAt.push_back(call);
    });
  }
  machine_->Trace().Start();
  const ComPtr<ID3D11Texture2D> source =
      ScRgbTexture(device_.Get(), 2, 2, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
  ComPtr<ID3D11Texture2D> output;
  ASSERT_EQ(Render(source.Get(), 2, 2, 1.0f, 1000.0f, &output), S_OK);
  // Shows that the draw took place; had nothing been drawn, the empty list below would prove
  // little.
  EXPECT_EQ(machine_->Trace().Count("ID3D11DeviceContext::Draw"), 1u);
  // Names are collected instead of a flag, so a failure shows at which calls the lock was free.
  EXPECT_EQ(unlockedAt, std::vector<std::string>{});
}
