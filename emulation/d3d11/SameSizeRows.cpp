// Written for speed as a GPU's fixed-function converter would be, not by the
// system's CPU converter's recipe: with AVX2, each pixel's blue and red bytes
// and its green byte stay in 32-bit lanes as 16-bit words, so one
// multiply-add per pair gives a weighted sum in pixel order with no
// shuffles, and the 2x2 sums for chroma come from adding neighbouring lanes.
#include "emulation/d3d11/SameSizeRows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace QuenlorEmulation {
namespace {

std::uint8_t ClampToByte(std::int32_t value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

void ConvertPixels(const SameSizeConversion& k, const std::uint8_t* __restrict top,
                   const std::uint8_t* __restrict bottom, std::uint8_t* __restrict lumaTop,
                   std::uint8_t* __restrict lumaBottom, std::uint8_t* __restrict chroma, std::size_t from,
                   std::size_t width) {
  for (std::size_t i = from; i < width; ++i) {
    const std::uint8_t* a = top + 4 * i;
    const std::uint8_t* b = bottom + 4 * i;
    lumaTop[i] = ClampToByte((k.luma[0] * a[2] + k.luma[1] * a[1] + k.luma[2] * a[0] + k.lumaOffset) >> 14);
    lumaBottom[i] = ClampToByte((k.luma[0] * b[2] + k.luma[1] * b[1] + k.luma[2] * b[0] + k.lumaOffset) >> 14);
  }
  for (std::size_t i = from; i + 1 < width; i += 2) {
    const std::uint8_t* a = top + 4 * i;
    const std::uint8_t* b = bottom + 4 * i;
    const std::int32_t blue = a[0] + a[4] + b[0] + b[4];
    const std::int32_t green = a[1] + a[5] + b[1] + b[5];
    const std::int32_t red = a[2] + a[6] + b[2] + b[6];
    chroma[i] =
        ClampToByte((k.chromaBlue[0] * red + k.chromaBlue[1] * green + k.chromaBlue[2] * blue + k.chromaOffset) >> 16);
    chroma[i + 1] =
        ClampToByte((k.chromaRed[0] * red + k.chromaRed[1] * green + k.chromaRed[2] * blue + k.chromaOffset) >> 16);
  }
}

#if defined(__x86_64__)
#define QUENLOR_AVX2 __attribute__((target("avx2")))

// Two 16-bit weights as one 32-bit lane: `low` meets the lane's low word.
constexpr std::int32_t WordPair(std::int32_t low, std::int32_t high) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(high) << 16 | static_cast<std::uint16_t>(low));
}

// 32 results in four registers of eight 32-bit lanes, as 32 bytes in order.
QUENLOR_AVX2 inline void StoreBytes(std::uint8_t* out, const __m256i (&values)[4]) {
  const __m256i words =
      _mm256_packus_epi16(_mm256_packs_epi32(values[0], values[1]), _mm256_packs_epi32(values[2], values[3]));
  const __m256i ordered = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ordered);
}

QUENLOR_AVX2 void ConvertRowPairAvx2(const SameSizeConversion& k, const std::uint8_t* top, const std::uint8_t* bottom,
                                     std::uint8_t* lumaTop, std::uint8_t* lumaBottom, std::uint8_t* chroma,
                                     std::size_t width) {
  // A pixel's lane holds words (blue, red) after masking and (green, alpha) after a shift.
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i lumaBlueRed = _mm256_set1_epi32(WordPair(k.luma[2], k.luma[0]));
  const __m256i lumaGreen = _mm256_set1_epi32(WordPair(k.luma[1], 0));
  const __m256i lumaOffset = _mm256_set1_epi32(k.lumaOffset);
  // A block's sums sit twice in its 64-bit lane: Cb from the first copy, Cr from the second.
  const std::int32_t blueRedCb = WordPair(k.chromaBlue[2], k.chromaBlue[0]);
  const std::int32_t blueRedCr = WordPair(k.chromaRed[2], k.chromaRed[0]);
  const __m256i chromaBlueRed =
      _mm256_setr_epi32(blueRedCb, blueRedCr, blueRedCb, blueRedCr, blueRedCb, blueRedCr, blueRedCb, blueRedCr);
  const std::int32_t greenCb = WordPair(k.chromaBlue[1], 0);
  const std::int32_t greenCr = WordPair(k.chromaRed[1], 0);
  const __m256i chromaGreen = _mm256_setr_epi32(greenCb, greenCr, greenCb, greenCr, greenCb, greenCr, greenCb, greenCr);
  const __m256i chromaOffset = _mm256_set1_epi32(k.chromaOffset);

  std::size_t i = 0;
  for (; i + 32 <= width; i += 32) {
    __m256i upper[4];
    __m256i lower[4];
    __m256i blocks[4];
    for (int part = 0; part < 4; ++part) {
      const std::size_t pixel = i + 8 * static_cast<std::size_t>(part);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * pixel));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * pixel));
      const __m256i aBlueRed = _mm256_and_si256(a, lowBytes);
      const __m256i aGreen = _mm256_srli_epi16(a, 8);
      const __m256i bBlueRed = _mm256_and_si256(b, lowBytes);
      const __m256i bGreen = _mm256_srli_epi16(b, 8);
      upper[part] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(aBlueRed, lumaBlueRed),
                                                                        _mm256_madd_epi16(aGreen, lumaGreen)),
                                                       lumaOffset),
                                      14);
      lower[part] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(bBlueRed, lumaBlueRed),
                                                                        _mm256_madd_epi16(bGreen, lumaGreen)),
                                                       lumaOffset),
                                      14);
      // Column sums, then each even lane plus its odd neighbour: a 2x2 block's sums.
      __m256i blueRed = _mm256_add_epi16(aBlueRed, bBlueRed);
      __m256i green = _mm256_add_epi16(aGreen, bGreen);
      blueRed = _mm256_add_epi16(blueRed, _mm256_srli_epi64(blueRed, 32));
      green = _mm256_add_epi16(green, _mm256_srli_epi64(green, 32));
      blueRed = _mm256_shuffle_epi32(blueRed, _MM_SHUFFLE(2, 2, 0, 0));
      green = _mm256_shuffle_epi32(green, _MM_SHUFFLE(2, 2, 0, 0));
      blocks[part] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(blueRed, chromaBlueRed),
                                                                         _mm256_madd_epi16(green, chromaGreen)),
                                                        chromaOffset),
                                       16);
    }
    StoreBytes(lumaTop + i, upper);
    StoreBytes(lumaBottom + i, lower);
    StoreBytes(chroma + i, blocks);
  }
  ConvertPixels(k, top, bottom, lumaTop, lumaBottom, chroma, i, width);
}

bool CanRunAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

void ConvertSameSizeRowPair(const SameSizeConversion& conversion, const std::uint8_t* top, const std::uint8_t* bottom,
                            std::uint8_t* lumaTop, std::uint8_t* lumaBottom, std::uint8_t* chroma, std::size_t width) {
#if defined(__x86_64__)
  static const bool avx2 = CanRunAvx2();
  if (avx2) {
    ConvertRowPairAvx2(conversion, top, bottom, lumaTop, lumaBottom, chroma, width);
    return;
  }
#endif
  ConvertPixels(conversion, top, bottom, lumaTop, lumaBottom, chroma, 0, width);
}

}  // namespace QuenlorEmulation
