// Media Foundation core interfaces: attributes, media types, buffers,
// samples and events. Only the methods the system and its tests use.
#pragma once

#include "emulation/com/Variant.h"
#include "emulation/mf/Guids.h"

enum MF_ATTRIBUTE_TYPE : VARTYPE {
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  MF_ATTRIBUTE_STRING = VT_LPWSTR,
  MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
  MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

struct IMFAttributes : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 bufferSize, UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, LPVOID* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) = 0;
};

constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x00000001;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x00000002;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x00000004;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x00000008;

struct IMFMediaType : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) = 0;
  // S_OK when all four MF_MEDIATYPE_EQUAL_* flags hold, else S_FALSE with
  // the flags that do; E_INVALIDARG when either type lacks a major type.
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) = 0;
};

struct IMFMediaBuffer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* currentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD currentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) = 0;
};

struct IMFSample : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* totalLength) = 0;
};

using MediaEventType = DWORD;
enum : MediaEventType {
  MEUnknown = 0,
  MEError = 1,
  METransformUnknown = 600,
  METransformNeedInput = 601,
  METransformHaveOutput = 602,
  METransformDrainComplete = 603,
  METransformMarker = 604,
};

struct IMFMediaEvent : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extendedType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) = 0;
};

constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x00000001;

// The result of an asynchronous operation, handed to its callback.
struct IMFAsyncResult : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) = 0;
  virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;
};

// Implemented by the caller of an asynchronous operation; Invoke runs on a
// thread of the platform's, never inside the call that began the operation.
struct IMFAsyncCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) = 0;
};

struct IMFMediaEventGenerator : IUnknown {
  // With MF_EVENT_FLAG_NO_WAIT an empty queue answers MF_E_NO_EVENTS_AVAILABLE;
  // without it the call waits for the next event. Between BeginGetEvent and
  // EndGetEvent it answers MF_E_MULTIPLE_SUBSCRIBERS.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  // The callback is invoked once, with the next event (at once when one waits).
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                               const PROPVARIANT* value) = 0;
};

struct IMFMediaEventQueue : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                       const PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                       IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

// A sample that tells its owner when everybody else has let go of it: the
// allocator's Invoke gets a result whose object is the sample. Set once; after
// the callback it is cleared.
struct IMFTrackedSample : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback* sampleAllocator, IUnknown* state) = 0;
};
