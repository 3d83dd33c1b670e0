// Media Foundation's core objects as the system relies on them: attribute
// stores, media types, samples, memory buffers and event queues.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/contract/ContractPlatform.h"

namespace QuenlorContract {
namespace {

const GUID kKey = {0x5a1e7c3b, 0x11d2, 0x4f0e, {0x9a, 0x41, 0x27, 0x6b, 0x10, 0xc3, 0x88, 0x02}};

class AttributeContract : public MediaFoundationTest {};

TEST_F(AttributeContract, AbsentKeysWrongTypesAndReplacedValues) {
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(MFCreateAttributes(attributes.GetAddressOf(), /*initialSize=*/2), S_OK);
  UINT32 value32 = 0;
  EXPECT_EQ(attributes->GetUINT32(kKey, &value32), MF_E_ATTRIBUTENOTFOUND);
  ASSERT_EQ(attributes->SetUINT64(kKey, (UINT64{3} << 32) | 2), S_OK);
  // A value is read only as the type it was stored with.
  EXPECT_EQ(attributes->GetUINT32(kKey, &value32), MF_E_INVALIDTYPE);
  GUID guid{};
  EXPECT_EQ(attributes->GetGUID(kKey, &guid), MF_E_INVALIDTYPE);
  UINT32 high = 0;
  UINT32 low = 0;
  ASSERT_EQ(MFGetAttribute2UINT32asUINT64(attributes.Get(), kKey, &high, &low), S_OK);
  EXPECT_EQ(high, 3u);
  EXPECT_EQ(low, 2u);

  ASSERT_EQ(attributes->SetGUID(kKey, MFVideoFormat_NV12), S_OK);
  MF_ATTRIBUTE_TYPE type{};
  ASSERT_EQ(attributes->GetItemType(kKey, &type), S_OK);
  EXPECT_EQ(type, MF_ATTRIBUTE_GUID);
  ASSERT_EQ(attributes->GetGUID(kKey, &guid), S_OK);
  EXPECT_EQ(guid, MFVideoFormat_NV12);
  UINT32 count = 0;
  ASSERT_EQ(attributes->GetCount(&count), S_OK);
  EXPECT_EQ(count, 1u);

  EXPECT_EQ(attributes->DeleteItem(kKey), S_OK);
  // Deleting what is not there is no error.
  EXPECT_EQ(attributes->DeleteItem(kKey), S_OK);
  EXPECT_EQ(attributes->GetGUID(kKey, &guid), MF_E_ATTRIBUTENOTFOUND);
}

TEST_F(AttributeContract, StringsAndBlobsCopyOutOnlyIntoRoomForThem) {
  ComPtr<IMFAttributes> attributes;
  ASSERT_EQ(MFCreateAttributes(attributes.GetAddressOf(), /*initialSize=*/2), S_OK);
  ASSERT_EQ(attributes->SetString(kKey, L"Encoder"), S_OK);
  UINT32 length = 0;
  ASSERT_EQ(attributes->GetStringLength(kKey, &length), S_OK);
  EXPECT_EQ(length, 7u);
  // The buffer must hold the terminating null as well.
  wchar_t exact[7];
  EXPECT_EQ(attributes->GetString(kKey, exact, 7, &length), E_NOT_SUFFICIENT_BUFFER);
  wchar_t roomy[8];
  ASSERT_EQ(attributes->GetString(kKey, roomy, 8, &length), S_OK);
  EXPECT_EQ(std::wstring(roomy), L"Encoder");
  LPWSTR allocated = nullptr;
  ASSERT_EQ(attributes->GetAllocatedString(kKey, &allocated, &length), S_OK);
  EXPECT_EQ(std::wstring(allocated, length), L"Encoder");
  CoTaskMemFree(allocated);

  const UINT8 header[] = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1f};
  ASSERT_EQ(attributes->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header, sizeof(header)), S_OK);
  UINT32 size = 0;
  ASSERT_EQ(attributes->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size), S_OK);
  EXPECT_EQ(size, sizeof(header));
  UINT8 small[sizeof(header) - 1];
  EXPECT_EQ(attributes->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, small, sizeof(small), &size), E_NOT_SUFFICIENT_BUFFER);
  UINT8 copy[sizeof(header)] = {};
  ASSERT_EQ(attributes->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, copy, sizeof(copy), &size), S_OK);
  EXPECT_EQ(std::memcmp(copy, header, sizeof(header)), 0);
  EXPECT_EQ(attributes->GetBlobSize(kKey, &size), MF_E_INVALIDTYPE);
}

ComPtr<IMFMediaType> Nv12Type(UINT32 width, UINT32 height) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
  EXPECT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
  EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12), S_OK);
  EXPECT_EQ(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height), S_OK);
  return type;
}

constexpr DWORD kAllEqual = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                            MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;

class MediaTypeContract : public MediaFoundationTest {};

