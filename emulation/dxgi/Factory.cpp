// The DXGI factory, its adapters and their outputs, over the machine's adapters.
#include <cwchar>
#include <new>

#include "emulation/com/ComObject.h"
#include "emulation/dxgi/AdapterObjects.h"
#include "emulation/dxgi/Dxgi.h"
#include "emulation/dxgi/Duplication.h"
#include "emulation/dxgi/DxgiOutputs.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"

// A tree of COM objects is built on demand over the machine's description: a factory makes
// adapters, and adapters make outputs. Objects keep indices instead of copies, so each description
// call looks its data up in the machine again. Every child holds a pointer to its parent, while
// parents keep no list of children, so there is no reference cycle. Indices are checked when a
// child is enumerated, and later calls rely on that. Outputs pass duplication requests on to
// CreateOutputDuplication with their two indices.
const IID IID_IDXGIObject = {0xaec22fb8, 0x76f3, 0x4639, {0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e}};
const IID IID_IDXGIFactory = {0x7b7166ec, 0x21c7, 0x44ae, {0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69}};
const IID IID_IDXGIFactory1 = {0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};
const IID IID_IDXGIAdapter = {0x2411e7e1, 0x12ac, 0x4ccf, {0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0}};
const IID IID_IDXGIAdapter1 = {0x29038f61, 0x3839, 0x4626, {0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05}};
const IID IID_IDXGIOutput = {0xae02eedb, 0xc735, 0x4690, {0x8d, 0x52, 0x5a, 0x8d, 0xc2, 0x02, 0x13, 0xaa}};
const IID IID_IDXGIDevice = {0x54ec77fa, 0x1377, 0x44e6, {0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c}};
const IID IID_IDXGIOutput1 = {0x00cddea8, 0x939b, 0x4b83, {0xa3, 0x40, 0xa6, 0x85, 0x22, 0x66, 0x66, 0xcc}};
const IID IID_IDXGIOutput2 = {0x595e39d1, 0x2724, 0x4663, {0x99, 0xb1, 0xda, 0x96, 0x9d, 0xe2, 0x83, 0x64}};
const IID IID_IDXGIOutput3 = {0x8a6bb301, 0x7e7e, 0x41f4, {0xa8, 0xe0, 0x5b, 0x32, 0xf7, 0xf9, 0x9b, 0x18}};
const IID IID_IDXGIOutput4 = {0xdc7dca35, 0x2196, 0x414d, {0x9f, 0x53, 0x61, 0x78, 0x84, 0x03, 0x2a, 0x60}};
const IID IID_IDXGIOutput5 = {0x80a07424, 0xab52, 0x42eb, {0x83, 0x3c, 0x0c, 0x42, 0xfd, 0x28, 0x2d, 0x98}};
const IID IID_IDXGIOutput6 = {0x068346e8, 0xaaec, 0x4b84, {0xad, 0xd7, 0x13, 0x7f, 0x51, 0x3f, 0x77, 0xa1}};

