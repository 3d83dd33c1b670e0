// The video processor's pixel work, written from the colour standards
// rather than shared with the system's CPU converter, so that comparing the
// two is a real check. Colour: R'G'B' normalised from the input range (full
// 0-255 or studio 16-235), Y' = Kr R' + Kg G' + Kb B', Cb = (B' - Y') / (2 (1 - Kb)),
// Cr = (R' - Y') / (2 (1 - Kr)), with BT.601 or BT.709 constants, then
// quantised to 16-235/16-240 or 0-255. Scaling is bilinear with pixel
// centres aligned (a 2:1 reduction averages pixel pairs); each chroma sample
// is the mean of its 2x2 block of scaled pixels. Rows are shared out among a
// few worker threads, as a GPU would run them in parallel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "emulation/d3d11/RowPool.h"
#include "emulation/d3d11/SameSizeRows.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/d3d11/VideoProcessor.h"

namespace QuenlorEmulation {
namespace {

// Samples carry 8 fractional bits (value x 256); coefficients 14.
constexpr int kCoefficientBits = 14;
constexpr int kResultShift = 8 + kCoefficientBits;

struct Conversion {
  std::int32_t y[3];  // weights of R, G, B
  std::int32_t cb[3];
  std::int32_t cr[3];
  std::int32_t yOffset;  // in result units, rounding included
  std::int32_t cOffset;
};

Conversion MakeConversion(const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& input,
                          const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& output) {
  const double kr = output.YCbCr_Matrix != 0 ? 0.2126 : 0.299;
  const double kb = output.YCbCr_Matrix != 0 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  // An undefined nominal range on YCbCr output is studio range.
  const bool fullOutput = output.Nominal_Range == D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255;
  const double lumaScale = fullOutput ? 255.0 : 219.0;
  const double chromaScale = fullOutput ? 255.0 : 224.0;
  const double lumaBase = fullOutput ? 0.0 : 16.0;
  // RGB_Range 1 is studio RGB: 16 is black and 235 white.
  const bool studioInput = input.RGB_Range != 0;
  const double inputScale = studioInput ? 1.0 / 219.0 : 1.0 / 255.0;
  const double inputBase = studioInput ? -16.0 / 219.0 : 0.0;

  const double luma[3] = {kr, kg, kb};
  const double blue[3] = {-kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5};
  const double red[3] = {0.5, -kg / (2 * (1 - kr)), -kb / (2 * (1 - kr))};
  const double unit = static_cast<double>(1 << kCoefficientBits);
  Conversion conversion{};
  double lumaSum = 0;
  double blueSum = 0;
  double redSum = 0;
  for (int channel = 0; channel < 3; ++channel) {
    conversion.y[channel] = static_cast<std::int32_t>(std::lround(luma[channel] * lumaScale * inputScale * unit));
    conversion.cb[channel] = static_cast<std::int32_t>(std::lround(blue[channel] * chromaScale * inputScale * unit));
    conversion.cr[channel] = static_cast<std::int32_t>(std::lround(red[channel] * chromaScale * inputScale * unit));
    lumaSum += luma[channel];
    blueSum += blue[channel];
    redSum += red[channel];
  }
  const double resultUnit = static_cast<double>(1 << kResultShift);
  conversion.yOffset =
      static_cast<std::int32_t>(std::lround((lumaBase + inputBase * lumaSum * lumaScale + 0.5) * resultUnit));
  // blueSum and redSum are zero: grey has no chroma at any input range.
  conversion.cOffset =
      static_cast<std::int32_t>(std::lround((128.0 + inputBase * blueSum * chromaScale + 0.5) * resultUnit));
  (void)redSum;
  return conversion;
}

// The same sums over bytes rather than samples x 256 (and over a block's
// four bytes rather than its mean): floor(floor(x / a) / b) = floor(x / (a b))
// for integers, so folding the scale into the offset changes no result.
SameSizeConversion ForBytes(const Conversion& conversion) {
  SameSizeConversion bytes{};
  for (int channel = 0; channel < 3; ++channel) {
    bytes.luma[channel] = conversion.y[channel];
    bytes.chromaBlue[channel] = conversion.cb[channel];
    bytes.chromaRed[channel] = conversion.cr[channel];
  }
  bytes.lumaOffset = conversion.yOffset >> 8;
  bytes.chromaOffset = conversion.cOffset >> 6;
  return bytes;
}

std::uint8_t Quantise(std::int32_t value) {
  const std::int32_t shifted = value >> kResultShift;
  return static_cast<std::uint8_t>(shifted < 0 ? 0 : (shifted > 255 ? 255 : shifted));
}

// For each output position along one axis: the two source positions and the
// weight (0-256) of the second.
struct Taps {
  std::vector<std::int32_t> first;
  std::vector<std::int32_t> second;
  std::vector<std::int32_t> weight;
  bool identity = false;
};

Taps MakeTaps(std::int32_t sourceStart, std::int32_t sourceLength, std::int32_t outputLength) {
  Taps taps;
  taps.first.resize(outputLength);
  taps.second.resize(outputLength);
  taps.weight.resize(outputLength);
  taps.identity = sourceLength == outputLength;
  const double step = static_cast<double>(sourceLength) / outputLength;
  for (std::int32_t i = 0; i < outputLength; ++i) {
    double position = (i + 0.5) * step - 0.5;
    position = std::clamp(position, 0.0, static_cast<double>(sourceLength - 1));
    const auto base = static_cast<std::int32_t>(std::floor(position));
    auto weight = static_cast<std::int32_t>(std::lround((position - base) * 256.0));
    std::int32_t next = std::min(base + 1, sourceLength - 1);
    if (weight == 256) {
      weight = 0;
      next = base;
    }
    taps.first[i] = sourceStart + std::min(base, sourceLength - 1);
    taps.second[i] = sourceStart + next;
    taps.weight[i] = weight;
  }
  return taps;
}

RECT Clip(const RECT& rect, std::int32_t width, std::int32_t height) {
  return RECT{std::clamp<LONG>(rect.left, 0, width), std::clamp<LONG>(rect.top, 0, height),
              std::clamp<LONG>(rect.right, 0, width), std::clamp<LONG>(rect.bottom, 0, height)};
}

struct BlitJob {
  const Subresource* input = nullptr;
  Subresource* output = nullptr;
  // The output's own pages, made so once before the rows are shared out:
  // workers must not each unshare pages held by a reader.
  BYTE* outputBytes = nullptr;
  BYTE* OutputRow(std::uint32_t row) const { return outputBytes + static_cast<std::size_t>(output->rowPitch) * row; }
  Conversion conversion{};
  SameSizeConversion sameSize{};
  RECT target{};  // even-aligned area written
  RECT dest{};    // where the picture goes; the rest of target is black
  std::int32_t sourceLeft = 0;
  std::int32_t sourceWidth = 0;
  Taps columns;
  Taps rows;

