// GDI for cursor painting: the system cursor and drawing it into the device
// context of a GDI-compatible DXGI surface.
#pragma once

#include "emulation/dxgi/Dxgi.h"

struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;

constexpr DWORD CURSOR_SHOWING = 0x00000001;
constexpr DWORD CURSOR_SUPPRESSED = 0x00000002;
constexpr UINT DI_MASK = 0x0001;
constexpr UINT DI_IMAGE = 0x0002;
constexpr UINT DI_NORMAL = 0x0003;
constexpr DWORD ERROR_INVALID_CURSOR_HANDLE = 1402;

struct CURSORINFO {
  DWORD cbSize;
  DWORD flags;
  HCURSOR hCursor;
  POINT ptScreenPos;
};

// Fails (last error ERROR_INVALID_PARAMETER) unless cbSize is the structure's size.
BOOL GetCursorInfo(CURSORINFO* info);
BOOL DrawIconEx(HDC dc, int left, int top, HICON icon, int width, int height, UINT step, HBRUSH flickerFreeDraw,
                UINT flags);
