// The emulated encoder keeps the rules of a real one: types in order, a
// locked asynchronous transform, events in a real transform's order, the
// enumeration flags, and monitors found the Windows way.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/InterfaceIds.h"
#include "platform/Platform.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;
using namespace QuenlorTest;

constexpr LUID kGpu{0x1A2B3, 0};

ComPtr<IMFMediaType> VideoType(const GUID& subtype) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 64, 64);
  MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
  return type;
}

// A 64x64 NV12 picture at time 0, in memory.
ComPtr<IMFSample> FirstPicture() {
  ComPtr<IMFSample> sample;
  MFCreateSample(sample.GetAddressOf());
  ComPtr<IMFMediaBuffer> buffer;
  MFCreateMemoryBuffer(64 * 64 * 3 / 2, buffer.GetAddressOf());
  buffer->SetCurrentLength(64 * 64 * 3 / 2);
  sample->AddBuffer(buffer.Get());
  sample->SetSampleTime(0);
  return sample;
}

std::vector<ComPtr<IMFActivate>> Enumerate(UINT32 flags, const LUID* adapter = nullptr) {
  const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
  IMFActivate** activations = nullptr;
  UINT32 count = 0;
  ComPtr<IMFAttributes> attributes;
  if (adapter != nullptr) {
    MFCreateAttributes(attributes.GetAddressOf(), 1);
    attributes->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(adapter), sizeof(LUID));
  }
  EXPECT_EQ(MFTEnum2(MFT_CATEGORY_VIDEO_ENCODER, flags, nullptr, &h264, attributes.Get(), &activations, &count), S_OK);
  std::vector<ComPtr<IMFActivate>> list;
  for (UINT32 index = 0; index < count; ++index) {
    list.emplace_back(activations[index]);
    activations[index]->Release();
  }
  CoTaskMemFree(activations);
  return list;
}

std::wstring Name(IMFActivate* activation) {
  wchar_t name[64] = {};
  UINT32 length = 0;
  return SUCCEEDED(activation->GetString(MFT_FRIENDLY_NAME_Attribute, name, 64, &length)) ? name : L"";
}

TEST(EncoderEnumerationTest, FlagsAndAdapterChooseTheList) {
  EncoderDescription asyncSoftware;
  asyncSoftware.friendlyName = L"Async Software";
  asyncSoftware.asynchronous = true;
  ScopedMachine machine(
      MachineWith({GpuAdapter(L"GPU", kGpu)},
                  {HardwareEncoder(L"GPU Encoder", kGpu), HardwareEncoder(L"Other", LUID{9, 0}), asyncSoftware}));
  EXPECT_EQ(Enumerate(MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER).size(), 2u);
  const auto onGpu = Enumerate(MFT_ENUM_FLAG_HARDWARE, &kGpu);
  ASSERT_EQ(onGpu.size(), 1u);
  EXPECT_EQ(Name(onGpu[0].Get()), L"GPU Encoder");
  EXPECT_EQ(Enumerate(MFT_ENUM_FLAG_SYNCMFT).size(), 1u);  // the platform's synchronous encoder
  EXPECT_EQ(Enumerate(MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_LOCALMFT).size(), 2u);
  EXPECT_EQ(Enumerate(0).size(), 1u);  // no kind named: synchronous ones
}

// Hardware transforms and their activations name the device they run on;
// software ones do not.
TEST(EncoderEnumerationTest, HardwareTransformsNameTheirDevice) {
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", kGpu)}, {HardwareEncoder(L"GPU Encoder", kGpu)}));
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const auto link = [](IMFAttributes* attributes) {
    wchar_t text[128] = {};
    UINT32 length = 0;
    const HRESULT hr = attributes->GetString(MFT_ENUM_HARDWARE_URL_Attribute, text, 128, &length);
    return SUCCEEDED(hr) ? std::wstring(text, length) : std::wstring(L"none");
  };
  const auto transformLink = [&link](IMFActivate* activation) {
    ComPtr<IMFTransform> transform;
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(activation->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform.GetAddressOf())), S_OK);
    EXPECT_EQ(transform->GetAttributes(attributes.GetAddressOf()), S_OK);
    const std::wstring text = link(attributes.Get());
    activation->ShutdownObject();
    return text;
  };
  const auto hardware = Enumerate(MFT_ENUM_FLAG_HARDWARE);
  ASSERT_EQ(hardware.size(), 1u);
  EXPECT_EQ(link(hardware[0].Get()), L"\\\\?\\quenlor-emulated-encoder#GPU Encoder");
  EXPECT_EQ(transformLink(hardware[0].Get()), link(hardware[0].Get()));
  const auto software = Enumerate(MFT_ENUM_FLAG_SYNCMFT);
  ASSERT_EQ(software.size(), 1u);
  EXPECT_EQ(link(software[0].Get()), L"none");
  EXPECT_EQ(transformLink(software[0].Get()), L"none");
  CoUninitialize();
}