  // Scratch of one worker: two rows of R, G, B samples and one row of
  // vertically blended source pixels.
  struct Scratch {
    std::vector<std::int32_t> planes;
    std::vector<std::uint16_t> blended;  // a byte x 256 fits 16 bits
  };

  // One output row as R, G, B samples (x 256) over the target's width.
  void ScaleRow(std::int32_t y, std::int32_t* red, std::int32_t* green, std::int32_t* blue,
                std::vector<std::uint16_t>& blended) const {
    const std::int32_t width = target.right - target.left;
    std::fill_n(red, width, 0);  // black background
    std::fill_n(green, width, 0);
    std::fill_n(blue, width, 0);
    if (y < dest.top || y >= dest.bottom) return;
    const std::int32_t first = std::max(dest.left, target.left);
    const std::int32_t last = std::min(dest.right, target.right);
    if (first >= last) return;
    const std::int32_t row = y - dest.top;
    // Vertical pass over the source columns in use, as contiguous lanes.
    const BYTE* top = input->Row(static_cast<std::uint32_t>(rows.first[row])) + 4 * sourceLeft;
    const BYTE* bottom = input->Row(static_cast<std::uint32_t>(rows.second[row])) + 4 * sourceLeft;
    const std::int32_t wy = rows.weight[row];
    const std::size_t lanes = static_cast<std::size_t>(sourceWidth) * 4;
    blended.resize(lanes);
    std::uint16_t* __restrict v = blended.data();
    for (std::size_t i = 0; i < lanes; ++i) v[i] = static_cast<std::uint16_t>(top[i] * (256 - wy) + bottom[i] * wy);
    // Horizontal pass.
    for (std::int32_t x = first; x < last; ++x) {
      const std::int32_t column = x - dest.left;
      const std::uint16_t* a = v + 4 * (columns.first[column] - sourceLeft);
      const std::uint16_t* b = v + 4 * (columns.second[column] - sourceLeft);
      const std::int32_t wx = columns.weight[column];
      const std::int32_t i = x - target.left;
      blue[i] = (a[0] * (256 - wx) + b[0] * wx + 128) >> 8;
      green[i] = (a[1] * (256 - wx) + b[1] * wx + 128) >> 8;
      red[i] = (a[2] * (256 - wx) + b[2] * wx + 128) >> 8;
    }
  }

