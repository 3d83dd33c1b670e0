// The emulated video processor's objects. Supported: an enumerator from a
// content description (checked as drivers check it), format support of
// B8G8R8A8 as input and NV12 as output (each removable per adapter), caps
// with the adapter's number of rate conversions, processors, input views
// (2D, FourCC 0) over textures of the device, output views (2D or 2D array)
// over render-target textures, stream 0's frame format, source and
// destination rectangles, automatic processing and colour space, the output
// target rectangle and colour space, and VideoProcessorBlt (VideoBlit.cpp).
#pragma once

#include "emulation/com/ComObject.h"
#include "emulation/d3d11/D3D11Video.h"
#include "emulation/machine/MachineDescription.h"
#include "platform/ComPtr.h"

namespace QuenlorEmulation {

class Device;
class Texture2D;

// Child objects hold a reference to their device, as the runtime's do.
template <class Interface>
class VideoChild : public ComObject<Interface> {
 public:
  explicit VideoChild(Device* device);
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  Device& Owner() const { return *device_; }

 private:
  QuenlorNative::ComPtr<ID3D11Device> deviceReference_;
  Device* device_;
};

class VideoProcessorEnumerator final : public VideoChild<ID3D11VideoProcessorEnumerator> {
 public:
  VideoProcessorEnumerator(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc);

  HRESULT STDMETHODCALLTYPE GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT format, UINT* flags) override;
  HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS* caps) override;

  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& Desc() const { return desc_; }
  UINT FormatSupport(DXGI_FORMAT format) const;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
};

struct StreamState {
  D3D11_VIDEO_FRAME_FORMAT frameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  bool sourceRectEnabled = false;
  RECT sourceRect{};
  bool destRectEnabled = false;
  RECT destRect{};
  bool autoProcessing = true;
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE colorSpace{};
};

struct OutputState {
  bool targetRectEnabled = false;
  RECT targetRect{};
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE colorSpace{};
};

class VideoProcessor final : public VideoChild<ID3D11VideoProcessor> {
 public:
  VideoProcessor(Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc);

  void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc) override;

  // Changed and read under the device's context lock.
  StreamState stream;
  OutputState output;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
};

class VideoProcessorInputView final : public VideoChild<ID3D11VideoProcessorInputView> {
 public:
  VideoProcessorInputView(Device* device, QuenlorNative::ComPtr<ID3D11Texture2D> texture,
                          const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC& desc);

  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc) override;

  Texture2D& Texture() const { return *surface_; }
  UINT Subresource() const;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  QuenlorNative::ComPtr<ID3D11Texture2D> texture_;
  Texture2D* surface_;
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC desc_;
};

class VideoProcessorOutputView final : public VideoChild<ID3D11VideoProcessorOutputView> {
 public:
  VideoProcessorOutputView(Device* device, QuenlorNative::ComPtr<ID3D11Texture2D> texture,
                           const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC& desc);

  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc) override;

  Texture2D& Texture() const { return *surface_; }
  UINT Subresource() const;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  QuenlorNative::ComPtr<ID3D11Texture2D> texture_;
  Texture2D* surface_;
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC desc_;
};

// Scales stream 0's source rectangle of `input` into the destination
// rectangle of `output` (NV12), converting colour as the processor's colour
// spaces say, and fills the rest of the target rectangle with black (all of
// it without an input). Throws std::bad_alloc when its scratch memory runs out.
void RunVideoBlit(const VideoProcessor& processor, const VideoProcessorInputView* input,
                  VideoProcessorOutputView& output);

}  // namespace QuenlorEmulation
