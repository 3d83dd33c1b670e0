// Enters the multithreaded Windows Runtime apartment for one operation of
// Graphics Capture and leaves it when the operation ends; a thread already
// in a single-threaded apartment stays there and is used as it is.
#pragma once

#include "platform/Platform.h"

namespace QuenlorNative {

class ScopedRoInitializer {
 public:
  ScopedRoInitializer();
  ~ScopedRoInitializer();
  ScopedRoInitializer(const ScopedRoInitializer&) = delete;
  ScopedRoInitializer& operator=(const ScopedRoInitializer&) = delete;

  // RoInitialize's answer, S_OK for a thread that lives in a
  // single-threaded apartment; 0x8007007F when an entry point of the
  // Windows Runtime is missing.
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
  bool owesUninitialize_;
};

}  // namespace QuenlorNative
