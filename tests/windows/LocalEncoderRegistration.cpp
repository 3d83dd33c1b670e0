#include "tests/windows/LocalEncoderRegistration.h"

namespace QuenlorWineTests {

LocalEncoderRegistration::LocalEncoderRegistration(const std::wstring& name, EncoderKind kind,
                                                   const QuenlorTestEncoderOptions& options) {
  // A hardware encoder is an asynchronous transform that names its device.
  QuenlorTestEncoderOptions made = options;
  if (kind == EncoderKind::Hardware) made.asynchronous = made.hardware = TRUE;
  result_ = QuenlorCreateTestEncoderFactory(&made, factory_.GetAddressOf());
  if (FAILED(result_)) return;
  const MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, MFVideoFormat_NV12};
  const MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, MFVideoFormat_H264};
  // MFT_ENUM_FLAG_HARDWARE alone: the software kinds (SYNCMFT, ASYNCMFT) do
  // not apply to hardware transforms, and with one of them the software
  // search would list the hardware encoder too.
  const UINT32 flags = kind == EncoderKind::Hardware
                           ? UINT32{MFT_ENUM_FLAG_HARDWARE}
                           : (options.asynchronous ? UINT32{MFT_ENUM_FLAG_ASYNCMFT} : UINT32{MFT_ENUM_FLAG_SYNCMFT});
  result_ = MFTRegisterLocal(factory_.Get(), MFT_CATEGORY_VIDEO_ENCODER, name.c_str(), flags, 1, &input, 1, &output);
}

LocalEncoderRegistration::~LocalEncoderRegistration() {
  if (SUCCEEDED(result_)) MFTUnregisterLocal(factory_.Get());
}

}  // namespace QuenlorWineTests
