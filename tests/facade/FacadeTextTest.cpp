// Every text the facade writes itself reaches the host's LastError, with the
// call's result code: one row per text.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>

#include "facade/Encoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"
#include "tests/support/TextMatchers.h"

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

constexpr std::int32_t kDisposed = static_cast<std::int32_t>(0xC00D3E85);
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057);
constexpr std::int32_t kNullPointer = static_cast<std::int32_t>(0x80004003);
constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x8007000E);
constexpr std::int32_t kFailure = static_cast<std::int32_t>(0x80004005);
// Not square, so that a width written where the height belongs shows.
constexpr int kWidth = 48;
constexpr int kHeight = 32;

// How a host image or frame sink misbehaves.
enum class Throw { Nothing, Description, Allocation, Unknown };

[[noreturn]] void ThrowAs(Throw kind) {
  switch (kind) {
    case Throw::Description:
      throw std::runtime_error("host said no");
    case Throw::Allocation:
      throw std::bad_alloc();
    case Throw::Unknown:
    case Throw::Nothing:
      break;
  }
  throw 42;
}

class HostBitmap final : public Quenlor::Bitmap {
 public:
  HostBitmap(int width, int height, Throw onLock, Throw onUnlock)
      : pixels_(width, height), onLock_(onLock), onUnlock_(onUnlock) {}
  std::int32_t Width() const override { return pixels_.Width(); }
  std::int32_t Height() const override { return pixels_.Height(); }
  Quenlor::BitmapLock LockBits() override {
    if (onLock_ != Throw::Nothing) ThrowAs(onLock_);
    return pixels_.LockBits();
  }
  void UnlockBits(const Quenlor::BitmapLock&) override {
    if (onUnlock_ != Throw::Nothing) ThrowAs(onUnlock_);
  }

 private:
  Quenlor::BgraBitmap pixels_;
  Throw onLock_;
  Throw onUnlock_;
};

struct FacadeTextCase {
  const char* name;
  std::function<std::int32_t(Encoder&)> call;
  std::int32_t expected;
  const wchar_t* text;  // LastError starts with it
};

void PrintTo(const FacadeTextCase& textCase, std::ostream* out) { *out << textCase.name; }

Encoder::OnEncodeCallback Sink(Throw kind) {
  return [kind](std::vector<std::uint8_t>, std::int32_t, Encoder::FrameType) {
    if (kind != Throw::Nothing) ThrowAs(kind);
  };
}

std::int32_t SetUp(Encoder& encoder, Throw sink = Throw::Nothing) {
  return encoder.Setup(kWidth, kHeight, 500000, 30, 0, Sink(sink));
}

std::int32_t EncodeAfterSetup(Encoder& encoder, int width, int height, Throw onLock, Throw onUnlock,
                              Throw sink = Throw::Nothing) {
  EXPECT_EQ(SetUp(encoder, sink), 0);
  HostBitmap bitmap(width, height, onLock, onUnlock);
  return encoder.Encode(&bitmap);
}

std::int32_t AfterDispose(Encoder& encoder, const std::function<std::int32_t(Encoder&)>& call) {
  EXPECT_EQ(SetUp(encoder), 0);
  encoder.Dispose();
  return call(encoder);
}

class FacadeTextTest : public testing::TestWithParam<FacadeTextCase> {};

