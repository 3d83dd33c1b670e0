// The byte code the emulated D3DCompile returns and the emulated device
// takes: a small header, the entry point's name and the stage's SPIR-V, with
// a checksum over all of it, much as Direct3D's own byte code carries one.
// The device refuses anything else, a damaged blob and a blob of the other
// stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulation/shaders/ShaderCompiler.h"

namespace QuenlorEmulation {

std::vector<std::uint8_t> EncodeShaderByteCode(const CompiledShader& shader);

// Reads byte code back; false for anything EncodeShaderByteCode did not make.
bool DecodeShaderByteCode(const void* byteCode, std::size_t length, CompiledShader* shader);

}  // namespace QuenlorEmulation
