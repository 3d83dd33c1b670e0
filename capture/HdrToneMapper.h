// Renders a 16-bit float scRGB desktop image into an SDR BGRA texture on the
// GPU with the shaders of HdrToneMapShader.h, compiled at run time by the
// system's shader compiler, which is loaded only while compiling. Resources
// are made once per device and size; the constants follow the monitor's
// white level and peak on every call.
#pragma once

#include <cstdint>

#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace QuenlorNative {

class HdrToneMapper {
 public:
  HdrToneMapper();
  ~HdrToneMapper();
  HdrToneMapper(const HdrToneMapper&) = delete;
  HdrToneMapper& operator=(const HdrToneMapper&) = delete;

  // (Re)creates the shaders and resources for `device` and the size; keeps
  // nothing unless every step succeeded. Render calls it when needed.
  HRESULT Initialize(ID3D11Device* device, std::uint32_t width, std::uint32_t height);

  // Tone-maps the top-left `width` x `height` of `source` (16-bit float) with
  // SDR white at `whiteLevel` x 80 nits and the monitor's peak at `peakNits`.
  // On success `output` holds the BGRA result with one added reference.
  HRESULT Render(ID3D11Texture2D* source, std::uint32_t width, std::uint32_t height, float whiteLevel,
                 ID3D11Texture2D** output, float peakNits);

  void Reset();

 private:
  // Compiles both shaders and makes the buffer, textures and views; the
  // compiler is unloaded again before it returns.
  HRESULT CreateShadersAndResources(ID3D11Device* device, std::uint32_t width, std::uint32_t height);
  // The copy, constants, pipeline state, draw and unbinding on the immediate context.
  void Draw(ID3D11Texture2D* source, std::uint32_t width, std::uint32_t height, float whiteLevel, float peakNits);

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11VertexShader> vertexShader_;
  ComPtr<ID3D11PixelShader> pixelShader_;
  ComPtr<ID3D11Buffer> constants_;
  ComPtr<ID3D11Texture2D> sourceTexture_;
  ComPtr<ID3D11ShaderResourceView> sourceView_;
  ComPtr<ID3D11Texture2D> outputTexture_;
  ComPtr<ID3D11RenderTargetView> outputView_;
  std::uint32_t width_;
  std::uint32_t height_;
};

}  // namespace QuenlorNative