TEST_P(FacadeTextTest, LastErrorCarriesTheFacadesText) {
  const FacadeTextCase& c = GetParam();
  ScopedMachine machine(MachineDescription::SoftwareOnly());
  Encoder encoder;
  EXPECT_EQ(c.call(encoder), c.expected);
  const std::wstring lastError = HostLastError(encoder);
  EXPECT_TRUE(StartsWith(lastError, c.text)) << std::string(lastError.begin(), lastError.end());
  HostFailures(encoder);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FacadeTextTest,
    testing::Values(
        FacadeTextCase{"SetupAfterDispose",
                       [](Encoder& encoder) { return AfterDispose(encoder, [](Encoder& e) { return SetUp(e); }); },
                       kDisposed, L"Encoder.Setup called after disposal (0xC00D3E85)"},
        FacadeTextCase{"EncodeAfterDispose",
                       [](Encoder& encoder) {
                         return AfterDispose(encoder, [](Encoder& e) {
                           HostBitmap bitmap(kWidth, kHeight, Throw::Nothing, Throw::Nothing);
                           return e.Encode(&bitmap);
                         });
                       },
                       kDisposed, L"Encoder.Encode called after shutdown (0xC00D3E85)"},
        FacadeTextCase{
            "CaptureAfterDispose",
            [](Encoder& encoder) { return AfterDispose(encoder, [](Encoder& e) { return e.EncodeCapturedFrame(); }); },
            kDisposed, L"Encoder.EncodeCapturedFrame called after shutdown (0xC00D3E85)"},
        FacadeTextCase{
            "KeyFrameAfterDispose",
            [](Encoder& encoder) { return AfterDispose(encoder, [](Encoder& e) { return e.ForceKeyFrame(); }); },
            kDisposed, L"Encoder.ForceKeyFrame called after shutdown (0xC00D3E85)"},
        FacadeTextCase{"SetupArguments",
                       [](Encoder& encoder) { return encoder.Setup(0, kHeight, 500000, 30, 0, Sink(Throw::Nothing)); },
                       kInvalidArgument,
                       L"Validate managed encoder setup failed (0x80070057): width=0, height=32, bitrate=500000, "
                       L"callback=present"},
        FacadeTextCase{"NullBitmap",
                       [](Encoder& encoder) {
                         EXPECT_EQ(SetUp(encoder), 0);
                         return encoder.Encode(nullptr);
                       },
                       kNullPointer, L"Validate managed bitmap failed: bitmap is null (0x80004003)"},
        FacadeTextCase{"BitmapWidth",
                       [](Encoder& encoder) {
                         return EncodeAfterSetup(encoder, kWidth + 2, kHeight, Throw::Nothing, Throw::Nothing);
                       },
                       kInvalidArgument,
                       L"Validate managed bitmap size failed (0x80070057): actual=50x32, expectedWidth=48, "
                       L"expectedHeight=32"},
        FacadeTextCase{"BitmapHeight",
                       [](Encoder& encoder) {
                         return EncodeAfterSetup(encoder, kWidth, kHeight + 2, Throw::Nothing, Throw::Nothing);
                       },
                       kInvalidArgument,
                       L"Validate managed bitmap size failed (0x80070057): actual=48x34, expectedWidth=48, "
                       L"expectedHeight=32"},
        FacadeTextCase{"LockThrows",
                       [](Encoder& encoder) {
                         return EncodeAfterSetup(encoder, kWidth, kHeight, Throw::Description, Throw::Nothing);
                       },
                       kFailure, L"Managed bitmap encoding exception: host said no"},
        FacadeTextCase{"LockRunsOutOfMemory",
                       [](Encoder& encoder) {
                         return EncodeAfterSetup(encoder, kWidth, kHeight, Throw::Allocation, Throw::Nothing);
                       },
                       kOutOfMemory, L"Bitmap encoding allocation failed (0x8007000E)"},
        FacadeTextCase{
            "LockThrowsSomethingElse",
            [](Encoder& encoder) { return EncodeAfterSetup(encoder, kWidth, kHeight, Throw::Unknown, Throw::Nothing); },
            kFailure, L"Unknown bitmap encoding exception (0x80004005)"},
        FacadeTextCase{"UnlockThrows",
                       [](Encoder& encoder) {
                         return EncodeAfterSetup(encoder, kWidth, kHeight, Throw::Nothing, Throw::Description);
                       },
                       kFailure, L"Managed bitmap UnlockBits failed: host said no"},
        FacadeTextCase{
            "UnlockThrowsSomethingElse",
            [](Encoder& encoder) { return EncodeAfterSetup(encoder, kWidth, kHeight, Throw::Nothing, Throw::Unknown); },
            kFailure, L"Managed bitmap UnlockBits failed: unknown exception"},
        FacadeTextCase{"SinkThrows",
                       [](Encoder& encoder) {
                         return EncodeAfterSetup(encoder, kWidth, kHeight, Throw::Nothing, Throw::Nothing,
                                                 Throw::Description);
                       },
                       kFailure, L"Managed encoder output callback failed: host said no"},
        FacadeTextCase{"SinkThrowsSomethingElse",
                       [](Encoder& encoder) {
                         return EncodeAfterSetup(encoder, kWidth, kHeight, Throw::Nothing, Throw::Nothing,
                                                 Throw::Unknown);
                       },
                       kFailure, L"Managed encoder output callback failed: unknown exception"}),
    [](const testing::TestParamInfo<FacadeTextCase>& info) { return std::string(info.param.name); });

}  // namespace
