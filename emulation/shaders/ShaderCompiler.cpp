#include "emulation/shaders/ShaderCompiler.h"

#include <shaderc/shaderc.h>

#include <memory>
#include <new>

namespace QuenlorEmulation {

namespace {

struct CompilerDeleter {
  void operator()(shaderc_compiler_t compiler) const { shaderc_compiler_release(compiler); }
};
struct OptionsDeleter {
  void operator()(shaderc_compile_options_t options) const { shaderc_compile_options_release(options); }
};
struct ResultDeleter {
  void operator()(shaderc_compilation_result_t result) const { shaderc_result_release(result); }
};

}  // namespace

bool StageOfTarget(std::string_view target, ShaderStage* stage) {
  // Shader models 4.0 to 5.1; the level only limits which HLSL is accepted on
  // Windows, and the front end here takes the same language for all of them.
  static constexpr std::string_view kModels[] = {"4_0", "4_1", "5_0", "5_1"};
  if (target.size() < 3 || target[2] != '_') return false;
  const std::string_view prefix = target.substr(0, 2);
  const std::string_view model = target.substr(3);
  bool knownModel = false;
  for (std::string_view known : kModels) knownModel = knownModel || model == known;
  if (!knownModel) return false;
  if (prefix == "vs") {
    *stage = ShaderStage::Vertex;
    return true;
  }
  if (prefix == "ps") {
    *stage = ShaderStage::Pixel;
    return true;
  }
  return false;
}

CompiledShader CompileHlsl(std::string_view source, std::string_view entryPoint, std::string_view target,
                           const std::vector<ShaderMacro>& macros, const std::string& sourceName) try {
  CompiledShader compiled;
  if (!StageOfTarget(target, &compiled.stage)) {
    compiled.messages = "unknown or unsupported target '" + std::string(target) + "'";
    return compiled;
  }
  if (entryPoint.empty()) {
    compiled.messages = "no entry point";
    return compiled;
  }
  // A compiler object is cheap to make and not shared, so calls on several
  // threads need no lock.
  std::unique_ptr<shaderc_compiler, CompilerDeleter> compiler(shaderc_compiler_initialize());
  std::unique_ptr<shaderc_compile_options, OptionsDeleter> options(shaderc_compile_options_initialize());
  if (!compiler || !options) {
    compiled.messages = "the shader compiler could not start";
    return compiled;
  }
  shaderc_compile_options_set_source_language(options.get(), shaderc_source_language_hlsl);
  shaderc_compile_options_set_target_env(options.get(), shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_0);
  shaderc_compile_options_set_optimization_level(options.get(), shaderc_optimization_level_performance);
  shaderc_compile_options_set_hlsl_io_mapping(options.get(), true);
  shaderc_compile_options_set_auto_bind_uniforms(options.get(), true);
  shaderc_compile_options_set_binding_base(options.get(), shaderc_uniform_kind_buffer, kConstantBufferBinding);
  shaderc_compile_options_set_binding_base(options.get(), shaderc_uniform_kind_texture, kTextureBinding);
  shaderc_compile_options_set_binding_base(options.get(), shaderc_uniform_kind_sampler, kSamplerBinding);
  shaderc_compile_options_set_binding_base(options.get(), shaderc_uniform_kind_image, kUnorderedAccessBinding);
  shaderc_compile_options_set_binding_base(options.get(), shaderc_uniform_kind_unordered_access_view,
                                           kUnorderedAccessBinding);
  // Direct3D's clip space has y pointing up, Vulkan's down: flipping y in the
  // vertex stage keeps SV_Position and the picture the right way up.
  shaderc_compile_options_set_invert_y(options.get(), true);
  for (const auto& [name, value] : macros) {
    shaderc_compile_options_add_macro_definition(options.get(), name.data(), name.size(), value.data(), value.size());
  }

  compiled.entryPoint = std::string(entryPoint);
  const shaderc_shader_kind kind =
      compiled.stage == ShaderStage::Vertex ? shaderc_vertex_shader : shaderc_fragment_shader;
  std::unique_ptr<shaderc_compilation_result, ResultDeleter> result(
      shaderc_compile_into_spv(compiler.get(), source.data(), source.size(), kind, sourceName.c_str(),
                               compiled.entryPoint.c_str(), options.get()));
  if (!result) {
    compiled.messages = "the shader compiler gave no result";
    return compiled;
  }
  if (const char* text = shaderc_result_get_error_message(result.get())) compiled.messages = text;
  if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success) {
    if (compiled.messages.empty()) compiled.messages = "compilation failed";
    return compiled;
  }
  const std::size_t bytes = shaderc_result_get_length(result.get());
  const auto* words = reinterpret_cast<const std::uint32_t*>(shaderc_result_get_bytes(result.get()));
  compiled.spirv.assign(words, words + bytes / sizeof(std::uint32_t));
  compiled.succeeded = true;
  return compiled;
} catch (const std::bad_alloc&) {
  CompiledShader failed;
  failed.messages = "out of memory";
  return failed;
}

}  // namespace QuenlorEmulation
