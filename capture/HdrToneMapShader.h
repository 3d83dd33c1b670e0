// The HDR tone mapper's shaders, compiled at run time from this text, and
// the constants they read.
//
// The pixel shader turns scRGB (linear, 1.0 = 80 nits, negative channels for
// colours outside BT.709) into sRGB-encoded SDR: it divides by the SDR white
// level, pulls colours outside BT.709 toward grey of the same luminance, rolls
// the brightest channel off with a BT.2390 knee in the PQ domain, scales all
// three channels by the same factor (so the hue stays) and sRGB-encodes.
#pragma once

#include <string_view>

namespace QuenlorNative {

// HLSL with the entry points "Vertex" (vs_4_0) and "Pixel" (ps_4_0); the
// texture `source` at t0 and the constant buffer `Parameters` at b0.
std::string_view HdrToneMapShaderSource();

// The constant buffer `Parameters`, 16 bytes, in this order.
struct ToneMapConstants {
  float whiteLevel;     // SDR white as a multiple of 80 nits
  float sourcePeakPq;   // PQ code of the source peak, SDR white being 1.0
  float kneeStart;      // start of the roll-off, in units of sourcePeakPq
  float targetWhitePq;  // PQ code of SDR white over sourcePeakPq
};
static_assert(sizeof(ToneMapConstants) == 16);

// The PQ (SMPTE ST 2084) curve with 1.0 standing for 100 nits, in 32-bit
// floats like the shader's.
float ToneMapToPq(float value);

// The constants for a white level (a multiple of 80 nits) and a source peak
// in nits, both finite and positive. The peak counts only between SDR white
// and 125 times SDR white; at or below SDR white the shader clips to white,
// keeping the hue.
ToneMapConstants ComputeToneMapConstants(float whiteLevel, float peakNits);

}  // namespace QuenlorNative
