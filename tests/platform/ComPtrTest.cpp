#include "platform/ComPtr.h"

#include <gtest/gtest.h>

#include "platform/InterfaceIds.h"
#include "platform/Platform.h"

namespace {

using QuenlorNative::ComPtr;

// Counts references without the emulation's own base, so the test checks
// ComPtr alone. It lives on the test's stack; the last release only marks it.
struct Counted : IUnknown {
  ULONG references = 1;
  bool* destroyed;
  explicit Counted(bool* destroyedFlag) : destroyed(destroyedFlag) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *object = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references;
    if (left == 0) *destroyed = true;
    return left;
  }
};

// An interface the counted object does not have, with an id of its own.
struct Absent : IUnknown {};
constexpr IID kAbsentId = {0x5e1f0a57, 0x2b8c, 0x4d4e, {0x9a, 0x61, 0x0c, 0x3e, 0x7f, 0x12, 0x44, 0x09}};

}  // namespace

namespace QuenlorNative {
template <>
struct InterfaceIdOf<Absent> {
  static const IID& Get() { return kAbsentId; }
};
}  // namespace QuenlorNative

namespace {

TEST(ComPtrTest, AsAndIidPpvArgsTakeTheInterfaceIdFromTheType) {
  bool destroyed = false;
  Counted counted(&destroyed);
  ComPtr<Counted> pointer;
  pointer.Attach(&counted);

  ComPtr<IUnknown> unknown;
  ASSERT_EQ(pointer.As(&unknown), S_OK);
  EXPECT_EQ(unknown.Get(), &counted);
  EXPECT_EQ(counted.references, 2u);
  ComPtr<Absent> absent;
  EXPECT_EQ(pointer.As(&absent), E_NOINTERFACE);
  EXPECT_EQ(absent.Get(), nullptr);

  // A call that takes (REFIID, void**) gets the id of the pointer's type and
  // its address, released first: the reference it held is not leaked.
  const IID* asked = nullptr;
  auto find = [&](REFIID iid, void** object) {
    asked = &iid;
    return counted.QueryInterface(iid, object);
  };
  EXPECT_EQ(find(QUENLOR_IID_PPV_ARGS(unknown)), S_OK);
  EXPECT_EQ(*asked, IID_IUnknown);
  EXPECT_EQ(counted.references, 2u);
  EXPECT_EQ(find(QUENLOR_IID_PPV_ARGS(absent)), E_NOINTERFACE);
  EXPECT_EQ(*asked, kAbsentId);
}

TEST(ComPtrTest, CopiesAddAndDestructionsReleaseReferences) {
  bool destroyed = false;
  Counted counted(&destroyed);
  Counted* object = &counted;
  {
    ComPtr<Counted> first;
    first.Attach(object);
    EXPECT_EQ(object->references, 1u);
    ComPtr<Counted> copy = first;
    EXPECT_EQ(object->references, 2u);
    ComPtr<Counted> moved = std::move(copy);
    EXPECT_EQ(object->references, 2u);
    EXPECT_EQ(copy.Get(), nullptr);
    ComPtr<IUnknown> base = moved;  // conversion to a base interface adds one too
    EXPECT_EQ(object->references, 3u);
    ComPtr<Counted>& alias = first;
    first = alias;  // self-assignment keeps the count
    EXPECT_EQ(object->references, 3u);
  }
  EXPECT_TRUE(destroyed);
}

TEST(ComPtrTest, ResetDetachAttachAndOutParameters) {
  bool destroyed = false;
  Counted counted(&destroyed);
  ComPtr<Counted> pointer(&counted);  // the raw constructor adds its own reference
  Counted* raw = pointer.Get();
  EXPECT_EQ(raw->references, 2u);
  raw->Release();

  Counted* detached = pointer.Detach();
  EXPECT_EQ(pointer.Get(), nullptr);
  EXPECT_EQ(detached->references, 1u);
  pointer.Attach(detached);

  Counted* copied = nullptr;
  pointer.CopyTo(&copied);
  EXPECT_EQ(copied->references, 2u);
  copied->Release();

  ComPtr<IUnknown> queried;
  ASSERT_EQ(pointer.As(&queried), S_OK);
  EXPECT_EQ(raw->references, 2u);
  queried.Reset();

  // ReleaseAndGetAddressOf drops the old object before the out-parameter is filled.
  *pointer.ReleaseAndGetAddressOf() = nullptr;
  EXPECT_TRUE(destroyed);
}

}  // namespace
