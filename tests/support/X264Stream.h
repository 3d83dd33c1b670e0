// Real H.264 streams for tests, made by libx264 from a deterministic picture.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct x264_param_t;

namespace QuenlorTest {

struct X264StreamOptions {
  int width = 320;
  int height = 240;
  int frames = 6;
  std::string profile = "high";  // baseline, main, high, high444
  std::string preset = "ultrafast";
  bool i444 = false;   // feed 4:4:4 pictures
  bool noise = false;  // random pixels: large, realistic-size key frames
  // Further changes to the parameters after the preset and before the profile.
  std::function<void(x264_param_t&)> adjust;
};

// One Annex B byte stream of all frames (SPS and PPS in front of the first).
std::vector<std::uint8_t> MakeX264Stream(const X264StreamOptions& options);

}  // namespace QuenlorTest
