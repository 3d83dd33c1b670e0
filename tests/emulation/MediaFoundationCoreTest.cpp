// Attribute stores, media types, buffers, samples and events behave as the
// platform's do where the system depends on it.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

#include "emulation/machine/VirtualMachine.h"
#include "emulation/mf/CoreObjects.h"
#include "platform/ComPtr.h"
#include "platform/InterfaceIds.h"
#include "platform/Platform.h"

namespace {

using QuenlorNative::ComPtr;

const GUID kKey = {0xaaaaaaaa, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

ComPtr<IMFAttributes> NewAttributes() {
  ComPtr<IMFAttributes> attributes;
  EXPECT_EQ(MFCreateAttributes(attributes.GetAddressOf(), 4), S_OK);
  return attributes;
}

TEST(AttributesTest, TypedValuesMissingKeysAndWrongTypes) {
  ComPtr<IMFAttributes> attributes = NewAttributes();
  UINT32 value32 = 0;
  EXPECT_EQ(attributes->GetUINT32(kKey, &value32), MF_E_ATTRIBUTENOTFOUND);
  ASSERT_EQ(attributes->SetUINT64(kKey, 0x100000002ull), S_OK);
  EXPECT_EQ(attributes->GetUINT32(kKey, &value32), MF_E_INVALIDTYPE);
  UINT32 high = 0;
  UINT32 low = 0;
  ASSERT_EQ(MFGetAttribute2UINT32asUINT64(attributes.Get(), kKey, &high, &low), S_OK);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(low, 2u);

  // Setting a key again replaces value and type.
  ASSERT_EQ(attributes->SetGUID(kKey, MFVideoFormat_H264), S_OK);
  GUID guid{};
  ASSERT_EQ(attributes->GetGUID(kKey, &guid), S_OK);
  EXPECT_EQ(guid, MFVideoFormat_H264);
  MF_ATTRIBUTE_TYPE type{};
  ASSERT_EQ(attributes->GetItemType(kKey, &type), S_OK);
  EXPECT_EQ(type, MF_ATTRIBUTE_GUID);
  UINT32 count = 0;
  ASSERT_EQ(attributes->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  // Deleting a key, present or not, succeeds.
  EXPECT_EQ(attributes->DeleteItem(kKey), S_OK);
  EXPECT_EQ(attributes->DeleteItem(kKey), S_OK);
  EXPECT_EQ(attributes->GetGUID(kKey, &guid), MF_E_ATTRIBUTENOTFOUND);
}

TEST(AttributesTest, StringsAndBlobsCopyOutWithTheirSizes) {
  ComPtr<IMFAttributes> attributes = NewAttributes();
  ASSERT_EQ(attributes->SetString(MFT_FRIENDLY_NAME_Attribute, L"Encoder"), S_OK);
  UINT32 length = 0;
  ASSERT_EQ(attributes->GetStringLength(MFT_FRIENDLY_NAME_Attribute, &length), S_OK);
  EXPECT_EQ(length, 7u);
  wchar_t shortBuffer[7];
  EXPECT_EQ(attributes->GetString(MFT_FRIENDLY_NAME_Attribute, shortBuffer, 7, &length), E_NOT_SUFFICIENT_BUFFER);
  LPWSTR allocated = nullptr;
  ASSERT_EQ(attributes->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &allocated, &length), S_OK);
  EXPECT_EQ(std::wstring(allocated, length), L"Encoder");
  CoTaskMemFree(allocated);

  const UINT8 header[] = {0, 0, 0, 1, 0x67, 0x42};
  ASSERT_EQ(attributes->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header, sizeof(header)), S_OK);
  UINT32 size = 0;
  ASSERT_EQ(attributes->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size), S_OK);
  EXPECT_EQ(size, sizeof(header));
  UINT8 small[5];
  EXPECT_EQ(attributes->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, small, sizeof(small), &size), E_NOT_SUFFICIENT_BUFFER);
  UINT8 copy[6] = {};
  ASSERT_EQ(attributes->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, copy, sizeof(copy), &size), S_OK);
  EXPECT_EQ(std::memcmp(copy, header, sizeof(header)), 0);
  EXPECT_EQ(attributes->GetBlobSize(MFT_FRIENDLY_NAME_Attribute, &size), MF_E_INVALIDTYPE);
}

