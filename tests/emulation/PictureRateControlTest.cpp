// The emulated encoders' rate control in the buffered modes, run against a
// picture source whose cost is known exactly: a picture at quantizer q
// costs `cost` * 2^(-q/6) bits, as the controller's model assumes.
#include "emulation/mf/encoders/PictureRateControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

using QuenlorEmulation::PictureRateControl;
using QuenlorEmulation::PictureRates;

constexpr double kFps = 30;
constexpr int kPixels = 640 * 360;

double Bits(double cost, int quantizer) { return cost * std::exp2(-quantizer / 6.0); }

// Bits at quantizer 0 of a predicted picture, and of an intra one, about
// what a busy 640 x 360 desktop costs: at 1 Mbit/s a predicted picture
// wants quantizer 36 or so, an intra picture six times its bits.
constexpr double kInterCost = 2e6;
constexpr double kIntraCost = 6 * kInterCost;

struct StreamCase {
  const char* name;
  PictureRates rates;
  bool meanReachable = true;  // false: the bucket holds every picture below its share
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class PictureRateControlTest : public ::testing::TestWithParam<StreamCase> {};

// An intra picture each second. After the first second the stream holds
// the mean, and no picture takes more than nine tenths of what the bucket
// holds: the bucket refills at the peak, one picture interval at a time.
TEST_P(PictureRateControlTest, HoldsTheMeanAndNeverOverrunsTheBucket) {
  const StreamCase& c = GetParam();
  PictureRateControl control;
  control.Start(kPixels, c.rates);
  double fill = c.rates.bucketBits;
  std::vector<double> sizes;
  for (int picture = 0; picture < 150; ++picture) {
    const bool intra = picture % 30 == 0;
    const int quantizer = control.QuantizerFor(intra);
    const double bits = Bits(intra ? kIntraCost : kInterCost, quantizer);
    // The first picture of each type teaches the model what it costs.
    if (picture > 30) {
      EXPECT_LE(bits, 0.9 * fill + 8) << "picture " << picture;
    }
    control.Account(intra, quantizer, static_cast<std::size_t>(bits / 8));
    fill = std::min(c.rates.bucketBits, std::max(0.0, fill - bits) + c.rates.peakBitsPerSecond / kFps);
    sizes.push_back(bits);
  }
  double lastSeconds = 0;
  for (std::size_t picture = 30; picture < sizes.size(); ++picture) lastSeconds += sizes[picture];
  const double measured = lastSeconds * kFps / static_cast<double>(sizes.size() - 30);
  if (c.meanReachable) {
    EXPECT_NEAR(measured, c.rates.meanBitsPerSecond, 0.05 * c.rates.meanBitsPerSecond);
  } else {
    EXPECT_LT(measured, 0.95 * c.rates.meanBitsPerSecond);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PictureRateControlTest,
                         ::testing::Values(
                             // A second of the mean, which is also the peak.
                             StreamCase{"Cbr", {1'000'000, 1'000'000, 1'000'000, kFps}},
                             // Peak-constrained: a second at twice the mean.
                             StreamCase{"PeakConstrained", {2'000'000, 4'000'000, 4'000'000, kFps}},
                             // A quarter of a second at the peak: the bucket, not the mean,
                             // holds each intra picture down.
                             StreamCase{"LowDelay", {2'000'000, 3'000'000, 750'000, kFps}},
                             // A bucket of one picture's share at the mean: the bucket, not the
                             // mean, sets every predicted picture's quantizer.
                             StreamCase{"OnePictureBucket", {4'000'000, 4'000'000, 4'000'000 / kFps, kFps}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A live change retargets the stream from the next picture: the two seconds
// after a fourfold rise, and after a fall to an eighth, land on the new mean.
TEST(PictureRateControlChangeTest, TheTwoSecondsAfterAChangeLandOnTheNewMean) {
  PictureRateControl control;
  PictureRates rates{1'000'000, 2'000'000, 2'000'000, kFps};
  control.Start(kPixels, rates);
  const int first = control.QuantizerFor(/*intra=*/true);
  control.Account(true, first, static_cast<std::size_t>(Bits(kIntraCost, first) / 8));
  for (const double mean : {1'000'000.0, 4'000'000.0, 500'000.0}) {
    rates.meanBitsPerSecond = mean;
    rates.peakBitsPerSecond = 2 * mean;
    rates.bucketBits = 2 * mean;
    control.Change(rates);
    double seconds = 0;
    for (int picture = 0; picture < 60; ++picture) {
      const int quantizer = control.QuantizerFor(/*intra=*/false);
      const double bits = Bits(kInterCost, quantizer);
      control.Account(false, quantizer, static_cast<std::size_t>(bits / 8));
      seconds += bits;
    }
    // The first two seconds follow the intra picture and make up for it.
    if (mean != 1'000'000.0) {
      EXPECT_NEAR(seconds / 2, mean, 0.05 * mean) << "mean " << mean;
    }
  }
}

}  // namespace
