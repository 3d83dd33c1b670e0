// Bitmaps on the GPU path: converted to NV12 surfaces of the converter's
// pool, handed to the hardware encoder as DXGI surface samples and returned
// to the pool as the outputs come back; and the way back to the CPU path
// when the GPU cannot take a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <unistd.h>

#include "convert/BgraToNv12.h"
#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/machine/NamedMachines.h"
#include "engine/MediaFoundationH264Encoder.h"
#include "facade/Encoder.h"
#include "tests/support/EncoderGate.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::FaultPlan;
using QuenlorEmulation::FindNamedMachine;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::EncodedFrame;
using QuenlorNative::MediaFoundationH264Encoder;
using namespace QuenlorTest;

constexpr int kWidth = 128;
constexpr int kHeight = 96;

MachineDescription Named(const char* name) { return *FindNamedMachine(name); }

// The value of `key` (", conversion=") in the diagnostic line.
std::wstring Field(const std::wstring& line, const std::wstring& key) {
  const std::size_t at = line.find(key);
  if (at == std::wstring::npos) return L"?";
  const std::size_t start = at + key.size();
  return line.substr(start, line.find(L',', start) - start);
}

class Stream {
 public:
  explicit Stream(int width = kWidth, int height = kHeight) : width_(width), height_(height) {}
  HRESULT Start(std::uint32_t bitrate = 1000000) {
    return engine.Initialize(width_, height_, bitrate, 30.0f, 2.0f, nullptr);
  }
  HRESULT Encode(int index) {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(width_, height_, index);
    return engine.EncodeBgra(bitmap.Pixels(), bitmap.Stride(), frames);
  }
  std::wstring State() const { return engine.DiagnosticState(); }
  std::wstring Value(const wchar_t* key) const { return Field(State(), std::wstring(L", ") + key + L"="); }

  MediaFoundationH264Encoder engine;
  std::vector<EncodedFrame> frames;

 private:
  int width_;
  int height_;
};

TEST(GpuPathTest, TheDefaultMachineConvertsOnTheGpuAndEverySurfaceComesBack) {
  ScopedMachine machine(Named("default"));
  {
    Stream stream;
    ASSERT_EQ(stream.Start(), S_OK) << HostLastError(stream.engine);
    EXPECT_EQ(stream.Value(L"conversion"), L"gpu");
    EXPECT_EQ(stream.Value(L"gpuInit"), L"0x0");
    std::size_t mostTextures = 0;
    std::size_t mostPending = 0;
    for (int index = 0; index < 1000; ++index) {
      ASSERT_EQ(stream.Encode(index), S_OK) << index << ": " << HostLastError(stream.engine);
      mostTextures = std::max(mostTextures, QuenlorEmulation::LiveTextureCount());
      mostPending = std::max<std::size_t>(mostPending, std::stoul(stream.Value(L"pendingSurfaces")));
    }
    EXPECT_EQ(stream.Value(L"gpuAttempts"), L"1000");
    EXPECT_EQ(stream.Value(L"gpuFrames"), L"1000");
    EXPECT_EQ(stream.Value(L"cpuFrames"), L"0");
    EXPECT_EQ(stream.Value(L"gpuFallbacks"), L"0");
    // Every picture comes back in its own call.
    EXPECT_EQ(stream.frames.size(), 1000u);
    EXPECT_LE(mostPending, 2u);
    // The converter's upload and input textures and a pool of at most eight.
    EXPECT_LE(mostTextures, 2u + 8u);
    EXPECT_EQ(HostFailures(stream.engine), L"");
  }
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), 0u);
  EXPECT_EQ(QuenlorEmulation::LiveDeviceCount(), 0u);
}

// The encoder's adapter cannot convert: the hardware encoder is fed from memory.
TEST(GpuPathTest, WithoutAVideoProcessorTheHardwareEncoderGetsCpuFrames) {
  ScopedMachine machine(Named("no-video-processor"));
  Stream stream;
  ASSERT_EQ(stream.Start(), S_OK);
  EXPECT_TRUE(stream.engine.IsHardwareAccelerated());
  EXPECT_EQ(stream.Value(L"conversion"), L"cpu");
  EXPECT_EQ(stream.Value(L"gpuInit"), L"0x80004002");
  EXPECT_TRUE(Contains(HostFailures(stream.engine),
                       L"Initialize D3D11 BGRA-to-NV12 converter / Query ID3D11VideoDevice for color conversion "
                       L"failed [HRESULT=0x80004002, name=E_NOINTERFACE]"))
      << HostFailures(stream.engine);
  for (int index = 0; index < 5; ++index) ASSERT_EQ(stream.Encode(index), S_OK);
  EXPECT_EQ(stream.Value(L"cpuFrames"), L"5");
  EXPECT_EQ(stream.Value(L"gpuAttempts"), L"0");
  EXPECT_EQ(DecodeH264([&] {
              std::vector<std::uint8_t> all;
              for (const auto& frame : stream.frames) all.insert(all.end(), frame.data.begin(), frame.data.end());
              return all;
            }())
                .size(),
            5u);
}