TEST_F(MediaTypeContract, EqualTypesAndTheFlagsOfEachDifference) {
  ComPtr<IMFMediaType> type = Nv12Type(640, 360);
  GUID major{};
  ASSERT_EQ(type->GetMajorType(&major), S_OK);
  EXPECT_EQ(major, MFMediaType_Video);
  DWORD flags = 0;
  EXPECT_EQ(type->IsEqual(Nv12Type(640, 360).Get(), &flags), S_OK);
  EXPECT_EQ(flags, kAllEqual);

  // A frame size that differs is a difference of format data only.
  EXPECT_EQ(type->IsEqual(Nv12Type(640, 362).Get(), &flags), S_FALSE);
  EXPECT_EQ(flags, kAllEqual & ~MF_MEDIATYPE_EQUAL_FORMAT_DATA);

  // The subset rule: the type with fewer attributes is compared against the other.
  ComPtr<IMFMediaType> withRate = Nv12Type(640, 360);
  ASSERT_EQ(MFSetAttributeRatio(withRate.Get(), MF_MT_FRAME_RATE, 30, 1), S_OK);
  EXPECT_EQ(type->IsEqual(withRate.Get(), &flags), S_OK);
  EXPECT_EQ(withRate->IsEqual(type.Get(), &flags), S_OK);

  ComPtr<IMFMediaType> h264 = Nv12Type(640, 360);
  ASSERT_EQ(h264->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264), S_OK);
  EXPECT_EQ(type->IsEqual(h264.Get(), &flags), S_FALSE);
  EXPECT_EQ(flags & (MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES),
            DWORD{MF_MEDIATYPE_EQUAL_MAJOR_TYPES});
}

TEST_F(MediaTypeContract, TypesWithoutAMajorTypeCannotBeCompared) {
  ComPtr<IMFMediaType> empty;
  ASSERT_EQ(MFCreateMediaType(empty.GetAddressOf()), S_OK);
  DWORD flags = 0;
  EXPECT_EQ(empty->IsEqual(Nv12Type(64, 64).Get(), &flags), E_INVALIDARG);
  GUID major{};
  EXPECT_EQ(empty->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
}

class SampleContract : public MediaFoundationTest {};

ComPtr<IMFMediaBuffer> FilledBuffer(const char* text) {
  const DWORD length = static_cast<DWORD>(std::strlen(text));
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(MFCreateMemoryBuffer(length, buffer.GetAddressOf()), S_OK);
  BYTE* data = nullptr;
  EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
  std::memcpy(data, text, length);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  EXPECT_EQ(buffer->SetCurrentLength(length), S_OK);
  return buffer;
}

TEST_F(SampleContract, TimesAndDurationsAreAbsentUntilSet) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
  LONGLONG value = 0;
  EXPECT_EQ(sample->GetSampleTime(&value), MF_E_NO_SAMPLE_TIMESTAMP);
  EXPECT_EQ(sample->GetSampleDuration(&value), MF_E_NO_SAMPLE_DURATION);
  ASSERT_EQ(sample->SetSampleTime(333333), S_OK);
  ASSERT_EQ(sample->SetSampleDuration(333334), S_OK);
  ASSERT_EQ(sample->GetSampleTime(&value), S_OK);
  EXPECT_EQ(value, 333333);
  ASSERT_EQ(sample->GetSampleDuration(&value), S_OK);
  EXPECT_EQ(value, 333334);
  // Negative times are legal (a stream may start before zero).
  ASSERT_EQ(sample->SetSampleTime(-5), S_OK);
  ASSERT_EQ(sample->GetSampleTime(&value), S_OK);
  EXPECT_EQ(value, -5);
}

TEST_F(SampleContract, BuffersJoinIntoOneContiguousBuffer) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
  ComPtr<IMFMediaBuffer> none;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(none.GetAddressOf()), E_UNEXPECTED);
  ComPtr<IMFMediaBuffer> only = FilledBuffer("abc");
  ASSERT_EQ(sample->AddBuffer(only.Get()), S_OK);
  ComPtr<IMFMediaBuffer> same;
  ASSERT_EQ(sample->ConvertToContiguousBuffer(same.GetAddressOf()), S_OK);
  EXPECT_EQ(same.Get(), only.Get()) << "one buffer comes back as itself";

  ASSERT_EQ(sample->AddBuffer(FilledBuffer("defg").Get()), S_OK);
  DWORD count = 0;
  ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  DWORD total = 0;
  ASSERT_EQ(sample->GetTotalLength(&total), S_OK);
  EXPECT_EQ(total, 7u);
  ComPtr<IMFMediaBuffer> joined;
  ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.GetAddressOf()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  ASSERT_EQ(joined->Lock(&data, nullptr, &length), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "abcdefg");
  EXPECT_EQ(joined->Unlock(), S_OK);
  ASSERT_EQ(sample->GetBufferCount(&count), S_OK);
  EXPECT_EQ(count, 1u) << "the joined buffer replaces the parts";
  ComPtr<IMFMediaBuffer> outOfRange;
  EXPECT_EQ(sample->GetBufferByIndex(1, outOfRange.GetAddressOf()), E_INVALIDARG);
}

