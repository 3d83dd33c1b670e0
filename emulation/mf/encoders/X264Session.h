// The libx264 encoder behind the emulated H.264 transform, set up the way a
// low-latency streaming encoder runs: no B-frames, no lookahead, no scene
// cuts, each input's output ready before the next input.
#pragma once

#include <cstdint>
#include <vector>

#include "emulation/com/Results.h"
#include "emulation/mf/encoders/PictureRateControl.h"

struct x264_t;

namespace QuenlorEmulation {

struct X264Settings {
  int width = 0;
  int height = 0;
  std::uint32_t frameRateNumerator = 30;
  std::uint32_t frameRateDenominator = 1;
  std::uint32_t profile = 100;          // 66, 77 or 100
  std::int64_t rateControlMode = -1;    // eAVEncCommonRateControlMode, -1 = none set
  std::uint32_t meanBitrate = 2000000;  // bits per second
  std::uint32_t maxBitrate = 0;
  std::uint32_t gopSize = 0;           // 0: only the first and forced key frames
  std::uint32_t sliceMacroblocks = 0;  // 0: one slice
  bool annexB = true;                  // else 4-byte length prefixes
  // The parameter sets written in front of each key frame.
  bool spsInBand = true;
  bool ppsInBand = true;
  bool intraWithoutIdr = false;  // requested intra pictures stay non-IDR
  const char* preset = "ultrafast";

  bool operator==(const X264Settings&) const = default;
};

enum class PictureRequest { Automatic, Idr, Intra };

struct EncodedPicture {
  std::vector<std::uint8_t> data;
  bool keyFrame = false;  // IDR, or an intra picture that was asked for
};

class X264Session {
 public:
  X264Session() = default;
  ~X264Session();
  X264Session(const X264Session&) = delete;
  X264Session& operator=(const X264Session&) = delete;

  // Opens the encoder, or applies changed rate settings to an open one.
  HRESULT Configure(const X264Settings& settings);
  bool IsOpen() const { return encoder_ != nullptr; }
  // SPS and PPS behind 4-byte start codes.
  HRESULT Headers(std::vector<std::uint8_t>& headers);
  // One NV12 picture (luma plane, then interleaved chroma, both `width` bytes a row) in, one access unit out.
  // An NV12 picture: the luma rows, then the interleaved chroma rows, `pitch` bytes apart.
  HRESULT Encode(const std::uint8_t* luma, const std::uint8_t* chroma, std::size_t pitch, std::int64_t pts,
                 PictureRequest request, EncodedPicture& picture);
  void Close();

 private:
  x264_t* encoder_ = nullptr;
  X264Settings settings_;
  std::uint64_t picturesEncoded_ = 0;  // since the encoder opened
  std::uint64_t picturesSinceIntra_ = 0;
  PictureRateControl rateControl_;
};

}  // namespace QuenlorEmulation
