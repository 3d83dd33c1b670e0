// The emulated shader compiler and render pipeline: the HDR tone mapper
// compiles with D3DCompile from d3dcompiler_47.dll and draws with the device
// and its immediate context, so these must compile, refuse and draw as
// Windows does, for real.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "emulation/d3d11/Context.h"
#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/shaders/ShaderRuntime.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

// Each pixel: red from the constants, green from the source texel's red,
// blue from the column, so a pixel shows which texel and constant it read.
constexpr char kShader[] = R"(
cbuffer Parameters : register(b0) { float red; float3 unused; };
Texture2D<float4> source : register(t0);
float4 Vertex(uint id : SV_VertexID) : SV_Position
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
}
float4 Pixel(float4 position : SV_Position) : SV_Target
{
    float4 texel = source.Load(int3(position.xy, 0));
    return float4(red, texel.r, position.x / 255.0, 1);
}
)";

// Looks only in the system directory, so a DLL of the same name beside the program is not picked
// up. The module is handed back along with the function because the function pointer is good only
// while the module stays loaded.
pD3DCompile LoadCompiler(HMODULE* module) {
  *module = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (*module == nullptr) return nullptr;
  return QuenlorNative::ResolveExport<pD3DCompile>(*module, "D3DCompile");
}

// The result starts as E_FAIL, so a compiler that could not be loaded reads as a failure with no
// code and no message.
struct Compiled {
  HRESULT result = E_FAIL;
  ComPtr<ID3DBlob> code;
  std::string errors;
};

// Loads the compiler, compiles one entry point and unloads it again, so no call depends on an
// earlier one having loaded the DLL. wantErrors = false passes a null error pointer, which the
// compiler has to accept.
Compiled Compile(const char* source, const char* entryPoint, const char* target, bool wantErrors = true) {
  HMODULE module = nullptr;
  const pD3DCompile compile = LoadCompiler(&module);
  Compiled out;
  if (compile == nullptr) return out;
  ComPtr<ID3DBlob> errors;
  // The length leaves out the terminating zero. No macros, include handler or source name are
  // given, so the source must stand by itself.
  out.result =
      compile(source, std::strlen(source), nullptr, nullptr, nullptr, entryPoint, target, D3DCOMPILE_ENABLE_STRICTNESS,
              0, out.code.GetAddressOf(), wantErrors ? errors.GetAddressOf() : nullptr);
  // The message is read up to its terminating zero and copied, as the blob is released on return.
  // On success there may be no blob, and the string stays empty.
  if (errors) out.errors.assign(static_cast<const char*>(errors->GetBufferPointer()));
  FreeLibrary(module);
  return out;
}

// Builds the bits of a 16-bit float for a value of zero or from 2^-14 to below 65536; negative
// values are not handled. Zero is returned early because frexp gives it mantissa 0, and the
// formula would then make 0xFC00, minus infinity.
std::uint16_t Half(float value) {
  // Exact for the small integers over 255 used here: sign 0, 5-bit exponent, 10-bit mantissa.
  if (value == 0) return 0;
  int exponent = 0;
  const float mantissa = std::frexp(value, &exponent);  // value = mantissa * 2^exponent, mantissa in [0.5, 1)
  // frexp's mantissa starts at 0.5 and the format's at 1, so the exponent bias is 14 here and not
  // 15. 0.5 has exponent 0 and becomes 0x3800; 1.0 has exponent 1 and becomes 0x3C00. For 1/255
  // the exponent is -7 and the fraction 4.01 is cut to 4, giving 0x1C04.
  return static_cast<std::uint16_t>(((exponent + 14) << 10) | static_cast<int>((mantissa * 2 - 1) * 1024));
}

