// The emulation's shader compiler and Vulkan runtime on their own: targets,
// compile errors, and the byte order and orientation of what a draw writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "emulation/shaders/ShaderCompiler.h"
#include "emulation/shaders/ShaderRuntime.h"

namespace {

using QuenlorEmulation::CompileHlsl;
using QuenlorEmulation::ShaderStage;

// Red from the constants, green from the row, blue from the column.
constexpr const char* kGradient = R"(
cbuffer Parameters : register(b0) { float red; float3 unused; };
float4 Vertex(uint id : SV_VertexID) : SV_Position
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
}
float4 Pixel(float4 position : SV_Position) : SV_Target
{
    return float4(red, position.y / 255.0, position.x / 255.0, 1);
}
)";

// The gradient's draw of `width` x `height` into `target`, rows `pitch` apart.
QuenlorEmulation::FullScreenDraw GradientDraw(const QuenlorEmulation::CompiledShader& vertex,
                                              const QuenlorEmulation::CompiledShader& pixel,
                                              const float (&constants)[4], std::uint32_t width, std::uint32_t height,
                                              std::uint8_t* target, std::uint32_t pitch) {
  QuenlorEmulation::FullScreenDraw draw;
  draw.vertexShader = &vertex;
  draw.pixelShader = &pixel;
  draw.constants = constants;
  draw.constantsSize = sizeof constants;
  draw.width = width;
  draw.height = height;
  draw.target = target;
  draw.targetRowPitch = pitch;
  return draw;
}

TEST(ShaderCompiler, TargetsNameTheStage) {
  struct Case {
    const char* target;
    bool known;
    ShaderStage stage;
  };
  for (const Case& c : {Case{"vs_4_0", true, ShaderStage::Vertex}, Case{"ps_4_0", true, ShaderStage::Pixel},
                        Case{"ps_5_0", true, ShaderStage::Pixel}, Case{"cs_5_0", false, ShaderStage::Vertex},
                        Case{"ps_3_0", false, ShaderStage::Vertex}, Case{"vs_4", false, ShaderStage::Vertex},
                        Case{"", false, ShaderStage::Vertex}}) {
    ShaderStage stage = ShaderStage::Vertex;
    EXPECT_EQ(QuenlorEmulation::StageOfTarget(c.target, &stage), c.known) << c.target;
    if (c.known) {
      EXPECT_EQ(stage, c.stage) << c.target;
    }
  }
}

TEST(ShaderCompiler, FailuresCarryAMessage) {
  const auto syntax = CompileHlsl("float4 Pixel(float4 p : SV_Position) : SV_Target { return q; }", "Pixel", "ps_4_0");
  EXPECT_FALSE(syntax.succeeded);
  EXPECT_TRUE(syntax.spirv.empty());
  EXPECT_NE(syntax.messages.find("'q'"), std::string::npos) << syntax.messages;

  const auto missingEntry = CompileHlsl(kGradient, "Main", "ps_4_0");
  EXPECT_FALSE(missingEntry.succeeded);
  EXPECT_FALSE(missingEntry.messages.empty());

  const auto badTarget = CompileHlsl(kGradient, "Pixel", "fx_2_0");
  EXPECT_FALSE(badTarget.succeeded);
  EXPECT_NE(badTarget.messages.find("fx_2_0"), std::string::npos) << badTarget.messages;

  const auto good = CompileHlsl(kGradient, "Pixel", "ps_4_0");
  EXPECT_TRUE(good.succeeded) << good.messages;
  ASSERT_FALSE(good.spirv.empty());
  EXPECT_EQ(good.spirv[0], 0x07230203u) << "SPIR-V magic number";
}

TEST(ShaderRuntime, DrawsEveryPixelAtItsPositionInTheTargetsByteOrder) {
  const auto ready = QuenlorEmulation::ShaderRuntimeReady();
  ASSERT_TRUE(ready.succeeded) << "the shader runtime needs Vulkan's CPU driver at "
                               << QuenlorEmulation::VulkanDriverFile() << ": " << ready.message;
  const auto vertex = CompileHlsl(kGradient, "Vertex", "vs_4_0");
  const auto pixel = CompileHlsl(kGradient, "Pixel", "ps_4_0");
  ASSERT_TRUE(vertex.succeeded && pixel.succeeded) << vertex.messages << pixel.messages;
  const float constants[4] = {0.5f, 0, 0, 0};
  constexpr std::uint32_t kWidth = 7, kHeight = 5, kPitch = kWidth * 4 + 4;
  for (auto format :
       {QuenlorEmulation::RenderTargetFormat::Bgra8Unorm, QuenlorEmulation::RenderTargetFormat::Rgba8Unorm}) {
    std::vector<std::uint8_t> target(kPitch * kHeight, 0x5A);
    QuenlorEmulation::FullScreenDraw draw =
        GradientDraw(vertex, pixel, constants, kWidth, kHeight, target.data(), kPitch);
    draw.targetFormat = format;
    const auto outcome = QuenlorEmulation::RunFullScreenDraw(draw);
    ASSERT_TRUE(outcome.succeeded) << outcome.message;
    const bool bgra = format == QuenlorEmulation::RenderTargetFormat::Bgra8Unorm;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::uint8_t* p = target.data() + y * kPitch + x * 4;
        const int red = bgra ? p[2] : p[0], blue = bgra ? p[0] : p[2];
        // Pixel centres are at half coordinates: row y has y + 0.5.
        EXPECT_NEAR(red, 128, 1) << x << "," << y;
        EXPECT_NEAR(p[1], y + 0.5, 1) << x << "," << y;
        EXPECT_NEAR(blue, x + 0.5, 1) << x << "," << y;
        EXPECT_EQ(p[3], 255);
      }
      // The padding past each row is left alone.
      EXPECT_EQ(target[y * kPitch + kWidth * 4], 0x5A);
    }
  }
}

