// Owning pointer to a COM interface. Copying adds a reference; Reset and
// destruction release it. Platform-neutral: it needs only AddRef, Release
// and QueryInterface on T.
#pragma once

#include <cstddef>
#include <utility>

namespace QuenlorNative {

// The interface id of the interface type T, as `static const IID& Get()`.
// Left undefined: each interface the system queries is listed once, in
// platform/InterfaceIds.h, and one that is not listed does not compile.
template <class T>
struct InterfaceIdOf;

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a reference of its own; the caller keeps theirs.
  ComPtr(T* pointer) noexcept : pointer_(pointer) { AddRefHeld(); }
  ComPtr(const ComPtr& other) noexcept : pointer_(other.pointer_) { AddRefHeld(); }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  template <class U>
  ComPtr(const ComPtr<U>& other) noexcept : pointer_(other.Get()) {
    AddRefHeld();
  }
  ~ComPtr() { Reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    Swap(other);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* Get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  // The address of the held pointer, for out-parameters and one-element
  // arrays. It does not release: use ReleaseAndGetAddressOf on a set pointer.
  T** GetAddressOf() noexcept { return &pointer_; }
  T* const* GetAddressOf() const noexcept { return &pointer_; }
  T** ReleaseAndGetAddressOf() noexcept {
    Reset();
    return &pointer_;
  }

  void Reset() noexcept {
    if (T* held = std::exchange(pointer_, nullptr)) held->Release();
  }
  // Takes over a reference the caller owns, without adding one.
  void Attach(T* pointer) noexcept {
    Reset();
    pointer_ = pointer;
  }
  // Hands the reference to the caller.
  T* Detach() noexcept { return std::exchange(pointer_, nullptr); }
  void Swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

  // Queries the held object for the interface of `other`, by the id its type
  // has (InterfaceIdOf), so that an id and a type cannot disagree.
  template <class U>
  auto As(ComPtr<U>* other) const {
    return pointer_->QueryInterface(InterfaceIdOf<U>::Get(), other->ReleaseAndGetAddressOfUntyped());
  }
  // The address of the held pointer, released, as the void** of a call that
  // takes an interface id beside it; reached through QUENLOR_IID_PPV_ARGS.
  void** ReleaseAndGetAddressOfUntyped() noexcept { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }
  // Gives the caller a new reference (or null).
  void CopyTo(T** target) const noexcept {
    AddRefHeld();
    *target = pointer_;
  }

 private:
  void AddRefHeld() const noexcept {
    if (pointer_ != nullptr) pointer_->AddRef();
  }

  T* pointer_ = nullptr;
};

template <class T>
bool operator==(const ComPtr<T>& pointer, std::nullptr_t) noexcept {
  return pointer.Get() == nullptr;
}
template <class T>
bool operator==(const ComPtr<T>& left, const ComPtr<T>& right) noexcept {
  return left.Get() == right.Get();
}

template <class T>
const auto& InterfaceIdOfPointer(const ComPtr<T>&) {
  return InterfaceIdOf<T>::Get();
}

}  // namespace QuenlorNative

// The (REFIID, void**) pair of a call that creates or finds an interface
// (CreateDXGIFactory1, ActivateObject, GetService, ...), both taken from one
// ComPtr, as the SDK's IID_PPV_ARGS does for a raw pointer. The pointer is
// released first.
#define QUENLOR_IID_PPV_ARGS(comPtr) \
  ::QuenlorNative::InterfaceIdOfPointer(comPtr), (comPtr).ReleaseAndGetAddressOfUntyped()
