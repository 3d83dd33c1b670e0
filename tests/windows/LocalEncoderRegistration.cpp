#include "tests/windows/LocalEncoderRegistration.h"

namespace QuenlorWineTests {

LocalEncoderRegistration::LocalEncoderRegistration(const std::wstring& name, EncoderKind kind,
                                                   const QuenlorTestEncoderOptions& options) {
  result_ = QuenlorCreateTestEncoderFactory(&options, factory_.GetAddressOf());
  if (FAILED(result_)) return;
  const MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, MFVideoFormat_NV12};
  const MFT_REGISTER_TYPE_INFO output = {MFMediaType_Video, MFVideoFormat_H264};
  // Hardware encoders are asynchronous by definition; a software one says which it is.
  const UINT32 flags = kind == EncoderKind::Hardware
                           ? UINT32{MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT}
                           : (options.asynchronous ? UINT32{MFT_ENUM_FLAG_ASYNCMFT} : UINT32{MFT_ENUM_FLAG_SYNCMFT});
  result_ = MFTRegisterLocal(factory_.Get(), MFT_CATEGORY_VIDEO_ENCODER, name.c_str(), flags, 1, &input, 1, &output);
}

LocalEncoderRegistration::~LocalEncoderRegistration() {
  if (SUCCEEDED(result_)) MFTUnregisterLocal(factory_.Get());
}

}  // namespace QuenlorWineTests