// A target in page-aligned memory is drawn where it is; anywhere else, or
// with too little memory after it, through copies. Both change the same
// pixels: inside the viewport only, never the padding past each row.
TEST(ShaderRuntime, DrawingInPlaceChangesWhatCopyingDoes) {
  const auto vertex = CompileHlsl(kGradient, "Vertex", "vs_4_0");
  const auto pixel = CompileHlsl(kGradient, "Pixel", "ps_4_0");
  ASSERT_TRUE(vertex.succeeded && pixel.succeeded) << vertex.messages << pixel.messages;
  constexpr std::uint32_t kWidth = 37, kHeight = 9, kPitch = 256;
  constexpr std::size_t kPage = 4096;
  const float constants[4] = {0.25f, 0, 0, 0};
  auto draw = [&](std::uint8_t* target, std::size_t targetBytes) {
    std::memset(target, 0x5A, kPitch * kHeight);
    QuenlorEmulation::FullScreenDraw run = GradientDraw(vertex, pixel, constants, kWidth, kHeight, target, kPitch);
    run.targetBytes = targetBytes;
    run.viewportX = 3;
    run.viewportY = 2;
    run.viewportWidth = 30;
    run.viewportHeight = 5;
    const std::uint64_t before = QuenlorEmulation::DrawsInPlace();
    const auto outcome = QuenlorEmulation::RunFullScreenDraw(run);
    EXPECT_TRUE(outcome.succeeded) << outcome.message;
    return QuenlorEmulation::DrawsInPlace() - before;
  };
  std::unique_ptr<std::uint8_t, decltype(&std::free)> pages(
      static_cast<std::uint8_t*>(std::aligned_alloc(kPage, kPage)), &std::free);
  ASSERT_NE(pages, nullptr);
  std::vector<std::uint8_t> copied(kPitch * kHeight + 1);
  EXPECT_EQ(draw(copied.data() + 1, copied.size() - 1), 0u) << "memory off a page boundary is copied";
  const std::vector<std::uint8_t> expected(copied.begin() + 1, copied.end());
  EXPECT_EQ(draw(pages.get(), kPage), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(pages.get(), pages.get() + kPitch * kHeight), expected);
  EXPECT_EQ(draw(pages.get(), kPitch * kHeight), 0u) << "the driver lays out whole blocks of four rows";
  EXPECT_EQ(std::vector<std::uint8_t>(pages.get(), pages.get() + kPitch * kHeight), expected);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kPitch / 4; ++x) {
      const bool inside = x >= 3 && x < 33 && y >= 2 && y < 7;
      EXPECT_EQ(expected[y * kPitch + x * 4 + 3], inside ? 255 : 0x5A) << x << "," << y;
    }
  }
}

// Draws of the same shaders and target size share one pipeline, from any
// thread, and each still reads its own constants.
TEST(ShaderRuntime, RepeatedDrawsReuseTheirPipelineFromSeveralThreads) {
  const auto vertex = CompileHlsl(kGradient, "Vertex", "vs_4_0");
  const auto pixel = CompileHlsl(kGradient, "Pixel", "ps_4_0");
  ASSERT_TRUE(vertex.succeeded && pixel.succeeded) << vertex.messages << pixel.messages;
  constexpr std::uint32_t kWidth = 3, kHeight = 2;
  auto drawRed = [&](float red, std::vector<std::uint8_t>* target) {
    const float constants[4] = {red, 0, 0, 0};
    target->assign(kWidth * 4 * kHeight, 0);
    return QuenlorEmulation::RunFullScreenDraw(
               GradientDraw(vertex, pixel, constants, kWidth, kHeight, target->data(), kWidth * 4))
        .succeeded;
  };
  std::vector<std::uint8_t> first;
  ASSERT_TRUE(drawRed(0, &first));
  const std::uint64_t built = QuenlorEmulation::PipelinesBuilt();
  constexpr int kThreads = 4, kDraws = 5;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> target;
      for (int i = 0; i < kDraws; ++i) {
        const int red = 40 * t + i;
        if (!drawRed(red / 255.0f, &target)) ++wrong[t];
        for (std::uint32_t p = 0; p < kWidth * kHeight; ++p) {
          if (std::abs(target[p * 4 + 2] - red) > 1) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(QuenlorEmulation::PipelinesBuilt(), built);
}

TEST(ShaderRuntime, RefusesADrawWithoutShadersOrTarget) {
  const auto vertex = CompileHlsl(kGradient, "Vertex", "vs_4_0");
  std::vector<std::uint8_t> target(16);
  QuenlorEmulation::FullScreenDraw draw;
  draw.vertexShader = &vertex;
  draw.pixelShader = &vertex;  // a vertex shader in the pixel slot
  draw.width = 4;
  draw.height = 1;
  draw.target = target.data();
  draw.targetRowPitch = 16;
  EXPECT_FALSE(QuenlorEmulation::RunFullScreenDraw(draw).succeeded);
}

}  // namespace
