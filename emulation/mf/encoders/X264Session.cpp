#include "emulation/mf/encoders/X264Session.h"

#include <algorithm>

extern "C" {
#include <x264.h>
}

namespace QuenlorEmulation {
namespace {

const char* ProfileName(std::uint32_t profile) {
  switch (profile) {
    case 66:
      return "baseline";
    case 77:
      return "main";
    default:
      return "high";
  }
}

// x264 takes rates in kilobits. The division rounds down and the floor of 1 keeps a tiny rate from
// becoming 0: 2500999 gives 2500, 999 gives 1.
int Kilobits(std::uint32_t bitsPerSecond) { return std::max(1, static_cast<int>(bitsPerSecond / 1000)); }

// The buffered modes, whose rate a running stream changes: the rate control
// of PictureRateControl chooses each picture's quantizer.
bool ControlsEachPicture(std::int64_t rateControlMode) {
  return rateControlMode == 0 || rateControlMode == 1 || rateControlMode == 4;
}

// The bucket of each buffered mode: CBR holds the mean with a second of
// buffer; peak-constrained VBR lets the stream run at the peak for a second;
// low-delay VBR for a quarter of one.
PictureRates RatesOf(const X264Settings& settings) {
  PictureRates rates;
  rates.meanBitsPerSecond = settings.meanBitrate;
  rates.peakBitsPerSecond = std::max(settings.maxBitrate, settings.meanBitrate);
  if (settings.frameRateNumerator > 0 && settings.frameRateDenominator > 0) {
    rates.framesPerSecond = static_cast<double>(settings.frameRateNumerator) / settings.frameRateDenominator;
  }
  if (settings.rateControlMode == 0) rates.peakBitsPerSecond = rates.meanBitsPerSecond;
  rates.bucketBits = settings.rateControlMode == 4 ? rates.peakBitsPerSecond / 4 : rates.peakBitsPerSecond;
  return rates;
}

// x264's own rate control for the other modes: a constant rate factor for
// quality, its average bit rate (with no buffer, fixed once open) otherwise.
// The buffered modes run x264's average too, which keeps its whole range of
// quantizers (its constant-quantizer mode narrows them to a few steps), and
// give each picture its quantizer.
int X264RateMethod(std::int64_t rateControlMode) { return rateControlMode == 3 ? X264_RC_CRF : X264_RC_ABR; }

void ApplyRateControl(const X264Settings& settings, x264_param_t& param) {
  param.rc.i_rc_method = X264RateMethod(settings.rateControlMode);
  param.rc.f_rf_constant = 23;
  param.rc.i_bitrate = Kilobits(settings.meanBitrate);
}

}  // namespace

X264Session::~X264Session() { Close(); }

void X264Session::Close() {
  if (encoder_ != nullptr) x264_encoder_close(encoder_);
  encoder_ = nullptr;
  picturesEncoded_ = 0;
  picturesSinceIntra_ = 0;
}

HRESULT X264Session::Configure(const X264Settings& settings) {
  if (encoder_ != nullptr && settings == settings_) return S_OK;
  // libx264 takes at most 16384 samples a side, and refuses a larger frame
  // only after allocating what it never frees: such a type is refused here,
  // as a driver refuses one beyond its encoder's range.
  constexpr int kLargestSide = 16384;
  if (settings.width > kLargestSide || settings.height > kLargestSide) return MF_E_INVALIDMEDIATYPE;
  x264_param_t param;
  if (x264_param_default_preset(&param, settings.preset, "zerolatency") < 0) return E_INVALIDARG;
  param.i_log_level = X264_LOG_NONE;
  param.i_threads = 1;
  param.b_sliced_threads = 0;
  param.i_width = settings.width;
  param.i_height = settings.height;
  param.i_csp = X264_CSP_NV12;
  param.i_fps_num = settings.frameRateNumerator;
  param.i_fps_den = settings.frameRateDenominator;
  param.i_timebase_num = settings.frameRateDenominator;
  param.i_timebase_den = settings.frameRateNumerator;
  param.b_vfr_input = 0;
  param.i_bframe = 0;
  param.rc.i_lookahead = 0;
  param.i_sync_lookahead = 0;
  param.i_scenecut_threshold = 0;
  param.i_keyint_max = settings.gopSize == 0 ? X264_KEYINT_MAX_INFINITE : static_cast<int>(settings.gopSize);
  // x264 turns an I picture into an IDR once keyint_min frames have passed;
  // as large as it goes (it clips to half the interval), it keeps them plain.
  param.i_keyint_min = settings.intraWithoutIdr ? param.i_keyint_max : 1;
  param.i_slice_max_mbs = static_cast<int>(settings.sliceMacroblocks);
  param.b_annexb = settings.annexB ? 1 : 0;
  param.b_repeat_headers = settings.spsInBand || settings.ppsInBand ? 1 : 0;
  param.b_aud = 0;
  ApplyRateControl(settings, param);
  if (x264_param_apply_profile(&param, ProfileName(settings.profile)) < 0) return E_INVALIDARG;

  // Only rate settings change on an open stream; anything else starts anew.
  X264Settings rateOnly = settings_;
  rateOnly.rateControlMode = settings.rateControlMode;
  rateOnly.meanBitrate = settings.meanBitrate;
  rateOnly.maxBitrate = settings.maxBitrate;
  const bool ratesOnly = encoder_ != nullptr && rateOnly == settings;
  if (ratesOnly && ControlsEachPicture(settings.rateControlMode) && ControlsEachPicture(settings_.rateControlMode)) {
    rateControl_.Change(RatesOf(settings));
    settings_ = settings;
    return S_OK;
  }
  // Without a buffer x264 keeps the rate it opened with: before the first
  // picture the encoder opens anew, after it the change is refused rather
  // than accepted and ignored.
  const bool rateChanged = settings.meanBitrate != settings_.meanBitrate || settings.maxBitrate != settings_.maxBitrate;
  const bool fixedRate = param.rc.i_rc_method == X264_RC_ABR && !ControlsEachPicture(settings.rateControlMode);
  if (ratesOnly && rateChanged && fixedRate && picturesEncoded_ > 0) return MF_E_INVALIDREQUEST;
  const bool sameMethod =
      X264RateMethod(settings_.rateControlMode) == param.rc.i_rc_method &&
      ControlsEachPicture(settings_.rateControlMode) == ControlsEachPicture(settings.rateControlMode);
  if (ratesOnly && sameMethod && !(rateChanged && fixedRate)) {
    if (x264_encoder_reconfig(encoder_, &param) < 0) return E_INVALIDARG;
  } else {
    Close();
    encoder_ = x264_encoder_open(&param);
    if (encoder_ == nullptr) return E_FAIL;
    rateControl_.Start(settings.width * settings.height, RatesOf(settings));
  }
  settings_ = settings;
  return S_OK;
}

HRESULT X264Session::Headers(std::vector<std::uint8_t>& headers) {
  if (encoder_ == nullptr) return MF_E_NOT_INITIALIZED;
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder_, &nals, &count) < 0) return E_FAIL;
  headers.clear();
  for (int index = 0; index < count; ++index) {
    // x264 also returns an SEI unit here, which is left out.
    if (nals[index].i_type != NAL_SPS && nals[index].i_type != NAL_PPS) continue;
    // Always Annex B here: the platform stores sequence headers that way.
    const int prefix = settings_.annexB ? 0 : 4;
    static const std::uint8_t kStartCode[4] = {0, 0, 0, 1};
    // Without Annex B each unit starts with a 4-byte length, which a start code of the same size
    // replaces.
    if (!settings_.annexB) headers.insert(headers.end(), kStartCode, kStartCode + 4);
    headers.insert(headers.end(), nals[index].p_payload + prefix, nals[index].p_payload + nals[index].i_payload);
  }
  return S_OK;
}

