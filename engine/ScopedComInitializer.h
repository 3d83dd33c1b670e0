// The COM apartment of one engine call.
#pragma once

#include "platform/Platform.h"

namespace QuenlorNative::Internal {

// Enters the multithreaded COM apartment for one engine call. A thread that
// already lives in a single-threaded apartment keeps it.
class ScopedComInitializer {
 public:
  ScopedComInitializer();
  ~ScopedComInitializer();
  ScopedComInitializer(const ScopedComInitializer&) = delete;
  ScopedComInitializer& operator=(const ScopedComInitializer&) = delete;

  HRESULT Result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
  bool shouldUninitialize_;
};

}  // namespace QuenlorNative::Internal
