#include "emulation/mf/AttributeItems.h"

#include <cstring>
#include <type_traits>

#include "emulation/com/Com.h"

namespace QuenlorEmulation {
namespace {

constexpr MF_ATTRIBUTE_TYPE kTypeOfAlternative[] = {
    MF_ATTRIBUTE_UINT32, MF_ATTRIBUTE_UINT64, MF_ATTRIBUTE_DOUBLE,   MF_ATTRIBUTE_GUID,
    MF_ATTRIBUTE_STRING, MF_ATTRIBUTE_BLOB,   MF_ATTRIBUTE_IUNKNOWN,
};

template <class T>
T* AllocateTaskMemory(std::size_t count) {
  return static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
}

}  // namespace

const AttributeItems::Value* AttributeItems::Find(REFGUID key) const {
  for (const auto& [itemKey, value] : items_) {
    if (itemKey == key) return &value;
  }
  return nullptr;
}

namespace {

bool SameValue(const AttributeItems::Value& left, const AttributeItems::Value& right) {
  if (left.index() != right.index()) return false;
  return std::visit(
      [&right](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // Objects are the same only when they are the same object.
        if constexpr (std::is_same_v<T, QuenlorNative::ComPtr<IUnknown>>) {
          return value.Get() == std::get<T>(right).Get();
        } else {
          return value == std::get<T>(right);
        }
      },
      left);
}

}  // namespace

bool AttributeItems::SameItem(REFGUID key, const AttributeItems& other) const {
  const Value* mine = Find(key);
  const Value* theirs = other.Find(key);
  if (mine == nullptr || theirs == nullptr) return mine == theirs;
  return SameValue(*mine, *theirs);
}

bool AttributeItems::IsSubsetOf(const AttributeItems& other, std::initializer_list<const GUID*> ignored) const {
  for (const auto& [key, value] : items_) {
    bool skip = false;
    for (const GUID* ignoredKey : ignored) skip = skip || *ignoredKey == key;
    if (skip) continue;
    const Value* theirs = other.Find(key);
    if (theirs == nullptr || !SameValue(value, *theirs)) return false;
  }
  return true;
}

HRESULT AttributeItems::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const {
  if (type == nullptr) return E_POINTER;
  const Value* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  *type = kTypeOfAlternative[item->index()];
  return S_OK;
}

HRESULT AttributeItems::GetStringLength(REFGUID key, UINT32* length) const {
  if (length == nullptr) return E_POINTER;
  std::wstring text;
  const HRESULT hr = Read(key, &text);
  if (SUCCEEDED(hr)) *length = static_cast<UINT32>(text.size());
  return hr;
}

HRESULT AttributeItems::GetString(REFGUID key, LPWSTR value, UINT32 bufferSize, UINT32* length) const {
  if (value == nullptr) return E_POINTER;
  std::wstring text;
  const HRESULT hr = Read(key, &text);
  if (FAILED(hr)) return hr;
  if (bufferSize < text.size() + 1) return E_NOT_SUFFICIENT_BUFFER;
  std::wmemcpy(value, text.c_str(), text.size() + 1);
  if (length != nullptr) *length = static_cast<UINT32>(text.size());
  return S_OK;
}

HRESULT AttributeItems::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) const {
  if (value == nullptr || length == nullptr) return E_POINTER;
  *value = nullptr;
  std::wstring text;
  const HRESULT hr = Read(key, &text);
  if (FAILED(hr)) return hr;
  *value = AllocateTaskMemory<wchar_t>(text.size() + 1);
  if (*value == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*value, text.c_str(), text.size() + 1);
  *length = static_cast<UINT32>(text.size());
  return S_OK;
}

HRESULT AttributeItems::GetBlobSize(REFGUID key, UINT32* size) const {
  if (size == nullptr) return E_POINTER;
  const Value* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  const auto* blob = std::get_if<std::vector<UINT8>>(item);
  if (blob == nullptr) return MF_E_INVALIDTYPE;
  *size = static_cast<UINT32>(blob->size());
  return S_OK;
}

HRESULT AttributeItems::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) const {
  if (buffer == nullptr) return E_POINTER;
  const Value* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  const auto* blob = std::get_if<std::vector<UINT8>>(item);
  if (blob == nullptr) return MF_E_INVALIDTYPE;
  if (bufferSize < blob->size()) return E_NOT_SUFFICIENT_BUFFER;
  if (!blob->empty()) std::memcpy(buffer, blob->data(), blob->size());
  if (blobSize != nullptr) *blobSize = static_cast<UINT32>(blob->size());
  return S_OK;
}

