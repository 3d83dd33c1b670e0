// The C interface on machines built for the case (which a host of the shared
// library cannot install): the monitor handle reaches encoder selection,
// texts come out as the UTF-8 of the facade's wide text, and the handle
// survives a sink that destroys it and a call from another thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "facade/Utf8.h"
#include "facade/quenlor.h"
#include "platform/Platform.h"
#include "tests/support/Machines.h"

namespace {

using QuenlorEmulation::ScopedMachine;
using namespace QuenlorTest;

constexpr LUID kFirstGpu{0x1A2B3, 0};
constexpr LUID kSecondGpu{0x4C5D6, 1};

struct Frames {
  std::vector<std::int32_t> types;
};

void QUENLOR_CALL Collect(void* userData, const std::uint8_t* data, std::int32_t length, std::int32_t frameType) {
  EXPECT_NE(data, nullptr);
  EXPECT_GT(length, 0);
  static_cast<Frames*>(userData)->types.push_back(frameType);
}

std::string Read(quenlor_result (*read)(const quenlor_encoder*, char*, std::size_t, std::size_t*),
                 const quenlor_encoder* encoder) {
  std::size_t needed = 0;
  EXPECT_EQ(read(encoder, nullptr, 0, &needed), QUENLOR_E_NOT_SUFFICIENT_BUFFER);
  std::string text(needed, '#');
  EXPECT_EQ(read(encoder, text.data(), text.size(), nullptr), QUENLOR_OK);
  EXPECT_EQ(text.back(), '\0');
  text.pop_back();
  return text;
}

class CEncoder {
 public:
  CEncoder() { EXPECT_EQ(quenlor_encoder_create(&encoder_), QUENLOR_OK); }
  ~CEncoder() { quenlor_encoder_destroy(encoder_); }
  quenlor_encoder* get() const { return encoder_; }

