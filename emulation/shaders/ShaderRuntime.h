// Runs compiled shaders for real on Vulkan, on Mesa's CPU driver (lavapipe),
// so that a test needs no GPU, no display and no home directory. The driver
// is pinned for the whole process and Mesa's on-disk shader cache is off.
// One Vulkan instance and device serve the process, made on first use; draws
// from several threads take turns.
//
// Pipelines are kept: the draws of the same two shaders into a target of the
// same format and size, from a source of the same format and size, reuse one
// pipeline with its layouts, images and staging buffers (a few such sets are
// kept, the least recently used one goes first). A render target in
// page-aligned memory is drawn where it is, through Vulkan's import of host
// memory (VK_EXT_external_memory_host), with no copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "emulation/shaders/ShaderCompiler.h"

namespace QuenlorEmulation {

enum class RenderTargetFormat { Bgra8Unorm, Rgba8Unorm, Rgba16Float };
enum class SourceFormat { Rgba16Float, Bgra8Unorm };

// Bytes per pixel of each format.
std::uint32_t PixelBytes(RenderTargetFormat format);
std::uint32_t PixelBytes(SourceFormat format);

// Triangles of vertices with no vertex buffer (the vertex stage reads
// SV_VertexID), by default one triangle of three vertices.
struct FullScreenDraw {
  const CompiledShader* vertexShader = nullptr;
  const CompiledShader* pixelShader = nullptr;
  std::uint32_t vertexCount = 3;
  std::uint32_t firstVertex = 0;
  // The pixel stage's constant buffer at register b0; a multiple of 16 bytes,
  // or none when `constantsSize` is 0 (the shader then reads zeros).
  const void* constants = nullptr;
  std::size_t constantsSize = 0;
  // The pixel stage's texture at register t0, rows `sourceRowPitch` bytes
  // apart; none when `source` is null (the shader then reads zeros).
  const std::uint8_t* source = nullptr;
  SourceFormat sourceFormat = SourceFormat::Rgba16Float;
  std::uint32_t sourceWidth = 0;
  std::uint32_t sourceHeight = 0;
  std::uint32_t sourceRowPitch = 0;
  // The render target (rows `targetRowPitch` apart); the draw changes only
  // what the viewport covers. With `targetBytes`, the memory usable from
  // `target` on, a page-aligned target may be drawn where it is; otherwise
  // the covered pixels are copied in before the draw and back out after it.
  RenderTargetFormat targetFormat = RenderTargetFormat::Bgra8Unorm;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t* target = nullptr;
  std::uint32_t targetRowPitch = 0;
  std::size_t targetBytes = 0;
  // In target pixels; a zero width or height means the whole target.
  float viewportX = 0;
  float viewportY = 0;
  float viewportWidth = 0;
  float viewportHeight = 0;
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

// Pipelines built so far in this process (each cache miss builds one).
std::uint64_t PipelinesBuilt();

// Draws so far in this process into a target drawn where it is.
std::uint64_t DrawsInPlace();

}  // namespace QuenlorEmulation