TEST(H264EncoderTransformTest, InputTypeNeedsTheOutputTypeFirstAndMatchingSizes) {
  ScopedMachine machine;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ComPtr<IMFTransform> transform;
  ASSERT_EQ(CoCreateInstance(CLSID_CMSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                             reinterpret_cast<void**>(transform.GetAddressOf())),
            S_OK);
  EXPECT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_NV12).Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
  EXPECT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_NV12).Get(), 0), MF_E_INVALIDMEDIATYPE);
  ASSERT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_H264).Get(), 0), S_OK);
  ComPtr<IMFMediaType> otherSize = VideoType(MFVideoFormat_NV12);
  MFSetAttributeSize(otherSize.Get(), MF_MT_FRAME_SIZE, 32, 32);
  EXPECT_EQ(transform->SetInputType(0, otherSize.Get(), 0), MF_E_INVALIDMEDIATYPE);
  ASSERT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_NV12).Get(), 0), S_OK);
  // The sequence header is in the current output type once both types are set.
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(transform->GetOutputCurrentType(0, current.GetAddressOf()), S_OK);
  UINT32 headerSize = 0;
  EXPECT_EQ(current->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &headerSize), S_OK);
  EXPECT_GT(headerSize, 8u);
  EXPECT_EQ(transform->SetOutputType(1, VideoType(MFVideoFormat_H264).Get(), 0), MF_E_INVALIDSTREAMNUMBER);
  CoUninitialize();
}

TEST(H264EncoderTransformTest, AsynchronousTransformIsLockedThenRaisesEventsInOrder) {
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", kGpu)}, {HardwareEncoder(L"GPU Encoder", kGpu)}));
  const auto activations = Enumerate(MFT_ENUM_FLAG_HARDWARE, &kGpu);
  ASSERT_EQ(activations.size(), 1u);
  ComPtr<IMFTransform> transform;
  ASSERT_EQ(activations[0]->ActivateObject(IID_IMFTransform, reinterpret_cast<void**>(transform.GetAddressOf())), S_OK);
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(transform->GetAttributes(attributes.GetAddressOf()), S_OK);
  UINT32 async = 0;
  ASSERT_EQ(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async), S_OK);
  EXPECT_EQ(async, 1u);
  EXPECT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_H264).Get(), 0), MF_E_TRANSFORM_ASYNC_LOCKED);
  ASSERT_EQ(attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1), S_OK);
  ASSERT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_H264).Get(), 0), S_OK);
  ASSERT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_NV12).Get(), 0), S_OK);

  ComPtr<IMFMediaEventGenerator> events;
  ASSERT_EQ(transform.As(&events), S_OK);
  auto next = [&] {
    ComPtr<IMFMediaEvent> event;
    MediaEventType type = MEUnknown;
    if (SUCCEEDED(events->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()))) event->GetType(&type);
    return type;
  };
  EXPECT_EQ(next(), static_cast<MediaEventType>(MEUnknown));  // nothing before the stream starts
  transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  EXPECT_EQ(next(), static_cast<MediaEventType>(METransformNeedInput));

  ComPtr<IMFSample> sample = FirstPicture();
  ASSERT_EQ(transform->ProcessInput(0, sample.Get(), 0), S_OK);
  EXPECT_EQ(transform->ProcessInput(0, sample.Get(), 0), MF_E_NOTACCEPTING);  // no request for more
  EXPECT_EQ(next(), static_cast<MediaEventType>(METransformHaveOutput));
  MFT_OUTPUT_DATA_BUFFER output{0, nullptr, 0, nullptr};
  DWORD status = 0;
  ASSERT_EQ(transform->ProcessOutput(0, 1, &output, &status), S_OK);
  ASSERT_NE(output.pSample, nullptr);  // the transform provides its samples
  UINT32 cleanPoint = 0;
  EXPECT_EQ(output.pSample->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint), S_OK);
  EXPECT_EQ(cleanPoint, 1u);
  output.pSample->Release();
  EXPECT_EQ(next(), static_cast<MediaEventType>(METransformNeedInput));
  EXPECT_EQ(activations[0]->ShutdownObject(), S_OK);
  EXPECT_EQ(transform->ProcessInput(0, sample.Get(), 0), MF_E_SHUTDOWN);
}

// The NAL unit types of an Annex B buffer, in order.
std::vector<int> NalTypes(const std::uint8_t* data, std::size_t length) {
  std::vector<int> types;
  for (std::size_t at = 0; at + 3 < length; ++at) {
    if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) types.push_back(data[at + 3] & 0x1F);
  }
  return types;
}

struct InBandCase {
  const char* name;
  QuenlorEmulation::InBandHeaders inBand;
  std::vector<int> keyFrameUnits;  // NAL types other than SEI
};
void PrintTo(const InBandCase& testCase, std::ostream* out) { *out << testCase.name; }