TEST(AttributesTest, ItemsByIndexKeepInsertionOrderAndCopyAllReplaces) {
  ComPtr<IMFAttributes> source = NewAttributes();
  ASSERT_EQ(source->SetUINT32(MF_MT_INTERLACE_MODE, 2), S_OK);
  ASSERT_EQ(source->SetDouble(kKey, 0.5), S_OK);
  ASSERT_EQ(source->SetString(MFT_FRIENDLY_NAME_Attribute, L"x"), S_OK);

  GUID key{};
  PROPVARIANT value;
  PropVariantInit(&value);
  ASSERT_EQ(source->GetItemByIndex(1, &key, &value), S_OK);
  EXPECT_EQ(key, kKey);
  EXPECT_EQ(value.vt, VT_R8);
  EXPECT_EQ(value.dblVal, 0.5);
  PropVariantClear(&value);
  EXPECT_EQ(source->GetItemByIndex(3, &key, nullptr), E_INVALIDARG);

  ComPtr<IMFAttributes> destination = NewAttributes();
  ASSERT_EQ(destination->SetUINT32(MF_MT_SAMPLE_SIZE, 9), S_OK);
  ASSERT_EQ(source->CopyAllItems(destination.Get()), S_OK);
  UINT32 count = 0;
  destination->GetCount(&count);
  EXPECT_EQ(count, 3u);
  UINT32 sampleSize = 0;
  EXPECT_EQ(destination->GetUINT32(MF_MT_SAMPLE_SIZE, &sampleSize), MF_E_ATTRIBUTENOTFOUND);
}

TEST(MediaTypeTest, IsAnAttributeStoreWithAMajorType) {
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
  GUID major{};
  EXPECT_EQ(type->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
  ASSERT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
  ASSERT_EQ(type->GetMajorType(&major), S_OK);
  EXPECT_EQ(major, MFMediaType_Video);
  ComPtr<IMFAttributes> asAttributes;
  EXPECT_EQ(type.As(&asAttributes), S_OK);
  ComPtr<IMFSample> notASample;
  EXPECT_EQ(type.As(&notASample), E_NOINTERFACE);
}

TEST(MediaBufferTest, LengthsAndAlignmentAreHonoured) {
  struct Case {
    DWORD alignmentArgument;
    std::uintptr_t expectedAlignment;
  };
  for (const Case& c : {Case{MF_1_BYTE_ALIGNMENT, 1}, Case{MF_16_BYTE_ALIGNMENT, 16}, Case{MF_64_BYTE_ALIGNMENT, 64},
                        Case{MF_4096_BYTE_ALIGNMENT, 4096}}) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      ComPtr<IMFMediaBuffer> buffer;
      ASSERT_EQ(MFCreateAlignedMemoryBuffer(1000, c.alignmentArgument, buffer.GetAddressOf()), S_OK);
      BYTE* data = nullptr;
      DWORD maxLength = 0;
      DWORD currentLength = 1;
      ASSERT_EQ(buffer->Lock(&data, &maxLength, &currentLength), S_OK);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % c.expectedAlignment, 0u) << c.alignmentArgument;
      EXPECT_EQ(maxLength, 1000u);
      EXPECT_EQ(currentLength, 0u);
      // New contents are the sentinel, not whatever the heap held.
      EXPECT_EQ(std::count(data, data + maxLength, QuenlorEmulation::MemoryBuffer::kSentinel), 1000) << attempt;
      std::memset(data, 0xAB, maxLength);  // the whole capacity is writable
      ASSERT_EQ(buffer->Unlock(), S_OK);
    }
  }
  // The argument is the alignment minus one; a byte count is refused as the platform refuses it.
  for (const DWORD byteCount : {DWORD{16}, DWORD{64}, DWORD{6}}) {
    ComPtr<IMFMediaBuffer> refused;
    EXPECT_EQ(MFCreateAlignedMemoryBuffer(1000, byteCount, refused.GetAddressOf()), E_INVALIDARG) << byteCount;
    EXPECT_EQ(refused, nullptr);
  }
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(100, buffer.GetAddressOf()), S_OK);
  EXPECT_EQ(buffer->SetCurrentLength(101), E_INVALIDARG);
  EXPECT_EQ(buffer->SetCurrentLength(100), S_OK);
  DWORD length = 0;
  buffer->GetCurrentLength(&length);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);  // not locked
}