  void ConvertRowPair(std::size_t pair, Scratch& scratch) const {
    const std::int32_t width = target.right - target.left;
    scratch.planes.resize(static_cast<std::size_t>(width) * 6);
    std::int32_t* r0 = scratch.planes.data();
    std::int32_t* g0 = r0 + width;
    std::int32_t* b0 = g0 + width;
    std::int32_t* r1 = b0 + width;
    std::int32_t* g1 = r1 + width;
    std::int32_t* b1 = g1 + width;
    const std::int32_t y = target.top + static_cast<std::int32_t>(2 * pair);
    ScaleRow(y, r0, g0, b0, scratch.blended);
    ScaleRow(y + 1, r1, g1, b1, scratch.blended);
    BYTE* luma0 = OutputRow(static_cast<std::uint32_t>(y)) + target.left;
    BYTE* luma1 = OutputRow(static_cast<std::uint32_t>(y + 1)) + target.left;
    BYTE* chroma = OutputRow(output->height + static_cast<std::uint32_t>(y / 2)) + target.left;
    WritePair(r0, g0, b0, r1, g1, b1, width, luma0, luma1, chroma);
  }

  // The common case, a picture that fills the output at its own size.
  void CopyRowPair(std::size_t pair) const {
    const std::int32_t y = target.top + static_cast<std::int32_t>(2 * pair);
    ConvertSameSizeRowPair(sameSize, input->Row(static_cast<std::uint32_t>(rows.first[y - dest.top])) + 4 * sourceLeft,
                           input->Row(static_cast<std::uint32_t>(rows.first[y + 1 - dest.top])) + 4 * sourceLeft,
                           OutputRow(static_cast<std::uint32_t>(y)) + target.left,
                           OutputRow(static_cast<std::uint32_t>(y + 1)) + target.left,
                           OutputRow(output->height + static_cast<std::uint32_t>(y / 2)) + target.left,
                           static_cast<std::size_t>(target.right - target.left));
  }