// Byte code goes straight from the compiler to the device here, and the refusals reuse those same
// blobs, changed in one respect at a time.
TEST(D3DCompileTest, CompilesForTheDeviceWhichTakesOnlyItsOwnStage) {
  ScopedMachine machine;
  const Compiled vertex = Compile(kShader, "Vertex", "vs_4_0");
  const Compiled pixel = Compile(kShader, "Pixel", "ps_4_0");
  ASSERT_EQ(vertex.result, S_OK) << vertex.errors;
  ASSERT_EQ(pixel.result, S_OK) << pixel.errors;
  // The blobs are dereferenced from here on, so an empty one has to end the test.
  ASSERT_TRUE(vertex.code && pixel.code);

  ComPtr<ID3D11Device> device = CreateVideoDevice();
  ComPtr<ID3D11VertexShader> vertexShader;
  ComPtr<ID3D11PixelShader> pixelShader;
  EXPECT_EQ(device->CreateVertexShader(vertex.code->GetBufferPointer(), vertex.code->GetBufferSize(), nullptr,
                                       vertexShader.GetAddressOf()),
            S_OK);
  EXPECT_EQ(device->CreatePixelShader(pixel.code->GetBufferPointer(), pixel.code->GetBufferSize(), nullptr,
                                      pixelShader.GetAddressOf()),
            S_OK);
  EXPECT_TRUE(vertexShader && pixelShader);
  // A null out-pointer only validates.
  EXPECT_EQ(device->CreatePixelShader(pixel.code->GetBufferPointer(), pixel.code->GetBufferSize(), nullptr, nullptr),
            S_FALSE);

  // The other stage's byte code, a damaged copy, a cut one and foreign bytes are refused.
  ComPtr<ID3D11VertexShader> refused;
  EXPECT_EQ(device->CreateVertexShader(pixel.code->GetBufferPointer(), pixel.code->GetBufferSize(), nullptr,
                                       refused.GetAddressOf()),
            E_INVALIDARG);
  // A refusal must also leave the out-pointer empty, not just return an error.
  EXPECT_FALSE(refused);
  std::vector<std::uint8_t> damaged(
      static_cast<const std::uint8_t*>(vertex.code->GetBufferPointer()),
      static_cast<const std::uint8_t*>(vertex.code->GetBufferPointer()) + vertex.code->GetBufferSize());
  // One flipped bit in the middle keeps the size and both ends right, so the damage shows only to
  // a check of the contents.
  damaged[damaged.size() / 2] ^= 0x40;
  EXPECT_EQ(device->CreateVertexShader(damaged.data(), damaged.size(), nullptr, refused.GetAddressOf()), E_INVALIDARG);
  // The bytes are intact but the stated size is 4 short, so the size itself has to be checked.
  EXPECT_EQ(device->CreateVertexShader(vertex.code->GetBufferPointer(), vertex.code->GetBufferSize() - 4, nullptr,
                                       refused.GetAddressOf()),
            E_INVALIDARG);
  // It begins with the four letters that compiled shaders begin with, so looking at those alone
  // would let it through.
  const char dxbc[] = "DXBC not ours at all, but long enough";
  EXPECT_EQ(device->CreateVertexShader(dxbc, sizeof dxbc, nullptr, refused.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(device->CreateVertexShader(nullptr, 0, nullptr, refused.GetAddressOf()), E_INVALIDARG);
}

// One source that must not compile. The pointers refer to literals and to kShader, which outlive
// the tests.
struct CompileFailure {
  const char* name;
  const char* source;
  const char* entryPoint;
  const char* target;
  const char* errorNames;  // a part of the message
};

// GoogleTest finds this by the argument's type and prints the case's name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const CompileFailure& c, std::ostream* out) { *out << c.name; }

class D3DCompileFailureTest : public ::testing::TestWithParam<CompileFailure> {};

TEST_P(D3DCompileFailureTest, FailsWithTheCompilersMessage) {
  ScopedMachine machine;
  // The parameter belongs to GoogleTest and stays valid for the length of the test, so a reference
  // is enough.
  const CompileFailure& c = GetParam();
  const Compiled withErrors = Compile(c.source, c.entryPoint, c.target);
  EXPECT_EQ(withErrors.result, E_FAIL);
  EXPECT_FALSE(withErrors.code);
  // Only a fragment is looked for, so the rest of the message may change freely.
  EXPECT_NE(withErrors.errors.find(c.errorNames), std::string::npos) << withErrors.errors;
  // Without an error blob asked for, the failure is the same.
  const Compiled silent = Compile(c.source, c.entryPoint, c.target, /*wantErrors=*/false);
  EXPECT_EQ(silent.result, E_FAIL);
  EXPECT_FALSE(silent.code);
}

// The cases that use kShader differ from a compiling call in the entry point or the target alone,
// so nothing else can be the cause of the failure. The lambda turns the case name into the test
// name, which must therefore be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3DCompileFailureTest,
    ::testing::Values(CompileFailure{"SyntaxError", "float4 Pixel(float4 p : SV_Position) : SV_Target { return q; }",
                                     "Pixel", "ps_4_0", "'q'"},
                      CompileFailure{"MissingEntryPoint", kShader, "Main", "ps_4_0", "Entry point not found"},
                      // The device runs vertex and pixel stages of model 4.0 only.
                      CompileFailure{"ComputeTarget", kShader, "Pixel", "cs_5_0", "cs_5_0"},
                      CompileFailure{"NewerPixelModel", kShader, "Pixel", "ps_5_0", "ps_5_0"},
                      CompileFailure{"UnknownTarget", kShader, "Pixel", "fx_2_0", "fx_2_0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(D3DCompileTest, AMachineWithoutTheCompilerFailsTheLoadAsWindowsDoes) {
  QuenlorEmulation::MachineDescription description = QuenlorEmulation::MachineDescription::Default();
  // If nothing was removed the load below would succeed for the wrong reason, so the test stops
  // here.
  ASSERT_TRUE(description.RemoveModule(L"d3dcompiler_47.dll"));
  ScopedMachine machine(description);
  // Clears an error left by an earlier call, which could otherwise pass for the one expected
  // below.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(D3DCompileTest, TheCompilerIsLoadedOnDemandAndAScriptedFailureReachesTheCaller) {
  ScopedMachine machine;
  // Not resident: a handle only once loaded.
  EXPECT_EQ(GetModuleHandleW(L"d3dcompiler_47.dll"), nullptr);
  // One failure is scripted: the first compile takes it and the second runs normally. The compiler
  // is loaded afresh for both, so the script outlasts the module.
  machine->Faults().Fail("D3DCompile", E_OUTOFMEMORY).Times(1);
  EXPECT_EQ(Compile(kShader, "Pixel", "ps_4_0").result, E_OUTOFMEMORY);
  EXPECT_EQ(Compile(kShader, "Pixel", "ps_4_0").result, S_OK);
}

// A device with the two shaders, a 16-byte constant buffer, a 16-bit float
// source and a BGRA target, bound as the tone mapper binds them.
class D3D11PipelineTest : public ::testing::Test {
 protected:
  // Width and height differ, so swapped axes show up. The width is below 10, so x + 10 y is
  // different for each texel, from 0 to 48.
  static constexpr UINT kWidth = 9, kHeight = 5;

  // Creates the objects but binds nothing; a test calls Bind itself. A failed ASSERT here makes
  // GoogleTest skip the test body, so tests can use the members unchecked.
  void SetUp() override {
    device_ = CreateVideoDevice();
    context_ = ContextOf(device_.Get());
    const Compiled vertex = Compile(kShader, "Vertex", "vs_4_0");
    const Compiled pixel = Compile(kShader, "Pixel", "ps_4_0");
    ASSERT_EQ(vertex.result, S_OK) << vertex.errors;
    ASSERT_EQ(pixel.result, S_OK) << pixel.errors;
    ASSERT_EQ(device_->CreateVertexShader(vertex.code->GetBufferPointer(), vertex.code->GetBufferSize(), nullptr,
                                          vertexShader_.GetAddressOf()),
              S_OK);
    ASSERT_EQ(device_->CreatePixelShader(pixel.code->GetBufferPointer(), pixel.code->GetBufferSize(), nullptr,
                                         pixelShader_.GetAddressOf()),
              S_OK);
    // One register of four floats, matching the shader's `red` and its three unused floats.
    // Constant buffers come in multiples of 16 bytes.
    const D3D11_BUFFER_DESC constantsDesc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ASSERT_EQ(device_->CreateBuffer(&constantsDesc, nullptr, constants_.GetAddressOf()), S_OK);
    const float red[4] = {0.5f, 0, 0, 0};
    // A default-usage buffer cannot be mapped, so it is filled this way. With no box the whole
    // buffer is copied, which is why the array has four floats though the shader reads one.
    context_->UpdateSubresource(constants_.Get(), 0, nullptr, red, 0, 0);

    // Source texel (x, y) has red (x + 10 y) / 255.
    std::vector<std::uint16_t> texels(kWidth * kHeight * 4, 0);
    for (UINT y = 0; y < kHeight; ++y) {
      // Only red is set; the other channels stay 0. Texel (3, 2) starts at element (2 * 9 + 3) * 4
      // = 84 and holds 23 / 255.
      for (UINT x = 0; x < kWidth; ++x) texels[(y * kWidth + x) * 4] = Half((x + 10.0f * y) / 255.0f);
    }
    // Four 16-bit channels take 8 bytes a texel, so a row is 72 bytes.
    const D3D11_SUBRESOURCE_DATA sourceData{texels.data(), kWidth * 8, 0};
    const D3D11_TEXTURE2D_DESC sourceDesc = QuenlorNative::PlainTextureDescription(
        kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
    ASSERT_EQ(device_->CreateTexture2D(&sourceDesc, &sourceData, source_.GetAddressOf()), S_OK);
    ASSERT_EQ(device_->CreateShaderResourceView(source_.Get(), nullptr, sourceView_.GetAddressOf()), S_OK);
    // The fill marks pixels that were not drawn: 0x5A is 90, while the green drawn here stays at
    // or below 48.
    target_ = BgraTexture(device_.Get(), kWidth, kHeight, std::vector<std::uint8_t>(kWidth * kHeight * 4, 0x5A),
                          D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    ASSERT_EQ(device_->CreateRenderTargetView(target_.Get(), nullptr, targetView_.GetAddressOf()), S_OK);
  }

  // Sets the whole state a draw depends on, reading the members as they are now. A test that swaps
  // a member does so before the call, and one that changes the bound state does so after it, or
  // Bind would overwrite the change.
  void Bind(float viewportWidth = kWidth, float viewportHeight = kHeight) {
    const D3D11_VIEWPORT viewport{0, 0, viewportWidth, viewportHeight, 0, 1};
    context_->RSSetViewports(1, &viewport);
    // The default rasterizer state culls back faces. The shader's triangle runs clockwise on
    // screen, which makes it a front face.
    context_->RSSetState(nullptr);
    ID3D11RenderTargetView* targets[] = {targetView_.Get()};
    context_->OMSetRenderTargets(1, targets, nullptr);
    // No blend state means the shader's output replaces the pixel. The mask lets through every
    // sample.
    context_->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    context_->OMSetDepthStencilState(nullptr, 0);
    // No vertex data is needed, since the shader works from the vertex number. Numbers 0, 1 and 2
    // give the corners (-1, 1), (3, 1) and (-1, -3), one triangle that covers the whole viewport.
    context_->IASetInputLayout(nullptr);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->VSSetShader(vertexShader_.Get(), nullptr, 0);
    context_->GSSetShader(nullptr, nullptr, 0);
    context_->PSSetShader(pixelShader_.Get(), nullptr, 0);
    ID3D11Buffer* buffers[] = {constants_.Get()};
    // Slot 0 is register b0 in the shader, and slot 0 of the resources below is t0.
    context_->PSSetConstantBuffers(0, 1, buffers);
    ID3D11ShaderResourceView* views[] = {sourceView_.Get()};
    context_->PSSetShaderResources(0, 1, views);
  }

  // Lets go of every reference to what Bind bound; only the context holds it then.
  void ReleaseWhatIsBound() {
    targetView_.Reset();
    target_.Reset();
    sourceView_.Reset();
    source_.Reset();
    pixelShader_.Reset();
    vertexShader_.Reset();
    constants_.Reset();
  }

  // Whether pixel (x, y) holds what the shader draws there.
  ::testing::AssertionResult Drawn(const std::vector<std::uint8_t>& pixels, UINT x, UINT y) {
    const std::uint8_t* p = pixels.data() + (y * kWidth + x) * 4;
    // Pixel (3, 2) should hold 3, 23, 128, 255. Blue comes from the pixel's centre, so it is
    // really 3.5 and may round to 4. Red is 0.5 * 255 = 127.5, so this holds only while the
    // constant set in SetUp is in place.
    const int expected[4] = {static_cast<int>(x + 0.5), static_cast<int>(x + 10 * y), 128, 255};  // B, G, R, A
    for (int channel = 0; channel < 4; ++channel) {
      // A difference of one step is allowed, which covers either rounding of those halves. Both
      // sides are ints, so the difference can go below zero.
      if (std::abs(p[channel] - expected[channel]) > 1) {
        return ::testing::AssertionFailure()
               << "channel " << channel << " is " << int{p[channel]} << ", not " << expected[channel];
      }
    }
    return ::testing::AssertionSuccess();
  }

  ScopedMachine machine_;  // made before SetUp, gone after everything below
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11VertexShader> vertexShader_;
  ComPtr<ID3D11PixelShader> pixelShader_;
  ComPtr<ID3D11Buffer> constants_;
  ComPtr<ID3D11Texture2D> source_;
  ComPtr<ID3D11ShaderResourceView> sourceView_;
  ComPtr<ID3D11Texture2D> target_;
  ComPtr<ID3D11RenderTargetView> targetView_;
};

TEST_F(D3D11PipelineTest, DrawRunsTheBoundShadersIntoTheTargetsPixels) {
  // Without a working shader runtime the draws could not run, so the test stops and names the
  // driver file it needs.
  ASSERT_TRUE(QuenlorEmulation::ShaderRuntimeReady().succeeded)
      << "the draw needs Vulkan's CPU driver at " << QuenlorEmulation::VulkanDriverFile();
  Bind();
  // The counters are compared as differences, so draws made before this point do not matter.
  const std::uint64_t builtBefore = QuenlorEmulation::PipelinesBuilt();
  const std::uint64_t inPlaceBefore = QuenlorEmulation::DrawsInPlace();
  context_->Draw(3, 0);
  EXPECT_EQ(QuenlorEmulation::LastDrawReport(context_.Get()), "drawn");
  const std::vector<std::uint8_t> pixels = ReadBack(device_.Get(), target_.Get());
  for (UINT y = 0; y < kHeight; ++y) {
    for (UINT x = 0; x < kWidth; ++x) EXPECT_TRUE(Drawn(pixels, x, y)) << "pixel " << x << "," << y;
  }
  EXPECT_EQ(device_->GetDeviceRemovedReason(), S_OK);

  // New constants reach the next draw, which reuses the pipeline.
  const float red[4] = {1.0f, 0, 0, 0};
  context_->UpdateSubresource(constants_.Get(), 0, nullptr, red, 0, 0);
  context_->Draw(3, 0);
  // Byte 2 of a BGRA pixel is red. It was about 128 after the first draw, so 255 can only come
  // from the new constant.
  EXPECT_EQ(ReadBack(device_.Get(), target_.Get())[2], 255);
  // Two draws, one pipeline: a change of constants must not cause another build.
  EXPECT_EQ(QuenlorEmulation::PipelinesBuilt(), builtBefore + 1);
  // A texture is drawn in its own memory, with no copies.
  EXPECT_EQ(QuenlorEmulation::DrawsInPlace(), inPlaceBefore + 2);
}

// The mask is applied to a target of one sample too: its bit 0 alone decides.
TEST_F(D3D11PipelineTest, ASampleMaskWithBitZeroDraws) {
  Bind();
  // Replaces the full mask that Bind has just set, so it has to come after Bind.
  context_->OMSetBlendState(nullptr, nullptr, 0x1u);
  context_->Draw(3, 0);
  EXPECT_EQ(QuenlorEmulation::LastDrawReport(context_.Get()), "drawn");
  EXPECT_TRUE(Drawn(ReadBack(device_.Get(), target_.Get()), 1, 1));
}

TEST_F(D3D11PipelineTest, TheViewportBoundsTheDraw) {
  // The triangle shrinks with the viewport, but the shader reads its texel and column by target
  // position. The pixels inside therefore hold the same values as in a full draw, and Drawn still
  // applies.
  Bind(/*viewportWidth=*/4, /*viewportHeight=*/2);
  context_->Draw(3, 0);
  const std::vector<std::uint8_t> pixels = ReadBack(device_.Get(), target_.Get());
  for (UINT y = 0; y < kHeight; ++y) {
    for (UINT x = 0; x < kWidth; ++x) {
      if (x < 4 && y < 2) {
        EXPECT_TRUE(Drawn(pixels, x, y)) << "pixel " << x << "," << y;
      } else {
        // Green alone tells the two apart, as a drawn green never reaches 0x5A.
        EXPECT_EQ(pixels[(y * kWidth + x) * 4 + 1], 0x5A) << "pixel " << x << "," << y << " outside the viewport";
      }
    }
  }
}

// A 16-bit float render target takes the shader's values unrounded to 8 bits.
TEST_F(D3D11PipelineTest, DrawsIntoAHalfFloatTarget) {
  ComPtr<ID3D11Texture2D> floatTarget = CreateTexture(
      device_.Get(), QuenlorNative::PlainTextureDescription(kWidth, kHeight, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                            D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET));
  // Takes the place of the BGRA view from SetUp. It must come before Bind, which binds whatever
  // targetView_ holds at that moment.
  ASSERT_EQ(device_->CreateRenderTargetView(floatTarget.Get(), nullptr, targetView_.ReleaseAndGetAddressOf()), S_OK);
  Bind();
  context_->Draw(3, 0);
  ASSERT_EQ(QuenlorEmulation::LastDrawReport(context_.Get()), "drawn");
  const std::vector<std::uint8_t> bytes = ReadBack(device_.Get(), floatTarget.Get());
  for (UINT y = 0; y < kHeight; ++y) {
    for (UINT x = 0; x < kWidth; ++x) {
      std::uint16_t rgba[4];
      // The bytes are copied into 16-bit values rather than read through a cast pointer, which
      // would break the aliasing rules.
      std::memcpy(rgba, bytes.data() + (y * kWidth + x) * 8, sizeof rgba);
      EXPECT_EQ(rgba[0], Half(0.5f)) << x << "," << y;
      // The comparison is exact: the source's half floats pass through the shader and must come
      // back with the same bits. Blue is not compared, since the shader works it out by a division
      // that may round differently from Half.
      EXPECT_EQ(rgba[1], Half((x + 10.0f * y) / 255.0f)) << x << "," << y;
      EXPECT_EQ(rgba[3], Half(1.0f)) << x << "," << y;
    }
  }
}

// Direct3D 11's context holds what is bound: views, shaders and buffers
// released while bound still draw, and they go, with their textures, only
// when they are unbound.
TEST_F(D3D11PipelineTest, AReleasedBoundObjectLivesOnUntilUnbound) {
  Bind();
  // Counted while the fixture and the context both hold the source and the target, so the later
  // counts show which of the two has gone.
  const std::size_t textures = QuenlorEmulation::LiveTextureCount();
  ReleaseWhatIsBound();
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), textures);
  context_->Draw(3, 0);
  EXPECT_EQ(QuenlorEmulation::LastDrawReport(context_.Get()), "drawn");

  // A slot is cleared with an array holding one null; the array itself must not be null when the
  // count is 1.
  ID3D11ShaderResourceView* const noView = nullptr;
  context_->PSSetShaderResources(0, 1, &noView);
  // The context held the view and the view held the source texture, so clearing the slot frees
  // both.
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), textures - 1);
  // A count of zero unbinds all render targets, and the target texture goes with its view.
  context_->OMSetRenderTargets(0, nullptr, nullptr);
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), textures - 2);
  context_->VSSetShader(nullptr, nullptr, 0);
  context_->PSSetShader(nullptr, nullptr, 0);
  context_->Draw(3, 0);
  // The pixel shader and the target are missing too, so this also fixes which lack is reported
  // first.
  EXPECT_EQ(QuenlorEmulation::LastDrawReport(context_.Get()), "no vertex shader is bound");
}

