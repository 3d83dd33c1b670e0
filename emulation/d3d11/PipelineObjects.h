// The emulated device's buffers, views and shaders, which the immediate
// context binds for a draw (ContextPipeline.cpp).
//
// A binding holds no reference: the context's bindings would otherwise keep
// these objects, their textures and so the device alive in a cycle. Instead
// an object tells the context when it goes, and the context forgets it (on
// Windows a binding keeps the object alive; the system never relies on that:
// it releases what it made only after unbinding it).
#pragma once

#include <memory>
#include <vector>

#include "emulation/com/ComObject.h"
#include "emulation/d3d11/D3D11.h"
#include "emulation/shaders/ShaderCompiler.h"
#include "platform/ComPtr.h"

namespace QuenlorEmulation {

class Device;
class Texture2D;

// Gives GetDevice and the goodbye to the context to every pipeline object.
template <class Interface>
class DeviceChild : public ComObject<Interface> {
 public:
  using Made = Interface;
  explicit DeviceChild(Device* device);
  ~DeviceChild() override;
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  Device& Owner() const { return *device_; }

 private:
  QuenlorNative::ComPtr<ID3D11Device> deviceReference_;
  Device* device_;
};

class Buffer final : public DeviceChild<ID3D11Buffer> {
 public:
  Buffer(Device* device, const D3D11_BUFFER_DESC& desc, std::vector<std::uint8_t> bytes);
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) override;

  const D3D11_BUFFER_DESC& Desc() const { return desc_; }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  static Buffer* From(IUnknown* resource);

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  D3D11_BUFFER_DESC desc_;
  std::vector<std::uint8_t> bytes_;
};

class ShaderResourceView final : public DeviceChild<ID3D11ShaderResourceView> {
 public:
  ShaderResourceView(Device* device, Texture2D* texture, const D3D11_SHADER_RESOURCE_VIEW_DESC& desc);
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) override;

  Texture2D& Texture() const { return *texture_; }
  const D3D11_SHADER_RESOURCE_VIEW_DESC& Desc() const { return desc_; }

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  QuenlorNative::ComPtr<ID3D11Texture2D> textureReference_;
  Texture2D* texture_;
  D3D11_SHADER_RESOURCE_VIEW_DESC desc_;
};

class RenderTargetView final : public DeviceChild<ID3D11RenderTargetView> {
 public:
  RenderTargetView(Device* device, Texture2D* texture, const D3D11_RENDER_TARGET_VIEW_DESC& desc);
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) override;

  Texture2D& Texture() const { return *texture_; }
  const D3D11_RENDER_TARGET_VIEW_DESC& Desc() const { return desc_; }

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  QuenlorNative::ComPtr<ID3D11Texture2D> textureReference_;
  Texture2D* texture_;
  D3D11_RENDER_TARGET_VIEW_DESC desc_;
};

template <class Interface>
class Shader final : public DeviceChild<Interface> {
 public:
  Shader(Device* device, std::shared_ptr<const CompiledShader> compiled)
      : DeviceChild<Interface>(device), compiled_(std::move(compiled)) {}
  const std::shared_ptr<const CompiledShader>& Compiled() const { return compiled_; }

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  std::shared_ptr<const CompiledShader> compiled_;
};

using VertexShader = Shader<ID3D11VertexShader>;
using PixelShader = Shader<ID3D11PixelShader>;

// The emulation's object behind an interface pointer, or null for a foreign one.
template <class Object>
Object* EmulatedObject(IUnknown* pointer) {
  return pointer == nullptr ? nullptr : dynamic_cast<Object*>(pointer);
}

}  // namespace QuenlorEmulation
