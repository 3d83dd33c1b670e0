// The GPU converter through the emulated device: its checks, its pool, the
// innermost-failure texts it keeps for the engine, and its pictures against
// the CPU converter and an independent scaler.
#include "convert/D3D11BgraToNv12.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "convert/BgraToNv12.h"
#include "emulation/d3d11/Texture.h"
#include "tests/emulation/D3D11Devices.h"
#include "emulation/desktop/SyntheticDesktop.h"

namespace {

using QuenlorEmulation::AdapterDescription;
using QuenlorEmulation::LiveTextureCount;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using QuenlorNative::D3D11BgraToNv12;
using namespace QuenlorTest;

std::wstring Text(const D3D11BgraToNv12& converter) {
  return converter.LastError().Operation() == nullptr ? L"" : converter.LastError().Operation();
}

std::vector<std::uint8_t> Desktop(int width, int height, int frame = 3) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  QuenlorEmulation::RenderDesktopBgra(pixels.data(), width, height, width * 4, frame);
  return pixels;
}

// A machine with one GPU (adjusted as the case needs) and a protected video device on it.
class GpuMachine {
 public:
  explicit GpuMachine(const std::function<void(AdapterDescription&)>& adjust = {})
      : machine_(MachineFor(adjust)), device_(CreateVideoDevice()) {}
  QuenlorEmulation::VirtualMachine& operator*() { return *machine_; }
  QuenlorEmulation::VirtualMachine* operator->() { return machine_.operator->(); }
  ID3D11Device* Device() const { return device_.Get(); }

 private:
  static QuenlorEmulation::MachineDescription MachineFor(const std::function<void(AdapterDescription&)>& adjust) {
    AdapterDescription gpu = TestGpu();
    if (adjust) adjust(gpu);
    return MachineWithGpus({gpu});
  }
  ScopedMachine machine_;
  ComPtr<ID3D11Device> device_;
};

TEST(D3D11BgraToNv12Test, OddInputIsAcceptedOddOutputIsNot) {
  GpuMachine machine;
  D3D11BgraToNv12 converter;
  EXPECT_EQ(converter.Initialize(machine.Device(), 1280, 720, 1280, 721, 60, 1, true), E_INVALIDARG);
  EXPECT_EQ(Text(converter), L"Validate D3D11 BGRA-to-NV12 converter settings");
  EXPECT_FALSE(converter.IsReady());
  EXPECT_EQ(converter.Initialize(machine.Device(), 1280, 720, 1279, 720, 60, 1, true), E_INVALIDARG);
  EXPECT_EQ(converter.Initialize(machine.Device(), 1280, 720, 60, 0), E_INVALIDARG);
  EXPECT_EQ(converter.Initialize(machine.Device(), 0, 720, 1280, 720, 60, 1, false), E_INVALIDARG);
  EXPECT_EQ(converter.Initialize(nullptr, 1280, 720, 60, 1), E_INVALIDARG);

  EXPECT_EQ(converter.Initialize(machine.Device(), 1281, 721, 1280, 720, 60, 1, true), S_OK);
  EXPECT_TRUE(converter.IsReady());
  EXPECT_EQ(converter.LastError().Operation(), nullptr);
  EXPECT_EQ(converter.InputWidth(), 1281u);
  EXPECT_EQ(converter.InputHeight(), 721u);
  // The odd-sized input converts into an even-sized NV12 texture.
  const std::vector<std::uint8_t> pixels = Desktop(1281, 721);
  ComPtr<ID3D11Texture2D> output;
  ASSERT_EQ(converter.Convert(pixels.data(), 1281 * 4, output.GetAddressOf()), S_OK);
  D3D11_TEXTURE2D_DESC desc{};
  output->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 1280u);
  EXPECT_EQ(desc.Height, 720u);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_NV12);
  EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_RENDER_TARGET | D3D11_BIND_VIDEO_ENCODER));
}

struct InitializeFailure {
  const char* name;
  std::function<void(AdapterDescription&)> adapter;         // what the machine lacks
  std::function<void(QuenlorEmulation::FaultPlan&)> fault;  // or which call fails
  HRESULT expected;
  const wchar_t* text;
};

void PrintTo(const InitializeFailure& failure, std::ostream* out) { *out << failure.name; }

