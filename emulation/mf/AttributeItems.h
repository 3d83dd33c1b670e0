// The contents of an attribute store: typed values under GUID keys, in the
// order they were first set. Answers with the codes Media Foundation uses.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "emulation/com/ComObject.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/mf/Interfaces.h"
#include "platform/ComPtr.h"

namespace QuenlorEmulation {

class AttributeItems {
 public:
  using Value =
      std::variant<UINT32, UINT64, double, GUID, std::wstring, std::vector<UINT8>, QuenlorNative::ComPtr<IUnknown>>;

  HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const;
  HRESULT GetUINT32(REFGUID key, UINT32* value) const { return Read(key, value); }
  HRESULT GetUINT64(REFGUID key, UINT64* value) const { return Read(key, value); }
  HRESULT GetDouble(REFGUID key, double* value) const { return Read(key, value); }
  HRESULT GetGUID(REFGUID key, GUID* value) const { return Read(key, value); }
  HRESULT GetStringLength(REFGUID key, UINT32* length) const;
  HRESULT GetString(REFGUID key, LPWSTR value, UINT32 bufferSize, UINT32* length) const;
  HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) const;
  HRESULT GetBlobSize(REFGUID key, UINT32* size) const;
  HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) const;
  HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const;
  HRESULT GetUnknown(REFGUID key, REFIID iid, LPVOID* object) const;
  HRESULT Delete(REFGUID key);
  void Clear() { items_.clear(); }
  HRESULT Set(REFGUID key, Value value);
  UINT32 Count() const { return static_cast<UINT32>(items_.size()); }
  HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const;
  HRESULT CopyAllItems(IMFAttributes* destination) const;
  // Whether `key` holds the same value (or is absent) in both stores.
  bool SameItem(REFGUID key, const AttributeItems& other) const;
  // Whether every item of this store but the `ignored` keys is in `other`
  // with the same value.
  bool IsSubsetOf(const AttributeItems& other, std::initializer_list<const GUID*> ignored) const;

 private:
  const Value* Find(REFGUID key) const;
  template <class T>
  HRESULT Read(REFGUID key, T* value) const {
    if (value == nullptr) return E_POINTER;
    const Value* item = Find(key);
    if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
    const T* typed = std::get_if<T>(item);
    if (typed == nullptr) return MF_E_INVALIDTYPE;
    *value = *typed;
    return S_OK;
  }

  std::vector<std::pair<GUID, Value>> items_;
};

// IMFAttributes for any interface derived from it; every method consults the
// machine as "IMFAttributes::<Method>" on the interface pointer it was called through.
template <class Interface, class... More>
class AttributeStore : public ComObject<Interface, More...> {
 public:
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    EMULATED_CALL("IMFAttributes::GetItemType", Self(), &key);
    return NoThrow([&] { return items_.GetItemType(key, type); });
  }
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override {
    EMULATED_CALL("IMFAttributes::GetUINT32", Self(), &key);
    return NoThrow([&] { return items_.GetUINT32(key, value); });
  }
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override {
    EMULATED_CALL("IMFAttributes::GetUINT64", Self(), &key);
    return NoThrow([&] { return items_.GetUINT64(key, value); });
  }
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override {
    EMULATED_CALL("IMFAttributes::GetDouble", Self(), &key);
    return NoThrow([&] { return items_.GetDouble(key, value); });
  }
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override {
    EMULATED_CALL("IMFAttributes::GetGUID", Self(), &key);
    return NoThrow([&] { return items_.GetGUID(key, value); });
  }
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override {
    EMULATED_CALL("IMFAttributes::GetStringLength", Self(), &key);
    return NoThrow([&] { return items_.GetStringLength(key, length); });
  }
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 bufferSize, UINT32* length) override {
    EMULATED_CALL("IMFAttributes::GetString", Self(), &key);
    return NoThrow([&] { return items_.GetString(key, value, bufferSize, length); });
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override {
    EMULATED_CALL("IMFAttributes::GetAllocatedString", Self(), &key);
    return NoThrow([&] { return items_.GetAllocatedString(key, value, length); });
  }
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override {
    EMULATED_CALL("IMFAttributes::GetBlobSize", Self(), &key);
    return NoThrow([&] { return items_.GetBlobSize(key, size); });
  }
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) override {
    EMULATED_CALL("IMFAttributes::GetBlob", Self(), &key);
    return NoThrow([&] { return items_.GetBlob(key, buffer, bufferSize, blobSize); });
  }
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
    EMULATED_CALL("IMFAttributes::GetAllocatedBlob", Self(), &key);
    return NoThrow([&] { return items_.GetAllocatedBlob(key, buffer, size); });
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, LPVOID* object) override {
    EMULATED_CALL("IMFAttributes::GetUnknown", Self(), &key);
    return NoThrow([&] { return items_.GetUnknown(key, iid, object); });
  }
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override {
    EMULATED_CALL("IMFAttributes::DeleteItem", Self(), &key);
    return NoThrow([&] { return items_.Delete(key); });
  }
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override {
    EMULATED_CALL("IMFAttributes::DeleteAllItems", Self());
    items_.Clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override {
    EMULATED_CALL("IMFAttributes::SetUINT32", Self(), &key, value);
    return NoThrow([&] { return items_.Set(key, value); });
  }
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override {
    EMULATED_CALL("IMFAttributes::SetUINT64", Self(), &key, value);
    return NoThrow([&] { return items_.Set(key, value); });
  }
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override {
    EMULATED_CALL("IMFAttributes::SetDouble", Self(), &key);
    return NoThrow([&] { return items_.Set(key, value); });
  }
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override {
    EMULATED_CALL("IMFAttributes::SetGUID", Self(), &key, std::nullopt, &value);
    return NoThrow([&] { return items_.Set(key, value); });
  }
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override {
    EMULATED_CALL("IMFAttributes::SetString", Self(), &key);
    if (value == nullptr) return E_POINTER;
    return NoThrow([&] { return items_.Set(key, std::wstring(value)); });
  }
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
    EMULATED_CALL("IMFAttributes::SetBlob", Self(), &key, size);
    if (buffer == nullptr && size != 0) return E_POINTER;
    return NoThrow([&] { return items_.Set(key, std::vector<UINT8>(buffer, buffer + size)); });
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) override {
    EMULATED_CALL("IMFAttributes::SetUnknown", Self(), &key);
    return NoThrow([&] { return items_.Set(key, QuenlorNative::ComPtr<IUnknown>(object)); });
  }
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override {
    EMULATED_CALL("IMFAttributes::GetCount", Self());
    if (count == nullptr) return E_POINTER;
    *count = items_.Count();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
    EMULATED_CALL("IMFAttributes::GetItemByIndex", Self(), nullptr, index);
    return NoThrow([&] { return items_.GetItemByIndex(index, key, value); });
  }
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override {
    EMULATED_CALL("IMFAttributes::CopyAllItems", Self());
    return NoThrow([&] { return items_.CopyAllItems(destination); });
  }

 protected:
  void* FindInterface(REFIID iid) override {
    if (iid == IID_IMFAttributes) return static_cast<IMFAttributes*>(static_cast<Interface*>(this));
    return nullptr;
  }
  const void* Self() const { return static_cast<const IMFAttributes*>(static_cast<const Interface*>(this)); }

  AttributeItems items_;
};

}  // namespace QuenlorEmulation
