// The failure text names every result the engine knows by name: the whole
// table, so that a name dropped or mistyped is seen.
#include <gtest/gtest.h>

#include "engine/MediaFoundationH264Encoder.h"
#include "tests/support/TextMatchers.h"

namespace {

using QuenlorNative::MediaFoundationH264Encoder;
using QuenlorTest::Contains;

struct KnownName {
  std::uint32_t code;
  const wchar_t* name;
};

constexpr KnownName kNames[] = {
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

TEST(FailureFormatTest, EachOfTheThirtyTwoKnownResultsIsNamed) {
  static_assert(std::size(kNames) == 32);
  for (const KnownName& known : kNames) {
    const std::wstring text = MediaFoundationH264Encoder::FormatFailure(L"Step", static_cast<HRESULT>(known.code), {});
    EXPECT_TRUE(Contains(text, std::wstring(L", name=") + known.name + L"]"))
        << std::hex << known.code << ": " << std::string(text.begin(), text.end());
  }
}

TEST(FailureFormatTest, AnUnknownResultHasNoNameAndContextComesLast) {
  const std::wstring text =
      MediaFoundationH264Encoder::FormatFailure(L"Step", static_cast<HRESULT>(0x80041234), L"k=v");
  EXPECT_EQ(text.rfind(L"Step failed [HRESULT=0x80041234]", 0), 0u) << std::string(text.begin(), text.end());
  EXPECT_EQ(text.substr(text.size() - 6), L" {k=v}");
}

}  // namespace
