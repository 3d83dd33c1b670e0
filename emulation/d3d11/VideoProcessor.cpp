#include "emulation/d3d11/VideoProcessor.h"

#include <new>

#include "emulation/d3d11/Context.h"
#include "emulation/d3d11/Device.h"
#include "emulation/d3d11/Texture.h"
#include "emulation/machine/EmulatedCall.h"

const IID IID_ID3D11VideoDevice = {0x10ec4d5b, 0x975a, 0x4689, {0xb9, 0xe4, 0xd0, 0xaa, 0xc3, 0x0f, 0xe3, 0x33}};
const IID IID_ID3D11VideoContext = {0x61f21c45, 0x3c0e, 0x4a74, {0x9c, 0xea, 0x67, 0x10, 0x0d, 0x9a, 0xd5, 0xe4}};
const IID IID_ID3D11VideoProcessorEnumerator = {
    0x31627037, 0x53ab, 0x4200, {0x90, 0x61, 0x05, 0xfa, 0xa9, 0xab, 0x45, 0xf9}};
const IID IID_ID3D11VideoProcessor = {0x1d7b0652, 0x185f, 0x41c6, {0x85, 0xce, 0x0c, 0x5b, 0xe3, 0xd4, 0xae, 0x6c}};
const IID IID_ID3D11View = {0x839d1216, 0xbb2e, 0x412b, {0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1}};
const IID IID_ID3D11VideoProcessorInputView = {
    0x11ec5a5f, 0x51dc, 0x4945, {0xab, 0x34, 0x6e, 0x8c, 0x21, 0x30, 0x0e, 0xa5}};
const IID IID_ID3D11VideoProcessorOutputView = {
    0xa048285e, 0x25a9, 0x4527, {0xbd, 0x93, 0xd6, 0x8b, 0x68, 0xc4, 0x42, 0x54}};

namespace QuenlorEmulation {
namespace {

template <class Object>
Object* OwnedBy(IUnknown* candidate, const Device& device) {
  auto* object = candidate == nullptr ? nullptr : dynamic_cast<Object*>(candidate);
  return object != nullptr && &object->Owner() == &device ? object : nullptr;
}

bool ValidRect(const RECT* rect) { return rect != nullptr && rect->left <= rect->right && rect->top <= rect->bottom; }

}  // namespace

template <class Interface>
VideoChild<Interface>::VideoChild(Device* device)
    : deviceReference_(static_cast<ID3D11Device*>(device)), device_(device) {}

template <class Interface>
void VideoChild<Interface>::GetDevice(ID3D11Device** device) {
  if (device == nullptr) return;
  *device = static_cast<ID3D11Device*>(device_);
  (*device)->AddRef();
}

VideoProcessorEnumerator::VideoProcessorEnumerator(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc)
    : VideoChild(device), desc_(desc) {}

HRESULT VideoProcessorEnumerator::GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) {
  EMULATED_CALL("ID3D11VideoProcessorEnumerator::GetVideoProcessorContentDesc",
                static_cast<ID3D11VideoProcessorEnumerator*>(this));
  if (desc == nullptr) return E_INVALIDARG;
  *desc = desc_;
  return S_OK;
}

UINT VideoProcessorEnumerator::FormatSupport(DXGI_FORMAT format) const {
  const VideoProcessorDescription& processor = Owner().Adapter().videoProcessor;
  if (format == DXGI_FORMAT_B8G8R8A8_UNORM && processor.bgraInput) return D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT;
  if (format == DXGI_FORMAT_NV12 && processor.nv12Output) return D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT;
  return 0;
}

HRESULT VideoProcessorEnumerator::CheckVideoProcessorFormat(DXGI_FORMAT format, UINT* flags) {
  EMULATED_CALL("ID3D11VideoProcessorEnumerator::CheckVideoProcessorFormat",
                static_cast<ID3D11VideoProcessorEnumerator*>(this), nullptr, format);
  if (flags == nullptr) return E_INVALIDARG;
  *flags = FormatSupport(format);
  return S_OK;
}

HRESULT VideoProcessorEnumerator::GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS* caps) {
  EMULATED_CALL("ID3D11VideoProcessorEnumerator::GetVideoProcessorCaps",
                static_cast<ID3D11VideoProcessorEnumerator*>(this));
  if (caps == nullptr) return E_INVALIDARG;
  *caps = D3D11_VIDEO_PROCESSOR_CAPS{};
  caps->RateConversionCapsCount = Owner().Adapter().videoProcessor.rateConversions;
  caps->MaxInputStreams = 1;
  caps->MaxStreamStates = 1;
  return S_OK;
}

