// Win32 services the system calls directly: last error, modules and their
// exports, the tick count, the operating-system version, system messages.
#pragma once

#include <cstdarg>

#include "emulation/com/Results.h"

DWORD GetLastError();
void SetLastError(DWORD error);

HMODULE GetModuleHandleW(LPCWSTR moduleName);
HMODULE LoadLibraryW(LPCWSTR fileName);
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800;
HMODULE LoadLibraryExW(LPCWSTR fileName, void* file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

ULONGLONG GetTickCount64();

// Event objects, as the system waits for a callback of another thread with a
// bound. Timeouts are real milliseconds, whatever the machine's clock says:
// a bounded wait is the thread's time, not the desktop's.
struct SECURITY_ATTRIBUTES;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using RTL_OSVERSIONINFOW = OSVERSIONINFOW;
using PRTL_OSVERSIONINFOW = OSVERSIONINFOW*;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
constexpr NTSTATUS STATUS_SUCCESS = 0;
// Exported by ntdll.dll; the system looks it up at run time.
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW versionInformation);

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really an LPWSTR* that
// receives memory to be released with LocalFree. Returns the characters
// written without the terminator, or 0 when the code has no message.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);
