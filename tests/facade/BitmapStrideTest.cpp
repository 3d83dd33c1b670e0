// A host image whose rows overlap (a stride shorter than a row of B, G, R,
// A pixels) is refused on the GPU path and on the CPU path alike, with the
// step that refused it named; the next proper image is encoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulation/machine/VirtualMachine.h"
#include "facade/Encoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

constexpr int kWidth = 64;
constexpr int kHeight = 64;

class OverlappingRows final : public Quenlor::Bitmap {
 public:
  std::int32_t Width() const override { return kWidth; }
  std::int32_t Height() const override { return kHeight; }
  Quenlor::BitmapLock LockBits() override { return Quenlor::BitmapLock{pixels_.data(), kWidth * 4 - 4}; }
  void UnlockBits(const Quenlor::BitmapLock&) override {}

 private:
  std::vector<std::uint8_t> pixels_ = std::vector<std::uint8_t>(kWidth * kHeight * 4);
};

TEST(BitmapStrideTest, RowsShorterThanTheImageAreRefusedOnBothPaths) {
  ScopedMachine machine(MachineDescription::Default());
  Quenlor::Encoder encoder;
  FrameCollector collector;
  ASSERT_EQ(encoder.Setup(kWidth, kHeight, 1000000, 30.0f, 1.0f, collector.Sink()), 0) << encoder.LastError();
  ASSERT_TRUE(encoder.IsHardwareAccelerated());
  OverlappingRows bad;
  EXPECT_EQ(encoder.Encode(&bad), static_cast<std::int32_t>(E_INVALIDARG));
  EXPECT_TRUE(Contains(HostFailures(encoder), L"Validate CPU BGRA stride for D3D11 color conversion failed"))
      << HostFailures(encoder);
  EXPECT_TRUE(Contains(HostFailures(encoder), L"Convert bitmap BGRA to CPU NV12 failed")) << HostFailures(encoder);
  EXPECT_TRUE(StartsWith(HostLastError(encoder), L"Encode H.264 frame failed [HRESULT=0x80070057"))
      << HostLastError(encoder);
  // A refused image is no encoder failure: the same encoder takes the next one.
  const std::wstring name = encoder.EncoderName();
  for (int index = 0; index < 3; ++index) {
    Quenlor::BgraBitmap good = DesktopBitmap(kWidth, kHeight, index);
    EXPECT_EQ(encoder.Encode(&good), 0) << HostLastError(encoder);
  }
  EXPECT_EQ(encoder.EncoderName(), name);
  EXPECT_FALSE(collector.frames.empty());
}

}  // namespace
