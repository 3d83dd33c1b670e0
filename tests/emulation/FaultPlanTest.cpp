// The fault plan is how every failure path of the system is reached: its
// matching and counting must be exact, or tests fail the wrong step.
#include <gtest/gtest.h>

#include "emulation/machine/VirtualMachine.h"
#include "platform/ComPtr.h"
#include "platform/Platform.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorNative::ComPtr;

ComPtr<IMFMediaType> NewType() {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.GetAddressOf()), S_OK);
  return type;
}

TEST(FaultPlanTest, FailsTheNthMatchingCallKTimes) {
  ScopedMachine machine;
  auto& rule = machine->Faults().Fail("MFCreateMediaType", E_OUTOFMEMORY).FromCall(2).Times(2);
  IMFMediaType* type = nullptr;
  const HRESULT expected[] = {S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY, S_OK, S_OK};
  for (const HRESULT result : expected) {
    EXPECT_EQ(MFCreateMediaType(&type), result);
    if (type != nullptr) type->Release();
    type = nullptr;
  }
  EXPECT_EQ(rule.MatchedCalls(), 5u);
  EXPECT_EQ(rule.FailedCalls(), 2u);
}

TEST(FaultPlanTest, MatchesKeysObjectsAndValues) {
  ScopedMachine machine;
  ComPtr<IMFMediaType> output = NewType();
  ComPtr<IMFMediaType> input = NewType();
  machine->Faults().Fail("IMFAttributes::SetGUID", E_INVALIDARG).WithKey(MF_MT_SUBTYPE).Always();
  machine->Faults().Fail("IMFAttributes::SetUINT32", MF_E_INVALIDTYPE).OnObject(output.Get()).Always();
  machine->Faults().Fail("IMFAttributes::SetUINT64", E_FAIL).WithValue(42).Always();

  EXPECT_EQ(output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
  EXPECT_EQ(output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264), E_INVALIDARG);
  EXPECT_EQ(input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12), E_INVALIDARG);
  GUID subtype{};
  EXPECT_EQ(output->GetGUID(MF_MT_SUBTYPE, &subtype), MF_E_ATTRIBUTENOTFOUND);  // the failed set left nothing

  EXPECT_EQ(output->SetUINT32(MF_MT_INTERLACE_MODE, 2), MF_E_INVALIDTYPE);
  EXPECT_EQ(input->SetUINT32(MF_MT_INTERLACE_MODE, 2), S_OK);

  EXPECT_EQ(input->SetUINT64(MF_MT_FRAME_SIZE, 41), S_OK);
  EXPECT_EQ(input->SetUINT64(MF_MT_FRAME_SIZE, 42), E_FAIL);
}

TEST(FaultPlanTest, FreeFunctionsFailWithTheirOwnConventions) {
  ScopedMachine machine;
  machine->Faults().Fail("LoadLibraryW", E_FAIL).Always();
  machine->Faults().Fail("FormatMessageW", E_FAIL).Always();
  EXPECT_EQ(LoadLibraryW(L"mfplat.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  LPWSTR message = nullptr;
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                           static_cast<DWORD>(E_FAIL), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr),
            0u);
  machine->Faults().Clear();
  EXPECT_NE(LoadLibraryW(L"mfplat.dll"), nullptr);
}

TEST(CallTraceTest, RecordsOrderArgumentsAndVerdictsOnlyWhileStarted) {
  ScopedMachine machine;
  ComPtr<IMFMediaType> type = NewType();
  type->SetUINT32(MF_MT_INTERLACE_MODE, 2);  // not recorded yet
  machine->Trace().Start();
  machine->Faults().Fail("IMFAttributes::SetUINT32", E_FAIL).WithValue(7);
  type->SetUINT32(MF_MT_SAMPLE_SIZE, 7);
  type->SetUINT32(MF_MT_SAMPLE_SIZE, 8);
  type->DeleteItem(MF_MT_SAMPLE_SIZE);
  machine->Trace().Stop();
  type->SetUINT32(MF_MT_SAMPLE_SIZE, 9);

  const auto& calls = machine->Trace().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].result, E_FAIL);
  EXPECT_EQ(calls[1].result, S_OK);
  EXPECT_EQ(*calls[1].key, MF_MT_SAMPLE_SIZE);
  EXPECT_EQ(calls[1].object, static_cast<const void*>(type.Get()));
  EXPECT_EQ(machine->Trace().Values("IMFAttributes::SetUINT32"), (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(machine->Trace().Names("IMFAttributes::Delete"), std::vector<std::string>{"IMFAttributes::DeleteItem"});
}

}  // namespace
