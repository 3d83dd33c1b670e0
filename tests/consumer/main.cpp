// A host using the public encoder: a few frames in, access units out.
#include <cstdio>
#include <vector>

#include "facade/Encoder.h"

int main() {
  Quenlor::Encoder encoder;
  int frames = 0;
  const std::int32_t setup =
      encoder.Setup(64, 64, 500000, 30.0f, 1.0f,
                    [&](std::vector<std::uint8_t>, std::int32_t, Quenlor::Encoder::FrameType) { ++frames; });
  Quenlor::BgraBitmap bitmap(64, 64);
  for (int index = 0; setup >= 0 && index < 3; ++index) encoder.Encode(&bitmap);
  // A hardware encoder may still hold the last picture when the host stops.
  const bool ok = setup >= 0 && frames >= 2;
  std::printf("consumer: %s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
