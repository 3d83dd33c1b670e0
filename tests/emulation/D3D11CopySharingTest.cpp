// A whole-texture copy in the emulated GPU shares the pixels until either
// side is written, as a GPU's copy costs the CPU nothing: every way of
// writing a texture must give the writer pixels of its own first, and the
// other side must keep what it had.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "emulation/d3d11/TexturePages.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

constexpr UINT kWidth = 16;
constexpr UINT kHeight = 8;
constexpr UINT kBind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;

std::vector<std::uint8_t> Pattern(std::uint8_t seed) {
  std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(seed + i * 7);
  return pixels;
}

// Writes the top-left 2x2 pixels of `texture` with 0x5A.
using Writer = std::function<void(ID3D11Device*, ID3D11Texture2D* texture)>;

void WriteByUpdate(ID3D11Device* device, ID3D11Texture2D* texture) {
  const std::vector<std::uint8_t> block(16, 0x5A);
  const D3D11_BOX box{0, 0, 0, 2, 2, 1};
  ContextOf(device)->UpdateSubresource(texture, 0, &box, block.data(), 8, 0);
}

void WriteByRegionCopy(ID3D11Device* device, ID3D11Texture2D* texture) {
  ComPtr<ID3D11Texture2D> block = BgraTexture(device, 2, 2, std::vector<std::uint8_t>(16, 0x5A), kBind);
  ContextOf(device)->CopySubresourceRegion(texture, 0, 0, 0, 0, block.Get(), 0, nullptr);
}

// A staging texture written through a map, then copied whole onto the target.
void WriteByMappedStaging(ID3D11Device* device, ID3D11Texture2D* texture) {
  ComPtr<ID3D11Texture2D> staging = CreateTexture(
      device, QuenlorNative::PlainTextureDescription(kWidth, kHeight, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING,
                                                     0, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE));
  ComPtr<ID3D11DeviceContext> context = ContextOf(device);
  context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ_WRITE, 0, &mapped), S_OK);
  for (int row = 0; row < 2; ++row)
    std::memset(static_cast<std::uint8_t*>(mapped.pData) + row * mapped.RowPitch, 0x5A, 8);
  context->Unmap(staging.Get(), 0);
  context->CopyResource(texture, staging.Get());
}

struct WriteCase {
  const char* name;
  Writer write;
  bool writeTheCopy;  // else the original
};

void PrintTo(const WriteCase& writeCase, std::ostream* out) { *out << writeCase.name; }

class D3D11CopySharingTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(D3D11CopySharingTest, AWriteAfterAWholeCopyChangesOnlyTheSideWritten) {
  const WriteCase& writeCase = GetParam();
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  const std::vector<std::uint8_t> original = Pattern(1);
  ComPtr<ID3D11Texture2D> source = BgraTexture(device.Get(), kWidth, kHeight, original, kBind);
  ComPtr<ID3D11Texture2D> copy = BgraTexture(device.Get(), kWidth, kHeight, Pattern(99), kBind);
  ContextOf(device.Get())->CopyResource(copy.Get(), source.Get());

  ID3D11Texture2D* written = writeCase.writeTheCopy ? copy.Get() : source.Get();
  ID3D11Texture2D* kept = writeCase.writeTheCopy ? source.Get() : copy.Get();
  writeCase.write(device.Get(), written);
  std::vector<std::uint8_t> expected = original;
  for (int row = 0; row < 2; ++row) std::fill_n(expected.begin() + row * kWidth * 4, 8, 0x5A);
  EXPECT_EQ(ReadBack(device.Get(), written), expected);
  EXPECT_EQ(ReadBack(device.Get(), kept), original);
}

const WriteCase kWriteCases[] = {
    {"UpdateTheCopy", WriteByUpdate, true},
    {"UpdateTheOriginal", WriteByUpdate, false},
    {"RegionCopyOntoTheCopy", WriteByRegionCopy, true},
    {"RegionCopyOntoTheOriginal", WriteByRegionCopy, false},
    {"MappedStagingOntoTheCopy", WriteByMappedStaging, true},
    {"MappedStagingOntoTheOriginal", WriteByMappedStaging, false},
};

INSTANTIATE_TEST_SUITE_P(Writers, D3D11CopySharingTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole copy allocates nothing: the copy's own pixels wait as a spare, a
// later write takes them back, and released textures leave no spare behind.
TEST(D3D11CopySharingSpareTest, ACopyAndAWriteAllocateNothingAndReleaseLeavesNoSpare) {
  ScopedMachine machine(MachineWithGpus({TestGpu()}));
  ComPtr<ID3D11Device> device = CreateVideoDevice();
  const std::size_t sparesBefore = QuenlorEmulation::SparePageBlockCount();
  {
    ComPtr<ID3D11Texture2D> source = BgraTexture(device.Get(), kWidth, kHeight, Pattern(1), kBind);
    ComPtr<ID3D11Texture2D> copy = BgraTexture(device.Get(), kWidth, kHeight, Pattern(2), kBind);
    ContextOf(device.Get())->CopyResource(copy.Get(), source.Get());
    EXPECT_EQ(QuenlorEmulation::SparePageBlockCount(), sparesBefore + 1);
    WriteByUpdate(device.Get(), copy.Get());
    EXPECT_EQ(QuenlorEmulation::SparePageBlockCount(), sparesBefore);
    ContextOf(device.Get())->CopyResource(copy.Get(), source.Get());
  }
  EXPECT_EQ(QuenlorEmulation::SparePageBlockCount(), sparesBefore);
}

}  // namespace