HRESULT AttributeItems::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const {
  if (buffer == nullptr || size == nullptr) return E_POINTER;
  *buffer = nullptr;
  const Value* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  const auto* blob = std::get_if<std::vector<UINT8>>(item);
  if (blob == nullptr) return MF_E_INVALIDTYPE;
  *buffer = AllocateTaskMemory<UINT8>(blob->size());
  if (*buffer == nullptr) return E_OUTOFMEMORY;
  if (!blob->empty()) std::memcpy(*buffer, blob->data(), blob->size());
  *size = static_cast<UINT32>(blob->size());
  return S_OK;
}

HRESULT AttributeItems::GetUnknown(REFGUID key, REFIID iid, LPVOID* object) const {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const Value* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  const auto* unknown = std::get_if<QuenlorNative::ComPtr<IUnknown>>(item);
  if (unknown == nullptr) return MF_E_INVALIDTYPE;
  if (*unknown == nullptr) return E_NOINTERFACE;
  return (*unknown)->QueryInterface(iid, object);
}

HRESULT AttributeItems::Delete(REFGUID key) {
  // Deleting a missing key is not an error on the platform either.
  for (auto item = items_.begin(); item != items_.end(); ++item) {
    if (item->first == key) {
      items_.erase(item);
      break;
    }
  }
  return S_OK;
}

HRESULT AttributeItems::Set(REFGUID key, Value value) {
  for (auto& [itemKey, itemValue] : items_) {
    if (itemKey == key) {
      itemValue = std::move(value);
      return S_OK;
    }
  }
  items_.emplace_back(key, std::move(value));
  return S_OK;
}

HRESULT AttributeItems::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const {
  if (index >= items_.size()) return E_INVALIDARG;
  const auto& [itemKey, item] = items_[index];
  if (key != nullptr) *key = itemKey;
  if (value == nullptr) return S_OK;
  PropVariantInit(value);
  PROPVARIANT view;
  PropVariantInit(&view);
  view.vt = kTypeOfAlternative[item.index()];
  GUID guid{};
  std::wstring text;
  switch (item.index()) {
    case 0:
      view.ulVal = std::get<UINT32>(item);
      break;
    case 1:
      view.uhVal.QuadPart = std::get<UINT64>(item);
      break;
    case 2:
      view.dblVal = std::get<double>(item);
      break;
    case 3:
      guid = std::get<GUID>(item);
      view.puuid = &guid;
      break;
    case 4:
      text = std::get<std::wstring>(item);
      view.pwszVal = text.data();
      break;
    case 5: {
      const auto& blob = std::get<std::vector<UINT8>>(item);
      view.caub.cElems = static_cast<ULONG>(blob.size());
      view.caub.pElems = const_cast<UINT8*>(blob.data());
      break;
    }
    default:
      view.punkVal = std::get<QuenlorNative::ComPtr<IUnknown>>(item).Get();
      break;
  }
  return PropVariantCopy(value, &view);
}

HRESULT AttributeItems::CopyAllItems(IMFAttributes* destination) const {
  if (destination == nullptr) return E_POINTER;
  HRESULT hr = destination->DeleteAllItems();
  for (auto item = items_.begin(); SUCCEEDED(hr) && item != items_.end(); ++item) {
    const GUID& key = item->first;
    const Value& value = item->second;
    switch (value.index()) {
      case 0:
        hr = destination->SetUINT32(key, std::get<UINT32>(value));
        break;
      case 1:
        hr = destination->SetUINT64(key, std::get<UINT64>(value));
        break;
      case 2:
        hr = destination->SetDouble(key, std::get<double>(value));
        break;
      case 3:
        hr = destination->SetGUID(key, std::get<GUID>(value));
        break;
      case 4:
        hr = destination->SetString(key, std::get<std::wstring>(value).c_str());
        break;
      case 5: {
        const auto& blob = std::get<std::vector<UINT8>>(value);
        hr = destination->SetBlob(key, blob.data(), static_cast<UINT32>(blob.size()));
        break;
      }
      default:
        hr = destination->SetUnknown(key, std::get<QuenlorNative::ComPtr<IUnknown>>(value).Get());
        break;
    }
  }
  return hr;
}

}  // namespace QuenlorEmulation
