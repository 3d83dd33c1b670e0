// The emulated video processor: what it reports, what it refuses, and the
// colours and rectangles of a blit, checked against values worked out by
// hand from the BT.601 and BT.709 definitions.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "emulation/d3d11/Device.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::AdapterDescription;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

struct Processor {
  ComPtr<ID3D11VideoDevice> video;
  ComPtr<ID3D11VideoContext> context;
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
  ComPtr<ID3D11VideoProcessor> processor;
};

Processor MakeProcessor(ID3D11Device* device, UINT inWidth, UINT inHeight, UINT outWidth, UINT outHeight) {
  Processor p;
  EXPECT_EQ(device->QueryInterface(IID_ID3D11VideoDevice, reinterpret_cast<void**>(p.video.GetAddressOf())), S_OK);
  ComPtr<ID3D11DeviceContext> context = ContextOf(device);
  EXPECT_EQ(context->QueryInterface(IID_ID3D11VideoContext, reinterpret_cast<void**>(p.context.GetAddressOf())), S_OK);
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
  content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  content.InputFrameRate = {30, 1};
  content.InputWidth = inWidth;
  content.InputHeight = inHeight;
  content.OutputFrameRate = {30, 1};
  content.OutputWidth = outWidth;
  content.OutputHeight = outHeight;
  content.Usage = D3D11_VIDEO_USAGE_OPTIMAL_SPEED;
  if (p.video) {
    EXPECT_EQ(p.video->CreateVideoProcessorEnumerator(&content, p.enumerator.GetAddressOf()), S_OK);
  }
  if (p.enumerator) {
    EXPECT_EQ(p.video->CreateVideoProcessor(p.enumerator.Get(), 0, p.processor.GetAddressOf()), S_OK);
  }
  return p;
}

ComPtr<ID3D11VideoProcessorInputView> InputView(const Processor& p, ID3D11Texture2D* texture,
                                                HRESULT* result = nullptr) {
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC desc{};
  desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  ComPtr<ID3D11VideoProcessorInputView> view;
  const HRESULT hr = p.video->CreateVideoProcessorInputView(texture, p.enumerator.Get(), &desc, view.GetAddressOf());
  if (result != nullptr) *result = hr;
  return view;
}

ComPtr<ID3D11VideoProcessorOutputView> OutputView(const Processor& p, ID3D11Texture2D* texture,
                                                  HRESULT* result = nullptr) {
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC desc{};
  desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
  ComPtr<ID3D11VideoProcessorOutputView> view;
  const HRESULT hr = p.video->CreateVideoProcessorOutputView(texture, p.enumerator.Get(), &desc, view.GetAddressOf());
  if (result != nullptr) *result = hr;
  return view;
}

HRESULT Blit(const Processor& p, ID3D11VideoProcessorInputView* input, ID3D11VideoProcessorOutputView* output) {
  D3D11_VIDEO_PROCESSOR_STREAM stream{};
  stream.Enable = TRUE;
  stream.pInputSurface = input;
  return p.context->VideoProcessorBlt(p.processor.Get(), output, 0, 1, &stream);
}

D3D11_VIDEO_PROCESSOR_COLOR_SPACE Space(UINT rgbRange, UINT matrix, UINT nominal) {
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE space{};
  space.Usage = 1;
  space.RGB_Range = rgbRange;
  space.YCbCr_Matrix = matrix;
  space.Nominal_Range = nominal;
  return space;
}

std::vector<std::uint8_t> Solid(UINT width, UINT height, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  std::vector<std::uint8_t> pixels;
  for (UINT i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {blue, green, red, 255});
  return pixels;
}

ComPtr<ID3D11Texture2D> Nv12Target(ID3D11Device* device, UINT width, UINT height) {
  return CreateTexture(device,
                       QuenlorNative::PlainTextureDescription(width, height, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT,
                                                              D3D11_BIND_RENDER_TARGET | D3D11_BIND_VIDEO_ENCODER));
}

