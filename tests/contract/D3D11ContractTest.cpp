// Direct3D 11 as the system relies on it: which textures a device creates,
// how mapped memory is laid out, that copies and uploads land, and the
// multithread protection the encoder's worker threads need.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/contract/ContractPlatform.h"

namespace QuenlorContract {
namespace {

// One row of the texture table: a description, whether initial pixels go with it, and the HRESULT
// that must come back. A row whose wineDiffers stays null is checked on Wine too.
struct TextureCase {
  const char* name;
  D3D11_TEXTURE2D_DESC desc;
  bool withData;
  HRESULT expected;
  // Why Wine answers otherwise, where it does.
  const char* wineDiffers = nullptr;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case prints its name and not
// the raw bytes of the struct.
void PrintTo(const TextureCase& textureCase, std::ostream* out) { *out << textureCase.name; }

class TextureRulesContract : public ::testing::TestWithParam<TextureCase> {};

TEST_P(TextureRulesContract, CreateTexture2DAnswers) {
  const TextureCase& textureCase = GetParam();
  // The macro returns from the test body by way of GTEST_SKIP, so it has to stand here in the test
  // itself and not in a helper.
  if (textureCase.wineDiffers != nullptr) QUENLOR_SKIP_ON_WINE(textureCase.wineDiffers);
  ComPtr<ID3D11Device> device = CreateHardwareDevice();
  ASSERT_NE(device.Get(), nullptr);
  // Four bytes a pixel: the 64x32 rows need 8192 bytes at a pitch of 256. The zero-width row
  // leaves the vector empty, and since its withData is false the pointer is not passed on.
  std::vector<BYTE> pixels(std::size_t{textureCase.desc.Width} * textureCase.desc.Height * 4, 0x40);
  const D3D11_SUBRESOURCE_DATA data{pixels.data(), textureCase.desc.Width * 4, 0};
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&textureCase.desc, textureCase.withData ? &data : nullptr, texture.GetAddressOf()),
            textureCase.expected);
  // The pointer started out null, so this checks both directions: success must fill it and failure
  // must leave it null.
  EXPECT_EQ(texture.Get() != nullptr, SUCCEEDED(textureCase.expected)) << "no half-made texture on failure";
}

constexpr UINT kShaderTarget = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
constexpr UINT kReadWrite = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;

// Most refused rows differ from an accepted one in a single property, which pins the refusal on
// that property: StagingBound adds a bind flag, DynamicRead swaps write access for read. The
// lambda turns each row's name into the test's suffix, so names must be unique and free of spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Bgra, TextureRulesContract,
    ::testing::Values(
        TextureCase{"DefaultRenderTarget",
                    QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                                                           kShaderTarget, 0),
                    false, S_OK},
        TextureCase{"DefaultWithCpuAccess",
                    QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0,
                                                           D3D11_CPU_ACCESS_READ),
                    false, E_INVALIDARG},
        TextureCase{"StagingReadWrite",
                    QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0,
                                                           kReadWrite),
                    false, S_OK},
        TextureCase{"StagingBound",
                    QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING,
                                                           D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ),
                    false, E_INVALIDARG},
        TextureCase{
            "StagingWithoutCpuAccess",
            QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0, 0),
            false, E_INVALIDARG},
        TextureCase{"DynamicWrite",
                    QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC,
                                                           D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE),
                    false, S_OK},
        TextureCase{"DynamicRead",
                    QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC,
                                                           D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ),
                    false, E_INVALIDARG},
        TextureCase{"ImmutableWithData",
                    QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_IMMUTABLE,
                                                           D3D11_BIND_SHADER_RESOURCE, 0),
                    true, S_OK},
        TextureCase{
            "ImmutableWithoutData",
            QuenlorNative::PlainTextureDescription(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_IMMUTABLE,
                                                   D3D11_BIND_SHADER_RESOURCE, 0),
            false, E_INVALIDARG,
            "wined3d makes an immutable texture without initial data, where Direct3D 11 requires it (an immutable "
            "resource must be initialised when it is created)"},
        TextureCase{"ZeroWidth",
                    QuenlorNative::PlainTextureDescription(0, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                                                           kShaderTarget, 0),
                    false, E_INVALIDARG}),
    [](const auto& info) { return std::string(info.param.name); });

// NV12: the planes share one texture, so both sizes must be even.
class Nv12TextureContract : public ::testing::Test {};

