#include "capture/HdrToneMapShader.h"

#include <cmath>

namespace QuenlorNative {

namespace {

// Vertex: three vertices without a vertex buffer, (-1, 1), (3, 1), (-1, -3),
// one triangle covering the viewport.
//
// Pixel: the input is limited to the largest 16-bit float first, so that an
// infinite channel is the brightest white rather than NaN (inf / inf in the
// PQ curve), which the UNORM target would store as black. Direct3D's min
// gives the other operand for a NaN, so a NaN channel ends as that largest
// value too and never spreads into the other channels' arithmetic as NaN.
constexpr std::string_view kSource = R"hlsl(
cbuffer Parameters : register(b0)
{
    float whiteLevel;
    float sourcePeakPq;
    float kneeStart;
    float targetWhitePq;
};

Texture2D<float4> source : register(t0);

static const float m1 = 2610.0 / 16384.0;
static const float m2 = 2523.0 / 32.0;
static const float c1 = 3424.0 / 4096.0;
static const float c2 = 2413.0 / 128.0;
static const float c3 = 2392.0 / 128.0;
static const float largestHalf = 65504.0;

float ToPq(float v)
{
    float p = pow(max(v, 0.0) * 0.01, m1);
    return pow((c1 + c2 * p) / (1.0 + c3 * p), m2);
}

float FromPq(float v)
{
    float p = pow(max(v, 0.0), 1.0 / m2);
    return 100.0 * pow(max(p - c1, 0.0) / max(c2 - c3 * p, 0.000001), 1.0 / m1);
}

float MapPeak(float peak)
{
    if (kneeStart >= 1.0)
        return min(peak, 1.0);
    float signal = ToPq(peak) / sourcePeakPq;
    if (signal <= kneeStart)
        return peak;
    float t = saturate((signal - kneeStart) / (1.0 - kneeStart));
    float t2 = t * t;
    float t3 = t2 * t;
    float mapped = (2.0 * t3 - 3.0 * t2 + 1.0) * kneeStart
                 + (t3 - 2.0 * t2 + t) * (1.0 - kneeStart)
                 + (-2.0 * t3 + 3.0 * t2) * targetWhitePq;
    return FromPq(mapped * sourcePeakPq);
}

float EncodeSrgb(float c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * pow(c, 1.0 / 2.4) - 0.055;
}

float4 Vertex(uint id : SV_VertexID) : SV_Position
{
    float u = (float)((id * 2) & 2);
    float v = (float)(id & 2);
    return float4(2.0 * u - 1.0, 1.0 - 2.0 * v, 0.0, 1.0);
}

float4 Pixel(float4 position : SV_Position) : SV_Target
{
    float3 rgb = min(source.Load(int3(position.xy, 0)).rgb, largestHalf) / whiteLevel;
    float luminance = dot(rgb, float3(0.2126, 0.7152, 0.0722));
    if (luminance <= 0.0)
        return float4(0.0, 0.0, 0.0, 1.0);
    float minimum = min(rgb.r, min(rgb.g, rgb.b));
    if (minimum < 0.0)
        rgb = luminance + (rgb - luminance) * (luminance / (luminance - minimum));
    rgb = max(rgb, 0.0);
    float peak = max(rgb.r, max(rgb.g, rgb.b));
    rgb *= MapPeak(peak) / max(peak, 0.000001);
    return float4(saturate(float3(EncodeSrgb(rgb.r), EncodeSrgb(rgb.g), EncodeSrgb(rgb.b))), 1.0);
}
)hlsl";

constexpr float kM1 = 2610.0f / 16384.0f;
constexpr float kM2 = 2523.0f / 32.0f;
constexpr float kC1 = 3424.0f / 4096.0f;
constexpr float kC2 = 2413.0f / 128.0f;
constexpr float kC3 = 2392.0f / 128.0f;

// A source peak brighter than this many times SDR white is treated as this bright.
constexpr float kLargestPeakRatio = 125.0f;

}  // namespace

std::string_view HdrToneMapShaderSource() { return kSource; }

float ToneMapToPq(float value) {
  const float p = std::pow(std::fmax(value, 0.0f) * 0.01f, kM1);
  return std::pow((kC1 + kC2 * p) / (1.0f + kC3 * p), kM2);
}

ToneMapConstants ComputeToneMapConstants(float whiteLevel, float peakNits) {
  float ratio = peakNits / (whiteLevel * 80.0f);
  // Written so that a ratio that is not a number would also end at 1.
  if (!(ratio > 1.0f)) ratio = 1.0f;
  if (ratio > kLargestPeakRatio) ratio = kLargestPeakRatio;
  ToneMapConstants constants{};
  constants.whiteLevel = whiteLevel;
  constants.sourcePeakPq = ToneMapToPq(ratio);
  constants.targetWhitePq = ToneMapToPq(1.0f) / constants.sourcePeakPq;
  constants.kneeStart = 1.5f * constants.targetWhitePq - 0.5f;
  return constants;
}

}  // namespace QuenlorNative