TEST(GpuPathTest, RenderTargetOnlySurfacesAreAToleratedFallback) {
  MachineDescription description = Named("default");
  description.adapters.front().videoEncoderTextures = false;
  ScopedMachine machine(description);
  Stream stream;
  ASSERT_EQ(stream.Start(), S_OK);
  EXPECT_EQ(stream.Value(L"conversion"), L"gpu");
  EXPECT_TRUE(Contains(HostFailures(stream.engine),
                       L"Create video-encoder-bound NV12 output surface failed [HRESULT=0x80070057, name=E_INVALIDARG] "
                       L"(One or more arguments are not valid.) {component=D3D11 BGRA-to-NV12 converter, fallback "
                       L"succeeded}"))
      << HostFailures(stream.engine);
  ASSERT_EQ(stream.Encode(0), S_OK);
  EXPECT_EQ(stream.Value(L"gpuFrames"), L"1");
}

struct FallbackCase {
  const char* name;
  void (*adjust)(MachineDescription&);  // may be null
  void (*arm)(FaultPlan&);              // armed after frame 2
  std::wstring recorded;                // in the failure list
  std::wstring conversionAfter;         // "gpu": the fallback was for one frame only
  std::wstring gpuLast;
};

void PrintTo(const FallbackCase& value, std::ostream* out) { *out << value.name; }

class GpuFallbackTest : public testing::TestWithParam<FallbackCase> {};

