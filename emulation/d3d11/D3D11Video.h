// The Direct3D 11 video processor: video device and context, enumerator,
// processor and its input and output views.
#pragma once

#include "emulation/d3d11/D3D11.h"

extern const IID IID_ID3D11VideoDevice;
extern const IID IID_ID3D11VideoContext;
extern const IID IID_ID3D11VideoProcessorEnumerator;
extern const IID IID_ID3D11VideoProcessor;
extern const IID IID_ID3D11VideoProcessorInputView;
extern const IID IID_ID3D11VideoProcessorOutputView;

enum D3D11_VIDEO_FRAME_FORMAT : UINT {
  D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE = 0,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_TOP_FIELD_FIRST = 1,
  D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST = 2,
};

enum D3D11_VIDEO_USAGE : UINT {
  D3D11_VIDEO_USAGE_PLAYBACK_NORMAL = 0,
  D3D11_VIDEO_USAGE_OPTIMAL_SPEED = 1,
  D3D11_VIDEO_USAGE_OPTIMAL_QUALITY = 2,
};

enum D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT : UINT {
  D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT = 0x1,
  D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT = 0x2,
};

enum D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE : UINT {
  D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_UNDEFINED = 0,
  D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235 = 1,
  D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255 = 2,
};

enum D3D11_VPIV_DIMENSION : UINT {
  D3D11_VPIV_DIMENSION_UNKNOWN = 0,
  D3D11_VPIV_DIMENSION_TEXTURE2D = 1,
};

enum D3D11_VPOV_DIMENSION : UINT {
  D3D11_VPOV_DIMENSION_UNKNOWN = 0,
  D3D11_VPOV_DIMENSION_TEXTURE2D = 1,
  D3D11_VPOV_DIMENSION_TEXTURE2DARRAY = 2,
};

struct D3D11_VIDEO_PROCESSOR_CONTENT_DESC {
  D3D11_VIDEO_FRAME_FORMAT InputFrameFormat;
  DXGI_RATIONAL InputFrameRate;
  UINT InputWidth;
  UINT InputHeight;
  DXGI_RATIONAL OutputFrameRate;
  UINT OutputWidth;
  UINT OutputHeight;
  D3D11_VIDEO_USAGE Usage;
};

struct D3D11_VIDEO_PROCESSOR_CAPS {
  UINT DeviceCaps;
  UINT FeatureCaps;
  UINT FilterCaps;
  UINT InputFormatCaps;
  UINT AutoStreamCaps;
  UINT StereoCaps;
  UINT RateConversionCapsCount;
  UINT MaxInputStreams;
  UINT MaxStreamStates;
};

// One word of bit fields, as the platform lays it out.
struct D3D11_VIDEO_PROCESSOR_COLOR_SPACE {
  UINT Usage : 1;
  UINT RGB_Range : 1;
  UINT YCbCr_Matrix : 1;
  UINT YCbCr_xvYCC : 1;
  UINT Nominal_Range : 2;
  UINT Reserved : 26;
};

struct D3D11_TEX2D_VPIV {
  UINT MipSlice;
  UINT ArraySlice;
};

struct D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC {
  UINT FourCC;
  D3D11_VPIV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_VPIV Texture2D;
  };
};

struct D3D11_TEX2D_VPOV {
  UINT MipSlice;
};

struct D3D11_TEX2D_ARRAY_VPOV {
  UINT MipSlice;
  UINT FirstArraySlice;
  UINT ArraySize;
};

struct D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC {
  D3D11_VPOV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_VPOV Texture2D;
    D3D11_TEX2D_ARRAY_VPOV Texture2DArray;
  };
};

struct ID3D11VideoProcessorInputView;

struct D3D11_VIDEO_PROCESSOR_STREAM {
  BOOL Enable;
  UINT OutputIndex;
  UINT InputFrameOrField;
  UINT PastFrames;
  UINT FutureFrames;
  ID3D11VideoProcessorInputView** ppPastSurfaces;
  ID3D11VideoProcessorInputView* pInputSurface;
  ID3D11VideoProcessorInputView** ppFutureSurfaces;
  ID3D11VideoProcessorInputView** ppPastSurfacesRight;
  ID3D11VideoProcessorInputView* pInputSurfaceRight;
  ID3D11VideoProcessorInputView** ppFutureSurfacesRight;
};

struct ID3D11VideoProcessorEnumerator : ID3D11DeviceChild {
  virtual HRESULT STDMETHODCALLTYPE GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT format, UINT* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS* caps) = 0;
};

struct ID3D11VideoProcessor : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) = 0;
};

struct ID3D11VideoProcessorInputView : ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc) = 0;
};

struct ID3D11VideoProcessorOutputView : ID3D11View {
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc) = 0;
};

// Queried from the device.
struct ID3D11VideoDevice : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                                         UINT rateConversionIndex,
                                                         ID3D11VideoProcessor** processor) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(ID3D11Resource* resource,
                                                                  ID3D11VideoProcessorEnumerator* enumerator,
                                                                  const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                                                  ID3D11VideoProcessorInputView** view) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(ID3D11Resource* resource,
                                                                   ID3D11VideoProcessorEnumerator* enumerator,
                                                                   const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                                                   ID3D11VideoProcessorOutputView** view) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                                                   ID3D11VideoProcessorEnumerator** enumerator) = 0;
};

// Queried from the immediate context.
struct ID3D11VideoContext : ID3D11DeviceChild {
  virtual void STDMETHODCALLTYPE VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* processor, BOOL enable,
                                                                   const RECT* rect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetOutputColorSpace(
      ID3D11VideoProcessor* processor, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* colorSpace) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* processor, UINT stream,
                                                                    D3D11_VIDEO_FRAME_FORMAT format) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamColorSpace(
      ID3D11VideoProcessor* processor, UINT stream, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* colorSpace) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor, UINT stream,
                                                                   BOOL enable, const RECT* rect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor, UINT stream,
                                                                 BOOL enable, const RECT* rect) = 0;
  virtual void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor, UINT stream,
                                                                           BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE VideoProcessorBlt(ID3D11VideoProcessor* processor,
                                                      ID3D11VideoProcessorOutputView* view, UINT outputFrame,
                                                      UINT streamCount,
                                                      const D3D11_VIDEO_PROCESSOR_STREAM* streams) = 0;
};
