// A lossless H.264 stream any decoder plays: every macroblock of every
// picture is I_PCM (its samples stored as they are), so the test encoder
// needs no prediction, transform or entropy coding, and a decoded picture
// equals the NV12 picture that went in.
#pragma once

#include <cstdint>
#include <vector>

namespace QuenlorTestEncoder {

class PcmH264Writer {
 public:
  PcmH264Writer(std::uint32_t width, std::uint32_t height);

  // SPS and PPS, each with a four-byte start code.
  std::vector<std::uint8_t> SequenceHeader() const;
  // One picture from an NV12 image (luma rows, then interleaved Cb Cr rows,
  // both `width` bytes a row): an IDR picture, or a non-IDR intra picture
  // that refers to nothing. Each starts with a four-byte start code.
  std::vector<std::uint8_t> Picture(const std::uint8_t* nv12, bool idr);

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t frameNumber_ = 0;
  std::uint32_t idrPictureId_ = 0;
};

}  // namespace QuenlorTestEncoder