 private:
  quenlor_encoder* encoder_ = nullptr;
};

TEST(CInterfaceTest, TheMonitorHandleChoosesTheEncoderOfItsAdapter) {
  ScopedMachine machine(
      MachineWith({GpuAdapter(L"First GPU", kFirstGpu, 1920), GpuAdapter(L"Second GPU", kSecondGpu, 3840)},
                  {HardwareEncoder(L"First Encoder", kFirstGpu), HardwareEncoder(L"Second Encoder", kSecondGpu)}));
  struct Case {
    HMONITOR monitor;
    const char* encoderName;
  };
  // Without a monitor the first GPU's encoder wins; the monitor at x = 3900 is the second GPU's.
  const Case cases[] = {{nullptr, "First Encoder [First GPU]"},
                        {MonitorFromPoint(POINT{3900, 10}, MONITOR_DEFAULTTONULL), "Second Encoder [Second GPU]"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.encoderName);
    CEncoder encoder;
    Frames frames;
    ASSERT_EQ(quenlor_encoder_setup_with_monitor(encoder.get(), 320, 240, 1000000, 30.0f, 1.0f, Collect, &frames,
                                                 test.monitor),
              QUENLOR_OK);
    EXPECT_EQ(Read(quenlor_encoder_encoder_name, encoder.get()), test.encoderName);
    std::int32_t hardware = -1;
    ASSERT_EQ(quenlor_encoder_is_hardware_accelerated(encoder.get(), &hardware), QUENLOR_OK);
    EXPECT_EQ(hardware, 1);
    Quenlor::BgraBitmap bitmap = DesktopBitmap(320, 240, 0);
    // The asynchronous hardware encoder hands the first frame back within a few calls.
    for (int call = 0; call < 4 && frames.types.empty(); ++call) {
      ASSERT_EQ(quenlor_encoder_encode_bgra(encoder.get(), bitmap.Pixels(), 320, 240, bitmap.Stride()), QUENLOR_OK);
    }
    ASSERT_FALSE(frames.types.empty());
    EXPECT_EQ(frames.types.front(), QUENLOR_FRAME_IDR);
  }
}

struct Destroying {
  quenlor_encoder* encoder = nullptr;
  int delivered = 0;
  quenlor_result captureAfterDestroy = QUENLOR_OK;
};

void QUENLOR_CALL DestroyOnFirstFrame(void* userData, const std::uint8_t*, std::int32_t, std::int32_t) {
  auto* state = static_cast<Destroying*>(userData);
  if (++state->delivered != 1) return;
  quenlor_encoder_destroy(state->encoder);
  // A call that would run the sink refuses the destroyed handle as it enters.
  state->captureAfterDestroy = quenlor_encoder_encode_captured_frame(state->encoder);
}

TEST(CInterfaceTest, ASinkThatDestroysTheEncoderGetsNoMoreFramesOfThatCall) {
  // Three outputs per input, so frames are still waiting when the sink destroys the encoder.
  MachineDescription description = MachineDescription::SoftwareOnly();
  description.encoders.front().behaviour.outputsPerInput = 3;
  ScopedMachine machine(description);
  Destroying state;
  ASSERT_EQ(quenlor_encoder_create(&state.encoder), QUENLOR_OK);
  ASSERT_EQ(quenlor_encoder_setup(state.encoder, 64, 48, 0, 30.0f, 1.0f, DestroyOnFirstFrame, &state), QUENLOR_OK);
  Quenlor::BgraBitmap bitmap = DesktopBitmap(64, 48, 0);
  EXPECT_EQ(quenlor_encoder_encode_bgra(state.encoder, bitmap.Pixels(), 64, 48, bitmap.Stride()), QUENLOR_OK);
  EXPECT_EQ(state.delivered, 1);
  EXPECT_EQ(state.captureAfterDestroy, QUENLOR_E_HANDLE);
}

// Two-, three- and four-byte UTF-8 sequences, through a wide string and back.
constexpr const char* kNonAscii = "T\xC3\xBCr \xE2\x9C\x93 \xF0\x9D\x84\x9E";

void QUENLOR_CALL Throw(void*, const std::uint8_t*, std::int32_t, std::int32_t) { throw std::runtime_error(kNonAscii); }

TEST(CInterfaceTest, TextsAreTheUtf8OfTheFacadesText) {
  // The software encoder delivers within the call, so the first Encode meets the sink.
  ScopedMachine machine(QuenlorEmulation::MachineDescription::SoftwareOnly());
  CEncoder encoder;
  ASSERT_EQ(quenlor_encoder_setup(encoder.get(), 64, 48, 0, 30.0f, 1.0f, Throw, nullptr), QUENLOR_OK);
  Quenlor::BgraBitmap bitmap = DesktopBitmap(64, 48, 0);
  // The facade catches what the sink throws; nothing crosses the C boundary.
  EXPECT_EQ(quenlor_encoder_encode_bgra(encoder.get(), bitmap.Pixels(), 64, 48, bitmap.Stride()), QUENLOR_E_FAIL);
  const std::string error = Read(quenlor_encoder_last_error, encoder.get());
  EXPECT_EQ(error.substr(0, error.find("; native=")),
            std::string("Managed encoder output callback failed: ") + kNonAscii);
  const std::string failures = Read(quenlor_encoder_diagnostic_failures, encoder.get());
  EXPECT_EQ(failures.substr(0, failures.find("; ")),
            std::string("Managed encoder output callback failed: ") + kNonAscii);
}

// Thread A's sink holds A inside its call until thread B has tried one.
TEST(CInterfaceTest, ACallOverlappingAnotherThreadsCallIsBusy) {
  ScopedMachine machine(QuenlorEmulation::MachineDescription::SoftwareOnly());
  struct Overlap {
    quenlor_encoder* encoder = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool tried = false;
  } overlap;
  const auto hold = [](void* userData, const std::uint8_t*, std::int32_t, std::int32_t) {
    auto* state = static_cast<Overlap*>(userData);
    std::unique_lock<std::mutex> lock(state->mutex);
    state->inside = true;
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return state->tried; });
  };
  ASSERT_EQ(quenlor_encoder_create(&overlap.encoder), QUENLOR_OK);
  ASSERT_EQ(quenlor_encoder_setup(overlap.encoder, 64, 48, 0, 30.0f, 1.0f, hold, &overlap), QUENLOR_OK);
  Quenlor::BgraBitmap bitmap = DesktopBitmap(64, 48, 0);
  quenlor_result first = QUENLOR_E_FAIL;
  std::thread a(
      [&] { first = quenlor_encoder_encode_bgra(overlap.encoder, bitmap.Pixels(), 64, 48, bitmap.Stride()); });
  quenlor_result forced = QUENLOR_OK;
  std::string error;
  {
    std::unique_lock<std::mutex> lock(overlap.mutex);
    overlap.changed.wait(lock, [&] { return overlap.inside; });
    forced = quenlor_encoder_force_key_frame(overlap.encoder);
    error = Read(quenlor_encoder_last_error, overlap.encoder);
    overlap.tried = true;
    overlap.changed.notify_all();
  }
  a.join();
  EXPECT_EQ(forced, QUENLOR_E_BUSY);
  EXPECT_EQ(error, Quenlor::Internal::NarrowToUtf8(Quenlor::Encoder::kBusyText));
  EXPECT_EQ(first, QUENLOR_OK);
  EXPECT_EQ(quenlor_encoder_force_key_frame(overlap.encoder), QUENLOR_OK);
  quenlor_encoder_destroy(overlap.encoder);
}

}  // namespace