TEST_F(Nv12TextureContract, EvenSizesOnly) {
  ComPtr<ID3D11Device> device = CreateHardwareDevice();
  ASSERT_NE(device.Get(), nullptr);
  const D3D11_TEXTURE2D_DESC even = QuenlorNative::PlainTextureDescription(
      64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0);
  ComPtr<ID3D11Texture2D> texture;
  // The even size goes first because it shows that the device makes NV12 textures at all. Without
  // that, a refusal of the odd sizes below could just mean an unsupported format. Off Wine the
  // skip does nothing and control falls through to FAIL.
  if (FAILED(device->CreateTexture2D(&even, nullptr, texture.GetAddressOf()))) {
    QUENLOR_SKIP_ON_WINE("wined3d makes no NV12 textures (Windows drivers with video support do)");
    FAIL() << "an even-sized NV12 render target";
  }
  struct Size {
    UINT width;
    UINT height;
  };
  // Odd width alone, odd height alone, then both, so a check of only one dimension is caught.
  for (const Size& size : {Size{63, 32}, Size{64, 31}, Size{1, 1}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const D3D11_TEXTURE2D_DESC desc = QuenlorNative::PlainTextureDescription(
        size.width, size.height, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0);
    // ReleaseAndGetAddressOf drops the texture held from the even case before the pointer is
    // reused.
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, texture.ReleaseAndGetAddressOf()), E_INVALIDARG);
  }
}