// Every fallback keeps the stream going on the CPU path; only an exhausted
// pool is temporary.
TEST_P(GpuFallbackTest, TheFrameGoesThroughMemory) {
  const FallbackCase& fallback = GetParam();
  MachineDescription description = Named("default");
  if (fallback.adjust != nullptr) fallback.adjust(description);
  ScopedMachine machine(description);
  Stream stream;
  ASSERT_EQ(stream.Start(), S_OK);
  for (int index = 0; index < 3; ++index) ASSERT_EQ(stream.Encode(index), S_OK);
  if (fallback.arm != nullptr) fallback.arm(machine->Faults());
  for (int index = 3; index < 14; ++index)
    ASSERT_EQ(stream.Encode(index), S_OK) << index << HostLastError(stream.engine);
  EXPECT_TRUE(Contains(HostFailures(stream.engine), fallback.recorded)) << HostFailures(stream.engine);
  // A refused submission is the transform's answer, not a failed conversion.
  EXPECT_EQ(Contains(HostFailures(stream.engine), L"{fallback=CPU color conversion}"),
            fallback.name != std::string("RefusedSample"))
      << HostFailures(stream.engine);
  EXPECT_EQ(stream.Value(L"conversion"), fallback.conversionAfter);
  EXPECT_NE(stream.Value(L"cpuFrames"), L"0");
  EXPECT_NE(stream.Value(L"gpuFallbacks"), L"0");
  EXPECT_EQ(stream.Value(L"gpuLast"), fallback.gpuLast);
  EXPECT_EQ(std::stoul(stream.Value(L"gpuFrames")) + std::stoul(stream.Value(L"cpuFrames")), 14u);
  // Every frame still reaches the host, whichever way it went.
  std::vector<std::uint8_t> all;
  for (const auto& frame : stream.frames) all.insert(all.end(), frame.data.begin(), frame.data.end());
  const std::size_t delivered = stream.frames.size();
  EXPECT_EQ(DecodeH264(all).size(), delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, GpuFallbackTest,
    testing::Values(
        FallbackCase{"FailingBlit", nullptr,
                     [](FaultPlan& f) { f.Fail("ID3D11VideoContext::VideoProcessorBlt", E_FAIL).Times(1); },
                     L"] Run D3D11 VideoProcessorBlt failed [HRESULT=0x80004005, name=E_FAIL]", L"cpu", L"0x80004005"},
        FallbackCase{
            "RefusedSample", nullptr, [](FaultPlan& f) { f.Fail("IMFTransform::ProcessInput", E_FAIL).Times(1); },
            L"Process H.264 encoder input sample failed [HRESULT=0x80004005, name=E_FAIL]", L"cpu", L"0x80004005"},
        FallbackCase{"SurfaceBufferRefused", nullptr,
                     [](FaultPlan& f) { f.Fail("MFCreateDXGISurfaceBuffer", E_FAIL).Times(1); },
                     L"Wrap converted GPU NV12 texture in input sample failed [HRESULT=0x80004005, name=E_FAIL]",
                     L"cpu", L"0x80004005"}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// Surfaces go back to the pool when the encoder lets go of their samples,
// not when an output comes: an encoder that drops inputs returns them too,
// and every frame stays on the GPU.
TEST(GpuPathTest, AnEncoderThatDropsInputsStillReturnsTheirSurfaces) {
  MachineDescription description = Named("default");
  description.encoders.front().behaviour.droppedInputs = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ScopedMachine machine(description);
  Stream stream;
  ASSERT_EQ(stream.Start(), S_OK);
  for (int index = 0; index < 20; ++index) ASSERT_EQ(stream.Encode(index), S_OK) << index;
  EXPECT_EQ(stream.Value(L"gpuFrames"), L"20");
  EXPECT_EQ(stream.Value(L"gpuFallbacks"), L"0");
  EXPECT_EQ(stream.Value(L"pendingSurfaces"), L"0");
  EXPECT_EQ(stream.frames.size(), 10u);
  EXPECT_EQ(HostFailures(stream.engine), L"");
}

// An encoder that holds its input samples keeps their surfaces: the pool
// grows for each, and once all eight are out the bitmap goes through memory.
// (Ten frames with a queue of twelve: the engine never waits for a request.)
TEST(GpuPathTest, SurfacesTheEncoderStillReadsAreNotDrawnIntoAgain) {
  struct Case {
    const char* name;
    bool failGrowth;
    std::wstring text;
  };
  const Case cases[] = {
      {"pool growth", true, L"Create pooled NV12 output surface failed [HRESULT=0x80004005, name=E_FAIL]"},
      {"exhausted pool", false,
       L"] Acquire NV12 output surface from exhausted pool failed [HRESULT=0xC00D36B5, name=MF_E_NOTACCEPTING]"},
  };
  for (const Case& c : cases) {
    auto gate = std::make_shared<EncoderGate>();
    MachineDescription description = Named("default");
    description.encoders.front().behaviour.inputQueueDepth = 12;
    EncoderGate::Install(gate, description.encoders.front());
    ScopedMachine machine(description);
    machine->Clock().Set(1000);  // the waits for outputs of held pictures run out, not time
    Stream stream;
    ASSERT_EQ(stream.Start(), S_OK) << c.name;
    ASSERT_EQ(stream.Encode(0), S_OK) << c.name;  // the pool's first surface, held
    if (c.failGrowth) machine->Faults().Fail("ID3D11Device::CreateTexture2D", E_FAIL).Times(1);
    for (int index = 1; index < 10; ++index) ASSERT_EQ(stream.Encode(index), S_OK) << c.name << index;
    EXPECT_TRUE(Contains(HostFailures(stream.engine), c.text)) << c.name << ": " << HostFailures(stream.engine);
    // A texture the GPU cannot make moves bitmaps to memory for good; a pool
    // that runs dry is no failure of the GPU: it frees up as samples come back.
    EXPECT_EQ(stream.Value(L"gpuFrames"), c.failGrowth ? L"1" : L"8") << c.name;
    EXPECT_EQ(stream.Value(L"pendingSurfaces"), c.failGrowth ? L"1" : L"8") << c.name;
    EXPECT_EQ(stream.Value(L"conversion"), c.failGrowth ? L"cpu" : L"gpu") << c.name;
    gate->Open();
  }
}

TEST(GpuPathTest, FailedStepsAreNamedWhereTheHostLooks) {
  struct Case {
    const char* name;
    void (*arm)(FaultPlan&);
    std::wstring text;
  };
  const Case cases[] = {
      {"blit", [](FaultPlan& f) { f.Fail("ID3D11VideoContext::VideoProcessorBlt", E_FAIL).Times(1); },
       L"Convert bitmap BGRA to GPU NV12 / Run D3D11 VideoProcessorBlt failed [HRESULT=0x80004005, name=E_FAIL]"},
      {"surface buffer", [](FaultPlan& f) { f.Fail("MFCreateDXGISurfaceBuffer", E_FAIL).Times(1); },
       L"Create Media Foundation DXGI surface buffer failed [HRESULT=0x80004005, name=E_FAIL]"},
      {"sample", [](FaultPlan& f) { f.Fail("MFCreateTrackedSample", E_FAIL).Times(1); },
       L"Create GPU NV12 input sample object failed [HRESULT=0x80004005, name=E_FAIL]"},
      {"tracked sample",
       [](FaultPlan& f) { f.Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_IMFSample).Times(1); },
       L"Query IMFSample on tracked GPU NV12 input sample failed [HRESULT=0x80004002, name=E_NOINTERFACE]"},
      {"sample owner", [](FaultPlan& f) { f.Fail("IMFTrackedSample::SetAllocator", E_FAIL).Times(1); },
       L"Set owner of tracked GPU NV12 input sample failed [HRESULT=0x80004005, name=E_FAIL]"},
      {"attach", [](FaultPlan& f) { f.Fail("IMFSample::AddBuffer", E_FAIL).Times(1); },
       L"Attach DXGI surface buffer to GPU input sample failed [HRESULT=0x80004005, name=E_FAIL]"},
      // Without its current length the encoder still reads the surface.
      {"contiguous length", [](FaultPlan& f) { f.Fail("IMF2DBuffer::GetContiguousLength", E_FAIL).Times(1); },
       L"Read contiguous length of DXGI surface buffer failed [HRESULT=0x80004005, name=E_FAIL]"},
      {"current length", [](FaultPlan& f) { f.Fail("IMFMediaBuffer::SetCurrentLength", E_FAIL).Times(1); },
       L"Set DXGI surface buffer current length failed [HRESULT=0x80004005, name=E_FAIL]"},
  };
  for (const Case& c : cases) {
    ScopedMachine machine(Named("default"));
    Stream stream;
    ASSERT_EQ(stream.Start(), S_OK) << c.name;
    c.arm(machine->Faults());
    for (int index = 0; index < 3; ++index)
      ASSERT_EQ(stream.Encode(index), S_OK) << c.name << HostLastError(stream.engine);
    EXPECT_TRUE(Contains(HostFailures(stream.engine), c.text)) << c.name << ": " << HostFailures(stream.engine);
    EXPECT_EQ(stream.frames.size(), 3u) << c.name;
  }
}

// The lookup of MFCreateDXGISurfaceBuffer lasts for the process, so this
// runs in a child process of its own.
TEST(GpuPathTest, WithoutMFCreateDXGISurfaceBufferFramesGoThroughMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the statement; it is named after the process that waits for it.
  auto pathFor = [](int process) {
    return testing::TempDir() + "quenlor-no-surface-buffer-" + std::to_string(process) + ".txt";
  };
  const std::string path = pathFor(::getpid());
  EXPECT_EXIT(
      {
        MachineDescription description = Named("default");
        description.RemoveExport(L"mfplat.dll", "MFCreateDXGISurfaceBuffer");
        ScopedMachine machine(description);
        Stream stream;
        bool ok = stream.Start() == S_OK;
        for (int index = 0; ok && index < 3; ++index) ok = stream.Encode(index) == S_OK;
        std::ofstream out(pathFor(::getppid()));
        const std::wstring failures = stream.engine.DiagnosticFailures();
        const std::wstring conversion = stream.Value(L"conversion");
        out << std::string(failures.begin(), failures.end()) << '\n'
            << std::string(conversion.begin(), conversion.end()) << '\n'
            << stream.frames.size() << '\n';
        out.close();
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream in(path);
  std::string failures;
  std::string conversion;
  std::size_t frames = 0;
  std::getline(in, failures);
  std::getline(in, conversion);
  in >> frames;
  std::remove(path.c_str());
  const std::wstring seen = HostTextFromChild(std::wstring(failures.begin(), failures.end()));
  EXPECT_TRUE(Contains(seen, L"Resolve MFCreateDXGISurfaceBuffer failed [HRESULT=0x8007007F")) << failures;
  EXPECT_TRUE(Contains(seen, L"Wrap converted GPU NV12 texture in input sample failed [HRESULT=0x8007007F"))
      << failures;
  EXPECT_TRUE(Contains(seen, L"Convert bitmap BGRA to GPU NV12 failed [HRESULT=0x8007007F")) << failures;
  EXPECT_EQ(conversion, "cpu");
  EXPECT_EQ(frames, 3u);
}

// The asynchronous hardware encoder that stops asking for input: frames are
// dropped quietly until two seconds have passed without an event; then the
// encoder has failed and is replaced within the same call.
TEST(GpuPathTest, AHardwareEncoderSilentForTwoSecondsFails) {
  MachineDescription description = Named("default");
  description.encoders.front().behaviour.requestsInputFor = 3;
  ScopedMachine machine(description);
  machine->Clock().Set(1000);
  Stream stream;
  ASSERT_EQ(stream.Start(), S_OK);
  for (int index = 0; index < 5; ++index) ASSERT_EQ(stream.Encode(index), S_OK) << index;
  EXPECT_EQ(stream.Value(L"noInputTicks"), L"2");
  EXPECT_EQ(stream.Value(L"droppedFrames"), L"2");
  machine->Clock().Advance(2000);
  EXPECT_EQ(stream.Encode(5), S_OK);
  EXPECT_TRUE(StartsWith(HostLastError(stream.engine), L"Hardware H.264 encoder failed failed [HRESULT=0x800705B4"));
  EXPECT_TRUE(
      Contains(HostFailures(stream.engine), L"Wait for asynchronous H.264 input request failed [HRESULT=0x800705B4"));
  EXPECT_EQ(stream.Value(L"submitted"), L"1");  // the new transform took the frame
  EXPECT_EQ(stream.frames.size(), 4u);          // the old one's three, each in its call, and the new key frame
}

// The GPU path's stream, decoded, is the source: in order and close.
TEST(GpuPathTest, ADecodedGpuStreamMatchesTheSource) {
  ScopedMachine machine(Named("default"));
  constexpr int kWidth720 = 1280;
  constexpr int kHeight720 = 720;
  constexpr int kFrames = 16;
  Stream stream(kWidth720, kHeight720);
  ASSERT_EQ(stream.Start(8000000), S_OK);
  std::vector<std::vector<std::uint8_t>> sourceLuma;
  for (int index = 0; index < kFrames; ++index) {
    ASSERT_EQ(stream.Encode(index), S_OK);
    Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth720, kHeight720, index);
    std::vector<std::uint8_t> nv12;
    ASSERT_EQ(QuenlorNative::ConvertBgraToNv12(bitmap.Pixels(), bitmap.Stride(), kWidth720, kHeight720, nv12), S_OK);
    nv12.resize(static_cast<std::size_t>(kWidth720) * kHeight720);
    sourceLuma.push_back(std::move(nv12));
  }
  EXPECT_EQ(stream.Value(L"gpuFrames"), std::to_wstring(kFrames));
  std::vector<std::uint8_t> all;
  for (const auto& frame : stream.frames) all.insert(all.end(), frame.data.begin(), frame.data.end());
  const auto pictures = DecodeH264(all);
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
  double lowest = 99;
  for (std::size_t index = 0; index < pictures.size(); ++index) {
    const double psnr = PlanePsnr(pictures[index].planes[0], sourceLuma[index]);
    lowest = std::min(lowest, psnr);
    // A picture swapped with its neighbour would match that one better.
    if (index + 1 < pictures.size()) {
      EXPECT_GT(psnr, PlanePsnr(pictures[index].planes[0], sourceLuma[index + 1])) << index;
    }
  }
  EXPECT_GE(lowest, 38.0);
  RecordProperty("LowestLumaPsnr", std::to_string(lowest));
}

// A converter that cannot be set up leaves the hardware encoder fed from
// memory, with the converter's failed step named under its component.
TEST(GpuPathTest, AConverterThatCannotBeSetUpIsNamedAndTheEncoderGoesOn) {
  struct Case {
    const char* name;
    void (*adjust)(MachineDescription&);
    void (*arm)(FaultPlan&);
    std::wstring step;
    const wchar_t* code;
  };
  const Case cases[] = {
      {"video context", nullptr,
       [](FaultPlan& f) { f.Fail("IUnknown::QueryInterface", E_NOINTERFACE).WithKey(IID_ID3D11VideoContext); },
       L"Query ID3D11VideoContext for color conversion", L"0x80004002"},
      {"enumerator", nullptr, [](FaultPlan& f) { f.Fail("ID3D11VideoDevice::CreateVideoProcessorEnumerator", E_FAIL); },
       L"Create D3D11 video processor enumerator", L"0x80004005"},
      {"BGRA check", nullptr,
       [](FaultPlan& f) { f.Fail("ID3D11VideoProcessorEnumerator::CheckVideoProcessorFormat", E_FAIL); },
       L"Check D3D11 BGRA video processor input support", L"0x80004005"},
      {"NV12 check", nullptr,
       [](FaultPlan& f) { f.Fail("ID3D11VideoProcessorEnumerator::CheckVideoProcessorFormat", E_FAIL).FromCall(2); },
       L"Check D3D11 NV12 video processor output support", L"0x80004005"},
      {"no BGRA input", [](MachineDescription& m) { m.adapters.front().videoProcessor.bgraInput = false; }, nullptr,
       L"Verify D3D11 BGRA video processor input support", L"0x887A0004"},
      {"no NV12 output", [](MachineDescription& m) { m.adapters.front().videoProcessor.nv12Output = false; }, nullptr,
       L"Verify D3D11 NV12 video processor output support", L"0x887A0004"},
      {"no rate conversion", [](MachineDescription& m) { m.adapters.front().videoProcessor.rateConversions = 0; },
       nullptr, L"Verify D3D11 video processor rate conversion support", L"0x887A0004"},
      {"capabilities", nullptr,
       [](FaultPlan& f) { f.Fail("ID3D11VideoProcessorEnumerator::GetVideoProcessorCaps", E_FAIL); },
       L"Read D3D11 video processor capabilities", L"0x80004005"},
      {"processor", nullptr, [](FaultPlan& f) { f.Fail("ID3D11VideoDevice::CreateVideoProcessor", E_FAIL); },
       L"Create D3D11 video processor", L"0x80004005"},
      {"upload texture", nullptr, [](FaultPlan& f) { f.Fail("ID3D11Device::CreateTexture2D", E_FAIL); },
       L"Create D3D11 BGRA upload texture", L"0x80004005"},
      {"processor texture", nullptr, [](FaultPlan& f) { f.Fail("ID3D11Device::CreateTexture2D", E_FAIL).FromCall(2); },
       L"Create D3D11 BGRA video processor texture", L"0x80004005"},
      {"input view", nullptr, [](FaultPlan& f) { f.Fail("ID3D11VideoDevice::CreateVideoProcessorInputView", E_FAIL); },
       L"Create D3D11 video processor input view", L"0x80004005"},
  };
  for (const Case& c : cases) {
    MachineDescription description = Named("default");
    if (c.adjust != nullptr) c.adjust(description);
    ScopedMachine machine(description);
    if (c.arm != nullptr) c.arm(machine->Faults());
    Stream stream;
    ASSERT_EQ(stream.Start(), S_OK) << c.name;
    EXPECT_TRUE(stream.engine.IsHardwareAccelerated()) << c.name;
    EXPECT_EQ(stream.Value(L"conversion"), L"cpu") << c.name;
    EXPECT_EQ(stream.Value(L"gpuInit"), c.code) << c.name;
    EXPECT_TRUE(Contains(HostFailures(stream.engine),
                         L"Initialize D3D11 BGRA-to-NV12 converter / " + c.step + L" failed [HRESULT=" + c.code))
        << c.name << ": " << HostFailures(stream.engine);
    ASSERT_EQ(stream.Encode(0), S_OK) << c.name;
    EXPECT_EQ(stream.Value(L"cpuFrames"), L"1") << c.name;
  }
}

// A failed upload of the bitmap is a failed GPU conversion like any other.
TEST(GpuPathTest, AFailedUploadFallsBackToTheCpu) {
  ScopedMachine machine(Named("default"));
  Stream stream;
  ASSERT_EQ(stream.Start(), S_OK);
  machine->Faults().Fail("ID3D11DeviceContext::Map", E_OUTOFMEMORY).Times(1);
  ASSERT_EQ(stream.Encode(0), S_OK);
  EXPECT_TRUE(Contains(HostFailures(stream.engine),
                       L"Map D3D11 BGRA upload texture failed [HRESULT=0x8007000E, name=E_OUTOFMEMORY]"))
      << HostFailures(stream.engine);
  EXPECT_EQ(stream.Value(L"conversion"), L"cpu");
  EXPECT_EQ(stream.Value(L"cpuFrames"), L"1");
}

}  // namespace
