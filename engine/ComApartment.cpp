// Entering and leaving COM for each engine call, and recording a failure to
// enter it as the call's own.
#include "engine/MediaFoundationH264Encoder.h"
#include "engine/ScopedComInitializer.h"

namespace QuenlorNative {

namespace Internal {

ScopedComInitializer::ScopedComInitializer()
    : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)),
      shouldUninitialize_(result_ == S_OK || result_ == S_FALSE) {}

ScopedComInitializer::~ScopedComInitializer() {
  if (shouldUninitialize_) CoUninitialize();
}

}  // namespace Internal

MediaFoundationH264Encoder::ComApartment::ComApartment(MediaFoundationH264Encoder& engine) {
  if (FAILED(com_.Result())) engine.Fail(L"CoInitializeEx", com_.Result());
}

}  // namespace QuenlorNative
