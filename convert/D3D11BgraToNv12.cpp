#include "convert/D3D11BgraToNv12.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/InterfaceIds.h"
#include "platform/TextureDescription.h"

namespace QuenlorNative {
namespace {

constexpr std::size_t kMaximumPoolSize = 8;
constexpr std::uint32_t kEncoderBoundBindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_VIDEO_ENCODER;
constexpr std::uint32_t kRenderTargetBindFlags = D3D11_BIND_RENDER_TARGET;

const std::uint8_t* GetSourceRow(const std::uint8_t* source, std::int32_t sourceStride, std::uint32_t row) {
  // 64 bits: a large stride times a late row must not wrap.
  return source + static_cast<std::int64_t>(sourceStride) * static_cast<std::int64_t>(row);
}

D3D11_VIDEO_PROCESSOR_COLOR_SPACE ColorSpace(std::uint32_t matrix, D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE range) {
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE colorSpace{};
  colorSpace.Usage = 1;
  colorSpace.RGB_Range = 0;  // full-range RGB
  colorSpace.YCbCr_Matrix = matrix;
  colorSpace.YCbCr_xvYCC = 0;
  colorSpace.Nominal_Range = range;
  return colorSpace;
}

}  // namespace

D3D11BgraToNv12::D3D11BgraToNv12()
    : inputWidth_(0),
      inputHeight_(0),
      outputWidth_(0),
      outputHeight_(0),
      outputBindFlags_(0),
      blitFrameIndex_(0),
      cpuInputEnabled_(false),
      ready_(false) {}

D3D11BgraToNv12::~D3D11BgraToNv12() { Reset(); }

HRESULT D3D11BgraToNv12::Fail(const wchar_t* operation, HRESULT result) {
  Reset();
  return SetErrorOperation(operation, result);
}

HRESULT D3D11BgraToNv12::Initialize(ID3D11Device* device, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t frameRateNumerator, std::uint32_t frameRateDenominator) {
  return Initialize(device, width, height, width, height, frameRateNumerator, frameRateDenominator,
                    /*enableCpuInput=*/true);
}

HRESULT D3D11BgraToNv12::Initialize(ID3D11Device* device, std::uint32_t inputWidth, std::uint32_t inputHeight,
                                    std::uint32_t outputWidth, std::uint32_t outputHeight,
                                    std::uint32_t frameRateNumerator, std::uint32_t frameRateDenominator,
                                    bool enableCpuInput) {
  Reset();
  lastError_.Clear();

  // Odd input sizes are fine: the processor scales. NV12 output needs even sizes.
  if (device == nullptr || inputWidth == 0 || inputHeight == 0 || outputWidth == 0 || outputHeight == 0 ||
      outputWidth % 2 != 0 || outputHeight % 2 != 0 || frameRateNumerator == 0 || frameRateDenominator == 0) {
    return SetErrorOperation(L"Validate D3D11 BGRA-to-NV12 converter settings", E_INVALIDARG);
  }

  if (device_.Get() != device) device_ = device;
  inputWidth_ = inputWidth;
  inputHeight_ = inputHeight;
  outputWidth_ = outputWidth;
  outputHeight_ = outputHeight;
  cpuInputEnabled_ = enableCpuInput;

  device_->GetImmediateContext(immediateContext_.ReleaseAndGetAddressOf());
  if (!immediateContext_) return Fail(L"Get D3D11 immediate context for color conversion", E_NOINTERFACE);

  HRESULT hr = device_.As(&videoDevice_);
  if (FAILED(hr)) return Fail(L"Query ID3D11VideoDevice for color conversion", hr);
  hr = immediateContext_.As(&videoContext_);
  if (FAILED(hr)) return Fail(L"Query ID3D11VideoContext for color conversion", hr);

  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
  content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  content.InputFrameRate.Numerator = frameRateNumerator;
  content.InputFrameRate.Denominator = frameRateDenominator;
  content.InputWidth = inputWidth_;
  content.InputHeight = inputHeight_;
  content.OutputFrameRate.Numerator = frameRateNumerator;
  content.OutputFrameRate.Denominator = frameRateDenominator;
  content.OutputWidth = outputWidth_;
  content.OutputHeight = outputHeight_;
  content.Usage = D3D11_VIDEO_USAGE_OPTIMAL_SPEED;
  hr = videoDevice_->CreateVideoProcessorEnumerator(&content, processorEnumerator_.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create D3D11 video processor enumerator", hr);

  UINT bgraSupport = 0;
  hr = processorEnumerator_->CheckVideoProcessorFormat(DXGI_FORMAT_B8G8R8A8_UNORM, &bgraSupport);
  if (FAILED(hr)) return Fail(L"Check D3D11 BGRA video processor input support", hr);
  UINT nv12Support = 0;
  hr = processorEnumerator_->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &nv12Support);
  if (FAILED(hr)) return Fail(L"Check D3D11 NV12 video processor output support", hr);
  if ((bgraSupport & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT) == 0) {
    return Fail(L"Verify D3D11 BGRA video processor input support", DXGI_ERROR_UNSUPPORTED);
  }
  if ((nv12Support & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT) == 0) {
    return Fail(L"Verify D3D11 NV12 video processor output support", DXGI_ERROR_UNSUPPORTED);
  }

  D3D11_VIDEO_PROCESSOR_CAPS caps{};
  hr = processorEnumerator_->GetVideoProcessorCaps(&caps);
  if (FAILED(hr)) return Fail(L"Read D3D11 video processor capabilities", hr);
  if (caps.RateConversionCapsCount == 0) {
    return Fail(L"Verify D3D11 video processor rate conversion support", DXGI_ERROR_UNSUPPORTED);
  }

  hr = videoDevice_->CreateVideoProcessor(processorEnumerator_.Get(), /*rateConversionIndex=*/0,
                                          videoProcessor_.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create D3D11 video processor", hr);

  if (cpuInputEnabled_) {
    hr = CreateInputResources();
    if (FAILED(hr)) return hr;
  }

  SetProcessorState();

  OutputSurface first;
  outputBindFlags_ = kEncoderBoundBindFlags;
  hr = CreateOutputSurface(first);
  if (FAILED(hr)) {
    // Some drivers cannot bind NV12 to the encoder; a render target still
    // works for encoders that copy their input.
    SetErrorOperation(L"Create video-encoder-bound NV12 output surface", hr);
    outputBindFlags_ = kRenderTargetBindFlags;
    hr = CreateOutputSurface(first);
    if (FAILED(hr)) return Fail(L"Create render-target NV12 output surface", hr);
  }
  try {
    outputSurfaces_.reserve(kMaximumPoolSize);
    outputSurfaces_.push_back(std::move(first));
  } catch (const std::bad_alloc&) {
    return Fail(L"Store initial NV12 output surface", E_OUTOFMEMORY);
  }

  ready_ = true;
  return S_OK;
}

HRESULT D3D11BgraToNv12::CreateInputResources() {
  const D3D11_TEXTURE2D_DESC uploadDesc =
      PlainTextureDescription(inputWidth_, inputHeight_, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DYNAMIC,
                              D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE);
  HRESULT hr = device_->CreateTexture2D(&uploadDesc, nullptr, uploadTexture_.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create D3D11 BGRA upload texture", hr);

  const D3D11_TEXTURE2D_DESC inputDesc = PlainTextureDescription(inputWidth_, inputHeight_, DXGI_FORMAT_B8G8R8A8_UNORM,
                                                                 D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  hr = device_->CreateTexture2D(&inputDesc, nullptr, inputTexture_.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create D3D11 BGRA video processor texture", hr);

  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC viewDesc{};
  viewDesc.FourCC = 0;
  viewDesc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  viewDesc.Texture2D.MipSlice = 0;
  viewDesc.Texture2D.ArraySlice = 0;
  hr = videoDevice_->CreateVideoProcessorInputView(inputTexture_.Get(), processorEnumerator_.Get(), &viewDesc,
                                                   inputView_.GetAddressOf());
  if (FAILED(hr)) return Fail(L"Create D3D11 video processor input view", hr);
  return S_OK;
}

void D3D11BgraToNv12::SetProcessorState() {
  const RECT source{0, 0, static_cast<LONG>(inputWidth_), static_cast<LONG>(inputHeight_)};
  const RECT destination{0, 0, static_cast<LONG>(outputWidth_), static_cast<LONG>(outputHeight_)};
  ID3D11VideoProcessor* processor = videoProcessor_.Get();
  videoContext_->VideoProcessorSetStreamFrameFormat(processor, /*stream=*/0, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
  videoContext_->VideoProcessorSetStreamSourceRect(processor, /*stream=*/0, /*enable=*/TRUE, &source);
  videoContext_->VideoProcessorSetStreamDestRect(processor, /*stream=*/0, /*enable=*/TRUE, &destination);
  videoContext_->VideoProcessorSetOutputTargetRect(processor, /*enable=*/TRUE, &destination);
  videoContext_->VideoProcessorSetStreamAutoProcessingMode(processor, /*stream=*/0, /*enable=*/FALSE);
  // Full-range RGB in (word 33), limited-range BT.709 YCbCr out (word 21).
  const D3D11_VIDEO_PROCESSOR_COLOR_SPACE input = ColorSpace(/*matrix=*/0, D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255);
  const D3D11_VIDEO_PROCESSOR_COLOR_SPACE output = ColorSpace(/*matrix=*/1, D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235);
  videoContext_->VideoProcessorSetStreamColorSpace(processor, /*stream=*/0, &input);
  videoContext_->VideoProcessorSetOutputColorSpace(processor, &output);
}

HRESULT D3D11BgraToNv12::CreateOutputSurface(OutputSurface& surface) {
  surface.outputView.Reset();
  surface.texture.Reset();
  const D3D11_TEXTURE2D_DESC desc =
      PlainTextureDescription(outputWidth_, outputHeight_, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, outputBindFlags_);
  HRESULT hr = device_->CreateTexture2D(&desc, nullptr, surface.texture.GetAddressOf());
  if (FAILED(hr)) return SetErrorOperation(L"Create pooled D3D11 NV12 texture", hr);
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC viewDesc{};
  viewDesc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
  viewDesc.Texture2D.MipSlice = 0;
  hr = videoDevice_->CreateVideoProcessorOutputView(surface.texture.Get(), processorEnumerator_.Get(), &viewDesc,
                                                    surface.outputView.GetAddressOf());
  if (FAILED(hr)) return SetErrorOperation(L"Create D3D11 NV12 video processor output view", hr);
  return S_OK;
}

D3D11BgraToNv12::OutputSurface* D3D11BgraToNv12::AcquireOutputSurface(HRESULT& result) {
  for (OutputSurface& surface : outputSurfaces_) {
    if (surface.inUse) continue;
    surface.inUse = true;
    result = S_OK;
    return &surface;
  }
  if (outputSurfaces_.size() >= kMaximumPoolSize) {
    result = SetErrorOperation(L"Acquire NV12 output surface from exhausted pool", MF_E_NOTACCEPTING);
    return nullptr;
  }
  try {
    outputSurfaces_.emplace_back();
  } catch (const std::bad_alloc&) {
    result = SetErrorOperation(L"Grow NV12 output surface pool", E_OUTOFMEMORY);
    return nullptr;
  }
  const HRESULT created = CreateOutputSurface(outputSurfaces_.back());
  if (FAILED(created)) {
    outputSurfaces_.pop_back();
    result = SetErrorOperation(L"Create pooled NV12 output surface", created);
    return nullptr;
  }
  outputSurfaces_.back().inUse = true;
  result = S_OK;
  return &outputSurfaces_.back();
}

HRESULT D3D11BgraToNv12::Blit(ID3D11VideoProcessorInputView* inputView, ID3D11Texture2D** outputTexture) {
  if (inputView == nullptr || outputTexture == nullptr) {
    return SetErrorOperation(L"Validate D3D11 video processor blit arguments", E_POINTER);
  }
  *outputTexture = nullptr;
  HRESULT result = S_OK;
  OutputSurface* surface = AcquireOutputSurface(result);
  if (surface == nullptr) {
    if (lastError_.Operation() == nullptr) SetErrorOperation(L"Acquire NV12 output surface", result);
    return result;
  }

  D3D11_VIDEO_PROCESSOR_STREAM stream{};
  stream.Enable = TRUE;
  stream.OutputIndex = 0;
  stream.InputFrameOrField = blitFrameIndex_;
  stream.PastFrames = 0;
  stream.FutureFrames = 0;
  stream.pInputSurface = inputView;
  const HRESULT hr = videoContext_->VideoProcessorBlt(videoProcessor_.Get(), surface->outputView.Get(),
                                                      /*outputFrame=*/blitFrameIndex_, /*streamCount=*/1, &stream);
  if (FAILED(hr)) {
    surface->inUse = false;
    return SetErrorOperation(L"Run D3D11 VideoProcessorBlt", hr);
  }
  ++blitFrameIndex_;
  surface->texture.CopyTo(outputTexture);
  return S_OK;
}

HRESULT D3D11BgraToNv12::Convert(const std::uint8_t* source, std::int32_t sourceStride,
                                 ID3D11Texture2D** outputTexture) {
  lastError_.Clear();
  if (!ready_ || !cpuInputEnabled_ || source == nullptr || sourceStride == 0 || outputTexture == nullptr) {
    return SetErrorOperation(L"Validate CPU BGRA input for D3D11 color conversion", E_INVALIDARG);
  }
  *outputTexture = nullptr;
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(inputWidth_) * 4;
  if (static_cast<std::uint64_t>(std::llabs(static_cast<long long>(sourceStride))) < rowBytes) {
    return SetErrorOperation(L"Validate CPU BGRA stride for D3D11 color conversion", E_INVALIDARG);
  }

  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT hr = immediateContext_->Map(uploadTexture_.Get(), /*subresource=*/0, D3D11_MAP_WRITE_DISCARD,
                                            /*mapFlags=*/0, &mapped);
  if (FAILED(hr)) return SetErrorOperation(L"Map D3D11 BGRA upload texture", hr);
  auto* destination = static_cast<std::uint8_t*>(mapped.pData);
  for (std::uint32_t row = 0; row < inputHeight_; ++row) {
    std::memcpy(destination + static_cast<std::size_t>(row) * mapped.RowPitch, GetSourceRow(source, sourceStride, row),
                static_cast<std::size_t>(rowBytes));
  }
  immediateContext_->Unmap(uploadTexture_.Get(), /*subresource=*/0);
  immediateContext_->CopyResource(inputTexture_.Get(), uploadTexture_.Get());

  const HRESULT blitted = Blit(inputView_.Get(), outputTexture);
  if (FAILED(blitted) && lastError_.Operation() == nullptr) {
    SetErrorOperation(L"Convert uploaded BGRA texture to NV12", blitted);
  }
  return blitted;
}

HRESULT D3D11BgraToNv12::ConvertTexture(ID3D11Texture2D* sourceTexture, ID3D11Texture2D** outputTexture) {
  lastError_.Clear();
  if (!ready_ || sourceTexture == nullptr || outputTexture == nullptr) {
    return SetErrorOperation(L"Validate GPU texture for D3D11 color conversion", E_INVALIDARG);
  }
  *outputTexture = nullptr;

  D3D11_TEXTURE2D_DESC desc{};
  sourceTexture->GetDesc(&desc);
  if (desc.Width != inputWidth_ || desc.Height != inputHeight_ || desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM ||
      desc.SampleDesc.Count != 1) {
    return SetErrorOperation(L"Validate captured BGRA texture description", MF_E_TRANSFORM_STREAM_CHANGE);
  }
  ComPtr<ID3D11Device> owner;
  sourceTexture->GetDevice(owner.GetAddressOf());
  if (owner.Get() != device_.Get()) {
    return SetErrorOperation(L"Validate captured texture D3D11 device", E_INVALIDARG);
  }

  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC viewDesc{};
  viewDesc.FourCC = 0;
  viewDesc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  viewDesc.Texture2D.MipSlice = 0;
  viewDesc.Texture2D.ArraySlice = 0;
  ComPtr<ID3D11VideoProcessorInputView> view;
  const HRESULT hr = videoDevice_->CreateVideoProcessorInputView(sourceTexture, processorEnumerator_.Get(), &viewDesc,
                                                                 view.GetAddressOf());
  if (FAILED(hr)) return SetErrorOperation(L"Create D3D11 input view for captured texture", hr);

  const HRESULT blitted = Blit(view.Get(), outputTexture);
  if (FAILED(blitted) && lastError_.Operation() == nullptr) {
    SetErrorOperation(L"Convert captured BGRA texture to NV12", blitted);
  }
  return blitted;
}

void D3D11BgraToNv12::ReleaseSurface(ID3D11Texture2D* texture) {
  if (texture == nullptr) return;
  for (OutputSurface& surface : outputSurfaces_) {
    if (surface.texture.Get() == texture) {
      surface.inUse = false;
      return;
    }
  }
}

void D3D11BgraToNv12::Reset() {
  ready_ = false;
  outputSurfaces_.clear();
  inputView_.Reset();
  inputTexture_.Reset();
  uploadTexture_.Reset();
  videoProcessor_.Reset();
  processorEnumerator_.Reset();
  videoContext_.Reset();
  videoDevice_.Reset();
  immediateContext_.Reset();
  device_.Reset();
  inputWidth_ = 0;
  inputHeight_ = 0;
  outputWidth_ = 0;
  outputHeight_ = 0;
  outputBindFlags_ = 0;
  blitFrameIndex_ = 0;
  cpuInputEnabled_ = false;
}

}  // namespace QuenlorNative
