// Host bitmaps in, H.264 out, judged by libavcodec: frame count, key frames,
// colour description, frame types and picture quality.
#include <gtest/gtest.h>

#include <algorithm>

#include "convert/BgraToNv12.h"
#include "facade/Encoder.h"
#include "tests/support/H264Decoder.h"
#include "tests/support/NalUnits.h"
#include "tests/support/Machines.h"

namespace {

using Quenlor::Encoder;
using namespace QuenlorTest;

constexpr int kAvPictureTypeI = 1;
constexpr int kAvPictureTypeP = 2;

TEST(EndToEndTest, DesktopBitmapsBecomeADecodableSdrStreamWithKeyFramesWhereAsked) {
  // Every frame back within its own call: the synchronous software encoder.
  QuenlorEmulation::ScopedMachine machine(QuenlorEmulation::MachineDescription::SoftwareOnly());
  constexpr int kWidth = 1280;
  constexpr int kHeight = 720;
  constexpr int kFrames = 75;
  constexpr int kForcedAt = 40;
  Encoder encoder;
  FrameCollector collector;
  ASSERT_EQ(encoder.Setup(kWidth, kHeight, 8000000, 30.0f, 1.0f, collector.Sink()), 0);
  std::vector<std::vector<std::uint8_t>> sourceLuma;
  for (int index = 0; index < kFrames; ++index) {
    Quenlor::BgraBitmap bitmap = DesktopBitmap(kWidth, kHeight, index);
    if (index == kForcedAt) {
      ASSERT_EQ(encoder.ForceKeyFrame(), 0);
    }
    ASSERT_EQ(encoder.Encode(&bitmap), 0) << index;
    std::vector<std::uint8_t> nv12;
    ASSERT_EQ(QuenlorNative::ConvertBgraToNv12(bitmap.Pixels(), bitmap.Stride(), kWidth, kHeight, nv12), S_OK);
    nv12.resize(static_cast<std::size_t>(kWidth) * kHeight);
    sourceLuma.push_back(std::move(nv12));
  }
  ASSERT_EQ(collector.frames.size(), static_cast<std::size_t>(kFrames));

  const auto pictures = DecodeH264(collector.Stream());
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(kFrames));
  double lowestPsnr = 99;
  for (int index = 0; index < kFrames; ++index) {
    const DecodedPicture& picture = pictures[index];
    const DeliveredFrame& frame = collector.frames[index];
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
    EXPECT_EQ(picture.colorPrimaries, 1);
    EXPECT_EQ(picture.colorTransfer, 13);
    EXPECT_EQ(picture.colorSpace, 1);
    EXPECT_EQ(picture.colorRange, 1);
    // Key frames come exactly on the one-second schedule and where asked, nowhere else;
    // the type the host was told is the type the decoder saw.
    const bool key = index % 30 == 0 || index == kForcedAt;
    EXPECT_EQ(frame.type, key ? Encoder::FrameType::IDR : Encoder::FrameType::P) << index;
    if (frame.type == Encoder::FrameType::IDR) {
      EXPECT_TRUE(picture.keyFrame) << index;
      EXPECT_EQ(picture.pictureType, kAvPictureTypeI) << index;
    } else {
      EXPECT_EQ(frame.type, Encoder::FrameType::P) << index;
      EXPECT_FALSE(picture.keyFrame) << index;
      EXPECT_EQ(picture.pictureType, kAvPictureTypeP) << index;
    }
    lowestPsnr = std::min(lowestPsnr, PlanePsnr(picture.planes[0], sourceLuma[index]));
  }
  for (const int key : {0, 30, kForcedAt, 60}) {
    EXPECT_EQ(collector.frames[key].type, Encoder::FrameType::IDR) << key;
    const std::vector<int> types = CanonicalUnitTypes(collector.frames[key].data);
    const bool summary =
        std::count(types.begin(), types.end(), 7) == 1 && std::count(types.begin(), types.end(), 8) == 1;
    EXPECT_TRUE(summary) << "key frame " << key << " lacks SPS or PPS, or has more than one";
  }
  EXPECT_GE(lowestPsnr, 38.0);
  RecordProperty("LowestLumaPsnr", std::to_string(lowestPsnr));
}

}  // namespace