ComPtr<IMFMediaBuffer> BufferWith(const std::string& bytes) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), buffer.GetAddressOf()), S_OK);
  BYTE* data = nullptr;
  buffer->Lock(&data, nullptr, nullptr);
  std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
  return buffer;
}

TEST(SampleTest, CarriesTimesAttributesAndJoinsBuffers) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
  LONGLONG time = 0;
  EXPECT_EQ(sample->GetSampleTime(&time), MF_E_NO_SAMPLE_TIMESTAMP);
  ASSERT_EQ(sample->SetSampleTime(333333), S_OK);
  ASSERT_EQ(sample->SetSampleDuration(333333), S_OK);
  ASSERT_EQ(sample->GetSampleTime(&time), S_OK);
  EXPECT_EQ(time, 333333);
  ASSERT_EQ(sample->SetUINT32(MFSampleExtension_CleanPoint, 1), S_OK);

  ComPtr<IMFMediaBuffer> contiguous;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(contiguous.GetAddressOf()), E_UNEXPECTED);
  ComPtr<IMFMediaBuffer> only = BufferWith("abc");
  ASSERT_EQ(sample->AddBuffer(only.Get()), S_OK);
  ASSERT_EQ(sample->ConvertToContiguousBuffer(contiguous.GetAddressOf()), S_OK);
  EXPECT_EQ(contiguous.Get(), only.Get());  // one buffer is already contiguous

  ASSERT_EQ(sample->AddBuffer(BufferWith("defg").Get()), S_OK);
  DWORD total = 0;
  ASSERT_EQ(sample->GetTotalLength(&total), S_OK);
  EXPECT_EQ(total, 7u);
  ASSERT_EQ(sample->ConvertToContiguousBuffer(contiguous.ReleaseAndGetAddressOf()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_EQ(contiguous->Lock(&data, nullptr, &length), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "abcdefg");
  contiguous->Unlock();
  DWORD count = 0;
  sample->GetBufferCount(&count);
  EXPECT_EQ(count, 1u);
}

TEST(EventQueueTest, EventsComeOutInOrderAndAnEmptyQueueSaysSo) {
  ComPtr<IMFMediaEventQueue> queue;
  ASSERT_EQ(MFCreateEventQueue(queue.GetAddressOf()), S_OK);
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), MF_E_NO_EVENTS_AVAILABLE);

  ASSERT_EQ(queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_EQ(queue->QueueEventParamVar(METransformHaveOutput, GUID_NULL, E_FAIL, nullptr), S_OK);
  MediaEventType type = 0;
  HRESULT status = S_OK;
  ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()), S_OK);
  event->GetType(&type);
  EXPECT_EQ(type, static_cast<MediaEventType>(METransformNeedInput));
  ASSERT_EQ(queue->GetEvent(0, event.ReleaseAndGetAddressOf()), S_OK);  // one is waiting: no block
  event->GetType(&type);
  event->GetStatus(&status);
  EXPECT_EQ(type, static_cast<MediaEventType>(METransformHaveOutput));
  EXPECT_EQ(status, E_FAIL);
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()), MF_E_NO_EVENTS_AVAILABLE);

  ASSERT_EQ(queue->Shutdown(), S_OK);
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()), MF_E_SHUTDOWN);
  EXPECT_EQ(queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
}

TEST(StartupTest, VersionIsCheckedAndStartsAreCounted) {
  QuenlorEmulation::ScopedMachine machine;
  EXPECT_EQ(MFStartup(0x10070, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
  EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  EXPECT_EQ(machine->MediaFoundationStarts(), 2);
  EXPECT_EQ(MFShutdown(), S_OK);
  EXPECT_EQ(MFShutdown(), S_OK);
  EXPECT_EQ(machine->MediaFoundationStarts(), 0);
}

}  // namespace
