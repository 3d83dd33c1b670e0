// Win32 and COM base types of the emulated platform. Widths follow Windows
// (LONG, ULONG and DWORD are 32-bit there), never the host's `long`.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using UINT8 = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using INT32 = std::int32_t;
using UINT32 = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using SIZE_T = std::size_t;
using FLOAT = float;
using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;
using WCHAR = wchar_t;
using OLECHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPOLESTR = wchar_t*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using HLOCAL = void*;
using HANDLE = void*;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// COM calling convention: only meaningful on 32-bit Windows.
#define STDMETHODCALLTYPE
#define WINAPI
#define CALLBACK

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct POINT {
  LONG x;
  LONG y;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
};

// Opaque handles, distinct types as with STRICT on Windows.
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HINSTANCE__*;
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
struct HWND__;
using HWND = HWND__*;
using FARPROC = std::intptr_t (*)();
