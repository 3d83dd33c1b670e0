// The last-error text and the failure list.
#include <sstream>

#include "engine/MediaFoundationH264Encoder.h"

namespace QuenlorNative {
namespace {

// Turns an operation name and an HRESULT into readable text and keeps it in two places:
// lastError_, which holds the latest error, and failures_, which collects distinct failures with a
// count. Fail and SetComponentError go through SetError, which writes both; RecordFailure alone
// writes only the list, for problems the engine can get past. FormatFailure builds the text for
// both, so equal failures give equal strings, and the list relies on that to merge them.
const wchar_t* KnownHResultName(HRESULT result) {
  struct Name {
    std::uint32_t code;
    const wchar_t* name;
  };
  static constexpr Name kNames[] = {
      {0x8000FFFF, L"E_UNEXPECTED"},
      {0x80004001, L"E_NOTIMPL"},
      {0x80004002, L"E_NOINTERFACE"},
      {0x80004003, L"E_POINTER"},
      {0x80004004, L"E_ABORT"},
      {0x80004005, L"E_FAIL"},
      {0x80070005, L"E_ACCESSDENIED"},
      {0x80010106, L"RPC_E_CHANGED_MODE"},
      {0x8007000E, L"E_OUTOFMEMORY"},
      {0x80070057, L"E_INVALIDARG"},
      {0x887A0001, L"DXGI_ERROR_INVALID_CALL"},
      {0x887A0002, L"DXGI_ERROR_NOT_FOUND"},
      {0x887A0004, L"DXGI_ERROR_UNSUPPORTED"},
      {0x887A0005, L"DXGI_ERROR_DEVICE_REMOVED"},
      {0x887A0006, L"DXGI_ERROR_DEVICE_HUNG"},
      {0x887A0007, L"DXGI_ERROR_DEVICE_RESET"},
      {0x887A0026, L"DXGI_ERROR_ACCESS_LOST"},
      {0x887A0027, L"DXGI_ERROR_WAIT_TIMEOUT"},
      {0x887A002B, L"DXGI_ERROR_ACCESS_DENIED"},
      {0xC00D36B1, L"MF_E_BUFFERTOOSMALL"},
      {0xC00D36B3, L"MF_E_INVALIDSTREAMNUMBER"},
      {0xC00D36B4, L"MF_E_INVALIDMEDIATYPE"},
      {0xC00D36B5, L"MF_E_NOTACCEPTING"},
      {0xC00D36B6, L"MF_E_NOT_INITIALIZED"},
      {0xC00D36B9, L"MF_E_NO_MORE_TYPES"},
      {0xC00D36E6, L"MF_E_ATTRIBUTENOTFOUND"},
      {0xC00D3E80, L"MF_E_NO_EVENTS_AVAILABLE"},
      {0xC00D3E85, L"MF_E_SHUTDOWN"},
      {0xC00D5212, L"MF_E_TOPO_CODEC_NOT_FOUND"},
      {0xC00D6D72, L"MF_E_TRANSFORM_NEED_MORE_INPUT"},
      {0xC00D6D61, L"MF_E_TRANSFORM_STREAM_CHANGE"},
      {0x887A0020, L"DXGI_ERROR_DRIVER_INTERNAL_ERROR"},
  };
  for (const Name& entry : kNames) {
    // HRESULT is signed and failure codes are negative, so the value is cast to compare with the
    // unsigned codes in the table.
    if (entry.code == static_cast<std::uint32_t>(result)) return entry.name;
  }
  return nullptr;
}

std::wstring SystemMessageForHResult(HRESULT result) {
  LPWSTR buffer = nullptr;
  // With ALLOCATE_BUFFER Windows writes the address of a new buffer into the variable, hence the
  // cast of its address. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no
  // arguments are supplied.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                     /*source=*/nullptr, static_cast<DWORD>(result), /*languageId=*/0,
                     reinterpret_cast<LPWSTR>(&buffer), /*size=*/0, /*arguments=*/nullptr);
  // Freed also when copying the message runs out of memory.
  const struct LocalBuffer {
    LPWSTR text;
    ~LocalBuffer() { LocalFree(text); }
  } owned{buffer};
  if (length == 0 || buffer == nullptr) return {};
  std::wstring message(buffer, length);
  // System messages normally end in a line break, which would split the one-line text they are put
  // into.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'\t')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

// Parts that are missing are left out. MFStartup failing with E_FAIL gives "MFStartup failed
// [HRESULT=0x80004005, name=E_FAIL]", then the system message in round brackets and the context in
// braces. Hex stays set on the stream, so a number added after the code would print in hex too.
std::wstring MediaFoundationH264Encoder::FormatFailure(const wchar_t* operation, HRESULT result,
                                                       const std::wstring& context) {
  std::wostringstream text;
  text << (operation != nullptr ? operation : L"Unknown operation") << L" failed [HRESULT=0x" << std::uppercase
       << std::hex << static_cast<std::uint32_t>(result);
  if (const wchar_t* name = KnownHResultName(result)) text << L", name=" << name;
  text << L']';
  const std::wstring message = SystemMessageForHResult(result);
  if (!message.empty()) text << L" (" << message << L')';
  if (!context.empty()) text << L" {" << context << L'}';
  return text.str();
}

// Hands the result back unchanged so that callers can record and return in one statement.
HRESULT MediaFoundationH264Encoder::Fail(const wchar_t* operation, HRESULT result) {
  SetError(operation, result);
  return result;
}

void MediaFoundationH264Encoder::SetError(const wchar_t* operation, HRESULT result) {
  lastError_ = FormatFailure(operation, result, {});
  RecordFailure(operation, result);
}

// Joins component and step as "component / step", or uses the component alone when the step is
// null or empty.
void MediaFoundationH264Encoder::SetComponentError(const wchar_t* component, const wchar_t* componentOperation,
                                                   HRESULT result) {
  std::wstring operation = component != nullptr ? component : L"Native live-view component";
  if (componentOperation != nullptr && componentOperation[0] != L'\0') {
    operation += L" / ";
    operation += componentOperation;
  }
  SetError(operation.c_str(), result);
}

// Must not throw, as it is called in the middle of tear-down and error handling. Failures merge
// only if their whole text matches, context included: the same one three times gives one entry
// with 3 occurrences and adds 3 to the event count, while a different encoder name starts a new
// entry.
void MediaFoundationH264Encoder::RecordFailure(const wchar_t* operation, HRESULT result,
                                               const std::wstring& context) noexcept {
  try {
    std::wstring text = FormatFailure(operation, result, context);
    ++nativeFailureEvents_;
    for (DiagnosticFailure& failure : failures_) {
      if (failure.message == text) {
        ++failure.occurrences;
        return;
      }
    }
    failures_.push_back(DiagnosticFailure{std::move(text), 1});
  } catch (...) {
    // Out of memory while recording: the failure goes unrecorded, the caller goes on.
  }
}

// Empty when nothing was recorded. Entries are numbered from 1 in order of first appearance, and a
// count is added only for repeats: "nativeFailureEvents=4, nativeFailureKinds=2; [1] A
// (occurrences=3); [2] B".
std::wstring MediaFoundationH264Encoder::DiagnosticFailures() const {
  if (failures_.empty()) return {};
  std::wostringstream line;
  line << L"nativeFailureEvents=" << nativeFailureEvents_ << L", nativeFailureKinds=" << failures_.size();
  for (std::size_t index = 0; index < failures_.size(); ++index) {
    line << L"; [" << index + 1 << L"] " << failures_[index].message;
    if (failures_[index].occurrences > 1) line << L" (occurrences=" << failures_[index].occurrences << L')';
  }
  return line.str();
}

}  // namespace QuenlorNative