HRESULT X264Session::Encode(const std::uint8_t* luma, const std::uint8_t* chroma, std::size_t pitch, std::int64_t pts,
                            PictureRequest request, EncodedPicture& picture) {
  if (encoder_ == nullptr) return MF_E_NOT_INITIALIZED;
  x264_picture_t input;
  x264_picture_init(&input);
  input.img.i_csp = X264_CSP_NV12;
  input.img.i_plane = 2;
  input.img.i_stride[0] = static_cast<int>(pitch);
  input.img.i_stride[1] = static_cast<int>(pitch);
  input.img.plane[0] = const_cast<std::uint8_t*>(luma);
  input.img.plane[1] = const_cast<std::uint8_t*>(chroma);
  input.i_pts = pts;
  const bool controlled = ControlsEachPicture(settings_.rateControlMode);
  const bool intraExpected = picturesEncoded_ == 0 || request != PictureRequest::Automatic ||
                             (settings_.gopSize > 0 && picturesSinceIntra_ >= settings_.gopSize);
  const int quantizer = controlled ? rateControl_.QuantizerFor(intraExpected) : 0;
  if (controlled) input.i_qpplus1 = quantizer + 1;
  input.i_type = request == PictureRequest::Idr     ? X264_TYPE_IDR
                 : request == PictureRequest::Intra ? X264_TYPE_I
                                                    : X264_TYPE_AUTO;
  x264_picture_t output;
  x264_nal_t* nals = nullptr;
  int count = 0;
  const int bytes = x264_encoder_encode(encoder_, &nals, &count, &input, &output);
  if (bytes < 0) return E_FAIL;
  // With no lookahead and no B-frames, every input comes straight out.
  if (bytes == 0) return E_UNEXPECTED;
  ++picturesEncoded_;
  // x264 repeats both parameter sets or neither; the units follow each other
  // in one buffer, each with its start code or length.
  picture.data.clear();
  picture.data.reserve(static_cast<std::size_t>(bytes));
  for (int index = 0; index < count; ++index) {
    const x264_nal_t& nal = nals[index];
    if ((nal.i_type == NAL_SPS && !settings_.spsInBand) || (nal.i_type == NAL_PPS && !settings_.ppsInBand)) continue;
    picture.data.insert(picture.data.end(), nal.p_payload, nal.p_payload + nal.i_payload);
  }
  const bool intra = IS_X264_TYPE_I(output.i_type);
  picturesSinceIntra_ = intra ? 1 : picturesSinceIntra_ + 1;
  if (controlled) rateControl_.Account(intra, quantizer, picture.data.size());
  picture.keyFrame = output.b_keyframe != 0 || (request == PictureRequest::Intra && output.i_type == X264_TYPE_I);
  return S_OK;
}

}  // namespace QuenlorEmulation
