// Registers the test H.264 encoder for this process alone, in the category
// and with the flags of a hardware or a software encoder, and takes the
// registration back when it goes.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mftransform.h>

#include <string>

#include "platform/ComPtr.h"
#include "tests/windows/encoder/TestEncoder.h"

namespace QuenlorWineTests {

enum class EncoderKind { Hardware, Software };

class LocalEncoderRegistration {
 public:
  LocalEncoderRegistration(const std::wstring& name, EncoderKind kind, const QuenlorTestEncoderOptions& options);
  ~LocalEncoderRegistration();
  LocalEncoderRegistration(const LocalEncoderRegistration&) = delete;
  LocalEncoderRegistration& operator=(const LocalEncoderRegistration&) = delete;

  HRESULT Result() const { return result_; }

 private:
  QuenlorNative::ComPtr<IClassFactory> factory_;
  HRESULT result_;
};

}  // namespace QuenlorWineTests