TEST(D3D11VideoProcessorTest, ReportsWhatTheAdapterCanDo) {
  AdapterDescription limited = TestGpu(LUID{0x21, 0});
  limited.videoProcessor.bgraInput = false;
  limited.videoProcessor.nv12Output = false;
  limited.videoProcessor.rateConversions = 0;
  ScopedMachine machine(MachineWithGpus({TestGpu(), limited}));
  for (UINT adapter : {0u, 1u}) {
    SCOPED_TRACE(adapter == 0 ? "full processor" : "limited processor");
    ComPtr<ID3D11Device> device = CreateVideoDevice(adapter);
    ComPtr<ID3D11VideoDevice> video;
    ASSERT_EQ(device->QueryInterface(IID_ID3D11VideoDevice, reinterpret_cast<void**>(video.GetAddressOf())), S_OK);
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, {30, 1}, 64, 32, {30, 1}, 64, 32,
                                               D3D11_VIDEO_USAGE_OPTIMAL_SPEED};
    ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
    ASSERT_EQ(video->CreateVideoProcessorEnumerator(&content, enumerator.GetAddressOf()), S_OK);
    UINT flags = 0xFF;
    EXPECT_EQ(enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_B8G8R8A8_UNORM, &flags), S_OK);
    EXPECT_EQ(flags, adapter == 0 ? UINT{D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT} : 0u);
    EXPECT_EQ(enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &flags), S_OK);
    EXPECT_EQ(flags, adapter == 0 ? UINT{D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT} : 0u);
    EXPECT_EQ(enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, nullptr), E_INVALIDARG);
    D3D11_VIDEO_PROCESSOR_CAPS caps{};
    ASSERT_EQ(enumerator->GetVideoProcessorCaps(&caps), S_OK);
    EXPECT_EQ(caps.RateConversionCapsCount, adapter == 0 ? 1u : 0u);
    ComPtr<ID3D11VideoProcessor> processor;
    EXPECT_EQ(video->CreateVideoProcessor(enumerator.Get(), 1, processor.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(video->CreateVideoProcessor(enumerator.Get(), 0, processor.GetAddressOf()),
              adapter == 0 ? S_OK : E_INVALIDARG);
    content.OutputWidth = 0;
    EXPECT_EQ(video->CreateVideoProcessorEnumerator(&content, enumerator.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_FALSE(enumerator);
  }
}

TEST(D3D11VideoProcessorTest, ViewsAndBlitsRefuseWhatTheProcessorCannotUse) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  ComPtr<ID3D11Device> other = CreateVideoDevice();
  const Processor p = MakeProcessor(device.Get(), 64, 32, 64, 32);
  HRESULT hr = S_OK;
  // Output views need an NV12 render target of this device.
  OutputView(p,
             CreateTexture(device.Get(), QuenlorNative::PlainTextureDescription(
                                             64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE))
                 .Get(),
             &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  OutputView(p, BgraTexture(device.Get(), 64, 32, Solid(64, 32, 0, 0, 0)).Get(), &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  OutputView(p, Nv12Target(other.Get(), 64, 32).Get(), &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  // A null view pointer only asks whether the view is supported.
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC outputDesc{};
  outputDesc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
  EXPECT_EQ(p.video->CreateVideoProcessorOutputView(Nv12Target(device.Get(), 64, 32).Get(), p.enumerator.Get(),
                                                    &outputDesc, nullptr),
            S_OK);
  EXPECT_EQ(p.video->CreateVideoProcessorOutputView(Nv12Target(other.Get(), 64, 32).Get(), p.enumerator.Get(),
                                                    &outputDesc, nullptr),
            E_INVALIDARG);
  // Input views need a single-sample BGRA texture of this device.
  InputView(p, Nv12Target(device.Get(), 64, 32).Get(), &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  D3D11_TEXTURE2D_DESC multisampled = QuenlorNative::PlainTextureDescription(
      64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  multisampled.SampleDesc = {4, 0};
  InputView(p, CreateTexture(device.Get(), multisampled).Get(), &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
  InputView(p, BgraTexture(other.Get(), 64, 32, Solid(64, 32, 0, 0, 0)).Get(), &hr);
  EXPECT_EQ(hr, E_INVALIDARG);

  const auto input = InputView(p, BgraTexture(device.Get(), 64, 32, Solid(64, 32, 200, 200, 200)).Get());
  ComPtr<ID3D11Texture2D> target = Nv12Target(device.Get(), 64, 32);
  const auto output = OutputView(p, target.Get());
  ASSERT_TRUE(input && output);
  EXPECT_EQ(Blit(p, input.Get(), output.Get()), S_OK);
  EXPECT_NE(ReadBack(device.Get(), target.Get())[0], 16);
  // A disabled stream leaves only the black background.
  D3D11_VIDEO_PROCESSOR_STREAM disabled{};
  disabled.pInputSurface = input.Get();
  EXPECT_EQ(p.context->VideoProcessorBlt(p.processor.Get(), output.Get(), 0, 1, &disabled), S_OK);
  EXPECT_EQ(ReadBack(device.Get(), target.Get())[0], 16);
  EXPECT_EQ(Blit(p, nullptr, output.Get()), E_INVALIDARG);
  EXPECT_EQ(p.context->VideoProcessorBlt(p.processor.Get(), output.Get(), 0, 0, nullptr), E_INVALIDARG);
  // Another device's processor refuses this device's views.
  const Processor foreign = MakeProcessor(other.Get(), 64, 32, 64, 32);
  EXPECT_EQ(Blit(foreign, input.Get(), output.Get()), E_INVALIDARG);
  QuenlorEmulation::RemoveDevice(device.Get());
  EXPECT_EQ(Blit(p, input.Get(), output.Get()), DXGI_ERROR_DEVICE_REMOVED);
}

// The documented rules for an input view's texture: default usage, and
// bind flags that are 0 or include decoder, video encoder, render target or
// unordered access, whatever else they include (a BGRA texture cannot be
// made for the decoder or the encoder, so those two are not tried here).
struct InputBindingCase {
  const char* name;
  D3D11_USAGE usage;
  UINT bindFlags;
  UINT cpuAccess;
  HRESULT result;
};
void PrintTo(const InputBindingCase& row, std::ostream* out) { *out << row.name; }

class D3D11VideoProcessorInputTest : public ::testing::TestWithParam<InputBindingCase> {};

TEST_P(D3D11VideoProcessorInputTest, InputTexturesFollowTheUsageAndBindingRules) {
  const InputBindingCase& row = GetParam();
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  const Processor p = MakeProcessor(device.Get(), 64, 32, 64, 32);
  const ComPtr<ID3D11Texture2D> texture =
      CreateTexture(device.Get(), QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, row.usage,
                                                                         row.bindFlags, row.cpuAccess));
  ASSERT_NE(texture, nullptr);
  HRESULT hr = S_OK;
  const auto view = InputView(p, texture.Get(), &hr);
  EXPECT_EQ(hr, row.result);
  EXPECT_EQ(view != nullptr, SUCCEEDED(row.result));
  // A null view pointer asks the same question without making a view.
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC desc{};
  desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  EXPECT_EQ(p.video->CreateVideoProcessorInputView(texture.Get(), p.enumerator.Get(), &desc, nullptr), row.result);
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, D3D11VideoProcessorInputTest,
    ::testing::Values(InputBindingCase{"Unbound", D3D11_USAGE_DEFAULT, 0, 0, S_OK},
                      InputBindingCase{"RenderTarget", D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, S_OK},
                      InputBindingCase{"ShaderResourceAndRenderTarget", D3D11_USAGE_DEFAULT,
                                       D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, S_OK},
                      InputBindingCase{"UnorderedAccess", D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0, S_OK},
                      // A capture pool's buffer may well be bound so: it must be copied first.
                      InputBindingCase{"ShaderResourceOnly", D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0,
                                       E_INVALIDARG},
                      InputBindingCase{"Dynamic", D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE,
                                       D3D11_CPU_ACCESS_WRITE, E_INVALIDARG},
                      InputBindingCase{"Staging", D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, E_INVALIDARG}),
    [](const ::testing::TestParamInfo<InputBindingCase>& info) { return std::string(info.param.name); });

struct ColorCase {
  const char* name;
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE input;
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE output;
  std::uint8_t blue, green, red;
  std::uint8_t y, cb, cr;
};

void PrintTo(const ColorCase& colorCase, std::ostream* out) { *out << colorCase.name; }

// Y, Cb and Cr computed by hand: Y = 16 + 219 (Kr R + Kg G + Kb B) for
// studio range, 255 (...) for full range; chroma 128 + 224 (or 255) times
// the scaled colour difference.
const ColorCase kColorCases[] = {
    {"WhiteTo709Studio", Space(0, 1, 2), Space(0, 1, 1), 255, 255, 255, 235, 128, 128},
    {"BlackTo709Studio", Space(0, 1, 2), Space(0, 1, 1), 0, 0, 0, 16, 128, 128},
    {"RedTo709Studio", Space(0, 1, 2), Space(0, 1, 1), 0, 0, 255, 63, 102, 240},
    {"BlueTo709Studio", Space(0, 1, 2), Space(0, 1, 1), 255, 0, 0, 32, 240, 118},
    {"RedTo601Studio", Space(0, 0, 2), Space(0, 0, 1), 0, 0, 255, 81, 90, 240},
    {"WhiteTo709Full", Space(0, 1, 2), Space(0, 1, 2), 255, 255, 255, 255, 128, 128},
    {"GreenTo709Full", Space(0, 1, 2), Space(0, 1, 2), 0, 255, 0, 182, 30, 12},
    {"StudioWhiteInput", Space(1, 1, 1), Space(0, 1, 1), 235, 235, 235, 235, 128, 128},
    {"StudioBlackInput", Space(1, 1, 1), Space(0, 1, 1), 16, 16, 16, 16, 128, 128},
};

class D3D11VideoProcessorColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(D3D11VideoProcessorColorTest, ConvertsAsTheColourSpacesSay) {
  const ColorCase& colorCase = GetParam();
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  // 40 columns: the same-size path's wide steps and its narrow tail.
  const UINT width = 40;
  const Processor p = MakeProcessor(device.Get(), width, 4, width, 4);
  p.context->VideoProcessorSetStreamColorSpace(p.processor.Get(), 0, &colorCase.input);
  p.context->VideoProcessorSetOutputColorSpace(p.processor.Get(), &colorCase.output);
  ComPtr<ID3D11Texture2D> target = Nv12Target(device.Get(), width, 4);
  const auto input = InputView(
      p, BgraTexture(device.Get(), width, 4, Solid(width, 4, colorCase.blue, colorCase.green, colorCase.red)).Get());
  ASSERT_EQ(Blit(p, input.Get(), OutputView(p, target.Get()).Get()), S_OK);
  const std::vector<std::uint8_t> nv12 = ReadBack(device.Get(), target.Get());
  for (std::size_t i = 0; i < 4 * width; ++i) ASSERT_EQ(nv12[i], colorCase.y) << "luma " << i;
  for (std::size_t i = 4 * width; i < 6 * width; i += 2) {
    ASSERT_EQ(nv12[i], colorCase.cb) << "Cb " << i;
    ASSERT_EQ(nv12[i + 1], colorCase.cr) << "Cr " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, D3D11VideoProcessorColorTest, ::testing::ValuesIn(kColorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture at its own size takes a faster path than one placed or scaled:
// both give the same bytes, for random pixels in every colour space above.
TEST(D3D11VideoProcessorTest, APictureAtItsOwnSizeConvertsAsThePlacedPath) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  constexpr UINT kWidth = 70;  // two wide steps and a tail
  constexpr UINT kHeight = 6;
  std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
  std::uint32_t seed = 12345;
  for (std::uint8_t& byte : pixels) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  ComPtr<ID3D11Texture2D> picture = BgraTexture(device.Get(), kWidth, kHeight, pixels);
  // Two columns more than the picture: the placed path, at the same scale.
  const RECT placed{0, 0, static_cast<LONG>(kWidth), static_cast<LONG>(kHeight)};
  for (const ColorCase& spaces : kColorCases) {
    SCOPED_TRACE(spaces.name);
    std::vector<std::uint8_t> results[2];
    for (const UINT outputWidth : {kWidth, kWidth + 2}) {
      const Processor p = MakeProcessor(device.Get(), kWidth, kHeight, outputWidth, kHeight);
      p.context->VideoProcessorSetStreamColorSpace(p.processor.Get(), 0, &spaces.input);
      p.context->VideoProcessorSetOutputColorSpace(p.processor.Get(), &spaces.output);
      p.context->VideoProcessorSetStreamDestRect(p.processor.Get(), 0, TRUE, &placed);
      ComPtr<ID3D11Texture2D> target = Nv12Target(device.Get(), outputWidth, kHeight);
      ASSERT_EQ(Blit(p, InputView(p, picture.Get()).Get(), OutputView(p, target.Get()).Get()), S_OK);
      const std::vector<std::uint8_t> nv12 = ReadBack(device.Get(), target.Get());
      std::vector<std::uint8_t>& result = results[outputWidth == kWidth ? 0 : 1];
      for (UINT row = 0; row < kHeight * 3 / 2; ++row) {
        result.insert(result.end(), nv12.begin() + row * outputWidth, nv12.begin() + row * outputWidth + kWidth);
      }
    }
    ASSERT_EQ(results[0], results[1]);
  }
}

// The picture goes into the destination rectangle; the rest of the target
// rectangle turns black and what lies outside the target stays as it was.
TEST(D3D11VideoProcessorTest, RectanglesPlaceAndScaleThePicture) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  const Processor p = MakeProcessor(device.Get(), 4, 4, 16, 8);
  const D3D11_VIDEO_PROCESSOR_COLOR_SPACE in = Space(0, 1, 2);
  const D3D11_VIDEO_PROCESSOR_COLOR_SPACE out = Space(0, 1, 1);
  p.context->VideoProcessorSetStreamColorSpace(p.processor.Get(), 0, &in);
  p.context->VideoProcessorSetOutputColorSpace(p.processor.Get(), &out);
  const RECT dest{0, 0, 8, 8};
  const RECT target{0, 0, 12, 8};
  p.context->VideoProcessorSetStreamDestRect(p.processor.Get(), 0, TRUE, &dest);
  p.context->VideoProcessorSetOutputTargetRect(p.processor.Get(), TRUE, &target);

  ComPtr<ID3D11Texture2D> output = Nv12Target(device.Get(), 16, 8);
  std::vector<std::uint8_t> before(16 * 12, 0x77);
  ComPtr<ID3D11DeviceContext> context = ContextOf(device.Get());
  context->UpdateSubresource(output.Get(), 0, nullptr, before.data(), 16, 0);
  // A white 4x4 picture scaled up twice into the left 8x8 of the output.
  const auto input = InputView(p, BgraTexture(device.Get(), 4, 4, Solid(4, 4, 255, 255, 255)).Get());
  ASSERT_EQ(Blit(p, input.Get(), OutputView(p, output.Get()).Get()), S_OK);
  const std::vector<std::uint8_t> nv12 = ReadBack(device.Get(), output.Get());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t expected = x < 8 ? 235 : (x < 12 ? 16 : 0x77);
      ASSERT_EQ(nv12[y * 16 + x], expected) << "luma at " << x << "," << y;
    }
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(nv12[128 + y * 16 + x], x < 12 ? 128 : 0x77) << "chroma at " << x << "," << y;
  }
}

}  // namespace
