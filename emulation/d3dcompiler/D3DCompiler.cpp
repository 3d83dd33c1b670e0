// D3DCompile on shaderc: HLSL becomes SPIR-V wrapped as the emulated
// device's byte code (emulation/shaders/ShaderByteCode.h). The device runs
// vertex and pixel stages only, so those are the two targets it makes.
#include "emulation/d3dcompiler/D3DCompiler.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "emulation/com/ComObject.h"
#include "emulation/machine/EmulatedCall.h"
#include "emulation/shaders/ShaderByteCode.h"
#include "emulation/shaders/ShaderCompiler.h"

const IID IID_ID3D10Blob = {0x8ba5fb08, 0x5195, 0x40e2, {0xac, 0x58, 0x0d, 0x98, 0x9c, 0x3a, 0x01, 0x02}};

namespace QuenlorEmulation {
namespace {

// Owns its bytes, which never change size after construction, so the pointer and size handed out
// stay valid for as long as the blob lives.
class Blob final : public ComObject<ID3D10Blob> {
 public:
  explicit Blob(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

 protected:
  // The cast comes before the conversion to void*, so the caller gets the address of the interface
  // itself.
  void* FindInterface(REFIID iid) override { return iid == IID_ID3D10Blob ? static_cast<ID3D10Blob*>(this) : nullptr; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Takes over the bytes. On E_OUTOFMEMORY `*blob` is left as it was, so callers clear it first.
HRESULT MakeBlob(std::vector<std::uint8_t> bytes, ID3DBlob** blob) {
  auto* made = new (std::nothrow) Blob(std::move(bytes));
  if (made == nullptr) return E_OUTOFMEMORY;
  *blob = made;
  return S_OK;
}

// Compiler messages are C strings, terminator included, as Windows gives them.
void GiveMessages(const std::string& text, ID3DBlob** errorMessages) {
  // With no text the caller's pointer keeps the null that D3DCompile stored at its start.
  if (errorMessages == nullptr || text.empty()) return;
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The terminator counts in the blob's size: "abc" gives 4 bytes.
  bytes.push_back(0);
  // The result is dropped on purpose: messages that find no memory leave a null pointer and do not
  // change what the compile returns.
  MakeBlob(std::move(bytes), errorMessages);
}

// Compared whole and case-sensitively, so "vs_5_0" or "VS_4_0" is refused.
constexpr std::string_view kTargets[] = {"vs_4_0", "ps_4_0"};

}  // namespace
}  // namespace QuenlorEmulation

HRESULT WINAPI D3DCompile(LPCVOID sourceData, SIZE_T sourceDataSize, LPCSTR sourceName, const D3D_SHADER_MACRO* defines,
                          ID3DInclude* /*include*/, LPCSTR entryPoint, LPCSTR target, UINT flags1, UINT /*flags2*/,
                          ID3DBlob** code, ID3DBlob** errorMessages) {
  using namespace QuenlorEmulation;
  // Both outputs are cleared before any check, so every failing return below leaves `*code` null.
  if (code != nullptr) *code = nullptr;
  if (errorMessages != nullptr) *errorMessages = nullptr;
  EMULATED_CALL("D3DCompile", nullptr, nullptr, flags1);
  if (sourceData == nullptr || code == nullptr || target == nullptr) return E_INVALIDARG;
  // The strings and vectors built from here on can throw, and an exception must not cross the
  // COM-style boundary.
  return NoThrow([&]() -> HRESULT {
    const std::string_view targetName(target);
    bool known = false;
    for (std::string_view supported : kTargets) known = known || targetName == supported;
    if (!known) {
      GiveMessages("error X3501: unsupported target '" + std::string(targetName) +
                       "': this compiler makes vs_4_0 and ps_4_0 byte code",
                   errorMessages);
      return E_FAIL;
    }
    if (entryPoint == nullptr || *entryPoint == '\0') {
      GiveMessages("error X3501: no entry point given", errorMessages);
      return E_FAIL;
    }
    std::vector<ShaderMacro> macros;
    // The array ends at the first null Name, and a null array means no macros. A null Definition
    // defines the name as empty text.
    for (const D3D_SHADER_MACRO* define = defines; define != nullptr && define->Name != nullptr; ++define) {
      macros.emplace_back(define->Name, define->Definition != nullptr ? define->Definition : "");
    }
    // Strictness and the optimisation flags change what Windows accepts and
    // how it optimises; shaderc's HLSL front end has one behaviour for all.
    const CompiledShader compiled =
        CompileHlsl(std::string_view(static_cast<const char*>(sourceData), sourceDataSize), entryPoint, targetName,
                    macros, sourceName != nullptr ? sourceName : "memory");
    if (!compiled.succeeded) {
      GiveMessages(compiled.messages, errorMessages);
      return E_FAIL;
    }
    // The code blob comes first: if it fails for lack of memory, no messages are handed out
    // either.
    const HRESULT made = MakeBlob(EncodeShaderByteCode(compiled), code);
    if (FAILED(made)) return made;
    // So a caller may have a message blob to release even after S_OK.
    GiveMessages(compiled.messages, errorMessages);  // warnings
    return S_OK;
  });
}
