// The tone mapping written out in double precision from its formulas rather
// than from the shader, the oracle of the shader and tone-mapper tests, and
// the table of scRGB inputs they both draw.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

namespace QuenlorTest::ToneMapReference {

constexpr double kM1 = 2610.0 / 16384.0;
constexpr double kM2 = 2523.0 / 32.0;
constexpr double kC1 = 3424.0 / 4096.0;
constexpr double kC2 = 2413.0 / 128.0;
constexpr double kC3 = 2392.0 / 128.0;

inline double ToPq(double v) {
  const double p = std::pow(std::max(v, 0.0) / 100.0, kM1);
  return std::pow((kC1 + kC2 * p) / (1.0 + kC3 * p), kM2);
}

inline double FromPq(double v) {
  const double p = std::pow(std::max(v, 0.0), 1.0 / kM2);
  return 100.0 * std::pow(std::max(p - kC1, 0.0) / std::max(kC2 - kC3 * p, 1e-6), 1.0 / kM1);
}

struct Constants {
  double sourcePeakPq, kneeStart, targetWhitePq;
};

inline Constants For(double whiteLevel, double peakNits) {
  const double ratio = std::clamp(peakNits / (whiteLevel * 80.0), 1.0, 125.0);
  const double sourcePeakPq = ToPq(ratio);
  const double targetWhitePq = ToPq(1.0) / sourcePeakPq;
  return {sourcePeakPq, 1.5 * targetWhitePq - 0.5, targetWhitePq};
}

inline double MapPeak(const Constants& k, double peak) {
  if (k.kneeStart >= 1.0) return std::min(peak, 1.0);
  const double signal = ToPq(peak) / k.sourcePeakPq;
  if (signal <= k.kneeStart) return peak;
  const double t = std::clamp((signal - k.kneeStart) / (1.0 - k.kneeStart), 0.0, 1.0);
  const double hermite = (2 * t * t * t - 3 * t * t + 1) * k.kneeStart +
                         (t * t * t - 2 * t * t + t) * (1 - k.kneeStart) +
                         (-2 * t * t * t + 3 * t * t) * k.targetWhitePq;
  return FromPq(hermite * k.sourcePeakPq);
}

inline double Srgb(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

inline int Code(double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); }

// Red, green, blue code values of one scRGB texel. Each channel is first
// limited to the largest 16-bit float, so that an infinite one is the
// brightest white; the shader's min, as Direct3D's, gives the other operand
// for a NaN, as fmin does, so a NaN channel counts as that largest value too.
inline std::array<int, 3> Pixel(double whiteLevel, double peakNits, std::array<double, 3> scRgb) {
  const Constants k = For(whiteLevel, peakNits);
  std::array<double, 3> rgb;
  for (int i = 0; i < 3; ++i) rgb[i] = std::fmin(scRgb[i], 65504.0) / whiteLevel;
  const double luminance = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  if (luminance <= 0) return {0, 0, 0};
  const double minimum = std::min({rgb[0], rgb[1], rgb[2]});
  if (minimum < 0) {
    for (double& c : rgb) c = luminance + (c - luminance) * luminance / (luminance - minimum);
  }
  for (double& c : rgb) c = std::max(c, 0.0);
  const double peak = std::max({rgb[0], rgb[1], rgb[2]});
  const double scale = MapPeak(k, peak) / std::max(peak, 1e-6);
  return {Code(Srgb(rgb[0] * scale)), Code(Srgb(rgb[1] * scale)), Code(Srgb(rgb[2] * scale))};
}

// IEEE half-precision bits of `value`, rounded to nearest even (overflow to
// infinity), and back. Written out rather than through _Float16, which clang
// 14 does not offer on x86-64. Scaling by powers of two is exact in double,
// so the one rounding is nearbyint's, to even as the default mode rounds.
inline std::uint16_t Half(double value) {
  const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  const double magnitude = std::fabs(value);
  if (std::isnan(value)) return static_cast<std::uint16_t>(sign | 0x7E00);
  // 65520 lies halfway between the largest half, 65504, and 2^16: to even is up.
  if (magnitude >= 65520.0) return static_cast<std::uint16_t>(sign | 0x7C00);
  if (magnitude < std::ldexp(1.0, -14)) {  // subnormal: multiples of 2^-24
    return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(std::nearbyint(std::ldexp(magnitude, 24))));
  }
  int exponent = 0;
  std::frexp(magnitude, &exponent);  // magnitude = f * 2^exponent, f in [0.5, 1)
  const int biased = exponent - 1 + 15;
  // A mantissa that rounds up to 1024 carries into the exponent.
  const double mantissa = std::nearbyint((std::ldexp(magnitude, -(exponent - 1)) - 1.0) * 1024.0);
  return static_cast<std::uint16_t>(sign | ((biased << 10) + static_cast<int>(mantissa)));
}