void* VideoProcessorEnumerator::FindInterface(REFIID iid) {
  if (iid == IID_ID3D11VideoProcessorEnumerator || iid == IID_ID3D11DeviceChild) {
    return static_cast<ID3D11VideoProcessorEnumerator*>(this);
  }
  return nullptr;
}

VideoProcessor::VideoProcessor(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc)
    : VideoChild(device), desc_(desc) {}

void VideoProcessor::GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) {
  if (desc != nullptr) *desc = desc_;
}

void* VideoProcessor::FindInterface(REFIID iid) {
  if (iid == IID_ID3D11VideoProcessor || iid == IID_ID3D11DeviceChild) return static_cast<ID3D11VideoProcessor*>(this);
  return nullptr;
}

VideoProcessorInputView::VideoProcessorInputView(Device* device, QuenlorNative::ComPtr<ID3D11Texture2D> texture,
                                                 const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC& desc)
    : VideoChild(device), texture_(std::move(texture)), surface_(Texture2D::From(texture_.Get())), desc_(desc) {}

void VideoProcessorInputView::GetResource(ID3D11Resource** resource) {
  if (resource == nullptr) return;
  *resource = texture_.Get();
  (*resource)->AddRef();
}

void VideoProcessorInputView::GetDesc(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc) {
  if (desc != nullptr) *desc = desc_;
}

UINT VideoProcessorInputView::Subresource() const {
  return desc_.Texture2D.ArraySlice * surface_->Desc().MipLevels + desc_.Texture2D.MipSlice;
}

void* VideoProcessorInputView::FindInterface(REFIID iid) {
  if (iid == IID_ID3D11VideoProcessorInputView || iid == IID_ID3D11View || iid == IID_ID3D11DeviceChild) {
    return static_cast<ID3D11VideoProcessorInputView*>(this);
  }
  return nullptr;
}

VideoProcessorOutputView::VideoProcessorOutputView(Device* device, QuenlorNative::ComPtr<ID3D11Texture2D> texture,
                                                   const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC& desc)
    : VideoChild(device), texture_(std::move(texture)), surface_(Texture2D::From(texture_.Get())), desc_(desc) {}

void VideoProcessorOutputView::GetResource(ID3D11Resource** resource) {
  if (resource == nullptr) return;
  *resource = texture_.Get();
  (*resource)->AddRef();
}

void VideoProcessorOutputView::GetDesc(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc) {
  if (desc != nullptr) *desc = desc_;
}

UINT VideoProcessorOutputView::Subresource() const {
  const UINT slice =
      desc_.ViewDimension == D3D11_VPOV_DIMENSION_TEXTURE2DARRAY ? desc_.Texture2DArray.FirstArraySlice : 0;
  return slice * surface_->Desc().MipLevels + desc_.Texture2D.MipSlice;
}

void* VideoProcessorOutputView::FindInterface(REFIID iid) {
  if (iid == IID_ID3D11VideoProcessorOutputView || iid == IID_ID3D11View || iid == IID_ID3D11DeviceChild) {
    return static_cast<ID3D11VideoProcessorOutputView*>(this);
  }
  return nullptr;
}

// ----- ID3D11VideoDevice -----

