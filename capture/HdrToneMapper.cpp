#include "capture/HdrToneMapper.h"

#include <cmath>
#include <string_view>

#include "capture/HdrToneMapShader.h"
#include "capture/ScopedMultithreadLock.h"
#include "platform/TextureDescription.h"

namespace QuenlorNative {
namespace {

// The compiler library, unloaded when the compilation is over. Declared
// before the byte-code blobs, so they are released first: the library made them.
class LoadedCompiler {
 public:
  LoadedCompiler() : module_(LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  ~LoadedCompiler() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  LoadedCompiler(const LoadedCompiler&) = delete;
  LoadedCompiler& operator=(const LoadedCompiler&) = delete;
  HMODULE Module() const { return module_; }

 private:
  HMODULE module_;
};

// A failed load without a reason would otherwise read as S_OK.
HRESULT LoadFailure(DWORD error) { return HRESULT_FROM_WIN32(error == 0 ? ERROR_MOD_NOT_FOUND : error); }

HRESULT Compile(pD3DCompile compile, const char* entryPoint, const char* target, ComPtr<ID3DBlob>* code) {
  const std::string_view source = HdrToneMapShaderSource();
  return compile(source.data(), source.size(), /*sourceName=*/nullptr, /*defines=*/nullptr, /*include=*/nullptr,
                 entryPoint, target, D3DCOMPILE_ENABLE_STRICTNESS, /*flags2=*/0, code->GetAddressOf(),
                 /*errorMessages=*/nullptr);
}

bool FinitePositive(float value) { return std::isfinite(value) && value > 0.0f; }

}  // namespace

HdrToneMapper::HdrToneMapper() : width_(0), height_(0) {}

HdrToneMapper::~HdrToneMapper() { Reset(); }

HRESULT HdrToneMapper::Initialize(ID3D11Device* device, std::uint32_t width, std::uint32_t height) {
  Reset();
  if (device == nullptr) return E_POINTER;
  const HRESULT hr = CreateShadersAndResources(device, width, height);
  if (FAILED(hr)) {
    // Nothing half-made is kept: the next Render starts again from the compiler.
    Reset();
    return hr;
  }
  device_ = device;
  device_->GetImmediateContext(context_.GetAddressOf());
  if (context_ == nullptr) {
    Reset();
    return E_POINTER;
  }
  width_ = width;
  height_ = height;
  return S_OK;
}

HRESULT HdrToneMapper::CreateShadersAndResources(ID3D11Device* device, std::uint32_t width, std::uint32_t height) {
  const LoadedCompiler compiler;
  if (compiler.Module() == nullptr) return LoadFailure(GetLastError());
  const auto compile = ResolveExport<pD3DCompile>(compiler.Module(), "D3DCompile");
  if (compile == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  ComPtr<ID3DBlob> vertexCode;
  ComPtr<ID3DBlob> pixelCode;
  HRESULT hr = Compile(compile, "Vertex", "vs_4_0", &vertexCode);
  if (FAILED(hr)) return hr;
  hr = Compile(compile, "Pixel", "ps_4_0", &pixelCode);
  if (FAILED(hr)) return hr;

  hr = device->CreateVertexShader(vertexCode->GetBufferPointer(), vertexCode->GetBufferSize(),
                                  /*classLinkage=*/nullptr, vertexShader_.GetAddressOf());
  if (FAILED(hr)) return hr;
  hr = device->CreatePixelShader(pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(), /*classLinkage=*/nullptr,
                                 pixelShader_.GetAddressOf());
  if (FAILED(hr)) return hr;

  D3D11_BUFFER_DESC constantsDesc{};
  constantsDesc.ByteWidth = sizeof(ToneMapConstants);
  constantsDesc.Usage = D3D11_USAGE_DEFAULT;
  constantsDesc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  hr = device->CreateBuffer(&constantsDesc, /*initialData=*/nullptr, constants_.GetAddressOf());
  if (FAILED(hr)) return hr;

  const D3D11_TEXTURE2D_DESC sourceDesc = PlainTextureDescription(width, height, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                                  D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
  hr = device->CreateTexture2D(&sourceDesc, nullptr, sourceTexture_.GetAddressOf());
  if (FAILED(hr)) return hr;
  hr = device->CreateShaderResourceView(sourceTexture_.Get(), /*desc=*/nullptr, sourceView_.GetAddressOf());
  if (FAILED(hr)) return hr;

  const D3D11_TEXTURE2D_DESC outputDesc =
      PlainTextureDescription(width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
  hr = device->CreateTexture2D(&outputDesc, nullptr, outputTexture_.GetAddressOf());
  if (FAILED(hr)) return hr;
  return device->CreateRenderTargetView(outputTexture_.Get(), /*desc=*/nullptr, outputView_.GetAddressOf());
}

HRESULT HdrToneMapper::Render(ID3D11Texture2D* source, std::uint32_t width, std::uint32_t height, float whiteLevel,
                              ID3D11Texture2D** output, float peakNits) {
  if (output == nullptr) return E_POINTER;
  *output = nullptr;
  if (source == nullptr || width == 0 || height == 0 || !FinitePositive(whiteLevel) || !FinitePositive(peakNits)) {
    return E_INVALIDARG;
  }
  D3D11_TEXTURE2D_DESC desc{};
  source->GetDesc(&desc);
  if (desc.Format != DXGI_FORMAT_R16G16B16A16_FLOAT || desc.SampleDesc.Count != 1 || width > desc.Width ||
      height > desc.Height) {
    return E_INVALIDARG;
  }
  ComPtr<ID3D11Device> device;
  source->GetDevice(device.GetAddressOf());
  if (device == nullptr) return E_POINTER;
  if (device.Get() != device_.Get() || width != width_ || height != height_) {
    const HRESULT hr = Initialize(device.Get(), width, height);
    if (FAILED(hr)) return hr;
  }
  Draw(source, width, height, whiteLevel, peakNits);
  // The draw reports nothing: a removed device shows here.
  const HRESULT hr = device_->GetDeviceRemovedReason();
  if (FAILED(hr)) return hr;
  *output = outputTexture_.Get();
  (*output)->AddRef();
  return S_OK;
}

void HdrToneMapper::Draw(ID3D11Texture2D* source, std::uint32_t width, std::uint32_t height, float whiteLevel,
                         float peakNits) {
  const ScopedMultithreadLock lock(device_.Get());
  const D3D11_BOX box{/*left=*/0, /*top=*/0, /*front=*/0, width, height, /*back=*/1};
  context_->CopySubresourceRegion(sourceTexture_.Get(), /*destinationSubresource=*/0, 0, 0, 0, source,
                                  /*sourceSubresource=*/0, &box);
  const ToneMapConstants constants = ComputeToneMapConstants(whiteLevel, peakNits);
  context_->UpdateSubresource(constants_.Get(), /*destinationSubresource=*/0, /*destinationBox=*/nullptr, &constants,
                              /*sourceRowPitch=*/0, /*sourceDepthPitch=*/0);

  const D3D11_VIEWPORT viewport{/*TopLeftX=*/0.0f,          /*TopLeftY=*/0.0f, static_cast<float>(width),
                                static_cast<float>(height), /*MinDepth=*/0.0f, /*MaxDepth=*/1.0f};
  context_->RSSetViewports(1, &viewport);
  context_->RSSetState(nullptr);
  ID3D11RenderTargetView* const target = outputView_.Get();
  context_->OMSetRenderTargets(1, &target, /*depthStencil=*/nullptr);
  context_->OMSetBlendState(nullptr, /*blendFactor=*/nullptr, /*sampleMask=*/0xFFFFFFFFu);
  context_->OMSetDepthStencilState(nullptr, /*stencilReference=*/0);
  context_->IASetInputLayout(nullptr);
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_->VSSetShader(vertexShader_.Get(), nullptr, 0);
  context_->GSSetShader(nullptr, nullptr, 0);
  context_->PSSetShader(pixelShader_.Get(), nullptr, 0);
  ID3D11Buffer* const buffer = constants_.Get();
  context_->PSSetConstantBuffers(/*startSlot=*/0, 1, &buffer);
  ID3D11ShaderResourceView* const view = sourceView_.Get();
  context_->PSSetShaderResources(/*startSlot=*/0, 1, &view);

  // One triangle covering the viewport, its corners made from the vertex index.
  context_->Draw(/*vertexCount=*/3, /*startVertex=*/0);

  // Unbound so that the source can be written and the output read by others.
  ID3D11ShaderResourceView* const noView = nullptr;
  context_->PSSetShaderResources(0, 1, &noView);
  ID3D11Buffer* const noBuffer = nullptr;
  context_->PSSetConstantBuffers(0, 1, &noBuffer);
  context_->OMSetRenderTargets(0, nullptr, nullptr);
  context_->VSSetShader(nullptr, nullptr, 0);
  context_->PSSetShader(nullptr, nullptr, 0);
}

void HdrToneMapper::Reset() {
  context_.Reset();
  vertexShader_.Reset();
  pixelShader_.Reset();
  constants_.Reset();
  sourceView_.Reset();
  sourceTexture_.Reset();
  outputView_.Reset();
  outputTexture_.Reset();
  device_.Reset();
  width_ = 0;
  height_ = 0;
}

}  // namespace QuenlorNative
