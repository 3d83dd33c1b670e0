#include "bitstream/SpsColorInfo.h"

#include <new>

#include "bitstream/ZeroPairScan.h"

namespace QuenlorNative {
namespace {

// Thrown by every parsing step on a malformed SPS; caught at the entry point.
struct InvalidSps {};

constexpr std::uint32_t kMaxSpsLength = 65536;
constexpr std::uint32_t kSdrVideoFormatUnspecified = 5;
constexpr std::uint32_t kColourPrimariesBt709 = 1;
constexpr std::uint32_t kTransferIec61966_2_1 = 13;
constexpr std::uint32_t kMatrixBt709 = 1;
// video_signal_type_present_flag through matrix_coefficients.
constexpr std::uint32_t kColourBlockBits = 30;

class BitReader {
 public:
  BitReader(const std::vector<std::uint8_t>& data, std::uint32_t endBit) : data(data), endBit(endBit) {}

  std::uint32_t Remaining() const { return endBit - position; }

  std::uint32_t ReadBits(std::uint32_t count) {
    if (count > 32 || count > Remaining()) throw InvalidSps{};
    std::uint32_t value = 0;
    for (std::uint32_t bit = 0; bit < count; ++bit, ++position) {
      value = (value << 1) | ((data[position / 8] >> (7 - position % 8)) & 1u);
    }
    return value;
  }

  std::uint32_t ReadUe() {
    std::uint32_t leadingZeros = 0;
    while (ReadBits(1) == 0) {
      if (++leadingZeros == 31) throw InvalidSps{};
    }
    return ReadBits(leadingZeros) + ((1u << leadingZeros) - 1);
  }

  std::int32_t ReadSe() {
    const std::uint32_t code = ReadUe();
    return (code % 2 == 1) ? static_cast<std::int32_t>((code + 1) / 2) : -static_cast<std::int32_t>(code / 2);
  }

  const std::vector<std::uint8_t>& data;
  std::uint32_t endBit;
  std::uint32_t position = 0;
};

class BitWriter {
 public:
  void WriteBits(std::uint32_t value, std::uint32_t count) {
    for (std::uint32_t bit = count; bit-- > 0;) WriteBit((value >> bit) & 1u);
  }

  void AppendBits(const std::vector<std::uint8_t>& rbsp, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t index = from; index < to; ++index) WriteBit((rbsp[index / 8] >> (7 - index % 8)) & 1u);
  }

  std::vector<std::uint8_t> bytes;
  std::uint32_t bitCount = 0;

