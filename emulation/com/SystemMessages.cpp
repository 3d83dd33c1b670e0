#include "emulation/com/SystemMessages.h"

#include "emulation/com/Results.h"

namespace QuenlorEmulation {
namespace {

struct SystemMessage {
  HRESULT code;
  const wchar_t* text;
};

// Our own wording for the codes the system reports most.
constexpr SystemMessage kMessages[] = {
    {E_UNEXPECTED, L"An unexpected failure occurred.\r\n"},
    {E_NOTIMPL, L"The requested operation is not implemented.\r\n"},
    {E_NOINTERFACE, L"The object does not support the requested interface.\r\n"},
    {E_POINTER, L"A required pointer was null.\r\n"},
    {E_ABORT, L"The operation was aborted.\r\n"},
    {E_FAIL, L"The operation failed for an unspecified reason.\r\n"},
    {E_ACCESSDENIED, L"Access to the resource was denied.\r\n"},
    {RPC_E_CHANGED_MODE, L"The thread is already initialized for a different COM apartment model.\r\n"},
    {E_OUTOFMEMORY, L"There is not enough memory to complete the operation.\r\n"},
    {E_INVALIDARG, L"One or more arguments are not valid.\r\n"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), L"The data is not valid.\r\n"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), L"The requested procedure could not be found.\r\n"},
    {HRESULT_FROM_WIN32(ERROR_TIMEOUT), L"The operation did not finish in the time allowed.\r\n"},
    {DXGI_ERROR_INVALID_CALL, L"The graphics call was not valid for the object's state or parameters.\r\n"},
    {DXGI_ERROR_NOT_FOUND, L"The requested graphics object was not found.\r\n"},
    {DXGI_ERROR_UNSUPPORTED, L"The requested graphics functionality is not supported.\r\n"},
    {DXGI_ERROR_DEVICE_REMOVED, L"The graphics device was removed or its driver was updated.\r\n"},
    {DXGI_ERROR_DEVICE_HUNG, L"The graphics device stopped responding to commands.\r\n"},
    {DXGI_ERROR_DEVICE_RESET, L"The graphics device was reset after a bad command.\r\n"},
    {DXGI_ERROR_DRIVER_INTERNAL_ERROR, L"The graphics driver met an internal error.\r\n"},
    {DXGI_ERROR_ACCESS_LOST, L"Access to the desktop output was lost.\r\n"},
    {DXGI_ERROR_WAIT_TIMEOUT, L"No new frame arrived before the wait ended.\r\n"},
    {DXGI_ERROR_ACCESS_DENIED, L"Access to the graphics resource was denied.\r\n"},
    {MF_E_BUFFERTOOSMALL, L"The buffer is too small for the data.\r\n"},
    {MF_E_INVALIDSTREAMNUMBER, L"The stream number is not valid.\r\n"},
    {MF_E_INVALIDMEDIATYPE, L"The media type is not valid for this object.\r\n"},
    {MF_E_NOTACCEPTING, L"The object is not accepting input now; collect its output first.\r\n"},
    {MF_E_NOT_INITIALIZED, L"The object has not been initialized.\r\n"},
    {MF_E_NO_MORE_TYPES, L"There are no more media types to offer.\r\n"},
    {MF_E_ATTRIBUTENOTFOUND, L"The requested attribute was not found.\r\n"},
    {MF_E_NO_EVENTS_AVAILABLE, L"No event is waiting in the queue.\r\n"},
    {MF_E_SHUTDOWN, L"The object has been shut down.\r\n"},
    {MF_E_TOPO_CODEC_NOT_FOUND, L"No suitable codec was found for the media type.\r\n"},
    {MF_E_TRANSFORM_NEED_MORE_INPUT, L"The transform needs more input before it can produce output.\r\n"},
    {MF_E_TRANSFORM_STREAM_CHANGE, L"The transform's output format changed; the output type must be set again.\r\n"},
    {MF_E_TRANSFORM_TYPE_NOT_SET, L"A media type has not been set on the transform.\r\n"},
    {MF_E_INVALIDTYPE, L"The attribute holds a value of another type.\r\n"},
};

}  // namespace

const wchar_t* FindSystemMessage(HRESULT code) {
  for (const SystemMessage& message : kMessages) {
    if (message.code == code) return message.text;
  }
  return nullptr;
}

}  // namespace QuenlorEmulation
