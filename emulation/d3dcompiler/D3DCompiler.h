// The system's shader compiler, d3dcompiler_47.dll: D3DCompile and the blobs
// it returns. The system loads the module and looks D3DCompile up at run
// time; a machine without the module makes that load fail.
#pragma once

#include "emulation/com/Unknown.h"

extern const IID IID_ID3D10Blob;

struct ID3D10Blob : IUnknown {
  virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};
using ID3DBlob = ID3D10Blob;
using LPD3DBLOB = ID3DBlob*;

struct D3D_SHADER_MACRO {
  LPCSTR Name;
  LPCSTR Definition;
};

// Opens the files an #include names. The emulated compiler never asks it:
// the sources it compiles include nothing.
struct ID3DInclude;

constexpr UINT D3DCOMPILE_DEBUG = 0x1;
constexpr UINT D3DCOMPILE_SKIP_VALIDATION = 0x2;
constexpr UINT D3DCOMPILE_SKIP_OPTIMIZATION = 0x4;
constexpr UINT D3DCOMPILE_PACK_MATRIX_ROW_MAJOR = 0x8;
constexpr UINT D3DCOMPILE_PACK_MATRIX_COLUMN_MAJOR = 0x10;
constexpr UINT D3DCOMPILE_PARTIAL_PRECISION = 0x20;
constexpr UINT D3DCOMPILE_NO_PRESHADER = 0x100;
constexpr UINT D3DCOMPILE_AVOID_FLOW_CONTROL = 0x200;
constexpr UINT D3DCOMPILE_PREFER_FLOW_CONTROL = 0x400;
constexpr UINT D3DCOMPILE_ENABLE_STRICTNESS = 0x800;
constexpr UINT D3DCOMPILE_ENABLE_BACKWARDS_COMPATIBILITY = 0x1000;
constexpr UINT D3DCOMPILE_IEEE_STRICTNESS = 0x2000;
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL0 = 0x4000;
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL3 = 0x8000;
constexpr UINT D3DCOMPILE_WARNINGS_ARE_ERRORS = 0x40000;

HRESULT WINAPI D3DCompile(LPCVOID sourceData, SIZE_T sourceDataSize, LPCSTR sourceName, const D3D_SHADER_MACRO* defines,
                          ID3DInclude* include, LPCSTR entryPoint, LPCSTR target, UINT flags1, UINT flags2,
                          ID3DBlob** code, ID3DBlob** errorMessages);
using pD3DCompile = HRESULT(WINAPI*)(LPCVOID sourceData, SIZE_T sourceDataSize, LPCSTR sourceName,
                                     const D3D_SHADER_MACRO* defines, ID3DInclude* include, LPCSTR entryPoint,
                                     LPCSTR target, UINT flags1, UINT flags2, ID3DBlob** code,
                                     ID3DBlob** errorMessages);
