// Runs compiled shaders for real on Vulkan, on Mesa's CPU driver (lavapipe),
// so that a test needs no GPU, no display and no home directory. The driver
// is pinned for the whole process and Mesa's on-disk shader cache is off.
// One Vulkan instance and device serve the process, made on first use; draws
// from several threads take turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "emulation/shaders/ShaderCompiler.h"

namespace QuenlorEmulation {

enum class RenderTargetFormat { Bgra8Unorm, Rgba8Unorm };

// One triangle of three vertices with no vertex buffer (the vertex stage
// reads SV_VertexID), over a viewport that is the whole render target.
struct FullScreenDraw {
  const CompiledShader* vertexShader = nullptr;
  const CompiledShader* pixelShader = nullptr;
  // The pixel stage's constant buffer at register b0; a multiple of 16 bytes,
  // or none when `constantsSize` is 0.
  const void* constants = nullptr;
  std::size_t constantsSize = 0;
  // The pixel stage's texture at register t0: four 16-bit floats per texel,
  // rows `sourceRowPitch` bytes apart; none when `source` is null.
  const std::uint8_t* source = nullptr;
  std::uint32_t sourceWidth = 0;
  std::uint32_t sourceHeight = 0;
  std::uint32_t sourceRowPitch = 0;
  // The render target, read back into `target` (rows `targetRowPitch` apart).
  RenderTargetFormat targetFormat = RenderTargetFormat::Bgra8Unorm;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t* target = nullptr;
  std::uint32_t targetRowPitch = 0;
};

struct DrawOutcome {
  bool succeeded = false;
  std::string message;  // what failed, when it did
};

// The pinned driver file.
const char* VulkanDriverFile();

// Whether the Vulkan device could be made; the message says why not.
DrawOutcome ShaderRuntimeReady();

DrawOutcome RunFullScreenDraw(const FullScreenDraw& draw);

}  // namespace QuenlorEmulation
