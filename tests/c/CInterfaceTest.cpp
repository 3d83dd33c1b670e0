// The C interface on machines built for the case (which a host of the shared
// library cannot install): the monitor handle reaches encoder selection, and
// texts come out as the UTF-8 of the facade's wide text.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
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
};

void QUENLOR_CALL DestroyOnFirstFrame(void* userData, const std::uint8_t*, std::int32_t, std::int32_t) {
  auto* state = static_cast<Destroying*>(userData);
  if (++state->delivered == 1) quenlor_encoder_destroy(state->encoder);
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
}

// Two-, three- and four-byte UTF-8 sequences, through a wide string and back.
constexpr const char* kNonAscii = "T\xC3\xBCr \xE2\x9C\x93 \xF0\x9D\x84\x9E";

void QUENLOR_CALL Throw(void*, const std::uint8_t*, std::int32_t, std::int32_t) {
  throw std::runtime_error(kNonAscii);
}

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
  EXPECT_EQ(failures.substr(0, failures.find("; ")), std::string("Managed encoder output callback failed: ") + kNonAscii);
}

struct NarrowCase {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

void PrintTo(const NarrowCase& test, std::ostream* out) { *out << test.name; }

class NarrowToUtf8Test : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowToUtf8Test, GivesTheUtf8OfEveryCodePoint) {
  EXPECT_EQ(Quenlor::Internal::NarrowToUtf8(GetParam().wide), GetParam().utf8);
}

std::wstring Wide(std::initializer_list<std::uint32_t> units) {
  std::wstring text;
  for (const std::uint32_t unit : units) text.push_back(static_cast<wchar_t>(unit));
  return text;
}

// On Windows wchar_t holds UTF-16 code units, elsewhere code points.
std::wstring Supplementary(std::uint32_t codePoint) {
  if constexpr (sizeof(wchar_t) == 2) {
    return Wide({0xD800 + ((codePoint - 0x10000) >> 10), 0xDC00 + ((codePoint - 0x10000) & 0x3FF)});
  } else {
    return Wide({codePoint});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowToUtf8Test,
    testing::Values(NarrowCase{"Ascii", L"mode=async", "mode=async"},
                    NarrowCase{"LastOfEachLength", Wide({0x7F, 0x7FF, 0xFFFF}), "\x7F\xDF\xBF\xEF\xBF\xBF"},
                    NarrowCase{"FirstOfEachLength", Wide({0x80, 0x800}) + Supplementary(0x10000),
                               "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
                    NarrowCase{"HighestCodePoint", Supplementary(0x10FFFF), "\xF4\x8F\xBF\xBF"},
                    // A lone surrogate is no character: the replacement stands in, the rest is kept.
                    NarrowCase{"LoneHighSurrogate", Wide({'a', 0xD800, 'b'}), "a\xEF\xBF\xBD" "b"},
                    NarrowCase{"LoneLowSurrogate", Wide({0xDC00, 'b'}), "\xEF\xBF\xBD" "b"},
                    NarrowCase{"EmbeddedZero", Wide({'a', 0, 'b'}), std::string("a\0b", 3)}),
    [](const testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

TEST(NarrowToUtf8BeyondUnicodeTest, ValuesPastTheLastCodePointBecomeTheReplacement) {
  if constexpr (sizeof(wchar_t) == 4) {
    EXPECT_EQ(Quenlor::Internal::NarrowToUtf8(Wide({'a', 0x110000, 0xFFFFFFFF})), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  }
}

}  // namespace