namespace QuenlorEmulation {
namespace {

template <std::size_t N>
void CopyName(WCHAR (&target)[N], const std::wstring& source) {
  // One element is reserved for the terminator: a 40-character name going into WCHAR[32] is cut to
  // 31 characters, with the terminator at index 31. The array size is deduced, so the limit
  // follows the field if its size changes.
  const std::size_t length = std::min(source.size(), N - 1);
  std::wmemcpy(target, source.c_str(), length);
  target[length] = L'\0';
}

// The parent of an object (an output's adapter, an adapter's factory), for GetParent.
HRESULT QueryParent(IUnknown* parent, const void* self, REFIID iid, void** object) {
  EMULATED_CALL("IDXGIObject::GetParent", self, &iid);
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  // A factory passes null here, so asking for its parent ends in E_NOINTERFACE with the result
  // already cleared.
  if (parent == nullptr) return E_NOINTERFACE;
  // QueryInterface decides whether the parent supports the requested interface and gives the
  // caller its own reference.
  return parent->QueryInterface(iid, object);
}

// Identified by its adapter index and its output index within that adapter. Both must stay valid
// for the machine's description, because the methods index the lists without a check of their own.
class Output final : public ComObject<IDXGIOutput6> {
 public:
  Output(IDXGIAdapter1* parent, std::size_t adapter, std::size_t output)
      : parent_(parent), adapter_(adapter), output_(output) {}

  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override {
    return QueryParent(parent_.Get(), static_cast<IDXGIOutput*>(this), iid, parent);
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override {
    EMULATED_CALL("IDXGIOutput::GetDesc", static_cast<IDXGIOutput*>(this));
    if (desc == nullptr) return E_INVALIDARG;
    const MonitorDescription& monitor = Machine().Description().adapters[adapter_].outputs[output_];
    *desc = DXGI_OUTPUT_DESC{};
    CopyName(desc->DeviceName, monitor.deviceName);
    // MonitorIndex turns the adapter and output pair into the single monitor index that
    // DesktopCoordinates takes.
    desc->DesktopCoordinates = Machine().DesktopCoordinates(Machine().MonitorIndex(adapter_, output_));
    desc->AttachedToDesktop = TRUE;
    desc->Rotation = static_cast<DXGI_MODE_ROTATION>(monitor.rotation);
    desc->Monitor = Machine().MonitorHandle(adapter_, output_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_OUTPUT_DESC1* desc) override {
    EMULATED_CALL("IDXGIOutput6::GetDesc1", static_cast<IDXGIOutput*>(this));
    if (desc == nullptr) return E_INVALIDARG;
    const MonitorDescription& monitor = Machine().Description().adapters[adapter_].outputs[output_];
    // The state is read once into a local, so the bit depth, colour space and luminance in one
    // answer all come from the same reading.
    const MonitorState state = Machine().Monitors().Read(Machine().MonitorIndex(adapter_, output_));
    *desc = DXGI_OUTPUT_DESC1{};
    CopyName(desc->DeviceName, monitor.deviceName);
    desc->DesktopCoordinates = Machine().DesktopCoordinates(Machine().MonitorIndex(adapter_, output_));
    desc->AttachedToDesktop = TRUE;
    desc->Rotation = static_cast<DXGI_MODE_ROTATION>(monitor.rotation);
    desc->Monitor = Machine().MonitorHandle(adapter_, output_);
    // Bit depth and colour space must change together: HDR is reported as 10 bits with the G2084
    // P2020 space, anything else as 8 bits with the G22 P709 space.
    desc->BitsPerColor = state.hdr ? 10 : 8;
    desc->ColorSpace = state.hdr ? DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
    // BT.709 primaries and D65: what a plain desktop panel reports.
    desc->RedPrimary[0] = 0.64f;
    desc->RedPrimary[1] = 0.33f;
    desc->GreenPrimary[0] = 0.30f;
    desc->GreenPrimary[1] = 0.60f;
    desc->BluePrimary[0] = 0.15f;
    desc->BluePrimary[1] = 0.06f;
    desc->WhitePoint[0] = 0.3127f;
    desc->WhitePoint[1] = 0.3290f;
    desc->MinLuminance = 0.5f;
    desc->MaxLuminance = state.peakLuminanceNits;
    desc->MaxFullFrameLuminance = state.peakLuminanceNits;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override {
    EMULATED_CALL("IDXGIOutput1::DuplicateOutput", static_cast<IDXGIOutput*>(this));
    // A null format list with count 0 selects the plain duplication, which delivers B8G8R8A8.
    return CreateOutputDuplication(adapter_, output_, device, nullptr, 0, duplication);
  }
  HRESULT STDMETHODCALLTYPE DuplicateOutput1(IUnknown* device, UINT flags, UINT supportedFormatsCount,
                                             const DXGI_FORMAT* supportedFormats,
                                             IDXGIOutputDuplication** duplication) override {
    EMULATED_CALL("IDXGIOutput5::DuplicateOutput1", static_cast<IDXGIOutput*>(this), nullptr, flags);
    // No flags are accepted and the format list may not be empty. Here and in the refusal below,
    // the result pointer is cleared first, so a caller that ignores the error does not keep an old
    // pointer.
    if (flags != 0 || supportedFormats == nullptr || supportedFormatsCount == 0) {
      if (duplication != nullptr) *duplication = nullptr;
      return E_INVALIDARG;
    }
    // Windows refuses the format-aware duplication to a process that is
    // not per-monitor DPI aware.
    if (!Machine().Description().perMonitorDpiAware) {
      if (duplication != nullptr) *duplication = nullptr;
      return DXGI_ERROR_UNSUPPORTED;
    }
    return CreateOutputDuplication(adapter_, output_, device, supportedFormats, supportedFormatsCount, duplication);
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IDXGIOutput || iid == IID_IDXGIObject) return static_cast<IDXGIOutput*>(this);
    // Each Windows version adds one interface: answer those the machine's has.
    const std::uint32_t version = Machine().Description().dxgiOutputVersion;
    // Ordered by version, so entry level - 1 belongs to interface number level; the loop depends
    // on this order.
    const IID* const newer[] = {&IID_IDXGIOutput1, &IID_IDXGIOutput2, &IID_IDXGIOutput3,
                                &IID_IDXGIOutput4, &IID_IDXGIOutput5, &IID_IDXGIOutput6};
    for (std::uint32_t level = 1; level <= 6; ++level) {
      // With a machine version of 5, IID_IDXGIOutput5 matches at level 5 and is answered, while
      // IID_IDXGIOutput6 matches at level 6 and gets null. Version 0 leaves only the base
      // interfaces. One IDXGIOutput6 pointer serves every level because the interfaces form a
      // single inheritance chain.
      if (iid == *newer[level - 1]) return level <= version ? static_cast<IDXGIOutput6*>(this) : nullptr;
    }
    return nullptr;
  }

 private:
  // Keeps the adapter alive as long as the output, so GetParent works even after the caller has
  // released its adapter.
  QuenlorNative::ComPtr<IDXGIAdapter1> parent_;
  std::size_t adapter_;
  std::size_t output_;
};

class Adapter final : public ComObject<IDXGIAdapter1> {
 public:
  Adapter(IDXGIFactory1* parent, std::size_t index) : parent_(parent), index_(index) {}

  // Lets AdapterIndexOf recover the position in the machine's adapter list from an interface
  // pointer.
  std::size_t Index() const { return index_; }

  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override {
    return QueryParent(parent_.Get(), static_cast<IDXGIAdapter1*>(this), iid, parent);
  }
  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT output, IDXGIOutput** outputObject) override {
    EMULATED_CALL("IDXGIAdapter::EnumOutputs", static_cast<IDXGIAdapter1*>(this), nullptr, output);
    if (outputObject == nullptr) return DXGI_ERROR_INVALID_CALL;
    *outputObject = nullptr;
    // This ends a caller's enumeration: with two outputs, indices 0 and 1 succeed and 2 is not
    // found. It is also the range check that the new output's own lookups depend on.
    if (output >= Machine().Description().adapters[index_].outputs.size()) return DXGI_ERROR_NOT_FOUND;
    *outputObject = new (std::nothrow) Output(this, index_, output);
    // Each successful call makes a new object, so asking twice for the same index gives two
    // different pointers to the same output.
    return *outputObject == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override {
    EMULATED_CALL("IDXGIAdapter1::GetDesc1", static_cast<IDXGIAdapter1*>(this));
    if (desc == nullptr) return E_INVALIDARG;
    const AdapterDescription& adapter = Machine().Description().adapters[index_];
    *desc = DXGI_ADAPTER_DESC1{};
    CopyName(desc->Description, adapter.description);
    // Fields not set here, such as the memory sizes and SubSysId, stay zero from the reset above.
    desc->VendorId = adapter.vendorId;
    desc->DeviceId = adapter.deviceId;
    desc->AdapterLuid = adapter.luid;
    desc->Flags = adapter.flags;
    return S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IDXGIAdapter1 || iid == IID_IDXGIAdapter || iid == IID_IDXGIObject) {
      return static_cast<IDXGIAdapter1*>(this);
    }
    return nullptr;
  }

 private:
  QuenlorNative::ComPtr<IDXGIFactory1> parent_;
  std::size_t index_;
};

// Keeps no fields of its own, so separate factories all show the same adapters.
class Factory final : public ComObject<IDXGIFactory1> {
 public:
  // The factory is the top of the tree.
  HRESULT STDMETHODCALLTYPE GetParent(REFIID iid, void** parent) override {
    return QueryParent(nullptr, static_cast<IDXGIFactory1*>(this), iid, parent);
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT adapter, IDXGIAdapter1** adapterObject) override {
    EMULATED_CALL("IDXGIFactory1::EnumAdapters1", static_cast<IDXGIFactory1*>(this), nullptr, adapter);
    if (adapterObject == nullptr) return DXGI_ERROR_INVALID_CALL;
    *adapterObject = nullptr;
    // An adapter index equal to the list size is already out of range; the check comes before
    // construction because Adapter itself accepts any index.
    if (adapter >= Machine().Description().adapters.size()) return DXGI_ERROR_NOT_FOUND;
    *adapterObject = new (std::nothrow) Adapter(this, adapter);
    return *adapterObject == nullptr ? E_OUTOFMEMORY : S_OK;
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IDXGIFactory1 || iid == IID_IDXGIFactory || iid == IID_IDXGIObject) {
      return static_cast<IDXGIFactory1*>(this);
    }
    return nullptr;
  }
};

}  // namespace

// The caller must pass a non-null result pointer and an index within the machine's adapter list,
// as neither is checked here.
HRESULT CreateAdapterObject(std::size_t index, IDXGIAdapter1** adapter) {
  *adapter = nullptr;
  // An adapter reached from a device still has a factory for its parent.
  QuenlorNative::ComPtr<IDXGIFactory1> factory;
  // Attach takes over the reference the new factory starts with. The adapter holds the factory
  // through its own pointer, which keeps it alive once this local one goes out of scope.
  factory.Attach(new (std::nothrow) Factory());
  if (factory == nullptr) return E_OUTOFMEMORY;
  *adapter = new (std::nothrow) Adapter(factory.Get(), index);
  return *adapter == nullptr ? E_OUTOFMEMORY : S_OK;
}

std::optional<std::size_t> AdapterIndexOf(IDXGIAdapter* adapter) {
  // The cast succeeds only for the Adapter class above. A null pointer or another implementation
  // of IDXGIAdapter gives no index, so callers must handle the empty result.
  const auto* ours = dynamic_cast<const Adapter*>(adapter);
  if (ours == nullptr) return std::nullopt;
  return ours->Index();
}

}  // namespace QuenlorEmulation

HRESULT CreateDXGIFactory1(REFIID iid, void** factory) {
  EMULATED_CALL("CreateDXGIFactory1", nullptr, &iid);
  if (factory == nullptr) return E_INVALIDARG;
  *factory = nullptr;
  auto* created = new (std::nothrow) QuenlorEmulation::Factory();
  if (created == nullptr) return E_OUTOFMEMORY;
  // On success the caller's pointer has its own reference, so the Release below drops just the
  // creation reference. If the interface is not supported, that same Release destroys the factory
  // and the error is returned.
  const HRESULT hr = created->QueryInterface(iid, factory);
  created->Release();
  return hr;
}