class InBandHeadersTest : public testing::TestWithParam<InBandCase> {};

// What an encoder writes in front of its first key frame: both parameter
// sets, one of them, or neither; the output type's sequence header always
// has both.
TEST_P(InBandHeadersTest, KeyFramesCarryTheEncodersParameterSets) {
  ScopedMachine machine(SoftwareMachine([](EncoderDescription& encoder) {
    encoder.behaviour.inBandHeaders = GetParam().inBand;
    encoder.behaviour.providesSamples = true;
  }));
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ComPtr<IMFTransform> transform;
  ASSERT_EQ(CoCreateInstance(CLSID_CMSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                             reinterpret_cast<void**>(transform.GetAddressOf())),
            S_OK);
  ASSERT_EQ(transform->SetOutputType(0, VideoType(MFVideoFormat_H264).Get(), 0), S_OK);
  ASSERT_EQ(transform->SetInputType(0, VideoType(MFVideoFormat_NV12).Get(), 0), S_OK);
  ComPtr<IMFMediaType> current;
  ASSERT_EQ(transform->GetOutputCurrentType(0, current.GetAddressOf()), S_OK);
  std::vector<std::uint8_t> header(256);
  UINT32 headerSize = 0;
  ASSERT_EQ(current->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), 256, &headerSize), S_OK);
  EXPECT_EQ(NalTypes(header.data(), headerSize), (std::vector<int>{7, 8}));

  transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  ComPtr<IMFSample> sample = FirstPicture();
  ASSERT_EQ(transform->ProcessInput(0, sample.Get(), 0), S_OK);
  MFT_OUTPUT_DATA_BUFFER output{0, nullptr, 0, nullptr};
  DWORD status = 0;
  ASSERT_EQ(transform->ProcessOutput(0, 1, &output, &status), S_OK);
  ASSERT_NE(output.pSample, nullptr);
  ComPtr<IMFSample> encoded(output.pSample);
  output.pSample->Release();
  ComPtr<IMFMediaBuffer> contiguous;
  ASSERT_EQ(encoded->ConvertToContiguousBuffer(contiguous.GetAddressOf()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_EQ(contiguous->Lock(&data, nullptr, &length), S_OK);
  std::vector<int> units = NalTypes(data, length);
  contiguous->Unlock();
  units.erase(std::remove(units.begin(), units.end(), 6), units.end());  // x264 writes its settings in an SEI
  EXPECT_EQ(units, GetParam().keyFrameUnits);
  encoded.Reset();
  transform.Reset();
  CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(
    Framings, InBandHeadersTest,
    testing::Values(InBandCase{"SpsAndPps", QuenlorEmulation::InBandHeaders::SpsAndPps, {7, 8, 5}},
                    InBandCase{"SpsOnly", QuenlorEmulation::InBandHeaders::SpsOnly, {7, 5}},
                    InBandCase{"PpsOnly", QuenlorEmulation::InBandHeaders::PpsOnly, {8, 5}},
                    InBandCase{"None", QuenlorEmulation::InBandHeaders::None, {5}}),
    [](const testing::TestParamInfo<InBandCase>& info) { return std::string(info.param.name); });

TEST(MonitorLookupTest, MonitorsAreFoundByEnumerationPointAndHandle) {
  ScopedMachine machine(MachineWith({GpuAdapter(L"GPU", kGpu, 1920)}, {}));
  std::vector<HMONITOR> monitors;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&monitors));
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(MonitorFromPoint(POINT{2000, 5}, MONITOR_DEFAULTTONULL), monitors[1]);
  EXPECT_EQ(MonitorFromPoint(POINT{-50, 5}, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromPoint(POINT{-50, 5}, MONITOR_DEFAULTTOPRIMARY), monitors[0]);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoW(monitors[1], &info));
  EXPECT_EQ(info.rcMonitor.left, 1920);
  EXPECT_EQ(info.dwFlags, 0u);
  EXPECT_EQ(std::wstring(info.szDevice), L"\\\\.\\DISPLAY" + std::to_wstring(kGpu.LowPart));

  // The output of the adapter names the same handle.
  ComPtr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter1> adapter;
  ASSERT_EQ(factory->EnumAdapters1(1, adapter.GetAddressOf()), S_OK);
  ComPtr<IDXGIOutput> output;
  ASSERT_EQ(adapter->EnumOutputs(0, output.GetAddressOf()), S_OK);
  DXGI_OUTPUT_DESC description{};
  ASSERT_EQ(output->GetDesc(&description), S_OK);
  EXPECT_EQ(description.Monitor, monitors[1]);
  EXPECT_EQ(adapter->EnumOutputs(1, output.ReleaseAndGetAddressOf()), DXGI_ERROR_NOT_FOUND);
  EXPECT_EQ(factory->EnumAdapters1(2, adapter.ReleaseAndGetAddressOf()), DXGI_ERROR_NOT_FOUND);
}

}  // namespace
