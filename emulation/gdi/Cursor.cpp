// The system cursor over the machine's pointers, and DrawIconEx painting it.
// The cursor is the pointer of the first monitor whose pointer shows (or of
// the first monitor when none does), as the monitor's desktop source has it
// (the machine's pointer, or an X server's); its handle names that monitor,
// and drawing uses the monitor's shape at the time of the draw.
#include <algorithm>
#include <cstdint>

#include "emulation/gdi/Gdi.h"
#include "emulation/gdi/SurfaceDc.h"
#include "emulation/com/Win32.h"
#include "emulation/d3d11/Device.h"
#include "emulation/machine/VirtualMachine.h"

namespace {

using QuenlorEmulation::DesktopCursor;
using QuenlorEmulation::Machine;
using QuenlorEmulation::MonitorDesktop;
using QuenlorEmulation::PointerShape;

constexpr std::uintptr_t kFirstCursorHandle = 0x7C000;

HCURSOR CursorHandle(std::size_t monitor) { return reinterpret_cast<HCURSOR>(kFirstCursorHandle + monitor); }

std::optional<std::size_t> MonitorOfCursor(HICON icon) {
  const auto value = reinterpret_cast<std::uintptr_t>(icon);
  if (value < kFirstCursorHandle || value - kFirstCursorHandle >= Machine().Monitors().Count()) return std::nullopt;
  return value - kFirstCursorHandle;
}

RECT MonitorArea(std::size_t index) { return Machine().DesktopCoordinates(index); }

// Straight alpha over the BGRA pixel.
void Blend(BYTE* pixel, std::uint32_t argb) {
  const std::uint32_t alpha = argb >> 24;
  const std::uint32_t source[3] = {argb & 0xFF, (argb >> 8) & 0xFF, (argb >> 16) & 0xFF};  // B, G, R
  for (int channel = 0; channel < 3; ++channel) {
    pixel[channel] = static_cast<BYTE>((source[channel] * alpha + pixel[channel] * (255 - alpha) + 127) / 255);
  }
}

// The pointer of monitor `index`; an unreachable desktop has none that shows.
DesktopCursor CursorOf(std::size_t index) {
  MonitorDesktop* desktop = Machine().Desktops().Of(index);
  return desktop != nullptr ? desktop->Cursor() : DesktopCursor{};
}

bool MaskBit(const std::vector<std::uint8_t>& mask, std::uint32_t stride, std::uint32_t x, std::uint32_t y) {
  return (mask[y * stride + x / 8] >> (7 - x % 8)) & 1;
}

// A scripted failure of a GDI call: its result is the last error it leaves.
BOOL FailWith(HRESULT fault) {
  if (fault != QuenlorEmulation::kFailsWithoutLastError) SetLastError(static_cast<DWORD>(fault));
  return FALSE;
}

}  // namespace

BOOL GetCursorInfo(CURSORINFO* info) {
  const QuenlorEmulation::EmulatedCallScope call("GetCursorInfo");
  if (FAILED(call.Fault())) return FailWith(call.Fault());
  // Windows checks the size the caller says the structure has.
  if (info == nullptr || info->cbSize != sizeof(CURSORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::size_t count = Machine().Monitors().Count();
  if (count == 0) {
    info->flags = 0;
    info->hCursor = nullptr;
    info->ptScreenPos = POINT{0, 0};
    return TRUE;
  }
  std::size_t chosen = 0;
  DesktopCursor cursor = CursorOf(0);
  for (std::size_t index = 1; index < count && !cursor.visible; ++index) {
    DesktopCursor other = CursorOf(index);
    if (other.visible) {
      chosen = index;
      cursor = std::move(other);
    }
  }
  const RECT area = MonitorArea(chosen);
  // A hidden cursor keeps its handle; only the flag says it does not show.
  // The position is the hotspot's.
  info->flags = cursor.visible ? CURSOR_SHOWING : 0;
  info->hCursor = CursorHandle(chosen);
  info->ptScreenPos = POINT{area.left + cursor.x + cursor.hotspotX, area.top + cursor.y + cursor.hotspotY};
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int left, int top, HICON icon, int width, int height, UINT step, HBRUSH /*flickerFreeDraw*/,
                UINT flags) {
  const QuenlorEmulation::EmulatedCallScope call("DrawIconEx", icon, nullptr, flags);
  if (FAILED(call.Fault())) return FailWith(call.Fault());
  QuenlorEmulation::Texture2D* surface = QuenlorEmulation::SurfaceOfDc(dc);
  if (surface == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::optional<std::size_t> monitor = MonitorOfCursor(icon);
  if (!monitor) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  if (step != 0 || (flags & DI_NORMAL) == 0 || width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const PointerShape shape = CursorOf(*monitor).shape;
  // Natural size only: a cursor is not stretched here.
  const auto drawWidth =
      static_cast<std::int64_t>(width == 0 ? shape.width : std::min<std::uint32_t>(width, shape.width));
  const auto drawHeight =
      static_cast<std::int64_t>(height == 0 ? shape.height : std::min<std::uint32_t>(height, shape.height));
  const auto lock = surface->Owner().LockContext();
  QuenlorEmulation::Subresource& pixels = surface->At(0);
  const std::uint32_t stride = shape.MaskStride();
  for (std::int64_t y = 0; y < drawHeight; ++y) {
    const std::int64_t row = top + y;
    if (row < 0 || row >= pixels.height) continue;
    for (std::int64_t x = 0; x < drawWidth; ++x) {
      const std::int64_t column = left + x;
      if (column < 0 || column >= pixels.width) continue;
      BYTE* pixel = pixels.Row(static_cast<std::uint32_t>(row)) + column * 4;
      const auto sx = static_cast<std::uint32_t>(x);
      const auto sy = static_cast<std::uint32_t>(y);
      if (shape.monochrome) {
        // Screen AND mask, then XOR mask: 1/0 keeps, 0/0 black, 0/1 white, 1/1 inverts.
        const bool andBit = (flags & DI_MASK) == 0 || MaskBit(shape.andMask, stride, sx, sy);
        const bool xorBit = (flags & DI_IMAGE) != 0 && MaskBit(shape.xorMask, stride, sx, sy);
        for (int channel = 0; channel < 3; ++channel) {
          BYTE value = andBit ? pixel[channel] : 0;
          if (xorBit) value = static_cast<BYTE>(~value);
          pixel[channel] = value;
        }
      } else if ((flags & DI_IMAGE) != 0) {
        Blend(pixel, shape.colour[sy * shape.width + sx]);
      }
    }
  }
  return TRUE;
}
