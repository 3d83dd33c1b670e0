// Where the emulated duplication, surfaces and cursor are as strict as
// Windows: the rules a capture backend could break without noticing on a
// laxer stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emulation/machine/VirtualMachine.h"
#include "tests/emulation/D3D11Devices.h"

namespace {

using QuenlorEmulation::AdapterDescription;
using QuenlorEmulation::MachineDescription;
using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

MachineDescription TwoGpusWithHdrOnTheFirst() {
  AdapterDescription first = TestGpu(LUID{0x1111, 0});
  first.outputs[0].desktopCoordinates = RECT{0, 0, 64, 32};
  first.outputs[0].hdr = true;
  first.outputs[0].desktopFramePeriodMs = 0;
  AdapterDescription second = TestGpu(LUID{0x2222, 0});
  second.outputs[0].deviceName = L"\\\\.\\DISPLAY2";
  second.outputs[0].desktopCoordinates = RECT{64, 0, 128, 32};
  return MachineWithGpus({first, second});
}

ComPtr<IDXGIOutput5> Output5(UINT adapter) {
  ComPtr<IDXGIOutput> output;
  EXPECT_EQ(AdapterAt(adapter)->EnumOutputs(0, output.GetAddressOf()), S_OK);
  ComPtr<IDXGIOutput5> output5;
  EXPECT_EQ(output->QueryInterface(IID_IDXGIOutput5, reinterpret_cast<void**>(output5.GetAddressOf())), S_OK);
  return output5;
}

std::vector<LONG> Corners(const RECT& area) { return {area.left, area.top, area.right, area.bottom}; }

DXGI_FORMAT FormatOf(IDXGIOutputDuplication* duplication) {
  DXGI_OUTDUPL_DESC desc{};
  duplication->GetDesc(&desc);
  return desc.ModeDesc.Format;
}

TEST(EmulatedDuplicationTest, FormatsDevicesAndFrameOwnership) {
  ScopedMachine machine(TwoGpusWithHdrOnTheFirst());
  machine->Clock().Set(5000);
  ComPtr<ID3D11Device> device = CreateVideoDevice(0);
  ComPtr<ID3D11Device> otherAdapter = CreateVideoDevice(1);
  ComPtr<IDXGIOutput5> output = Output5(0);
  const DXGI_FORMAT both[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_B8G8R8A8_UNORM};

  ComPtr<IDXGIOutputDuplication> refused;
  EXPECT_EQ(output->DuplicateOutput1(otherAdapter.Get(), 0, 2, both, refused.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(output->DuplicateOutput(otherAdapter.Get(), refused.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(output->DuplicateOutput1(device.Get(), 0, 0, both, refused.GetAddressOf()), E_INVALIDARG);

  // An HDR desktop comes as 16-bit float only to the caller that takes it.
  ComPtr<IDXGIOutputDuplication> plain;
  ASSERT_EQ(output->DuplicateOutput(device.Get(), plain.GetAddressOf()), S_OK);
  EXPECT_EQ(FormatOf(plain.Get()), DXGI_FORMAT_B8G8R8A8_UNORM);
  plain.Reset();  // one session of an output at a time
  ComPtr<IDXGIOutputDuplication> duplication;
  ASSERT_EQ(output->DuplicateOutput1(device.Get(), 0, 2, both, duplication.GetAddressOf()), S_OK);
  EXPECT_EQ(FormatOf(duplication.Get()), DXGI_FORMAT_R16G16B16A16_FLOAT);

  DXGI_OUTDUPL_FRAME_INFO info{};
  ComPtr<IDXGIResource> resource;
  EXPECT_EQ(duplication->ReleaseFrame(), DXGI_ERROR_INVALID_CALL);  // nothing acquired yet
  ASSERT_EQ(duplication->AcquireNextFrame(0, &info, resource.GetAddressOf()), S_OK);
  EXPECT_EQ(info.AccumulatedFrames, 1u);
  EXPECT_NE(info.LastPresentTime.QuadPart, 0);
  EXPECT_NE(info.LastMouseUpdateTime.QuadPart, 0);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(texture.GetAddressOf())), S_OK);
  // A second acquire before the release is refused, as on Windows.
  ComPtr<IDXGIResource> second;
  EXPECT_EQ(duplication->AcquireNextFrame(0, &info, second.ReleaseAndGetAddressOf()), DXGI_ERROR_INVALID_CALL);
  EXPECT_EQ(duplication->ReleaseFrame(), S_OK);
  EXPECT_EQ(duplication->AcquireNextFrame(0, &info, second.ReleaseAndGetAddressOf()), DXGI_ERROR_WAIT_TIMEOUT);

  // Three desktop pictures later: one frame accumulating them, no pointer news.
  for (int change = 0; change < 3; ++change) machine->Monitors().ChangeDesktop(0, 5000);
  info = DXGI_OUTDUPL_FRAME_INFO{};
  ASSERT_EQ(duplication->AcquireNextFrame(0, &info, second.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(info.AccumulatedFrames, 3u);
  EXPECT_EQ(info.LastMouseUpdateTime.QuadPart, 0);
  EXPECT_EQ(duplication->ReleaseFrame(), S_OK);

  // The HDR toggle ends the session.
  machine->Monitors().SetHdr(0, false);
  EXPECT_EQ(duplication->AcquireNextFrame(0, &info, second.ReleaseAndGetAddressOf()), DXGI_ERROR_ACCESS_LOST);
}

// Windows refuses a second duplication of an output to a process that still
// holds one (E_INVALIDARG), even a lost one; other outputs are not affected,
// and the output is free again once the session is released.
TEST(EmulatedDuplicationTest, AnOutputIsDuplicatedOnceAtATime) {
  ScopedMachine machine(TwoGpusWithHdrOnTheFirst());
  ComPtr<ID3D11Device> device = CreateVideoDevice(0);
  ComPtr<IDXGIOutput5> output = Output5(0);
  const DXGI_FORMAT both[] = {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_B8G8R8A8_UNORM};
  ComPtr<IDXGIOutputDuplication> first;
  ASSERT_EQ(output->DuplicateOutput1(device.Get(), 0, 2, both, first.GetAddressOf()), S_OK);
  EXPECT_EQ(machine->Monitors().Read(0).duplications, 1u);
  ComPtr<IDXGIOutputDuplication> second;
  EXPECT_EQ(output->DuplicateOutput1(device.Get(), 0, 2, both, second.GetAddressOf()), E_INVALIDARG);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(output->DuplicateOutput(device.Get(), second.GetAddressOf()), E_INVALIDARG);
  machine->Monitors().SetHdr(0, false);  // lost, but still held
  EXPECT_EQ(output->DuplicateOutput(device.Get(), second.GetAddressOf()), E_INVALIDARG);

  ComPtr<ID3D11Device> otherDevice = CreateVideoDevice(1);
  ComPtr<IDXGIOutputDuplication> other;
  EXPECT_EQ(Output5(1)->DuplicateOutput(otherDevice.Get(), other.GetAddressOf()), S_OK);

  first.Reset();
  EXPECT_EQ(machine->Monitors().Read(0).duplications, 0u);
  EXPECT_EQ(output->DuplicateOutput(device.Get(), second.GetAddressOf()), S_OK);
}

TEST(EmulatedDuplicationTest, DeviceContextsOnlyFromGdiCompatibleTextures) {
  ScopedMachine machine(TwoGpusWithHdrOnTheFirst());
  ComPtr<ID3D11Device> device = CreateVideoDevice(0);
  ComPtr<ID3D11Texture2D> plain = BgraTexture(device.Get(), 8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 7));
  ComPtr<IDXGISurface1> surface;
  ASSERT_EQ(plain->QueryInterface(IID_IDXGISurface1, reinterpret_cast<void**>(surface.GetAddressOf())), S_OK);
  HDC dc = reinterpret_cast<HDC>(0x1);
  EXPECT_EQ(surface->GetDC(FALSE, &dc), DXGI_ERROR_INVALID_CALL);
  EXPECT_EQ(dc, nullptr);

  D3D11_TEXTURE2D_DESC desc = QuenlorNative::PlainTextureDescription(8, 8, DXGI_FORMAT_B8G8R8A8_UNORM,
                                                                     D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  desc.MiscFlags = D3D11_RESOURCE_MISC_GDI_COMPATIBLE;
  ComPtr<ID3D11Texture2D> gdi = CreateTexture(device.Get(), desc);
  surface.Reset();
  ASSERT_EQ(gdi->QueryInterface(IID_IDXGISurface1, reinterpret_cast<void**>(surface.GetAddressOf())), S_OK);
  EXPECT_EQ(surface->ReleaseDC(nullptr), DXGI_ERROR_INVALID_CALL);  // none out
  ASSERT_EQ(surface->GetDC(FALSE, &dc), S_OK);
  HDC again = nullptr;
  EXPECT_EQ(surface->GetDC(FALSE, &again), DXGI_ERROR_INVALID_CALL);  // one at a time

  // The cursor structure must carry its real size.
  CURSORINFO cursor{};
  cursor.cbSize = 20;  // the 32-bit size
  SetLastError(0);
  if (sizeof(CURSORINFO) != 20) {
    EXPECT_FALSE(GetCursorInfo(&cursor));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  cursor.cbSize = sizeof(CURSORINFO);
  ASSERT_TRUE(GetCursorInfo(&cursor));
  EXPECT_EQ(cursor.flags, CURSOR_SHOWING);
  EXPECT_EQ(cursor.ptScreenPos.x, 960);
  EXPECT_FALSE(DrawIconEx(dc, 0, 0, reinterpret_cast<HICON>(0x42), 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_CURSOR_HANDLE));
  EXPECT_TRUE(DrawIconEx(dc, 0, 0, cursor.hCursor, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(surface->ReleaseDC(nullptr), S_OK);
  EXPECT_FALSE(DrawIconEx(dc, 0, 0, cursor.hCursor, 0, 0, 0, nullptr, DI_NORMAL));  // the DC is gone
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A scripted failure leaves its result as the last error, except one that
// fails without saying why: the last error stays what it was.
TEST(EmulatedDuplicationTest, AFaultWithoutLastErrorLeavesTheLastErrorAlone) {
  ScopedMachine machine(TwoGpusWithHdrOnTheFirst());
  machine->Faults().Fail("GetCursorInfo", E_ACCESSDENIED);
  machine->Faults().Fail("GetCursorInfo", QuenlorEmulation::kFailsWithoutLastError).FromCall(2);
  machine->Faults().Fail("DrawIconEx", QuenlorEmulation::kFailsWithoutLastError);
  CURSORINFO cursor{};
  cursor.cbSize = sizeof(CURSORINFO);
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(GetCursorInfo(&cursor));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_ACCESSDENIED));
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(GetCursorInfo(&cursor));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0);
  EXPECT_FALSE(DrawIconEx(nullptr, 0, 0, nullptr, 0, 0, 0, nullptr, DI_NORMAL));
  EXPECT_EQ(GetLastError(), 0u);
}

// After a mode change every view of the monitor has the new size: the
// output's and GDI's rectangles (at the same origin) and the next
// duplication, while the session made before keeps its own and is lost.
TEST(EmulatedDuplicationTest, ModeChangeResizesTheOutputAndTheNextDuplication) {
  ScopedMachine machine(TwoGpusWithHdrOnTheFirst());
  ComPtr<ID3D11Device> device = CreateVideoDevice(1);
  ComPtr<IDXGIOutput5> output = Output5(1);
  ComPtr<IDXGIOutputDuplication> before;
  ASSERT_EQ(output->DuplicateOutput(device.Get(), before.GetAddressOf()), S_OK);

  machine->Monitors().ChangeMode(1, 96, 48);
  const RECT resized{64, 0, 160, 48};
  DXGI_OUTPUT_DESC outputDesc{};
  ASSERT_EQ(output->GetDesc(&outputDesc), S_OK);
  EXPECT_EQ(Corners(outputDesc.DesktopCoordinates), Corners(resized));
  ComPtr<IDXGIOutput6> output6;
  ASSERT_EQ(output->QueryInterface(IID_IDXGIOutput6, reinterpret_cast<void**>(output6.GetAddressOf())), S_OK);
  DXGI_OUTPUT_DESC1 outputDesc1{};
  ASSERT_EQ(output6->GetDesc1(&outputDesc1), S_OK);
  EXPECT_EQ(Corners(outputDesc1.DesktopCoordinates), Corners(resized));
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(outputDesc.Monitor, &info));
  EXPECT_EQ(Corners(info.rcMonitor), Corners(resized));
  EXPECT_EQ(MonitorFromPoint(POINT{150, 40}, MONITOR_DEFAULTTONULL), outputDesc.Monitor);

  DXGI_OUTDUPL_DESC desc{};
  before->GetDesc(&desc);
  EXPECT_EQ(desc.ModeDesc.Width, 64u);
  EXPECT_EQ(desc.ModeDesc.Height, 32u);
  DXGI_OUTDUPL_FRAME_INFO frame{};
  ComPtr<IDXGIResource> resource;
  EXPECT_EQ(before->AcquireNextFrame(0, &frame, resource.GetAddressOf()), DXGI_ERROR_ACCESS_LOST);
  before.Reset();  // a lost session is given back before the next is made

  ComPtr<IDXGIOutputDuplication> after;
  ASSERT_EQ(output->DuplicateOutput(device.Get(), after.GetAddressOf()), S_OK);
  after->GetDesc(&desc);
  EXPECT_EQ(desc.ModeDesc.Width, 96u);
  EXPECT_EQ(desc.ModeDesc.Height, 48u);
  ASSERT_EQ(after->AcquireNextFrame(0, &frame, resource.GetAddressOf()), S_OK);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(texture.GetAddressOf())), S_OK);
  D3D11_TEXTURE2D_DESC textureDesc{};
  texture->GetDesc(&textureDesc);
  EXPECT_EQ(textureDesc.Width, 96u);
  EXPECT_EQ(textureDesc.Height, 48u);
}

}  // namespace