HRESULT Device::CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                               ID3D11VideoProcessorEnumerator** enumerator) {
  EMULATED_CALL("ID3D11VideoDevice::CreateVideoProcessorEnumerator", static_cast<ID3D11VideoDevice*>(this));
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  if (Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  if (desc == nullptr || desc->InputWidth == 0 || desc->InputHeight == 0 || desc->OutputWidth == 0 ||
      desc->OutputHeight == 0 || desc->InputWidth > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      desc->InputHeight > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      desc->OutputWidth > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      desc->OutputHeight > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      desc->InputFrameFormat > D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST ||
      desc->Usage > D3D11_VIDEO_USAGE_OPTIMAL_QUALITY) {
    return E_INVALIDARG;
  }
  *enumerator = new (std::nothrow) VideoProcessorEnumerator(this, *desc);
  return *enumerator == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT Device::CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator, UINT rateConversionIndex,
                                     ID3D11VideoProcessor** processor) {
  EMULATED_CALL("ID3D11VideoDevice::CreateVideoProcessor", static_cast<ID3D11VideoDevice*>(this), nullptr,
                rateConversionIndex);
  if (processor == nullptr) return E_POINTER;
  *processor = nullptr;
  if (Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  auto* ours = OwnedBy<VideoProcessorEnumerator>(enumerator, *this);
  if (ours == nullptr || rateConversionIndex >= adapter_.videoProcessor.rateConversions) return E_INVALIDARG;
  *processor = new (std::nothrow) VideoProcessor(this, ours->Desc());
  return *processor == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT Device::CreateVideoProcessorInputView(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                                              const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                              ID3D11VideoProcessorInputView** view) {
  EMULATED_CALL("ID3D11VideoDevice::CreateVideoProcessorInputView", static_cast<ID3D11VideoDevice*>(this));
  // A null view pointer asks whether the view is supported: the same checks,
  // and S_OK without a view when it is.
  if (view != nullptr) *view = nullptr;
  if (Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  Texture2D* texture = Texture2D::From(resource);
  auto* ours = OwnedBy<VideoProcessorEnumerator>(enumerator, *this);
  if (texture == nullptr || &texture->Owner() != this || ours == nullptr || desc == nullptr) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC& textureDesc = texture->Desc();
  // The documented rules for an input resource: default usage, no
  // multisampling, and bind flags that are 0 or include one of decoder,
  // video encoder, render target and unordered access (a texture bound only
  // as a shader resource, say, is refused).
  constexpr UINT kInputBindings =
      D3D11_BIND_DECODER | D3D11_BIND_VIDEO_ENCODER | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
  const bool bindable = textureDesc.BindFlags == 0 || (textureDesc.BindFlags & kInputBindings) != 0;
  if (desc->ViewDimension != D3D11_VPIV_DIMENSION_TEXTURE2D || desc->FourCC != 0 ||
      desc->Texture2D.MipSlice >= textureDesc.MipLevels || desc->Texture2D.ArraySlice >= textureDesc.ArraySize ||
      textureDesc.SampleDesc.Count != 1 || textureDesc.Usage != D3D11_USAGE_DEFAULT || !bindable ||
      (ours->FormatSupport(textureDesc.Format) & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT) == 0) {
    return E_INVALIDARG;
  }
  if (view == nullptr) return S_OK;
  *view = new (std::nothrow) VideoProcessorInputView(this, QuenlorNative::ComPtr<ID3D11Texture2D>(texture), *desc);
  return *view == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT Device::CreateVideoProcessorOutputView(ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
                                               const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                               ID3D11VideoProcessorOutputView** view) {
  EMULATED_CALL("ID3D11VideoDevice::CreateVideoProcessorOutputView", static_cast<ID3D11VideoDevice*>(this));
  // As for input views, a null view pointer asks the question only.
  if (view != nullptr) *view = nullptr;
  if (Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  Texture2D* texture = Texture2D::From(resource);
  auto* ours = OwnedBy<VideoProcessorEnumerator>(enumerator, *this);
  if (texture == nullptr || &texture->Owner() != this || ours == nullptr || desc == nullptr) return E_INVALIDARG;
  const D3D11_TEXTURE2D_DESC& textureDesc = texture->Desc();
  bool validDimension = false;
  if (desc->ViewDimension == D3D11_VPOV_DIMENSION_TEXTURE2D) {
    validDimension = desc->Texture2D.MipSlice < textureDesc.MipLevels;
  } else if (desc->ViewDimension == D3D11_VPOV_DIMENSION_TEXTURE2DARRAY) {
    const D3D11_TEX2D_ARRAY_VPOV& array = desc->Texture2DArray;
    validDimension =
        array.MipSlice < textureDesc.MipLevels && array.ArraySize == 1 && array.FirstArraySlice < textureDesc.ArraySize;
  }
  // The processor writes its output as a render target.
  if (!validDimension || (textureDesc.BindFlags & D3D11_BIND_RENDER_TARGET) == 0 || textureDesc.SampleDesc.Count != 1 ||
      (ours->FormatSupport(textureDesc.Format) & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT) == 0) {
    return E_INVALIDARG;
  }
  if (view == nullptr) return S_OK;
  *view = new (std::nothrow) VideoProcessorOutputView(this, QuenlorNative::ComPtr<ID3D11Texture2D>(texture), *desc);
  return *view == nullptr ? E_OUTOFMEMORY : S_OK;
}

// ----- ID3D11VideoContext -----

namespace {

VideoProcessor* ProcessorOf(ID3D11VideoProcessor* processor, const Device& device) {
  return OwnedBy<VideoProcessor>(processor, device);
}

}  // namespace

void ImmediateContext::VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* processor, BOOL enable,
                                                         const RECT* rect) {
  EMULATED_VOID_CALL("ID3D11VideoContext::VideoProcessorSetOutputTargetRect", processor, nullptr, enable);
  const auto lock = device_.LockContext();
  VideoProcessor* ours = ProcessorOf(processor, device_);
  if (ours == nullptr || (enable && !ValidRect(rect))) return;
  ours->output.targetRectEnabled = enable != FALSE;
  if (enable) ours->output.targetRect = *rect;
}

void ImmediateContext::VideoProcessorSetOutputColorSpace(ID3D11VideoProcessor* processor,
                                                         const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* colorSpace) {
  EMULATED_VOID_CALL("ID3D11VideoContext::VideoProcessorSetOutputColorSpace", processor);
  const auto lock = device_.LockContext();
  VideoProcessor* ours = ProcessorOf(processor, device_);
  if (ours == nullptr || colorSpace == nullptr) return;
  ours->output.colorSpace = *colorSpace;
}

void ImmediateContext::VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* processor, UINT stream,
                                                          D3D11_VIDEO_FRAME_FORMAT format) {
  EMULATED_VOID_CALL("ID3D11VideoContext::VideoProcessorSetStreamFrameFormat", processor, nullptr, format);
  const auto lock = device_.LockContext();
  VideoProcessor* ours = ProcessorOf(processor, device_);
  if (ours == nullptr || stream != 0 || format > D3D11_VIDEO_FRAME_FORMAT_INTERLACED_BOTTOM_FIELD_FIRST) return;
  ours->stream.frameFormat = format;
}

void ImmediateContext::VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor* processor, UINT stream,
                                                         const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* colorSpace) {
  EMULATED_VOID_CALL("ID3D11VideoContext::VideoProcessorSetStreamColorSpace", processor, nullptr, stream);
  const auto lock = device_.LockContext();
  VideoProcessor* ours = ProcessorOf(processor, device_);
  if (ours == nullptr || stream != 0 || colorSpace == nullptr) return;
  ours->stream.colorSpace = *colorSpace;
}

void ImmediateContext::VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor, UINT stream, BOOL enable,
                                                         const RECT* rect) {
  EMULATED_VOID_CALL("ID3D11VideoContext::VideoProcessorSetStreamSourceRect", processor, nullptr, enable);
  const auto lock = device_.LockContext();
  VideoProcessor* ours = ProcessorOf(processor, device_);
  if (ours == nullptr || stream != 0 || (enable && !ValidRect(rect))) return;
  ours->stream.sourceRectEnabled = enable != FALSE;
  if (enable) ours->stream.sourceRect = *rect;
}

void ImmediateContext::VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor, UINT stream, BOOL enable,
                                                       const RECT* rect) {
  EMULATED_VOID_CALL("ID3D11VideoContext::VideoProcessorSetStreamDestRect", processor, nullptr, enable);
  const auto lock = device_.LockContext();
  VideoProcessor* ours = ProcessorOf(processor, device_);
  if (ours == nullptr || stream != 0 || (enable && !ValidRect(rect))) return;
  ours->stream.destRectEnabled = enable != FALSE;
  if (enable) ours->stream.destRect = *rect;
}

void ImmediateContext::VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor, UINT stream,
                                                                 BOOL enable) {
  EMULATED_VOID_CALL("ID3D11VideoContext::VideoProcessorSetStreamAutoProcessingMode", processor, nullptr, enable);
  const auto lock = device_.LockContext();
  VideoProcessor* ours = ProcessorOf(processor, device_);
  if (ours == nullptr || stream != 0) return;
  ours->stream.autoProcessing = enable != FALSE;
}

