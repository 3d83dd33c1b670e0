// The emulated device's buffers, views and shaders, which the immediate
// context binds for a draw (ContextPipeline.cpp).
//
// As on Windows a binding keeps its object alive (BindingHold.h): one
// released while bound lives on, with its texture, until it is unbound, and
// the context's hold does not keep the device alive.
#pragma once

#include <memory>
#include <vector>

#include "emulation/com/ComObject.h"
#include "emulation/d3d11/BindingHold.h"
#include "emulation/d3d11/D3D11.h"
#include "emulation/shaders/ShaderCompiler.h"
#include "platform/ComPtr.h"

namespace QuenlorEmulation {

class Device;
class Texture2D;

// Gives GetDevice and the context's hold to every pipeline object.
template <class Interface>
class DeviceChild : public ComObject<Interface> {
 public:
  using Made = Interface;
  explicit DeviceChild(Device* device);
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  Device& Owner() const { return *device_; }
  // The context binds and unbinds the object; the last unbinding of an
  // object with no reference left deletes it.
  void Pin() { hold_.Pin(); }
  void Unpin() {
    if (hold_.Unpin()) delete this;
  }

 protected:
  bool LivesOnAfterLastRelease() override;
  // What an object held only by a binding still needs of what it refers to:
  // a view pins its texture (and gives up its reference) here.
  virtual void DetachWhileHeld() {}

 private:
  QuenlorNative::ComPtr<ID3D11Device> deviceReference_;
  Device* device_;
  BindingHold hold_;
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
  ~ShaderResourceView() override;
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) override;

  Texture2D& Texture() const { return *texture_; }
  const D3D11_SHADER_RESOURCE_VIEW_DESC& Desc() const { return desc_; }

 protected:
  void* FindInterface(REFIID iid) override;
  void DetachWhileHeld() override;

 private:
  QuenlorNative::ComPtr<ID3D11Texture2D> textureReference_;  // null once only a binding holds the view
  Texture2D* texture_;
  D3D11_SHADER_RESOURCE_VIEW_DESC desc_;
};

class RenderTargetView final : public DeviceChild<ID3D11RenderTargetView> {
 public:
  RenderTargetView(Device* device, Texture2D* texture, const D3D11_RENDER_TARGET_VIEW_DESC& desc);
  ~RenderTargetView() override;
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override;
  void STDMETHODCALLTYPE GetDesc(D3D11_RENDER_TARGET_VIEW_DESC* desc) override;

  Texture2D& Texture() const { return *texture_; }
  const D3D11_RENDER_TARGET_VIEW_DESC& Desc() const { return desc_; }

 protected:
  void* FindInterface(REFIID iid) override;
  void DetachWhileHeld() override;

 private:
  QuenlorNative::ComPtr<ID3D11Texture2D> textureReference_;  // null once only a binding holds the view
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