// Shares one device and its immediate context between two helpers: Make creates a texture and
// ReadBack fetches its pixels through a staging copy, so tests can compare whole pictures as
// vectors.
class MapContract : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = CreateHardwareDevice();
    ASSERT_NE(device_.Get(), nullptr);
    device_->GetImmediateContext(context_.GetAddressOf());
  }

  // A null `pixels` means no initial data, and `pitch` then has no effect. A failed creation is
  // recorded without ending the test, and the caller receives a null pointer.
  ComPtr<ID3D11Texture2D> Make(const D3D11_TEXTURE2D_DESC& desc, const void* pixels = nullptr, UINT pitch = 0) {
    const D3D11_SUBRESOURCE_DATA data{pixels, pitch, 0};
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(device_->CreateTexture2D(&desc, pixels != nullptr ? &data : nullptr, texture.GetAddressOf()), S_OK);
    return texture;
  }

  // The pixels of a staging copy of `texture`, row by row without padding.
  std::vector<std::uint32_t> ReadBack(ID3D11Texture2D* texture, UINT width, UINT height) {
    // A texture of default usage cannot be mapped here, so its pixels go through a staging one.
    // CopyResource needs both sides equal in size, so `width` and `height` must be the texture's
    // own.
    ComPtr<ID3D11Texture2D> staging = Make(QuenlorNative::PlainTextureDescription(
        width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ));
    context_->CopyResource(staging.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    std::vector<std::uint32_t> pixels(std::size_t{width} * height);
    EXPECT_EQ(context_->Map(staging.Get(), /*subresource=*/0, D3D11_MAP_READ, /*mapFlags=*/0, &mapped), S_OK);
    // After a failed Map the caller gets all zeros, which also differ from the opaque pixels the
    // tests expect.
    if (mapped.pData == nullptr) return pixels;
    // The driver may pad rows, so one big copy would shear the picture. At width 8 a row holds 32
    // bytes; were RowPitch 256, row 1 would be read from byte 256 and stored from pixel 8.
    for (UINT row = 0; row < height; ++row) {
      std::memcpy(&pixels[std::size_t{row} * width],
                  static_cast<const BYTE*>(mapped.pData) + std::size_t{row} * mapped.RowPitch, width * 4);
    }
    context_->Unmap(staging.Get(), 0);
    return pixels;
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
};

TEST_F(MapContract, RowPitchHoldsARowAndOnlyCpuTexturesMap) {
  // An odd width makes a row of 132 bytes, a size that drivers aligning their rows will pad. The
  // test therefore asks for at least 132 and a multiple of 4, not for equality.
  constexpr UINT kWidth = 33;
  ComPtr<ID3D11Texture2D> dynamic = Make(QuenlorNative::PlainTextureDescription(
      kWidth, 7, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE));
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context_->Map(dynamic.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  EXPECT_NE(mapped.pData, nullptr);
  EXPECT_GE(mapped.RowPitch, kWidth * 4);
  EXPECT_EQ(mapped.RowPitch % 4, 0u);
  // Unmapped before the next attempt, so that the refusal below comes from the read mode and not
  // from the texture being mapped already.
  context_->Unmap(dynamic.Get(), 0);
  // A dynamic texture is written with WRITE_DISCARD, never read.
  EXPECT_EQ(context_->Map(dynamic.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);

  ComPtr<ID3D11Texture2D> gpuOnly = Make(QuenlorNative::PlainTextureDescription(kWidth, 7, DXGI_FORMAT_B8G8R8A8_UNORM,
                                                                                D3D11_USAGE_DEFAULT, kShaderTarget, 0));
  EXPECT_EQ(context_->Map(gpuOnly.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
}

TEST_F(MapContract, UploadsAndCopiesLandWhereTheyWereSent) {
  constexpr UINT kWidth = 8;
  constexpr UINT kHeight = 4;
  // Every pixel carries its own index below an opaque alpha, from 0xff000000 to 0xff00001f, so a
  // pixel that lands in the wrong place cannot pass for the right one.
  std::vector<std::uint32_t> source(kWidth * kHeight);
  for (std::size_t index = 0; index < source.size(); ++index)
    source[index] = 0xff000000u | static_cast<std::uint32_t>(index);
  ComPtr<ID3D11Texture2D> initial =
      Make(QuenlorNative::PlainTextureDescription(kWidth, kHeight, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                                                  D3D11_BIND_SHADER_RESOURCE, 0),
           source.data(), kWidth * 4);
  EXPECT_EQ(ReadBack(initial.Get(), kWidth, kHeight), source) << "initial data";

  ComPtr<ID3D11Texture2D> target = Make(QuenlorNative::PlainTextureDescription(
      kWidth, kHeight, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, kShaderTarget, 0));
  context_->CopyResource(target.Get(), initial.Get());
  EXPECT_EQ(ReadBack(target.Get(), kWidth, kHeight), source) << "CopyResource";

  // A 2x2 block from (1,1) of the source to (5,2) of the target.
  const D3D11_BOX box{1, 1, 0, 3, 3, 1};
  // The far edges of a box are exclusive, so 1 to 3 covers columns 1 and 2. Source pixel (1,1),
  // index 9, goes to (5,2), index 21; (2,2), index 18, goes to (6,3), index 30.
  context_->CopySubresourceRegion(target.Get(), 0, 5, 2, 0, initial.Get(), 0, &box);
  // Starts from the whole source because the target still holds it from CopyResource; the
  // comparison thus also proves that nothing outside the block changed.
  std::vector<std::uint32_t> expected = source;
  for (UINT row = 0; row < 2; ++row) {
    for (UINT column = 0; column < 2; ++column) {
      expected[(2 + row) * kWidth + 5 + column] = source[(1 + row) * kWidth + 1 + column];
    }
  }
  EXPECT_EQ(ReadBack(target.Get(), kWidth, kHeight), expected) << "CopySubresourceRegion";

  // UpdateSubresource into a box, with a source pitch wider than the box.
  const std::uint32_t block[2 * 3] = {0xff111111u, 0xff222222u, 0, 0xff333333u, 0xff444444u, 0};
  const D3D11_BOX into{0, 0, 0, 2, 2, 1};
  // The row pitch is 12 bytes, three pixels, while the box takes two. The second row therefore
  // starts at block[3], and the zeros at block[2] and block[5] must not reach the target.
  context_->UpdateSubresource(target.Get(), 0, &into, block, /*rowPitch=*/3 * 4, /*depthPitch=*/0);
  // Builds on the expectation left by the region copy, since the target keeps that block; only the
  // top-left 2x2 pixels change.
  expected[0] = block[0];
  expected[1] = block[1];
  expected[kWidth] = block[3];
  expected[kWidth + 1] = block[4];
  EXPECT_EQ(ReadBack(target.Get(), kWidth, kHeight), expected) << "UpdateSubresource";
}

// Walks the protection flag from off to on and back. Each SetMultithreadProtected returns the
// state it replaces, so the expectations depend on the order of the calls.
TEST(MultithreadContract, ProtectionIsADeviceSettingThatReportsItsLastState) {
  ComPtr<ID3D11Device> device = CreateHardwareDevice();
  ASSERT_NE(device.Get(), nullptr);
  ComPtr<ID3D10Multithread> multithread;
  ASSERT_EQ(device->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(multithread.GetAddressOf())), S_OK);
  // Placed after the query, so Wine must still offer the interface even though the state checks
  // are skipped there.
  QUENLOR_SKIP_ON_WINE(
      "Wine's device serialises every call and its SetMultithreadProtected keeps no state (always TRUE), while on Windows "
      "protection is off until asked for, which is why the encoder's device asks for it");
  EXPECT_FALSE(multithread->GetMultithreadProtected()) << "a device is created unprotected";
  EXPECT_FALSE(multithread->SetMultithreadProtected(TRUE)) << "the answer is the state before";
  EXPECT_TRUE(multithread->GetMultithreadProtected());
  // Setting it again while it is on answers TRUE, which tells a report of the previous state from
  // a constant FALSE.
  EXPECT_TRUE(multithread->SetMultithreadProtected(TRUE));
  // Enter and Leave nest on one thread.
  multithread->Enter();
  // A lock that its owner could not take again would hang at this second Enter. Each Enter is
  // paired with a Leave.
  multithread->Enter();
  multithread->Leave();
  multithread->Leave();
  // The call returns the earlier TRUE, so the comparison with FALSE is false, as expected; the
  // call itself turns protection off for the last check.
  EXPECT_FALSE(multithread->SetMultithreadProtected(FALSE) == FALSE) << "it was on";
  EXPECT_FALSE(multithread->GetMultithreadProtected());
}

}  // namespace
}  // namespace QuenlorContract