// The context's hold keeps no device alive: a device released with objects
// still bound goes, and takes them along.
TEST_F(D3D11PipelineTest, ADeviceReleasedWithObjectsBoundTakesThemAlong) {
  Bind();
  const std::size_t textures = QuenlorEmulation::LiveTextureCount();
  const std::size_t devices = QuenlorEmulation::LiveDeviceCount();
  ReleaseWhatIsBound();
  // The fixture's own pointers to context and device both go, leaving nothing outside the device
  // that could keep it alive.
  context_.Reset();
  device_.Reset();
  EXPECT_EQ(QuenlorEmulation::LiveDeviceCount(), devices - 1);
  // The two are the source and the target, which until now lived on through the bound views.
  EXPECT_EQ(QuenlorEmulation::LiveTextureCount(), textures - 2);
}

// A draw that cannot run draws nothing and says why.
struct MissingState {
  const char* name;
  // Spoils one part of a complete state. A plain function pointer is enough because the cases'
  // lambdas capture nothing.
  void (*unbind)(ID3D11DeviceContext* context);
  const char* report;
};

void PrintTo(const MissingState& c, std::ostream* out) { *out << c.name; }

// Combines the pipeline fixture with a parameter, so the cases share SetUp, Bind and the filled
// target.
class D3D11PipelineMissingStateTest : public D3D11PipelineTest, public ::testing::WithParamInterface<MissingState> {};

