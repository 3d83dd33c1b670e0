// The last failed step of one of the engine's components (a capture backend,
// the GPU converter): its operation text and its result. The component keeps
// it; the engine decides what the host sees ("<component> / <operation>").
#pragma once

#include "platform/Result.h"

namespace QuenlorNative {

class ComponentError {
 public:
  // Records the failed step and hands its result back, so that the text sits
  // beside the call it names: return error.Set(L"Create ...", hr).
  HRESULT Set(const wchar_t* operation, HRESULT result) {
    operation_ = operation;
    result_ = result;
    return result;
  }
  void Clear() { *this = ComponentError(); }

  // Null while no step has failed.
  const wchar_t* Operation() const { return operation_; }
  HRESULT Result() const { return result_; }

 private:
  const wchar_t* operation_ = nullptr;
  HRESULT result_ = S_OK;
};

}  // namespace QuenlorNative