HRESULT ImmediateContext::VideoProcessorBlt(ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view,
                                            UINT outputFrame, UINT streamCount,
                                            const D3D11_VIDEO_PROCESSOR_STREAM* streams) {
  EMULATED_CALL("ID3D11VideoContext::VideoProcessorBlt", processor, nullptr, outputFrame);
  const auto lock = device_.LockContext();
  if (device_.Removed()) return DXGI_ERROR_DEVICE_REMOVED;
  VideoProcessor* ours = ProcessorOf(processor, device_);
  auto* output = OwnedBy<VideoProcessorOutputView>(view, device_);
  if (ours == nullptr || output == nullptr || streams == nullptr || streamCount != 1) return E_INVALIDARG;
  const D3D11_VIDEO_PROCESSOR_STREAM& stream = streams[0];
  if ((stream.PastFrames != 0 && stream.ppPastSurfaces == nullptr) ||
      (stream.FutureFrames != 0 && stream.ppFutureSurfaces == nullptr)) {
    return E_INVALIDARG;
  }
  auto* input = OwnedBy<VideoProcessorInputView>(stream.pInputSurface, device_);
  if (stream.Enable && input == nullptr) return E_INVALIDARG;
  if (output->Texture().At(output->Subresource()).mapped) return E_INVALIDARG;
  // A disabled stream leaves only the background in the target rectangle.
  return NoThrow([&] {
    RunVideoBlit(*ours, stream.Enable ? input : nullptr, *output);
    return S_OK;
  });
}

}  // namespace QuenlorEmulation