class MemoryBufferContract : public MediaFoundationTest {};

TEST_F(MemoryBufferContract, AlignedBuffersTakeTheAlignmentMinusOne) {
  struct Case {
    DWORD alignment;
    std::uintptr_t bytes;
  };
  for (const Case& alignment :
       {Case{MF_16_BYTE_ALIGNMENT, 16}, Case{MF_64_BYTE_ALIGNMENT, 64}, Case{MF_4096_BYTE_ALIGNMENT, 4096}}) {
    SCOPED_TRACE(alignment.bytes);
    for (int repeat = 0; repeat < 4; ++repeat) {
      ComPtr<IMFMediaBuffer> buffer;
      ASSERT_EQ(MFCreateAlignedMemoryBuffer(1001, alignment.alignment, buffer.GetAddressOf()), S_OK);
      BYTE* data = nullptr;
      DWORD maxLength = 0;
      ASSERT_EQ(buffer->Lock(&data, &maxLength, nullptr), S_OK);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % alignment.bytes, 0u);
      EXPECT_GE(maxLength, 1001u);
      EXPECT_EQ(buffer->Unlock(), S_OK);
    }
  }
}

TEST_F(MemoryBufferContract, CurrentLengthStaysWithinTheMaximum) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(MFCreateMemoryBuffer(100, buffer.GetAddressOf()), S_OK);
  DWORD length = 1;
  ASSERT_EQ(buffer->GetCurrentLength(&length), S_OK);
  EXPECT_EQ(length, 0u) << "a new buffer holds no data";
  ASSERT_EQ(buffer->GetMaxLength(&length), S_OK);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(buffer->SetCurrentLength(101), E_INVALIDARG);
  ASSERT_EQ(buffer->SetCurrentLength(100), S_OK);
  BYTE* data = nullptr;
  DWORD maxLength = 0;
  DWORD currentLength = 0;
  ASSERT_EQ(buffer->Lock(&data, &maxLength, &currentLength), S_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(maxLength, 100u);
  EXPECT_EQ(currentLength, 100u);
  // Locks nest: the second gives the same memory.
  BYTE* again = nullptr;
  ASSERT_EQ(buffer->Lock(&again, nullptr, nullptr), S_OK);
  EXPECT_EQ(again, data);
  EXPECT_EQ(buffer->Unlock(), S_OK);
  EXPECT_EQ(buffer->Unlock(), S_OK);
}

class EventQueueContract : public MediaFoundationTest {};

TEST_F(EventQueueContract, EventsComeOutInOrderWithoutWaiting) {
  ComPtr<IMFMediaEventQueue> queue;
  ASSERT_EQ(MFCreateEventQueue(queue.GetAddressOf()), S_OK);
  ComPtr<IMFMediaEvent> event;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), MF_E_NO_EVENTS_AVAILABLE);
  EXPECT_EQ(event.Get(), nullptr);
  ASSERT_EQ(queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_EQ(queue->QueueEventParamVar(METransformHaveOutput, GUID_NULL, E_FAIL, nullptr), S_OK);
  for (const auto& [type, status] : {std::pair{METransformNeedInput, S_OK}, std::pair{METransformHaveOutput, E_FAIL}}) {
    ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()), S_OK);
    MediaEventType got = MEUnknown;
    ASSERT_EQ(event->GetType(&got), S_OK);
    EXPECT_EQ(got, type);
    HRESULT eventStatus = S_OK;
    ASSERT_EQ(event->GetStatus(&eventStatus), S_OK);
    EXPECT_EQ(eventStatus, status);
  }
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()), MF_E_NO_EVENTS_AVAILABLE);
  EXPECT_EQ(queue->Shutdown(), S_OK);
}

TEST_F(EventQueueContract, AShutQueueRefusesEverything) {
  ComPtr<IMFMediaEventQueue> queue;
  ASSERT_EQ(MFCreateEventQueue(queue.GetAddressOf()), S_OK);
  ASSERT_EQ(queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_EQ(queue->Shutdown(), S_OK);
  ComPtr<IMFMediaEvent> event;
  // Events still queued are dropped with the queue.
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()), MF_E_SHUTDOWN);
  EXPECT_EQ(queue->QueueEventParamVar(METransformNeedInput, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
  ComPtr<IMFMediaEvent> made;
  ASSERT_EQ(MFCreateMediaEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr, made.GetAddressOf()), S_OK);
  EXPECT_EQ(queue->QueueEvent(made.Get()), MF_E_SHUTDOWN);
}

}  // namespace
}  // namespace QuenlorContract
