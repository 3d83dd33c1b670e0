#include "capture/ScopedRoInitializer.h"

#include "capture/WinRtEntryPoints.h"

namespace QuenlorNative {

ScopedRoInitializer::ScopedRoInitializer()
    : result_(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)), owesUninitialize_(false) {
  const WinRtEntryPoints& entries = GetWinRtEntryPoints();
  if (!entries.IsComplete()) return;
  const HRESULT entered = entries.roInitialize(RO_INIT_MULTITHREADED);
  // S_FALSE (the thread was in the apartment already) is owed too.
  owesUninitialize_ = SUCCEEDED(entered);
  // A host's UI thread lives in a single-threaded apartment, which serves
  // the Runtime as well: RoInitialize refuses to change it and adds nothing
  // to leave. The capture objects are free-threaded and work from there.
  result_ = entered == RPC_E_CHANGED_MODE ? S_OK : entered;
}

ScopedRoInitializer::~ScopedRoInitializer() {
  if (owesUninitialize_) GetWinRtEntryPoints().roUninitialize();
}

}  // namespace QuenlorNative
