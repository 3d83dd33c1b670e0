#include "capture/ScopedRoInitializer.h"

#include "capture/WinRtEntryPoints.h"

namespace QuenlorNative {

ScopedRoInitializer::ScopedRoInitializer() : result_(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)), owesUninitialize_(false) {
  const WinRtEntryPoints& entries = GetWinRtEntryPoints();
  if (!entries.IsComplete()) return;
  result_ = entries.roInitialize(RO_INIT_MULTITHREADED);
  // S_FALSE (the thread was in the apartment already) is owed too.
  owesUninitialize_ = SUCCEEDED(result_);
}

ScopedRoInitializer::~ScopedRoInitializer() {
  if (owesUninitialize_) GetWinRtEntryPoints().roUninitialize();
}

}  // namespace QuenlorNative
