#include "emulation/mf/encoders/PictureRateControl.h"

#include <algorithm>
#include <cmath>

namespace QuenlorEmulation {
namespace {

constexpr int kFinestQuantizer = 10;
constexpr int kCoarsestQuantizer = 51;
// A predicted picture's quantizer moves at most this far from the last one's
// (x264 allows four): a steady quantizer looks better than steady sizes, and
// the tiny pictures of a still desktop do not send the next busy one to the
// finest quantizer at once. The bucket may demand more.
constexpr int kLargestStep = 3;
// An intra picture a little finer than the pictures around it, as x264's
// factor of 1.4 between I and P pictures makes it.
constexpr int kIntraFiner = 3;
// An intra picture takes at most this many pictures' share of the mean (and
// half the bucket); the pictures after it make up for it.
constexpr double kIntraShare = 10;
// A lead or lag over the mean is worked off over this time.
constexpr double kCorrectionSeconds = 1.0;

double CostAtZero(double bits, int quantizer) { return bits * std::exp2(quantizer / 6.0); }

int QuantizerForBits(double costAtZero, double bits) {
  return static_cast<int>(std::ceil(6.0 * std::log2(costAtZero / std::max(bits, 1.0))));
}

}  // namespace

void PictureRateControl::Start(int pixels, const PictureRates& rates) {
  rates_ = rates;
  aheadBits_ = 0;
  bucketFill_ = rates.bucketBits;
  // A first guess for a desktop: an intra picture about a bit a pixel at
  // quantizer 30, a predicted one a quarter of that. The first pictures
  // correct it.
  intraCost_ = CostAtZero(pixels, 30);
  interCost_ = intraCost_ / 4;
  lastInterQuantizer_ = -1;
  lastIntraQuantizer_ = -1;
}

void PictureRateControl::Change(const PictureRates& rates) {
  // A lead or lag is kept as time at the new rate: a tenth of a second
  // behind stays a tenth of a second behind, not a second behind an eighth
  // of the rate.
  if (rates_.meanBitsPerSecond > 0) aheadBits_ *= rates.meanBitsPerSecond / rates_.meanBitsPerSecond;
  aheadBits_ = std::clamp(aheadBits_, -rates.bucketBits, rates.bucketBits);
  rates_ = rates;
  bucketFill_ = std::min(bucketFill_, rates.bucketBits);
}

int PictureRateControl::QuantizerFor(bool intra) const {
  const double pictureBits = rates_.meanBitsPerSecond / rates_.framesPerSecond;
  const double budget =
      std::max(pictureBits / 4, pictureBits - aheadBits_ / (kCorrectionSeconds * rates_.framesPerSecond));
  int quantizer = 0;
  if (!intra) {
    quantizer = QuantizerForBits(interCost_, budget);
    const int last = lastInterQuantizer_ >= 0   ? lastInterQuantizer_
                     : lastIntraQuantizer_ >= 0 ? lastIntraQuantizer_ + kIntraFiner
                                                : -1;
    if (last >= 0) quantizer = std::clamp(quantizer, last - kLargestStep, last + kLargestStep);
  } else {
    quantizer = QuantizerForBits(intraCost_, std::min(kIntraShare * pictureBits, bucketFill_ / 2));
    if (lastInterQuantizer_ >= 0) quantizer = std::max(quantizer, lastInterQuantizer_ - kIntraFiner);
  }
  // Whatever the mean wants, the picture fits the bucket.
  quantizer = std::max(quantizer, QuantizerForBits(intra ? intraCost_ : interCost_, 0.9 * bucketFill_));
  return std::clamp(quantizer, kFinestQuantizer, kCoarsestQuantizer);
}

void PictureRateControl::Account(bool intra, int quantizer, std::size_t bytes) {
  const double bits = 8.0 * static_cast<double>(bytes);
  const double cost = CostAtZero(bits, quantizer);
  if (intra) {
    intraCost_ = cost;
    lastIntraQuantizer_ = quantizer;
  } else {
    // Halfway to the newest picture's cost: one odd picture moves the model
    // only part of the way.
    interCost_ = lastInterQuantizer_ >= 0 ? std::sqrt(interCost_ * cost) : cost;
    lastInterQuantizer_ = quantizer;
  }
  // The lead or lag counts no further than the bucket: a still desktop saves
  // no credit for a burst beyond it.
  aheadBits_ = std::clamp(aheadBits_ + bits - rates_.meanBitsPerSecond / rates_.framesPerSecond, -rates_.bucketBits,
                          rates_.bucketBits);
  bucketFill_ = std::min(rates_.bucketBits,
                         std::max(0.0, bucketFill_ - bits) + rates_.peakBitsPerSecond / rates_.framesPerSecond);
}

}  // namespace QuenlorEmulation