 private:
  void WriteBit(std::uint32_t bit) {
    if (bitCount % 8 == 0) bytes.push_back(0);
    if (bit != 0) bytes.back() |= static_cast<std::uint8_t>(1u << (7 - bitCount % 8));
    ++bitCount;
  }
};

std::uint32_t FindFourByteStartCode(const std::vector<std::uint8_t>& data, std::uint32_t from) {
  const auto size = static_cast<std::uint32_t>(data.size());
  const std::uint8_t* bytes = data.data();
  while ((from = Internal::FindZeroPair(bytes, size, from)) < size && static_cast<std::uint64_t>(from) + 3 < size) {
    if (bytes[from + 2] == 0 && bytes[from + 3] == 1) return from;
    ++from;
  }
  return size;
}

bool IsHighProfileFamily(std::uint32_t profileIdc) {
  switch (profileIdc) {
    case 44:
    case 83:
    case 86:
    case 100:
    case 110:
    case 118:
    case 122:
    case 128:
    case 134:
    case 135:
    case 138:
    case 139:
    case 244:
      return true;
    default:
      return false;
  }
}

void SkipScalingList(BitReader& reader, std::uint32_t entries) {
  std::int32_t last = 8;
  std::int32_t next = 8;
  for (std::uint32_t entry = 0; entry < entries; ++entry) {
    if (next != 0) next = (last + reader.ReadSe()) & 0xFF;
    if (next != 0) last = next;
  }
}

void ParseSpsUntilVui(BitReader& reader) {
  const std::uint32_t profileIdc = reader.ReadBits(8);
  reader.ReadBits(16);  // constraint flags, reserved bits, level_idc
  reader.ReadUe();      // seq_parameter_set_id
  if (IsHighProfileFamily(profileIdc)) {
    const std::uint32_t chromaFormatIdc = reader.ReadUe();
    if (chromaFormatIdc > 3) throw InvalidSps{};
    if (chromaFormatIdc == 3) reader.ReadBits(1);  // separate_colour_plane_flag
    reader.ReadUe();                               // bit_depth_luma_minus8
    reader.ReadUe();                               // bit_depth_chroma_minus8
    reader.ReadBits(1);                            // qpprime_y_zero_transform_bypass_flag
    if (reader.ReadBits(1) != 0) {                 // seq_scaling_matrix_present_flag
      const std::uint32_t lists = chromaFormatIdc == 3 ? 12 : 8;
      for (std::uint32_t list = 0; list < lists; ++list) {
        if (reader.ReadBits(1) != 0) SkipScalingList(reader, list < 6 ? 16 : 64);
      }
    }
  }
  reader.ReadUe();  // log2_max_frame_num_minus4
  const std::uint32_t picOrderCntType = reader.ReadUe();
  if (picOrderCntType == 0) {
    reader.ReadUe();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (picOrderCntType == 1) {
    reader.ReadBits(1);  // delta_pic_order_always_zero_flag
    reader.ReadSe();     // offset_for_non_ref_pic
    reader.ReadSe();     // offset_for_top_to_bottom_field
    const std::uint32_t cycle = reader.ReadUe();
    if (cycle > 255) throw InvalidSps{};
    for (std::uint32_t frame = 0; frame < cycle; ++frame) reader.ReadSe();
  } else if (picOrderCntType != 2) {
    throw InvalidSps{};
  }
  reader.ReadUe();                                  // max_num_ref_frames
  reader.ReadBits(1);                               // gaps_in_frame_num_value_allowed_flag
  reader.ReadUe();                                  // pic_width_in_mbs_minus1
  reader.ReadUe();                                  // pic_height_in_map_units_minus1
  if (reader.ReadBits(1) == 0) reader.ReadBits(1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  reader.ReadBits(1);                               // direct_8x8_inference_flag
  if (reader.ReadBits(1) != 0) {                    // frame_cropping_flag
    for (int offset = 0; offset < 4; ++offset) reader.ReadUe();
  }
}

void WriteColourBlock(BitWriter& writer, std::uint32_t videoFormat) {
  writer.WriteBits(1, 1);  // video_signal_type_present_flag
  writer.WriteBits(videoFormat, 3);
  writer.WriteBits(0, 1);  // video_full_range_flag: limited range
  writer.WriteBits(1, 1);  // colour_description_present_flag
  writer.WriteBits(kColourPrimariesBt709, 8);
  writer.WriteBits(kTransferIec61966_2_1, 8);
  writer.WriteBits(kMatrixBt709, 8);
}

std::vector<std::uint8_t> ExtractRbsp(const std::uint8_t* unit, std::uint32_t length) {
  std::vector<std::uint8_t> rbsp;
  rbsp.reserve(length);
  std::uint32_t zeros = 0;
  for (std::uint32_t index = 1; index < length; ++index) {
    const std::uint8_t byte = unit[index];
    if (byte == 0x03 && zeros >= 2) {
      if (index + 1 == length || unit[index + 1] > 0x03) throw InvalidSps{};
      zeros = 0;
      continue;
    }
    rbsp.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

void EmitWithEmulationPrevention(std::uint8_t header, const std::vector<std::uint8_t>& rbsp,
                                 std::vector<std::uint8_t>& output) {
  output.push_back(header);
  std::uint32_t zeros = 0;
  for (const std::uint8_t byte : rbsp) {
    if (zeros >= 2 && byte <= 0x03) {
      output.push_back(0x03);
      zeros = 0;
    }
    output.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
}

void RewriteSps(const std::uint8_t* unit, std::uint32_t length, std::vector<std::uint8_t>& output) {
  if (length < 5 || length > kMaxSpsLength || (unit[0] & 0x80) != 0) throw InvalidSps{};
  std::vector<std::uint8_t> rbsp = ExtractRbsp(unit, length);
  if (rbsp.empty()) throw InvalidSps{};
  while (!rbsp.empty() && rbsp.back() == 0) rbsp.pop_back();
  if (rbsp.empty()) throw InvalidSps{};

  std::uint32_t paddingBits = 0;
  while (((rbsp.back() >> paddingBits) & 1u) == 0) ++paddingBits;
  const auto bits = static_cast<std::uint32_t>(rbsp.size() * 8) - paddingBits;
  BitReader reader(rbsp, bits - 1);

  ParseSpsUntilVui(reader);
  const std::uint32_t vuiFlagPosition = reader.position;
  if (reader.Remaining() == 0) throw InvalidSps{};
  BitWriter writer;
  if (reader.ReadBits(1) == 0) {
    writer.AppendBits(rbsp, 0, vuiFlagPosition);
    writer.WriteBits(1, 1);  // vui_parameters_present_flag
    writer.WriteBits(0, 2);  // aspect_ratio_info_present_flag, overscan_info_present_flag
    WriteColourBlock(writer, kSdrVideoFormatUnspecified);
    writer.WriteBits(0, 6);  // chroma_loc_info, timing_info, nal_hrd, vcl_hrd, pic_struct, bitstream_restriction
    writer.AppendBits(rbsp, vuiFlagPosition + 1, bits);
  } else {
    if (reader.ReadBits(1) != 0 && reader.ReadBits(8) == 255) reader.ReadBits(32);  // aspect ratio, Extended_SAR
    if (reader.ReadBits(1) != 0) reader.ReadBits(1);                                // overscan
    const std::uint32_t signalTypePosition = reader.position;
    std::uint32_t videoFormat = kSdrVideoFormatUnspecified;
    std::uint32_t replacedBits = 1;
    if (reader.ReadBits(1) != 0) {
      videoFormat = reader.ReadBits(3);
      const std::uint32_t fullRange = reader.ReadBits(1);
      replacedBits = 6;
      if (reader.ReadBits(1) != 0) {
        const std::uint32_t primaries = reader.ReadBits(8);
        const std::uint32_t transfer = reader.ReadBits(8);
        const std::uint32_t matrix = reader.ReadBits(8);
        if (fullRange == 0 && primaries == kColourPrimariesBt709 && transfer == kTransferIec61966_2_1 &&
            matrix == kMatrixBt709) {
          output.insert(output.end(), unit, unit + length);
          return;
        }
        replacedBits = kColourBlockBits;
      }
    }
    writer.AppendBits(rbsp, 0, signalTypePosition);
    WriteColourBlock(writer, videoFormat);
    writer.AppendBits(rbsp, signalTypePosition + replacedBits, bits);
  }
  EmitWithEmulationPrevention(unit[0], writer.bytes, output);
}

}  // namespace

HRESULT EnsureH264SdrColorInfo(std::vector<std::uint8_t>& data) {
  if (data.empty()) return E_INVALIDARG;
  try {
    std::vector<std::uint8_t> output;
    output.reserve(data.size() + 16);
    const auto size = static_cast<std::uint32_t>(data.size());
    std::uint32_t position = 0;
    while (position < size) {
      if (FindFourByteStartCode(data, position) != position || size - position < 5) return E_INVALIDARG;
      const std::uint32_t next = FindFourByteStartCode(data, position + 4);
      const std::uint8_t* begin = data.data();
      const std::uint8_t* unit = begin + position + 4;
      output.insert(output.end(), begin + position, unit);
      if ((*unit & 0x1F) == 7) {
        RewriteSps(unit, next - position - 4, output);
      } else {
        output.insert(output.end(), unit, begin + next);
      }
      position = next;
    }
    data.swap(output);
    return S_OK;
  } catch (const InvalidSps&) {
    return E_INVALIDARG;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace QuenlorNative