const InitializeFailure kInitializeFailures[] = {
    {"NoBgraInput",
     [](AdapterDescription& a) { a.videoProcessor.bgraInput = false; },
     {},
     DXGI_ERROR_UNSUPPORTED,
     L"Verify D3D11 BGRA video processor input support"},
    {"NoNv12Output",
     [](AdapterDescription& a) { a.videoProcessor.nv12Output = false; },
     {},
     DXGI_ERROR_UNSUPPORTED,
     L"Verify D3D11 NV12 video processor output support"},
    {"NoRateConversion",
     [](AdapterDescription& a) { a.videoProcessor.rateConversions = 0; },
     {},
     DXGI_ERROR_UNSUPPORTED,
     L"Verify D3D11 video processor rate conversion support"},
    {"NoVideoDevice",
     [](AdapterDescription& a) { a.videoProcessor.available = false; },
     {},
     E_NOINTERFACE,
     L"Query ID3D11VideoDevice for color conversion"},
    {"NoImmediateContext",
     {},
     [](QuenlorEmulation::FaultPlan& f) { f.Fail("ID3D11Device::GetImmediateContext", E_FAIL); },
     E_NOINTERFACE,
     L"Get D3D11 immediate context for color conversion"},
    {"NoVideoContext",
     {},
     [](QuenlorEmulation::FaultPlan& f) {
       f.Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_ID3D11VideoContext);
     },
     E_NOINTERFACE,
     L"Query ID3D11VideoContext for color conversion"},
    {"EnumeratorFails",
     {},
     [](QuenlorEmulation::FaultPlan& f) { f.Fail("ID3D11VideoDevice::CreateVideoProcessorEnumerator", E_OUTOFMEMORY); },
     E_OUTOFMEMORY,
     L"Create D3D11 video processor enumerator"},
    {"BgraCheckFails",
     {},
     [](QuenlorEmulation::FaultPlan& f) {
       f.Fail("ID3D11VideoProcessorEnumerator::CheckVideoProcessorFormat", E_FAIL)
           .WithValue(DXGI_FORMAT_B8G8R8A8_UNORM);
     },
     E_FAIL,
     L"Check D3D11 BGRA video processor input support"},
    {"Nv12CheckFails",
     {},
     [](QuenlorEmulation::FaultPlan& f) {
       f.Fail("ID3D11VideoProcessorEnumerator::CheckVideoProcessorFormat", E_FAIL).WithValue(DXGI_FORMAT_NV12);
     },
     E_FAIL,
     L"Check D3D11 NV12 video processor output support"},
    {"CapsFail",
     {},
     [](QuenlorEmulation::FaultPlan& f) {
       f.Fail("ID3D11VideoProcessorEnumerator::GetVideoProcessorCaps", DXGI_ERROR_DEVICE_REMOVED);
     },
     DXGI_ERROR_DEVICE_REMOVED,
     L"Read D3D11 video processor capabilities"},
    {"ProcessorFails",
     {},
     [](QuenlorEmulation::FaultPlan& f) { f.Fail("ID3D11VideoDevice::CreateVideoProcessor", E_OUTOFMEMORY); },
     E_OUTOFMEMORY,
     L"Create D3D11 video processor"},
    {"UploadTextureFails",
     {},
     [](QuenlorEmulation::FaultPlan& f) {
       f.Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY).WithValue(DXGI_FORMAT_B8G8R8A8_UNORM);
     },
     E_OUTOFMEMORY,
     L"Create D3D11 BGRA upload texture"},
    {"ProcessorTextureFails",
     {},
     [](QuenlorEmulation::FaultPlan& f) {
       f.Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY).WithValue(DXGI_FORMAT_B8G8R8A8_UNORM).FromCall(2);
     },
     E_OUTOFMEMORY,
     L"Create D3D11 BGRA video processor texture"},
    {"InputViewFails",
     {},
     [](QuenlorEmulation::FaultPlan& f) { f.Fail("ID3D11VideoDevice::CreateVideoProcessorInputView", E_INVALIDARG); },
     E_INVALIDARG,
     L"Create D3D11 video processor input view"},
    {"NoNv12TextureAtAll",
     {},
     [](QuenlorEmulation::FaultPlan& f) {
       f.Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY).WithValue(DXGI_FORMAT_NV12).Always();
     },
     E_OUTOFMEMORY,
     L"Create render-target NV12 output surface"},
};

