/*
 * Packs a compiled shader into one flat blob and unpacks it again. Encoding writes a 24-byte
 * header, the entry point's name padded to whole words, then the SPIR-V, and fills in the checksum
 * once all the rest is in place. Decoding tests magic, version, sizes, checksum and SPIR-V magic
 * in that order and writes to the caller's shader after the last test, so a refused blob leaves it
 * unchanged.
 */
#include "emulation/shaders/ShaderByteCode.h"

#include <cstring>

namespace QuenlorEmulation {
namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'S', 'B', 'C'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kSpirvMagic = 0x07230203;

// magic, version, checksum, stage, entry-point length, SPIR-V word count
constexpr std::size_t kHeaderBytes = 4 + 5 * sizeof(std::uint32_t);
// The checksum covers what follows its own four bytes, from offset 12 to the end; magic and
// version lie before it and are compared directly.
constexpr std::size_t kChecksumOffset = 8;

std::uint32_t Checksum(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

void Put(std::vector<std::uint8_t>& out, std::uint32_t value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

std::uint32_t Get(const std::uint8_t* bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// Rounds up to a multiple of 4, so the SPIR-V starts on a word offset: 4 stays 4, 5 becomes 8.
std::size_t Padded(std::size_t length) { return (length + 3) / 4 * 4; }

}  // namespace

std::vector<std::uint8_t> EncodeShaderByteCode(const CompiledShader& shader) {
  std::vector<std::uint8_t> out(kMagic, kMagic + 4);
  Put(out, kVersion);
  Put(out, 0);  // checksum, filled in last
  Put(out, shader.stage == ShaderStage::Vertex ? 0 : 1);
  Put(out, static_cast<std::uint32_t>(shader.entryPoint.size()));
  Put(out, static_cast<std::uint32_t>(shader.spirv.size()));
  out.insert(out.end(), shader.entryPoint.begin(), shader.entryPoint.end());
  out.resize(kHeaderBytes + Padded(shader.entryPoint.size()), 0);
  const auto* words = reinterpret_cast<const std::uint8_t*>(shader.spirv.data());
  out.insert(out.end(), words, words + shader.spirv.size() * sizeof(std::uint32_t));
  const std::uint32_t checksum = Checksum(out.data() + kChecksumOffset + 4, out.size() - kChecksumOffset - 4);
  std::memcpy(out.data() + kChecksumOffset, &checksum, sizeof checksum);
  return out;
}

bool DecodeShaderByteCode(const void* byteCode, std::size_t length, CompiledShader* shader) {
  if (byteCode == nullptr || length < kHeaderBytes) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(byteCode);
  if (std::memcmp(bytes, kMagic, 4) != 0 || Get(bytes, 4) != kVersion) return false;
  const std::uint32_t stage = Get(bytes, 12);
  const std::size_t entryLength = Get(bytes, 16);
  const std::size_t words = Get(bytes, 20);
  if (stage > 1 || entryLength == 0 || words == 0) return false;
  // The length must match exactly: a 4-byte name and 100 words need 24 + 4 + 400 = 428 bytes. The
  // pointers below rely on this.
  if (length != kHeaderBytes + Padded(entryLength) + words * sizeof(std::uint32_t)) return false;
  if (Checksum(bytes + kChecksumOffset + 4, length - kChecksumOffset - 4) != Get(bytes, kChecksumOffset)) return false;
  const std::uint8_t* code = bytes + kHeaderBytes + Padded(entryLength);
  if (Get(code, 0) != kSpirvMagic) return false;
  shader->succeeded = true;
  shader->stage = stage == 0 ? ShaderStage::Vertex : ShaderStage::Pixel;
  shader->entryPoint.assign(reinterpret_cast<const char*>(bytes + kHeaderBytes), entryLength);
  shader->spirv.resize(words);
  std::memcpy(shader->spirv.data(), code, words * sizeof(std::uint32_t));
  shader->messages.clear();
  return true;
}

}  // namespace QuenlorEmulation
