#include "tests/windows/encoder/PcmH264Writer.h"

#include <algorithm>

namespace QuenlorTestEncoder {
namespace {

constexpr std::uint32_t kFrameNumberBits = 4;  // log2_max_frame_num_minus4 = 0

class BitWriter {
 public:
  void Bits(std::uint32_t value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) Bit((value >> bit) & 1u);
  }
  void Bit(std::uint32_t bit) {
    current_ = static_cast<std::uint8_t>((current_ << 1) | bit);
    if (++used_ == 8) Flush();
  }
  // Exp-Golomb codes.
  void Unsigned(std::uint32_t value) {
    const std::uint64_t code = std::uint64_t{value} + 1;
    int length = 0;
    while ((code >> (length + 1)) != 0) ++length;
    Bits(0, length);
    Bits(static_cast<std::uint32_t>(code), length + 1);
  }
  void Signed(std::int32_t value) {
    Unsigned(value > 0 ? static_cast<std::uint32_t>(2 * value - 1) : static_cast<std::uint32_t>(-2 * value));
  }
  void AlignWithZeros() {
    while (used_ != 0) Bit(0);
  }
  void Byte(std::uint8_t value) { bytes_.push_back(value); }  // only when aligned
  void TrailingBits() {
    Bit(1);
    AlignWithZeros();
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  void Flush() {
    bytes_.push_back(current_);
    current_ = 0;
    used_ = 0;
  }

  std::vector<std::uint8_t> bytes_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

// A start code, the NAL header and the payload with emulation prevention.
void AppendNalUnit(std::vector<std::uint8_t>& out, std::uint8_t referenceIdc, std::uint8_t type,
                   const std::vector<std::uint8_t>& payload) {
  out.insert(out.end(), {0, 0, 0, 1, static_cast<std::uint8_t>((referenceIdc << 5) | type)});
  int zeros = 0;
  for (const std::uint8_t byte : payload) {
    if (zeros == 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
}

std::uint32_t Macroblocks(std::uint32_t pixels) { return (pixels + 15) / 16; }

}  // namespace

PcmH264Writer::PcmH264Writer(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

std::vector<std::uint8_t> PcmH264Writer::SequenceHeader() const {
  BitWriter sps;
  sps.Bits(66, 8);    // Baseline
  sps.Bits(0xC0, 8);  // constraint_set0 and 1: constrained baseline
  sps.Bits(51, 8);    // level 5.1: room for uncompressed pictures
  sps.Unsigned(0);    // seq_parameter_set_id
  sps.Unsigned(kFrameNumberBits - 4);
  sps.Unsigned(2);  // pic_order_cnt_type 2: output order is decoding order
  sps.Unsigned(1);  // max_num_ref_frames
  sps.Bit(0);       // gaps_in_frame_num_value_allowed_flag
  sps.Unsigned(Macroblocks(width_) - 1);
  sps.Unsigned(Macroblocks(height_) - 1);
  sps.Bit(1);  // frame_mbs_only_flag
  sps.Bit(1);  // direct_8x8_inference_flag
  const std::uint32_t cropRight = (Macroblocks(width_) * 16 - width_) / 2;
  const std::uint32_t cropBottom = (Macroblocks(height_) * 16 - height_) / 2;
  const bool cropped = cropRight != 0 || cropBottom != 0;
  sps.Bit(cropped ? 1 : 0);
  if (cropped) {
    sps.Unsigned(0);
    sps.Unsigned(cropRight);
    sps.Unsigned(0);
    sps.Unsigned(cropBottom);
  }
  sps.Bit(0);  // vui_parameters_present_flag
  sps.TrailingBits();

  BitWriter pps;
  pps.Unsigned(0);  // pic_parameter_set_id
  pps.Unsigned(0);  // seq_parameter_set_id
  pps.Bit(0);       // CAVLC
  pps.Bit(0);       // bottom_field_pic_order_in_frame_present_flag
  pps.Unsigned(0);  // num_slice_groups_minus1
  pps.Unsigned(0);  // num_ref_idx_l0_default_active_minus1
  pps.Unsigned(0);  // num_ref_idx_l1_default_active_minus1
  pps.Bit(0);       // weighted_pred_flag
  pps.Bits(0, 2);   // weighted_bipred_idc
  pps.Signed(0);    // pic_init_qp_minus26
  pps.Signed(0);    // pic_init_qs_minus26
  pps.Signed(0);    // chroma_qp_index_offset
  pps.Bit(1);       // deblocking_filter_control_present_flag
  pps.Bit(0);       // constrained_intra_pred_flag
  pps.Bit(0);       // redundant_pic_cnt_present_flag
  pps.TrailingBits();

  std::vector<std::uint8_t> out;
  AppendNalUnit(out, 3, 7, sps.Bytes());
  AppendNalUnit(out, 3, 8, pps.Bytes());
  return out;
}

std::vector<std::uint8_t> PcmH264Writer::Picture(const std::uint8_t* nv12, bool idr) {
  if (idr) frameNumber_ = 0;
  BitWriter slice;
  slice.Unsigned(0);  // first_mb_in_slice
  slice.Unsigned(7);  // slice_type: I, and every slice of the picture is I
  slice.Unsigned(0);  // pic_parameter_set_id
  slice.Bits(frameNumber_, kFrameNumberBits);
  if (idr) slice.Unsigned(idrPictureId_++ % 65536);
  if (idr) {
    slice.Bit(0);  // no_output_of_prior_pics_flag
    slice.Bit(0);  // long_term_reference_flag
  } else {
    slice.Bit(0);  // adaptive_ref_pic_marking_mode_flag
  }
  slice.Signed(0);    // slice_qp_delta
  slice.Unsigned(1);  // disable_deblocking_filter_idc: PCM samples stay as they are
  const std::uint8_t* chroma = nv12 + std::size_t{width_} * height_;
  // Samples past the picture's edge (in the last macroblock row or column) repeat the edge.
  auto luma = [&](std::uint32_t x, std::uint32_t y) {
    return nv12[std::size_t{std::min(y, height_ - 1)} * width_ + std::min(x, width_ - 1)];
  };
  auto chromaSample = [&](std::uint32_t x, std::uint32_t y, std::uint32_t plane) {
    const std::uint32_t lastColumn = width_ / 2 - 1;
    const std::uint32_t lastRow = height_ / 2 - 1;
    return chroma[std::size_t{std::min(y, lastRow)} * width_ + 2 * std::min(x, lastColumn) + plane];
  };
  for (std::uint32_t mbY = 0; mbY < Macroblocks(height_); ++mbY) {
    for (std::uint32_t mbX = 0; mbX < Macroblocks(width_); ++mbX) {
      slice.Unsigned(25);  // mb_type I_PCM
      slice.AlignWithZeros();
      for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) slice.Byte(luma(mbX * 16 + x, mbY * 16 + y));
      }
      for (std::uint32_t plane = 0; plane < 2; ++plane) {
        for (std::uint32_t y = 0; y < 8; ++y) {
          for (std::uint32_t x = 0; x < 8; ++x) slice.Byte(chromaSample(mbX * 8 + x, mbY * 8 + y, plane));
        }
      }
    }
  }
  slice.TrailingBits();
  frameNumber_ = (frameNumber_ + 1) % (1u << kFrameNumberBits);
  std::vector<std::uint8_t> out;
  AppendNalUnit(out, idr ? 3 : 2, idr ? 5 : 1, slice.Bytes());
  return out;
}

}  // namespace QuenlorTestEncoder