class D3D11BgraToNv12InitializeTest : public ::testing::TestWithParam<InitializeFailure> {};

TEST_P(D3D11BgraToNv12InitializeTest, FailsWithItsStepAndHoldsNothing) {
  const InitializeFailure& failure = GetParam();
  GpuMachine machine(failure.adapter);
  const std::size_t texturesBefore = LiveTextureCount();
  if (failure.fault) failure.fault(machine->Faults());
  D3D11BgraToNv12 converter;
  EXPECT_EQ(converter.Initialize(machine.Device(), 1280, 720, 30, 1), failure.expected);
  EXPECT_EQ(Text(converter), failure.text);
  EXPECT_EQ(converter.LastError().Result(), failure.expected);
  EXPECT_FALSE(converter.IsReady());
  EXPECT_EQ(converter.InputWidth(), 0u);
  EXPECT_EQ(LiveTextureCount(), texturesBefore);  // a failed Initialize keeps no texture
  // Not ready: both conversions refuse before touching the device.
  std::vector<std::uint8_t> pixels(1280 * 720 * 4);
  ComPtr<ID3D11Texture2D> output;
  EXPECT_EQ(converter.Convert(pixels.data(), 1280 * 4, output.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(Text(converter), L"Validate CPU BGRA input for D3D11 color conversion");
}

INSTANTIATE_TEST_SUITE_P(Steps, D3D11BgraToNv12InitializeTest, ::testing::ValuesIn(kInitializeFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Without encoder-bound NV12 the converter still works with render targets,
// and says so in its last-error fields although Initialize succeeded.
TEST(D3D11BgraToNv12Test, FallsBackToRenderTargetOnlySurfaces) {
  const std::function<void(AdapterDescription&)> noEncoderBinding = [](AdapterDescription& a) {
    a.videoEncoderTextures = false;
  };
  for (const bool viaFault : {false, true}) {
    SCOPED_TRACE(viaFault ? "output view fails once" : "adapter refuses encoder-bound NV12");
    GpuMachine machine(viaFault ? std::function<void(AdapterDescription&)>{} : noEncoderBinding);
    if (viaFault) machine->Faults().Fail("ID3D11VideoDevice::CreateVideoProcessorOutputView", E_INVALIDARG);
    D3D11BgraToNv12 converter;
    ASSERT_EQ(converter.Initialize(machine.Device(), 64, 32, 30, 1), S_OK);
    EXPECT_TRUE(converter.IsReady());
    EXPECT_EQ(Text(converter), L"Create video-encoder-bound NV12 output surface");
    EXPECT_EQ(converter.LastError().Result(), E_INVALIDARG);
    const std::vector<std::uint8_t> pixels = Desktop(64, 32);
    // Every pooled surface, not only the first, is a render target only.
    std::vector<ComPtr<ID3D11Texture2D>> outputs(2);
    for (auto& output : outputs) {
      ASSERT_EQ(converter.Convert(pixels.data(), 64 * 4, output.GetAddressOf()), S_OK);
      D3D11_TEXTURE2D_DESC desc{};
      output->GetDesc(&desc);
      EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_RENDER_TARGET));
    }
    EXPECT_EQ(converter.LastError().Operation(), nullptr);
  }
}

TEST(D3D11BgraToNv12Test, PoolHoldsEightSurfacesAndGivesBackTheReleasedOne) {
  GpuMachine machine;
  const std::size_t texturesBefore = LiveTextureCount();
  {
    D3D11BgraToNv12 converter;
    ASSERT_EQ(converter.Initialize(machine.Device(), 64, 32, 30, 1), S_OK);
    const std::vector<std::uint8_t> pixels = Desktop(64, 32);
    std::vector<ComPtr<ID3D11Texture2D>> outputs;
    for (int i = 0; i < 8; ++i) {
      ComPtr<ID3D11Texture2D> output;
      ASSERT_EQ(converter.Convert(pixels.data(), 64 * 4, output.GetAddressOf()), S_OK) << "conversion " << i;
      for (const auto& earlier : outputs) EXPECT_NE(earlier.Get(), output.Get());
      outputs.push_back(output);
    }
    ComPtr<ID3D11Texture2D> ninth;
    EXPECT_EQ(converter.Convert(pixels.data(), 64 * 4, ninth.GetAddressOf()), MF_E_NOTACCEPTING);
    EXPECT_FALSE(ninth);
    EXPECT_EQ(Text(converter), L"Acquire NV12 output surface from exhausted pool");
    EXPECT_EQ(converter.LastError().Result(), MF_E_NOTACCEPTING);
    EXPECT_TRUE(converter.IsReady());

    // Null and foreign textures change nothing.
    converter.ReleaseSurface(nullptr);
    ComPtr<ID3D11Texture2D> foreign =
        CreateTexture(machine.Device(), QuenlorNative::PlainTextureDescription(
                                            64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET));
    converter.ReleaseSurface(foreign.Get());
    EXPECT_EQ(converter.Convert(pixels.data(), 64 * 4, ninth.GetAddressOf()), MF_E_NOTACCEPTING);

    // Exactly the released surface comes back, and the pool does not grow.
    converter.ReleaseSurface(outputs[5].Get());
    ASSERT_EQ(converter.Convert(pixels.data(), 64 * 4, ninth.GetAddressOf()), S_OK);
    EXPECT_EQ(ninth.Get(), outputs[5].Get());
    EXPECT_EQ(converter.LastError().Operation(), nullptr);
    EXPECT_EQ(LiveTextureCount(), texturesBefore + 2 + 8 + 1);  // upload, input, pool, foreign
  }
  EXPECT_EQ(LiveTextureCount(), texturesBefore);
}

TEST(D3D11BgraToNv12Test, AFailedPoolGrowthAndAFailedBlitLeakNoSurface) {
  GpuMachine machine;
  D3D11BgraToNv12 converter;
  ASSERT_EQ(converter.Initialize(machine.Device(), 64, 32, 30, 1), S_OK);
  const std::vector<std::uint8_t> pixels = Desktop(64, 32);
  std::vector<ComPtr<ID3D11Texture2D>> outputs(1);
  ASSERT_EQ(converter.Convert(pixels.data(), 64 * 4, outputs[0].GetAddressOf()), S_OK);

  // Growing the pool fails: the creation's code, the pool's text.
  machine->Faults().Fail("ID3D11Device::CreateTexture2D", E_OUTOFMEMORY).WithValue(DXGI_FORMAT_NV12);
  ComPtr<ID3D11Texture2D> output;
  EXPECT_EQ(converter.Convert(pixels.data(), 64 * 4, output.GetAddressOf()), E_OUTOFMEMORY);
  EXPECT_EQ(Text(converter), L"Create pooled NV12 output surface");
  machine->Faults().Fail("ID3D11VideoDevice::CreateVideoProcessorOutputView", E_INVALIDARG);
  EXPECT_EQ(converter.Convert(pixels.data(), 64 * 4, output.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(Text(converter), L"Create pooled NV12 output surface");

  // A failed blit hands its surface back.
  machine->Faults().Fail("ID3D11VideoContext::VideoProcessorBlt", DXGI_ERROR_DEVICE_HUNG).Times(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(converter.Convert(pixels.data(), 64 * 4, output.GetAddressOf()), DXGI_ERROR_DEVICE_HUNG);
    EXPECT_EQ(Text(converter), L"Run D3D11 VideoProcessorBlt");
    EXPECT_FALSE(output);
  }
  // None of the failures left an entry in use: seven more fit.
  for (int i = 1; i < 8; ++i) {
    outputs.emplace_back();
    ASSERT_EQ(converter.Convert(pixels.data(), 64 * 4, outputs.back().GetAddressOf()), S_OK) << "conversion " << i;
  }
  EXPECT_EQ(converter.Convert(pixels.data(), 64 * 4, output.GetAddressOf()), MF_E_NOTACCEPTING);
}

TEST(D3D11BgraToNv12Test, ConvertChecksItsInputAndMapping) {
  GpuMachine machine;
  D3D11BgraToNv12 converter;
  ASSERT_EQ(converter.Initialize(machine.Device(), 64, 32, 30, 1), S_OK);
  const std::vector<std::uint8_t> pixels = Desktop(64, 32);
  ComPtr<ID3D11Texture2D> output;
  EXPECT_EQ(converter.Convert(nullptr, 64 * 4, output.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(Text(converter), L"Validate CPU BGRA input for D3D11 color conversion");
  EXPECT_EQ(converter.Convert(pixels.data(), 0, output.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(converter.Convert(pixels.data(), 64 * 4, nullptr), E_INVALIDARG);
  EXPECT_EQ(converter.Convert(pixels.data(), 64 * 4 - 1, output.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(Text(converter), L"Validate CPU BGRA stride for D3D11 color conversion");
  EXPECT_EQ(converter.Convert(pixels.data(), -(64 * 4 - 1), output.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(Text(converter), L"Validate CPU BGRA stride for D3D11 color conversion");

  machine->Faults().Fail("ID3D11DeviceContext::Map", DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(converter.Convert(pixels.data(), 64 * 4, output.GetAddressOf()), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(Text(converter), L"Map D3D11 BGRA upload texture");
  // The converter stays ready, and a success clears the last failure.
  ASSERT_EQ(converter.Convert(pixels.data(), 64 * 4, output.GetAddressOf()), S_OK);
  EXPECT_EQ(converter.LastError().Operation(), nullptr);
  EXPECT_EQ(converter.LastError().Result(), S_OK);
}

TEST(D3D11BgraToNv12Test, CaptureConverterRefusesBitmapsBeforeTouchingTheGpu) {
  GpuMachine machine;
  D3D11BgraToNv12 converter;
  ASSERT_EQ(converter.Initialize(machine.Device(), 128, 64, 64, 32, 30, 1, /*enableCpuInput=*/false), S_OK);
  const std::vector<std::uint8_t> pixels = Desktop(128, 64);
  machine->Trace().Start();
  ComPtr<ID3D11Texture2D> output;
  EXPECT_EQ(converter.Convert(pixels.data(), 128 * 4, output.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(Text(converter), L"Validate CPU BGRA input for D3D11 color conversion");
  EXPECT_TRUE(machine->Trace().Names().empty());
}

// Each refusal happens before a surface is taken: eight conversions still fit afterwards.
TEST(D3D11BgraToNv12Test, ConvertTextureRefusesWhatItCannotScaleAndTakesNoSurface) {
  GpuMachine machine;
  D3D11BgraToNv12 converter;
  ASSERT_EQ(converter.Initialize(machine.Device(), 128, 64, 64, 32, 30, 1, false), S_OK);
  ComPtr<ID3D11Device> otherDevice = CreateVideoDevice();
  const D3D11_TEXTURE2D_DESC captured = QuenlorNative::PlainTextureDescription(
      128, 64, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  D3D11_TEXTURE2D_DESC otherSize = captured;
  otherSize.Width = 126;
  D3D11_TEXTURE2D_DESC halfFloat = captured;
  halfFloat.Format = DXGI_FORMAT_R16G16B16A16_FLOAT;
  D3D11_TEXTURE2D_DESC multisampled = captured;
  multisampled.SampleDesc = {4, 0};
  struct Refusal {
    const char* name;
    ComPtr<ID3D11Texture2D> texture;
    HRESULT expected;
    const wchar_t* text;
  };
  const Refusal refusals[] = {
      {"other size", CreateTexture(machine.Device(), otherSize), MF_E_TRANSFORM_STREAM_CHANGE,
       L"Validate captured BGRA texture description"},
      {"half float", CreateTexture(machine.Device(), halfFloat), MF_E_TRANSFORM_STREAM_CHANGE,
       L"Validate captured BGRA texture description"},
      {"multisampled", CreateTexture(machine.Device(), multisampled), MF_E_TRANSFORM_STREAM_CHANGE,
       L"Validate captured BGRA texture description"},
      {"other device", CreateTexture(otherDevice.Get(), captured), E_INVALIDARG,
       L"Validate captured texture D3D11 device"},
      {"no texture", nullptr, E_INVALIDARG, L"Validate GPU texture for D3D11 color conversion"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    ComPtr<ID3D11Texture2D> output;
    EXPECT_EQ(converter.ConvertTexture(refusal.texture.Get(), output.GetAddressOf()), refusal.expected);
    EXPECT_EQ(Text(converter), refusal.text);
    EXPECT_FALSE(output);
  }
  ComPtr<ID3D11Texture2D> source = BgraTexture(machine.Device(), 128, 64, Desktop(128, 64));
  ComPtr<ID3D11Texture2D> output;
  EXPECT_EQ(converter.ConvertTexture(source.Get(), nullptr), E_INVALIDARG);
  machine->Faults().Fail("ID3D11VideoDevice::CreateVideoProcessorInputView", E_OUTOFMEMORY);
  EXPECT_EQ(converter.ConvertTexture(source.Get(), output.GetAddressOf()), E_OUTOFMEMORY);
  EXPECT_EQ(Text(converter), L"Create D3D11 input view for captured texture");

  std::vector<ComPtr<ID3D11Texture2D>> outputs(8);
  for (auto& pooled : outputs) ASSERT_EQ(converter.ConvertTexture(source.Get(), pooled.GetAddressOf()), S_OK);
  EXPECT_EQ(converter.ConvertTexture(source.Get(), output.GetAddressOf()), MF_E_NOTACCEPTING);
}

TEST(D3D11BgraToNv12Test, ReinitializingStartsAgainWithOneSurfaceAndFrameZero) {
  GpuMachine machine;
  D3D11BgraToNv12 converter;
  const std::vector<std::uint8_t> pixels = Desktop(64, 32);
  ASSERT_EQ(converter.Initialize(machine.Device(), 64, 32, 30, 1), S_OK);
  machine->Trace().Start();
  ComPtr<ID3D11Texture2D> outputs[3];
  for (auto& output : outputs) ASSERT_EQ(converter.Convert(pixels.data(), 64 * 4, output.GetAddressOf()), S_OK);
  ASSERT_EQ(converter.Initialize(machine.Device(), 64, 32, 30, 1), S_OK);
  ComPtr<ID3D11Texture2D> again;
  ASSERT_EQ(converter.Convert(pixels.data(), 64 * 4, again.GetAddressOf()), S_OK);
  EXPECT_EQ(machine->Trace().Values("ID3D11VideoContext::VideoProcessorBlt"), (std::vector<std::uint64_t>{0, 1, 2, 0}));
  // The old surfaces belong to the caller alone now; the new pool is new.
  for (const auto& output : outputs) EXPECT_NE(output.Get(), again.Get());
  converter.Reset();
  EXPECT_FALSE(converter.IsReady());
  EXPECT_EQ(converter.InputWidth(), 0u);
}

// The processor's state as the converter sets it, in its order.
TEST(D3D11BgraToNv12Test, SetsStreamAndOutputStateInOrder) {
  GpuMachine machine;
  machine->Trace().Start();
  D3D11BgraToNv12 converter;
  ASSERT_EQ(converter.Initialize(machine.Device(), 64, 32, 30, 1), S_OK);
  EXPECT_EQ(machine->Trace().Names("ID3D11VideoContext::"),
            (std::vector<std::string>{"ID3D11VideoContext::VideoProcessorSetStreamFrameFormat",
                                      "ID3D11VideoContext::VideoProcessorSetStreamSourceRect",
                                      "ID3D11VideoContext::VideoProcessorSetStreamDestRect",
                                      "ID3D11VideoContext::VideoProcessorSetOutputTargetRect",
                                      "ID3D11VideoContext::VideoProcessorSetStreamAutoProcessingMode",
                                      "ID3D11VideoContext::VideoProcessorSetStreamColorSpace",
                                      "ID3D11VideoContext::VideoProcessorSetOutputColorSpace"}));
}

int MaximumDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(D3D11BgraToNv12Test, GpuPictureAgreesWithTheCpuConverterWithinOneCodeValue) {
  GpuMachine machine;
  D3D11BgraToNv12 converter;
  ASSERT_EQ(converter.Initialize(machine.Device(), 1280, 720, 60, 1), S_OK);
  for (const int frame : {0, 7}) {
    const std::vector<std::uint8_t> pixels = Desktop(1280, 720, frame);
    ComPtr<ID3D11Texture2D> output;
    ASSERT_EQ(converter.Convert(pixels.data(), 1280 * 4, output.GetAddressOf()), S_OK);
    const std::vector<std::uint8_t> gpu = ReadBack(machine.Device(), output.Get());
    std::vector<std::uint8_t> cpu;
    ASSERT_EQ(QuenlorNative::ConvertBgraToNv12(pixels.data(), 1280 * 4, 1280, 720, cpu), S_OK);
    ASSERT_EQ(gpu.size(), cpu.size());
    EXPECT_LE(MaximumDifference(gpu, cpu), 1) << "frame " << frame;
    converter.ReleaseSurface(output.Get());
  }
}

// A bottom-up image given as its last row and a negative stride is the same picture.
TEST(D3D11BgraToNv12Test, NegativeStrideReadsRowsUpwards) {
  GpuMachine machine;
  D3D11BgraToNv12 converter;
  ASSERT_EQ(converter.Initialize(machine.Device(), 64, 32, 30, 1), S_OK);
  const std::vector<std::uint8_t> topDown = Desktop(64, 32, 5);
  std::vector<std::uint8_t> bottomUp(topDown.size());
  for (int row = 0; row < 32; ++row) {
    std::copy_n(topDown.begin() + row * 256, 256, bottomUp.begin() + (31 - row) * 256);
  }
  ComPtr<ID3D11Texture2D> fromTop;
  ComPtr<ID3D11Texture2D> fromBottom;
  ASSERT_EQ(converter.Convert(topDown.data(), 256, fromTop.GetAddressOf()), S_OK);
  ASSERT_EQ(converter.Convert(bottomUp.data() + 31 * 256, -256, fromBottom.GetAddressOf()), S_OK);
  EXPECT_EQ(ReadBack(machine.Device(), fromBottom.Get()), ReadBack(machine.Device(), fromTop.Get()));
}

// The capture converter scales; libswscale, scaling the same picture with an
// area filter and BT.709 studio-range coefficients, is the independent judge.
TEST(D3D11BgraToNv12Test, ScaledConversionMatchesAnIndependentScaler) {
  GpuMachine machine;
  D3D11BgraToNv12 converter;
  ASSERT_EQ(converter.Initialize(machine.Device(), 2560, 1440, 1280, 720, 60, 1, false), S_OK);
  const std::vector<std::uint8_t> pixels = Desktop(2560, 1440, 2);
  ComPtr<ID3D11Texture2D> source = BgraTexture(machine.Device(), 2560, 1440, pixels);
  ComPtr<ID3D11Texture2D> output;
  ASSERT_EQ(converter.ConvertTexture(source.Get(), output.GetAddressOf()), S_OK);
  const std::vector<std::uint8_t> gpu = ReadBack(machine.Device(), output.Get());

  SwsContext* scaler = sws_getContext(2560, 1440, AV_PIX_FMT_BGRA, 1280, 720, AV_PIX_FMT_NV12,
                                      SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  ASSERT_NE(scaler, nullptr);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(scaler, bt709, /*srcRange=*/1, bt709, /*dstRange=*/0, 0, 1 << 16, 1 << 16);
  std::vector<std::uint8_t> reference(1280 * 720 * 3 / 2);
  const std::uint8_t* sourcePlanes[] = {pixels.data()};
  const int sourceStrides[] = {2560 * 4};
  std::uint8_t* targetPlanes[] = {reference.data(), reference.data() + 1280 * 720};
  const int targetStrides[] = {1280, 1280};
  sws_scale(scaler, sourcePlanes, sourceStrides, 0, 1440, targetPlanes, targetStrides);
  sws_freeContext(scaler);

  double squared = 0;
  for (std::size_t i = 0; i < 1280 * 720; ++i) squared += std::pow(gpu[i] - reference[i], 2.0);
  const double psnr = 10.0 * std::log10(255.0 * 255.0 / std::max(squared / (1280.0 * 720.0), 1e-9));
  EXPECT_GE(psnr, 50.0) << "luma PSNR against libswscale";
  double chromaSquared = 0;
  for (std::size_t i = 1280 * 720; i < reference.size(); ++i) chromaSquared += std::pow(gpu[i] - reference[i], 2.0);
  const double chromaPsnr = 10.0 * std::log10(255.0 * 255.0 / std::max(chromaSquared / (1280.0 * 360.0), 1e-9));
  EXPECT_GE(chromaPsnr, 50.0) << "chroma PSNR against libswscale";
}

}  // namespace
