// The GPU side of the input path: a bitmap converted to an NV12 surface of
// the converter's pool, wrapped in a DXGI surface sample, and the way back to
// the CPU path when the GPU cannot take a frame.
#include "engine/MediaFoundationH264Encoder.h"
#include "platform/InterfaceIds.h"

namespace QuenlorNative {
namespace {

using MFCreateDXGISurfaceBufferFunction = HRESULT(WINAPI*)(REFIID riid, IUnknown* surface, UINT subresourceIndex,
                                                           BOOL bottomUpWhenLinear, IMFMediaBuffer** buffer);

// Looked up once per process, on first use; whatever it finds (or not) lasts
// for the life of the process. The static's initialisation is thread-safe,
// so engines starting at once on several threads look it up once.
MFCreateDXGISurfaceBufferFunction SurfaceBufferFactory() {
  static const MFCreateDXGISurfaceBufferFunction factory = []() -> MFCreateDXGISurfaceBufferFunction {
    HMODULE module = FindOrLoadMediaFoundation();
    if (module == nullptr) return nullptr;
    return ResolveExport<MFCreateDXGISurfaceBufferFunction>(module, "MFCreateDXGISurfaceBuffer");
  }();
  return factory;
}

}  // namespace

HRESULT MediaFoundationH264Encoder::TryGpuInputSample(const std::uint8_t* source, std::int32_t sourceStride,
                                                      ComPtr<IMFSample>& sample, ComPtr<ID3D11Texture2D>& texture) {
  ++gpuAttempts_;
  const HRESULT hr =
      CreateGpuInputSample(source, sourceStride, sample.ReleaseAndGetAddressOf(), texture.ReleaseAndGetAddressOf());
  gpuLastResult_ = hr;
  if (SUCCEEDED(hr)) return hr;
  sample.Reset();
  texture.Reset();
  ++gpuFallbacks_;
  const wchar_t* step = gpuConverter_.LastError().Operation();
  RecordFailure(step != nullptr ? step : L"Convert bitmap BGRA to GPU NV12", hr, L"fallback=CPU color conversion");
  // An exhausted pool frees up as the encoder returns surfaces; anything else will fail again.
  if (hr != MF_E_NOTACCEPTING) gpuConversionEnabled_ = false;
  return hr;
}

HRESULT MediaFoundationH264Encoder::CreateGpuInputSample(const std::uint8_t* source, std::int32_t sourceStride,
                                                         IMFSample** sample, ID3D11Texture2D** texture) {
  if (sample == nullptr || texture == nullptr) return Fail(L"Validate GPU NV12 sample outputs", E_POINTER);
  ComPtr<ID3D11Texture2D> converted;
  const HRESULT hr = gpuConverter_.Convert(source, sourceStride, converted.GetAddressOf());
  return WrapConvertedSurface(hr, converted,
                              {L"Convert bitmap BGRA to GPU NV12", L"Wrap converted GPU NV12 texture in input sample"},
                              sample, texture);
}

HRESULT MediaFoundationH264Encoder::WrapConvertedSurface(HRESULT conversion, ComPtr<ID3D11Texture2D>& converted,
                                                         const ConvertedSurfaceTexts& texts, IMFSample** sample,
                                                         ID3D11Texture2D** texture) {
  if (FAILED(conversion)) {
    SetComponentError(texts.convert, gpuConverter_.LastError().Operation(), conversion);
    return conversion;
  }
  const HRESULT hr = CreateGpuSampleFromNv12Texture(converted.Get(), sample);
  if (FAILED(hr)) {
    gpuConverter_.ReleaseSurface(converted.Get());
    return Fail(texts.wrap, hr);
  }
  *texture = converted.Detach();
  return S_OK;
}

HRESULT MediaFoundationH264Encoder::CreateGpuSampleFromNv12Texture(ID3D11Texture2D* convertedTexture,
                                                                   IMFSample** sample) {
  if (convertedTexture == nullptr || sample == nullptr) return Fail(L"Validate GPU NV12 texture sample", E_POINTER);
  const MFCreateDXGISurfaceBufferFunction createBuffer = SurfaceBufferFactory();
  if (createBuffer == nullptr) {
    return Fail(L"Resolve MFCreateDXGISurfaceBuffer", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  }
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = createBuffer(IID_ID3D11Texture2D, convertedTexture, /*subresourceIndex=*/0,
                            /*bottomUpWhenLinear=*/FALSE, buffer.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create Media Foundation DXGI surface buffer", hr);
  SetSurfaceBufferLength(buffer.Get());

  // A tracked sample tells its owner when the encoder has let go of it:
  // that, not an output, is when its surface may be drawn into again.
  ComPtr<IMFTrackedSample> tracked;
  hr = mediaFoundation_.createTrackedSample(tracked.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create GPU NV12 input sample object", hr);
  ComPtr<IMFSample> created;
  hr = tracked.As(&created);
  if (FAILED(hr)) return Fail(L"Query IMFSample on tracked GPU NV12 input sample", hr);
  hr = created->AddBuffer(buffer.Get());
  if (FAILED(hr)) return Fail(L"Attach DXGI surface buffer to GPU input sample", hr);
  hr = SetInputSampleTiming(created.Get());
  if (FAILED(hr)) return hr;
  if (surfaceReturns_ == nullptr) surfaceReturns_ = SurfaceReturnCallback::Create();
  if (surfaceReturns_ == nullptr) return Fail(L"Create GPU input surface owner", E_OUTOFMEMORY);
  // Last: from here on the sample, not the caller, returns the surface.
  hr = tracked->SetAllocator(surfaceReturns_.Get(), convertedTexture);
  if (FAILED(hr)) return Fail(L"Set owner of tracked GPU NV12 input sample", hr);
  *sample = created.Detach();
  return S_OK;
}

void MediaFoundationH264Encoder::SetSurfaceBufferLength(IMFMediaBuffer* buffer) {
  // A new DXGI surface buffer has no current length, and some encoders read
  // it: give it the length of the picture, as Media Foundation's own
  // pipelines do. Without it the sample still works for most encoders.
  ComPtr<IMF2DBuffer> picture;
  if (FAILED(ComPtr<IMFMediaBuffer>(buffer).As(&picture))) return;
  DWORD length = 0;
  HRESULT hr = picture->GetContiguousLength(&length);
  if (FAILED(hr)) {
    RecordFailure(L"Read contiguous length of DXGI surface buffer", hr);
    return;
  }
  hr = buffer->SetCurrentLength(length);
  if (FAILED(hr)) RecordFailure(L"Set DXGI surface buffer current length", hr);
}

HRESULT MediaFoundationH264Encoder::ResubmitOnCpuAfterGpuRefusal(const std::uint8_t* source, std::int32_t sourceStride,
                                                                 HRESULT refusal,
                                                                 std::vector<EncodedFrame>& encodedFrames,
                                                                 bool& accepted) {
  ++gpuFallbacks_;
  gpuLastResult_ = refusal;
  gpuConversionEnabled_ = false;
  ComPtr<IMFSample> sample;
  HRESULT hr = CreateCpuInputSample(source, sourceStride,
                                    L"Convert bitmap BGRA to CPU NV12 after GPU submission failure", sample);
  if (FAILED(hr)) return hr;
  // A memory sample lends no surface: there is nothing to track.
  return SubmitInputSample(sample.Get(), encodedFrames, accepted);
}

}  // namespace QuenlorNative