TEST_P(D3D11PipelineMissingStateTest, DrawsNothing) {
  Bind();
  // Must follow Bind, which would put the missing piece back.
  GetParam().unbind(context_.Get());
  context_->Draw(3, 0);
  // Draw returns nothing, so the report is the only place where the reason can be seen.
  EXPECT_EQ(QuenlorEmulation::LastDrawReport(context_.Get()), GetParam().report);
  // Read from the texture itself: a removed device maps nothing.
  const QuenlorEmulation::Subresource& target = QuenlorEmulation::Texture2D::From(target_.Get())->At(0);
  for (UINT y = 0; y < kHeight; ++y) {
    // Takes the row's 36 bytes of pixels and no padding. Comparing vectors makes a failure print
    // the bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(target.Row(y), target.Row(y) + kWidth * 4),
              std::vector<std::uint8_t>(kWidth * 4, 0x5A))
        << "row " << y;
  }
}

// Each case takes away or alters one thing after a full Bind, so the expected report can have only
// that one cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11PipelineMissingStateTest,
    ::testing::Values(
        MissingState{"NoVertexShader", [](ID3D11DeviceContext* c) { c->VSSetShader(nullptr, nullptr, 0); },
                     "no vertex shader is bound"},
        MissingState{"NoPixelShader", [](ID3D11DeviceContext* c) { c->PSSetShader(nullptr, nullptr, 0); },
                     "no pixel shader is bound"},
        MissingState{"NoRenderTarget", [](ID3D11DeviceContext* c) { c->OMSetRenderTargets(0, nullptr, nullptr); },
                     "no render target is bound in slot 0"},
        MissingState{"NoViewport", [](ID3D11DeviceContext* c) { c->RSSetViewports(0, nullptr); }, "no viewport is set"},
        // Bit 0 covers a target of one sample; the other bits do not count.
        MissingState{"SampleMaskOfOtherSamples",
                     [](ID3D11DeviceContext* c) { c->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFEu); },
                     "the sample mask leaves out the render target's only sample"},
        MissingState{"TriangleStrip",
                     [](ID3D11DeviceContext* c) { c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP); },
                     "the primitive topology is not a triangle list (the only one emulated)"},
        // A scripted failure drops the call, as a void call of Direct3D fails.
        MissingState{"ADroppedDraw",
                     [](ID3D11DeviceContext*) {
                       // The fault is scripted on the current machine, the one the fixture made.
                       // The dropped draw would have been the context's first, so its report still
                       // has the starting text.
                       QuenlorEmulation::Machine().Faults().Fail("ID3D11DeviceContext::Draw", E_FAIL);
                     },
                     "no draw yet"},
        MissingState{"ARemovedDevice",
                     [](ID3D11DeviceContext* c) {
                       ComPtr<ID3D11Device> device;
                       // GetDevice adds a reference, which the local pointer releases; the fixture
                       // keeps the device itself alive.
                       c->GetDevice(device.GetAddressOf());
                       QuenlorEmulation::RemoveDevice(device.Get());
                     },
                     "the device is removed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Views, buffers and shaders Windows refuses.
struct Refusal {
  const char* name;
  // Tries one creation on the device it is given and returns the result; whatever it made is
  // released before it returns.
  HRESULT (*make)(ID3D11Device* device);
  // May be S_OK: some cases are the permitted neighbours of a refused one, and show that the
  // device does not simply refuse everything.
  HRESULT expected;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class D3D11PipelineRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(D3D11PipelineRefusalTest, IsRefused) {
  // The machine is declared before the device, so it is destroyed after it.
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  EXPECT_EQ(GetParam().make(device.Get()), GetParam().expected);
}

// Makes an 8 x 8 texture with the given bind flags and asks for the default view of one kind. If a
// failing call still leaves an object behind, it returns S_OK, which cannot match the error a
// refusal case expects.
HRESULT ViewOn(ID3D11Device* device, DXGI_FORMAT format, UINT bind, bool renderTarget) {
  ComPtr<ID3D11Texture2D> texture =
      CreateTexture(device, QuenlorNative::PlainTextureDescription(8, 8, format, D3D11_USAGE_DEFAULT, bind));
  ComPtr<ID3D11ShaderResourceView> shaderView;
  ComPtr<ID3D11RenderTargetView> targetView;
  const HRESULT hr = renderTarget ? device->CreateRenderTargetView(texture.Get(), nullptr, targetView.GetAddressOf())
                                  : device->CreateShaderResourceView(texture.Get(), nullptr, shaderView.GetAddressOf());
  // No half-made object on failure.
  if (FAILED(hr) && (shaderView || targetView)) return S_OK;
  return hr;
}

// Reports only whether such a buffer can be made; the buffer is released on return. The defaults
// describe a buffer that the CPU cannot reach.
HRESULT BufferOf(ID3D11Device* device, UINT bytes, UINT bind, D3D11_USAGE usage = D3D11_USAGE_DEFAULT,
                 UINT cpuAccess = 0) {
  const D3D11_BUFFER_DESC desc{bytes, usage, bind, cpuAccess, 0, 0};
  ComPtr<ID3D11Buffer> buffer;
  return device->CreateBuffer(&desc, nullptr, buffer.GetAddressOf());
}

// The cases sit close to the limits. 20 bytes is not a multiple of 16. 65536 + 16 is one, so it
// can fail only for exceeding 4096 registers of 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, D3D11PipelineRefusalTest,
    ::testing::Values(
        Refusal{"ShaderResourceViewOfARenderTargetOnly",
                [](ID3D11Device* d) { return ViewOn(d, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET, false); },
                E_INVALIDARG},
        Refusal{
            "RenderTargetViewOfAShaderResourceOnly",
            [](ID3D11Device* d) { return ViewOn(d, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE, true); },
            E_INVALIDARG},
        Refusal{"ShaderResourceViewOfAFloatSource",
                [](ID3D11Device* d) {
                  // The same texture is refused as a render target in the case above, so the bind
                  // flag decides and not the format.
                  return ViewOn(d, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_SHADER_RESOURCE, false);
                },
                S_OK},
        Refusal{"RenderTargetViewOfABgraTarget",
                [](ID3D11Device* d) { return ViewOn(d, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET, true); },
                S_OK},
        Refusal{"ViewOfNoResource",
                [](ID3D11Device* d) {
                  ComPtr<ID3D11ShaderResourceView> view;
                  return d->CreateShaderResourceView(nullptr, nullptr, view.GetAddressOf());
                },
                E_INVALIDARG},
        Refusal{"ViewOfAnotherDevicesTexture",
                [](ID3D11Device* d) {
                  // Both devices are made on adapter 0, so sharing an adapter is not enough: a
                  // view needs a texture of its own device. The texture is otherwise fit for this
                  // view.
                  ComPtr<ID3D11Device> other = CreateVideoDevice();
                  ComPtr<ID3D11Texture2D> texture = CreateTexture(
                      other.Get(),
                      QuenlorNative::PlainTextureDescription(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                                                             D3D11_BIND_RENDER_TARGET));
                  ComPtr<ID3D11RenderTargetView> view;
                  return d->CreateRenderTargetView(texture.Get(), nullptr, view.GetAddressOf());
                },
                E_INVALIDARG},
        Refusal{"ConstantBufferOfSixteenBytes",
                [](ID3D11Device* d) { return BufferOf(d, 16, D3D11_BIND_CONSTANT_BUFFER); }, S_OK},
        Refusal{"ConstantBufferNotOfWholeRegisters",
                [](ID3D11Device* d) { return BufferOf(d, 20, D3D11_BIND_CONSTANT_BUFFER); }, E_INVALIDARG},
        Refusal{"ConstantBufferAlsoAVertexBuffer",
                [](ID3D11Device* d) { return BufferOf(d, 16, D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_VERTEX_BUFFER); },
                E_INVALIDARG},
        Refusal{"ConstantBufferLargerThan4096Registers",
                [](ID3D11Device* d) { return BufferOf(d, 65536 + 16, D3D11_BIND_CONSTANT_BUFFER); }, E_INVALIDARG},
        Refusal{"EmptyBuffer", [](ID3D11Device* d) { return BufferOf(d, 0, D3D11_BIND_CONSTANT_BUFFER); },
                E_INVALIDARG},
        Refusal{"DefaultBufferWithCpuAccess",
                [](ID3D11Device* d) {
                  return BufferOf(d, 16, D3D11_BIND_CONSTANT_BUFFER, D3D11_USAGE_DEFAULT, D3D11_CPU_ACCESS_WRITE);
                },
                E_INVALIDARG},
        Refusal{"ScriptedFailureOfCreateBuffer",
                [](ID3D11Device* d) {
                  // The request below is the one that succeeds in ConstantBufferOfSixteenBytes, so
                  // the error can only be the scripted one.
                  QuenlorEmulation::Machine().Faults().Fail("ID3D11Device::CreateBuffer", E_OUTOFMEMORY);
                  return BufferOf(d, 16, D3D11_BIND_CONSTANT_BUFFER);
                },
                E_OUTOFMEMORY},
        Refusal{"BufferOnARemovedDevice",
                [](ID3D11Device* d) {
                  // The device is removed before the call, and the otherwise valid request must
                  // then report the removal instead of succeeding.
                  QuenlorEmulation::RemoveDevice(d);
                  return BufferOf(d, 16, D3D11_BIND_CONSTANT_BUFFER);
                },
                DXGI_ERROR_DEVICE_REMOVED}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
