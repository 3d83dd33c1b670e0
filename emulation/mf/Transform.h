// Media Foundation transforms: the interfaces, records and constants the
// system uses to enumerate, activate, configure and drive an encoder.
#pragma once

#include "emulation/mf/Interfaces.h"

extern const IID IID_IMFTransform;
extern const IID IID_IMFActivate;
extern const IID IID_IMFShutdown;
extern const IID IID_IMFCollection;
extern const IID IID_ICodecAPI;

struct MFT_REGISTER_TYPE_INFO {
  GUID guidMajorType;
  GUID guidSubtype;
};

struct MFT_INPUT_STREAM_INFO {
  LONGLONG hnsMaxLatency;
  DWORD dwFlags;
  DWORD cbSize;
  DWORD cbMaxLookahead;
  DWORD cbAlignment;
};

struct MFT_OUTPUT_STREAM_INFO {
  DWORD dwFlags;
  DWORD cbSize;
  DWORD cbAlignment;
};

struct IMFCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(DWORD index, IUnknown** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddElement(IUnknown* element) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllElements() = 0;
};

struct MFT_OUTPUT_DATA_BUFFER {
  DWORD dwStreamID;
  IMFSample* pSample;
  DWORD dwStatus;
  IMFCollection* pEvents;
};

enum MFT_MESSAGE_TYPE : DWORD {
  MFT_MESSAGE_COMMAND_FLUSH = 0x00000000,
  MFT_MESSAGE_COMMAND_DRAIN = 0x00000001,
  MFT_MESSAGE_SET_D3D_MANAGER = 0x00000002,
  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
  MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
  MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
  MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
};

constexpr DWORD MFT_SET_TYPE_TEST_ONLY = 0x00000001;
constexpr DWORD MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x00000100;
constexpr DWORD MFT_OUTPUT_DATA_BUFFER_INCOMPLETE = 0x01000000;
constexpr DWORD MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE = 0x00000100;
constexpr DWORD MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS = 0x00000100;

enum _MFT_ENUM_FLAG : UINT32 {
  MFT_ENUM_FLAG_SYNCMFT = 0x00000001,
  MFT_ENUM_FLAG_ASYNCMFT = 0x00000002,
  MFT_ENUM_FLAG_HARDWARE = 0x00000004,
  MFT_ENUM_FLAG_FIELDOFUSE = 0x00000008,
  MFT_ENUM_FLAG_LOCALMFT = 0x00000010,
  MFT_ENUM_FLAG_TRANSCODE_ONLY = 0x00000020,
  MFT_ENUM_FLAG_SORTANDFILTER = 0x00000040,
};

// Media type values used in H.264 encoder types.
constexpr UINT32 MFVideoInterlace_Progressive = 2;
constexpr UINT32 MFVideoPrimaries_BT709 = 2;
constexpr UINT32 MFVideoTransFunc_sRGB = 7;
constexpr UINT32 MFVideoTransferMatrix_BT709 = 1;
constexpr UINT32 MFNominalRange_16_235 = 2;
enum eAVEncH264VProfile : UINT32 {
  eAVEncH264VProfile_Base = 66,
  eAVEncH264VProfile_Main = 77,
  eAVEncH264VProfile_High = 100,
};
enum eAVEncCommonRateControlMode : UINT32 {
  eAVEncCommonRateControlMode_CBR = 0,
  eAVEncCommonRateControlMode_PeakConstrainedVBR = 1,
  eAVEncCommonRateControlMode_UnconstrainedVBR = 2,
  eAVEncCommonRateControlMode_Quality = 3,
  eAVEncCommonRateControlMode_LowDelayVBR = 4,
};

struct IMFTransform : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD inputIdArraySize, DWORD* inputIds, DWORD outputIdArraySize,
                                                 DWORD* outputIds) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex,
                                                           IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR parameter) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD outputBufferCount,
                                                  MFT_OUTPUT_DATA_BUFFER* outputSamples, DWORD* status) = 0;
};

struct ICodecAPI : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE IsSupported(const GUID* api) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(const GUID* api, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* value) = 0;
};

struct IMFActivate : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShutdownObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE DetachObject() = 0;
};

struct IMFShutdown : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

// Encoder transforms of the machine matching the category, flags and types,
// in preference order; the array is freed with CoTaskMemFree.
HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                  const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count);
// As MFTEnumEx; MFT_ENUM_ADAPTER_LUID in `attributes` keeps only the
// encoders of that adapter. Exported by mfplat.dll, looked up at run time.
HRESULT MFTEnum2(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                 const MFT_REGISTER_TYPE_INFO* outputType, IMFAttributes* attributes, IMFActivate*** activates,
                 UINT32* count);
// Offers a transform made by `factory` to this process's enumerations
// (with MFT_ENUM_FLAG_LOCALMFT) until MFTUnregisterLocal takes it back.
HRESULT MFTRegisterLocal(IClassFactory* factory, REFGUID category, LPCWSTR name, UINT32 flags, UINT32 inputTypeCount,
                         const MFT_REGISTER_TYPE_INFO* inputTypes, UINT32 outputTypeCount,
                         const MFT_REGISTER_TYPE_INFO* outputTypes);
HRESULT MFTUnregisterLocal(IClassFactory* factory);