inline double FromHalf(std::uint16_t bits) {
  const double sign = (bits & 0x8000) != 0 ? -1.0 : 1.0;
  const int exponent = (bits >> 10) & 0x1F;
  const int mantissa = bits & 0x3FF;
  if (exponent == 0x1F) {
    return mantissa != 0 ? std::numeric_limits<double>::quiet_NaN() : sign * std::numeric_limits<double>::infinity();
  }
  if (exponent == 0) return sign * std::ldexp(mantissa, -24);
  return sign * std::ldexp(1024 + mantissa, exponent - 25);
}

// One texel of the table: a white level (multiples of 80 nits), a monitor
// peak in nits and the scRGB input.
struct PixelCase {
  const char* name;
  double whiteLevel;
  double peakNits;
  std::array<double, 3> scRgb;
};

inline void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline constexpr PixelCase kPixelCases[] = {
    {"black", 1.0, 1000, {0, 0, 0}},
    {"SDR white at white level 1", 1.0, 1000, {1, 1, 1}},
    {"SDR white at white level 2.5", 2.5, 1000, {2.5, 2.5, 2.5}},
    {"SDR white at white level 3.75", 3.75, 1000, {3.75, 3.75, 3.75}},
    {"grey below the knee passes unchanged", 1.0, 1000, {0.2, 0.2, 0.2}},
    {"at the knee", 1.0, 1000, {0.243, 0.243, 0.243}},
    {"just above the knee", 1.0, 1000, {0.3, 0.3, 0.3}},
    {"half SDR white on the curve", 1.0, 1000, {0.5, 0.5, 0.5}},
    {"twice SDR white", 1.0, 1000, {2, 2, 2}},
    {"the source peak", 1.0, 1000, {12.5, 12.5, 12.5}},
    {"above the source peak", 1.0, 1000, {40, 40, 40}},
    {"the largest 16-bit float", 1.0, 1000, {65504, 65504, 65504}},
    {"a bright orange keeps its hue", 1.0, 1000, {6, 2.5, 0.4}},
    {"a dark blue under the knee", 2.5, 1000, {0.05, 0.1, 0.6}},
    {"a wide-gamut green pulled toward grey", 1.0, 1000, {-0.3, 1.2, -0.1}},
    {"a wide-gamut red above white", 2.5, 1000, {9, -0.8, -0.2}},
    {"all channels negative", 1.0, 1000, {-0.2, -0.1, -0.3}},
    {"negative luminance with a positive channel", 1.0, 1000, {1, -2, 0}},
    {"SDR monitor: white", 1.0, 80, {1, 1, 1}},
    {"SDR monitor: clipped, hue kept", 1.0, 80, {2, 1, 0.5}},
    {"SDR monitor: below white unchanged", 1.0, 80, {0.5, 0.25, 0.1}},
    {"peak below white clips like SDR", 2.0, 100, {3, 1, 0}},
    {"peak beyond the largest ratio", 1.0, 50000, {30, 10, 5}},
    {"an infinite channel stays the brightest", 1.0, 1000, {kInfinity, 1, 1}},
    {"a NaN channel counts as the largest value", 1.0, 1000, {1, kNaN, 0.5}},
    {"an all-NaN texel is white", 2.5, 1000, {kNaN, kNaN, kNaN}},
};

// The expected codes of a case, from the 16-bit float input the shader reads.
inline std::array<int, 3> Expected(const PixelCase& c) {
  std::array<double, 3> stored;
  for (int k = 0; k < 3; ++k) stored[k] = FromHalf(Half(c.scRgb[k]));
  return Pixel(c.whiteLevel, c.peakNits, stored);
}

}  // namespace QuenlorTest::ToneMapReference
