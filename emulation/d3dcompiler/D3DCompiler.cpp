#include "emulation/d3dcompiler/D3DCompiler.h"

#include "emulation/machine/EmulatedCall.h"

const IID IID_ID3D10Blob = {0x8ba5fb08, 0x5195, 0x40e2, {0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02}};

HRESULT WINAPI D3DCompile(LPCVOID /*sourceData*/, SIZE_T /*sourceDataSize*/, LPCSTR /*sourceName*/,
                          const D3D_SHADER_MACRO* /*defines*/, ID3DInclude* /*include*/, LPCSTR /*entryPoint*/,
                          LPCSTR /*target*/, UINT /*flags1*/, UINT /*flags2*/, ID3DBlob** code,
                          ID3DBlob** errorMessages) {
  if (code != nullptr) *code = nullptr;
  if (errorMessages != nullptr) *errorMessages = nullptr;
  EMULATED_CALL("D3DCompile");
  return E_NOTIMPL;
}
