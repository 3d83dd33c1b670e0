// BGRA frames to NV12 textures on the encoder's adapter, with the Direct3D 11
// video processor. Configured either for host bitmaps (CPU input, same size
// in and out) or for captured textures (GPU input, scaled to the encode
// size). Each conversion hands out a texture of a pool of at most eight
// that the caller gives back with ReleaseSurface once the encoder is done
// with it. The converter keeps the text and HRESULT of its last failure for
// the engine to report; it takes no locks and writes no error state of the
// engine's.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/ComponentError.h"
#include "platform/Platform.h"

namespace QuenlorNative {

class D3D11BgraToNv12 {
 public:
  D3D11BgraToNv12();
  ~D3D11BgraToNv12();
  D3D11BgraToNv12(const D3D11BgraToNv12&) = delete;
  D3D11BgraToNv12& operator=(const D3D11BgraToNv12&) = delete;

  HRESULT Initialize(ID3D11Device* device, std::uint32_t inputWidth, std::uint32_t inputHeight,
                     std::uint32_t outputWidth, std::uint32_t outputHeight, std::uint32_t frameRateNumerator,
                     std::uint32_t frameRateDenominator, bool enableCpuInput);
  // The bitmap configuration: input and output of one size, CPU input on.
  HRESULT Initialize(ID3D11Device* device, std::uint32_t width, std::uint32_t height, std::uint32_t frameRateNumerator,
                     std::uint32_t frameRateDenominator);

  // On success `outputTexture` holds a new reference to a pooled NV12 texture.
  HRESULT Convert(const std::uint8_t* source, std::int32_t sourceStride, ID3D11Texture2D** outputTexture);
  HRESULT ConvertTexture(ID3D11Texture2D* sourceTexture, ID3D11Texture2D** outputTexture);
  // Marks the pool entry holding `texture` free; null and unknown textures are ignored.
  void ReleaseSurface(ID3D11Texture2D* texture);
  // Back to the just-constructed state, except for the last-error fields.
  void Reset();

  bool IsReady() const { return ready_; }
  // Set up for host bitmaps rather than for captured textures only.
  bool AcceptsCpuInput() const { return ready_ && cpuInputEnabled_; }
  std::uint32_t InputWidth() const { return inputWidth_; }
  std::uint32_t InputHeight() const { return inputHeight_; }
  const ComponentError& LastError() const { return lastError_; }

 private:
  struct OutputSurface {
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11VideoProcessorOutputView> outputView;
    bool inUse = false;
  };

  OutputSurface* AcquireOutputSurface(HRESULT& result);
  HRESULT CreateOutputSurface(OutputSurface& surface);
  HRESULT Blit(ID3D11VideoProcessorInputView* inputView, ID3D11Texture2D** outputTexture);
  HRESULT SetErrorOperation(const wchar_t* operation, HRESULT result) { return lastError_.Set(operation, result); }
  // Reset, then record: how a fatal step of Initialize fails.
  HRESULT Fail(const wchar_t* operation, HRESULT result);
  HRESULT CreateInputResources();
  void SetProcessorState();

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> immediateContext_;
  ComPtr<ID3D11VideoDevice> videoDevice_;
  ComPtr<ID3D11VideoContext> videoContext_;
  ComPtr<ID3D11VideoProcessorEnumerator> processorEnumerator_;
  ComPtr<ID3D11VideoProcessor> videoProcessor_;
  ComPtr<ID3D11Texture2D> uploadTexture_;
  ComPtr<ID3D11Texture2D> inputTexture_;
  ComPtr<ID3D11VideoProcessorInputView> inputView_;
  std::vector<OutputSurface> outputSurfaces_;
  std::uint32_t inputWidth_;
  std::uint32_t inputHeight_;
  std::uint32_t outputWidth_;
  std::uint32_t outputHeight_;
  std::uint32_t outputBindFlags_;
  std::uint32_t blitFrameIndex_;
  bool cpuInputEnabled_;
  bool ready_;
  ComponentError lastError_;
};

}  // namespace QuenlorNative
