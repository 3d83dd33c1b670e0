// Decodes H.264 with libavcodec: the independent judge of what we produce.
#pragma once

#include <cstdint>
#include <vector>

namespace QuenlorTest {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  int pictureType = 0;  // AVPictureType: 1 = I, 2 = P
  bool keyFrame = false;
  int colorPrimaries = 0;  // AVColorPrimaries
  int colorTransfer = 0;   // AVColorTransferCharacteristic
  int colorSpace = 0;      // AVColorSpace
  int colorRange = 0;      // AVColorRange
  int sampleAspectNumerator = 0;
  int sampleAspectDenominator = 0;
  std::int64_t pts = 0;
  std::vector<std::vector<std::uint8_t>> planes;  // tightly packed, one per plane
};

// Every picture of an Annex B stream, in output order. Throws on a decoder error.
std::vector<DecodedPicture> DecodeH264(const std::vector<std::uint8_t>& stream);

// Peak signal-to-noise ratio of two 8-bit planes, in dB (99 when identical).
double PlanePsnr(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second);

}  // namespace QuenlorTest
