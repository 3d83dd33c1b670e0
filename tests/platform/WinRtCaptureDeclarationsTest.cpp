// The capture interfaces are declared by us for both builds; this suite is
// compiled by the cross-compiler against the real SDK's IInspectable as well
// as against the emulation's, so a declaration that only one of them accepts
// breaks a build.
#include "platform/WinRtCapture.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using namespace QuenlorNative::WinRt;

// The structures cross the ABI by value (SizeInt32 in Recreate and
// CreateFreeThreaded): their layout is the Runtime's.
static_assert(sizeof(SizeInt32) == 8 && offsetof(SizeInt32, Height) == 4);
static_assert(sizeof(TimeSpan) == 8);
static_assert(sizeof(DirectXPixelFormat) == 4);
// As DXGI_SURFACE_DESC: Width, Height, Format, then the sample description.
static_assert(sizeof(Direct3DSurfaceDescription) == 20);
static_assert(offsetof(Direct3DSurfaceDescription, Width) == 0);
static_assert(offsetof(Direct3DSurfaceDescription, Height) == 4);
static_assert(offsetof(Direct3DSurfaceDescription, Format) == 8);
static_assert(offsetof(Direct3DSurfaceDescription, MultisampleDescription) == 12);
static_assert(offsetof(Direct3DSurfaceDescription, MultisampleDescription.Quality) == 16);
#if defined(_WIN32)
static_assert(offsetof(Direct3DSurfaceDescription, Format) == offsetof(DXGI_SURFACE_DESC, Format));
static_assert(offsetof(Direct3DSurfaceDescription, MultisampleDescription) == offsetof(DXGI_SURFACE_DESC, SampleDesc));
#endif
static_assert(sizeof(EventRegistrationToken) == 8);
static_assert(sizeof(boolean) == 1);

// A frame whose methods say which slot answered: calling through the
// interface must reach the slot the Runtime puts each method in
// (IUnknown 0-2, IInspectable 3-5, then the interface's own).
struct SlotFrame : IDirect3D11CaptureFrame {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return 0; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 2; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return 3; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return 4; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return 5; }
  HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface**) override { return 6; }
  HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(TimeSpan*) override { return 7; }
  HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32*) override { return 8; }
};

using SlotMethod = HRESULT(STDMETHODCALLTYPE*)(void*);

TEST(WinRtCaptureDeclarationsTest, AFrameAnswersThroughTheRuntimesSlots) {
  SlotFrame frame;
  // A COM object begins with its vtable pointer; slot n is entry n.
  void** vtable = *reinterpret_cast<void***>(static_cast<IDirect3D11CaptureFrame*>(&frame));
  for (int slot = 3; slot <= 8; ++slot) {
    EXPECT_EQ(reinterpret_cast<SlotMethod>(vtable[slot])(&frame), slot) << "slot " << slot;
  }
}

TEST(WinRtCaptureDeclarationsTest, PixelFormatsAreTheDxgiFormatValues) {
  EXPECT_EQ(DirectXPixelFormat_B8G8R8A8UIntNormalized, static_cast<int>(DXGI_FORMAT_B8G8R8A8_UNORM));
  EXPECT_EQ(DirectXPixelFormat_R16G16B16A16Float, static_cast<int>(DXGI_FORMAT_R16G16B16A16_FLOAT));
}

}  // namespace
