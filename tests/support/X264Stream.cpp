#include "tests/support/X264Stream.h"

#include <random>
#include <stdexcept>

extern "C" {
#include <x264.h>
}

namespace QuenlorTest {

std::vector<std::uint8_t> MakeX264Stream(const X264StreamOptions& options) {
  x264_param_t param;
  if (x264_param_default_preset(&param, options.preset.c_str(), nullptr) < 0) throw std::runtime_error("preset");
  param.i_width = options.width;
  param.i_height = options.height;
  param.i_csp = options.i444 ? X264_CSP_I444 : X264_CSP_I420;
  param.i_threads = 1;
  param.i_fps_num = 30;
  param.i_fps_den = 1;
  param.b_annexb = 1;
  param.b_repeat_headers = 1;
  param.i_log_level = X264_LOG_NONE;
  if (options.adjust) options.adjust(param);
  if (x264_param_apply_profile(&param, options.profile.c_str()) < 0) throw std::runtime_error("profile");

  x264_t* encoder = x264_encoder_open(&param);
  if (encoder == nullptr) throw std::runtime_error("x264_encoder_open");
  x264_picture_t picture;
  x264_picture_alloc(&picture, param.i_csp, param.i_width, param.i_height);
  std::vector<std::uint8_t> stream;
  auto append = [&](x264_nal_t* nals, int count) {
    for (int index = 0; index < count; ++index) {
      stream.insert(stream.end(), nals[index].p_payload, nals[index].p_payload + nals[index].i_payload);
    }
  };
  x264_nal_t* nals = nullptr;
  int nalCount = 0;
  x264_picture_t output;
  std::mt19937 noise(17);
  for (int frame = 0; frame < options.frames; ++frame) {
    for (int plane = 0; plane < picture.img.i_plane; ++plane) {
      const int planeWidth = plane == 0 || options.i444 ? param.i_width : param.i_width / 2;
      const int planeHeight = plane == 0 || options.i444 ? param.i_height : param.i_height / 2;
      for (int y = 0; y < planeHeight; ++y) {
        for (int x = 0; x < planeWidth; ++x) {
          // Moving gradients with sharp edges: enough detail for real prediction.
          const int value =
              options.noise ? static_cast<int>(noise() & 0xFF) : ((x + 3 * frame) ^ (y * (plane + 1))) & 0xFF;
          picture.img.plane[plane][y * picture.img.i_stride[plane] + x] = static_cast<std::uint8_t>(value);
        }
      }
    }
    picture.i_pts = frame;
    if (x264_encoder_encode(encoder, &nals, &nalCount, &picture, &output) < 0) throw std::runtime_error("encode");
    append(nals, nalCount);
  }
  while (x264_encoder_delayed_frames(encoder) > 0) {
    if (x264_encoder_encode(encoder, &nals, &nalCount, nullptr, &output) < 0) throw std::runtime_error("flush");
    append(nals, nalCount);
  }
  x264_picture_clean(&picture);
  x264_encoder_close(encoder);
  return stream;
}

}  // namespace QuenlorTest
