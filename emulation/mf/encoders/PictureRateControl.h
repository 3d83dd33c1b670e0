// The rate control of the emulated encoders in the buffered modes (CBR,
// peak-constrained and low-delay VBR), run as a hardware encoder's firmware
// runs it: a quantizer for each picture from a size model, aimed at the mean
// and held under a leaky bucket that drains at the peak. x264's own one-pass
// model follows a changed rate only as slowly as its buffer decays, and with
// a short buffer settles below its target, so libx264 encodes each picture at
// the quantizer chosen here.
#pragma once

#include <cstddef>

namespace QuenlorEmulation {

struct PictureRates {
  double meanBitsPerSecond = 0;
  double peakBitsPerSecond = 0;  // the bucket's drain; the mean for CBR
  double bucketBits = 0;         // how far the stream may run ahead of the peak
  double framesPerSecond = 30;
};

class PictureRateControl {
 public:
  // A new stream of `pixels` a picture: the bucket full, nothing known yet.
  void Start(int pixels, const PictureRates& rates);
  // A new rate for the running stream: the next picture aims at it.
  void Change(const PictureRates& rates);
  int QuantizerFor(bool intra) const;
  void Account(bool intra, int quantizer, std::size_t bytes);

 private:
  double BitsAt(bool intra, int quantizer) const;

  PictureRates rates_;
  double aheadBits_ = 0;   // bits written beyond the mean so far
  double bucketFill_ = 0;  // bits the bucket can still take
  // Bits a picture costs at quantizer 0, by type: each picture costs about
  // half as much at six quantizer steps more.
  double intraCost_ = 0;
  double interCost_ = 0;
  int lastInterQuantizer_ = -1;
  int lastIntraQuantizer_ = -1;
};

}  // namespace QuenlorEmulation
