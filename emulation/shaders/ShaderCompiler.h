// HLSL compiled for real with shaderc's HLSL front end into SPIR-V, which the
// emulated device runs on Vulkan (ShaderRuntime.h). Direct3D registers become
// Vulkan bindings of descriptor set 0 by fixed offsets, so a shader's
// `register(b0)` and `register(t0)` land where the runtime binds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QuenlorEmulation {

enum class ShaderStage { Vertex, Pixel };

// Binding of register bN is kConstantBufferBinding + N, of tN is
// kTextureBinding + N (Direct3D 11 has 14 constant-buffer and 128
// shader-resource slots per stage).
inline constexpr std::uint32_t kConstantBufferBinding = 0;
inline constexpr std::uint32_t kTextureBinding = 16;
inline constexpr std::uint32_t kSamplerBinding = 144;
inline constexpr std::uint32_t kUnorderedAccessBinding = 160;

struct CompiledShader {
  bool succeeded = false;
  ShaderStage stage = ShaderStage::Vertex;
  std::string entryPoint;  // kept by name in the SPIR-V
  std::vector<std::uint32_t> spirv;
  std::string messages;  // the compiler's errors and warnings
};

// The stage a Direct3D target names: "vs_4_0"… give Vertex, "ps_4_0"…
// Pixel; false for any other target.
bool StageOfTarget(std::string_view target, ShaderStage* stage);

// A preprocessor definition: name and value.
using ShaderMacro = std::pair<std::string, std::string>;

// Compiles `source` for the entry point and target; `sourceName` names the
// text in messages. Never throws; an unknown target or a compile error gives
// succeeded false with a message.
CompiledShader CompileHlsl(std::string_view source, std::string_view entryPoint, std::string_view target,
                           const std::vector<ShaderMacro>& macros = {}, const std::string& sourceName = "shader.hlsl");

}  // namespace QuenlorEmulation