  void WritePair(const std::int32_t* __restrict r0, const std::int32_t* __restrict g0,
                 const std::int32_t* __restrict b0, const std::int32_t* __restrict r1,
                 const std::int32_t* __restrict g1, const std::int32_t* __restrict b1, std::int32_t width,
                 BYTE* __restrict luma0, BYTE* __restrict luma1, BYTE* __restrict chroma) const {
    const Conversion& k = conversion;
    for (std::int32_t i = 0; i < width; ++i) {
      luma0[i] = Quantise(k.y[0] * r0[i] + k.y[1] * g0[i] + k.y[2] * b0[i] + k.yOffset);
      luma1[i] = Quantise(k.y[0] * r1[i] + k.y[1] * g1[i] + k.y[2] * b1[i] + k.yOffset);
    }
    for (std::int32_t i = 0; i + 1 < width; i += 2) {
      // Sums of four samples, so the mean keeps two more fractional bits.
      const std::int32_t red = (r0[i] + r0[i + 1] + r1[i] + r1[i + 1] + 2) >> 2;
      const std::int32_t green = (g0[i] + g0[i + 1] + g1[i] + g1[i + 1] + 2) >> 2;
      const std::int32_t blue = (b0[i] + b0[i + 1] + b1[i] + b1[i + 1] + 2) >> 2;
      chroma[i] = Quantise(k.cb[0] * red + k.cb[1] * green + k.cb[2] * blue + k.cOffset);
      chroma[i + 1] = Quantise(k.cr[0] * red + k.cr[1] * green + k.cr[2] * blue + k.cOffset);
    }
  }
};

}  // namespace

void RunVideoBlit(const VideoProcessor& processor, const VideoProcessorInputView* input,
                  VideoProcessorOutputView& output) {
  static const Subresource kNoPicture;
  const Subresource& source = input != nullptr ? input->Texture().At(input->Subresource()) : kNoPicture;
  Subresource& target = output.Texture().At(output.Subresource());
  const auto outputWidth = static_cast<std::int32_t>(target.width);
  const auto outputHeight = static_cast<std::int32_t>(target.height);

  BlitJob job;
  job.input = &source;
  job.output = &target;
  job.conversion = MakeConversion(processor.stream.colorSpace, processor.output.colorSpace);
  job.sameSize = ForBytes(job.conversion);
  RECT area = processor.output.targetRectEnabled ? Clip(processor.output.targetRect, outputWidth, outputHeight)
                                                 : RECT{0, 0, outputWidth, outputHeight};
  // NV12 is written in whole 2x2 blocks.
  area.left &= ~1;
  area.top &= ~1;
  area.right = std::min<LONG>((area.right + 1) & ~1, outputWidth);
  area.bottom = std::min<LONG>((area.bottom + 1) & ~1, outputHeight);
  if (area.right <= area.left || area.bottom <= area.top) return;
  job.target = area;
  const bool everything = area.left == 0 && area.top == 0 && area.right == outputWidth && area.bottom == outputHeight;
  job.outputBytes = everything ? target.pages.Overwrite() : target.WritableBytes();
  job.dest = processor.stream.destRectEnabled ? processor.stream.destRect : RECT{0, 0, outputWidth, outputHeight};
  RECT from = processor.stream.sourceRectEnabled
                  ? Clip(processor.stream.sourceRect, static_cast<std::int32_t>(source.width),
                         static_cast<std::int32_t>(source.height))
                  : RECT{0, 0, static_cast<LONG>(source.width), static_cast<LONG>(source.height)};
  const std::int32_t destWidth = job.dest.right - job.dest.left;
  const std::int32_t destHeight = job.dest.bottom - job.dest.top;
  if (destWidth <= 0 || destHeight <= 0 || from.right <= from.left || from.bottom <= from.top) {
    job.dest = RECT{0, 0, 0, 0};  // nothing to show: background only
  } else {
    job.sourceLeft = from.left;
    job.sourceWidth = from.right - from.left;
    job.columns = MakeTaps(from.left, from.right - from.left, destWidth);
    job.rows = MakeTaps(from.top, from.bottom - from.top, destHeight);
  }
  const bool direct = job.columns.identity && job.rows.identity && job.dest.left == area.left &&
                      job.dest.top == area.top && job.dest.right == area.right && job.dest.bottom == area.bottom;

  const std::size_t pairs = static_cast<std::size_t>(area.bottom - area.top) / 2;
  // Bands of rows, enough for every worker to take a few.
  constexpr std::size_t kPairsPerTask = 16;
  const std::size_t tasks = (pairs + kPairsPerTask - 1) / kPairsPerTask;
  const auto band = [&](std::size_t task) {
    BlitJob::Scratch scratch;
    const std::size_t last = std::min(pairs, (task + 1) * kPairsPerTask);
    for (std::size_t pair = task * kPairsPerTask; pair < last; ++pair) {
      if (direct) {
        job.CopyRowPair(pair);
      } else {
        job.ConvertRowPair(pair, scratch);
      }
    }
  };
  RunRowTasks(tasks, RowTasks(band));
}

}  // namespace QuenlorEmulation
