// A host of the Windows test build: registers the test H.264 encoder for
// itself and encodes 30 frames of the synthetic desktop twice, through the
// C++ facade and through the C interface of quenlor.dll, into
// PREFIX-facade.h264 and PREFIX-c.h264. The test that runs it decodes both.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emulation/desktop/SyntheticDesktop.h"
#include "facade/Encoder.h"
#include "facade/quenlor.h"
#include "tests/windows/LocalEncoderRegistration.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFrames = 30;

std::vector<std::uint8_t> Picture(std::uint64_t frame) {
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  QuenlorEmulation::RenderDesktopBgra(pixels.data(), kWidth, kHeight, kWidth * 4, frame);
  return pixels;
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

bool ThroughTheFacade(const std::string& path) {
  std::vector<std::uint8_t> stream;
  Quenlor::Encoder encoder;
  const auto sink = [&stream](std::vector<std::uint8_t> data, std::int32_t, Quenlor::Encoder::FrameType) {
    stream.insert(stream.end(), data.begin(), data.end());
  };
  if (encoder.Setup(kWidth, kHeight, 4'000'000, 30.0f, 1.0f, sink) != 0) {
    std::fprintf(stderr, "facade set-up failed: %ls\n", encoder.LastError().c_str());
    return false;
  }
  for (int frame = 0; frame < kFrames; ++frame) {
    Quenlor::BgraBitmap bitmap(kWidth, kHeight);
    QuenlorEmulation::RenderDesktopBgra(bitmap.Pixels(), kWidth, kHeight, bitmap.Stride(), frame);
    if (encoder.Encode(&bitmap) != 0) {
      std::fprintf(stderr, "facade encode %d failed: %ls\n", frame, encoder.LastError().c_str());
      return false;
    }
  }
  std::printf("facade: %ls\n", encoder.EncoderName().c_str());
  return Write(path, stream);
}

void QUENLOR_CALL Collect(void* userData, const uint8_t* data, int32_t length, int32_t) {
  auto* stream = static_cast<std::vector<std::uint8_t>*>(userData);
  stream->insert(stream->end(), data, data + length);
}

bool ThroughTheCInterface(const std::string& path) {
  std::vector<std::uint8_t> stream;
  quenlor_encoder* encoder = nullptr;
  if (quenlor_encoder_create(&encoder) != QUENLOR_OK) return false;
  bool ok = quenlor_encoder_setup(encoder, kWidth, kHeight, 4'000'000, 30.0f, 1.0f, Collect, &stream) == QUENLOR_OK;
  for (int frame = 0; ok && frame < kFrames; ++frame) {
    const std::vector<std::uint8_t> pixels = Picture(frame);
    ok = quenlor_encoder_encode_bgra(encoder, pixels.data(), kWidth, kHeight, kWidth * 4) == QUENLOR_OK;
  }
  if (!ok) {
    char text[1024] = {};
    quenlor_encoder_last_error(encoder, text, sizeof(text), nullptr);
    std::fprintf(stderr, "C interface failed: %s\n", text);
  }
  quenlor_encoder_destroy(encoder);
  return ok && Write(path, stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-PREFIX\n", argv[0]);
    return 2;
  }
  if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) return 1;
  bool ok = false;
  {
    QuenlorWineTests::LocalEncoderRegistration registration(
        L"Quenlor test H.264 encoder", QuenlorWineTests::EncoderKind::Software, QuenlorTestEncoderOptions{});
    ok = SUCCEEDED(registration.Result()) && ThroughTheFacade(std::string(argv[1]) + "-facade.h264") &&
         ThroughTheCInterface(std::string(argv[1]) + "-c.h264");
  }
  MFShutdown();
  return ok ? 0 : 1;
}
