// The counters a host charts, since the last Setup: they go on across a
// switch of encoder, unlike the diagnostic line's per-stream counters.
//
// One list builds both the engine's StreamStatistics and the public
// Quenlor::EncoderStatistics, so a counter is added in one place. It is
// installed beside facade/Encoder.h and holds nothing of the engine. Append
// only: the public struct's layout follows this order.
#pragma once

#include <cstdint>

#define QUENLOR_STREAM_COUNTERS(COUNTER)                                             \
  COUNTER(calls) /* Encode and EncodeCapturedFrame calls that reached the encoder */ \
  COUNTER(idrFrames)                                                                 \
  COUNTER(intraFrames)                                                               \
  COUNTER(predictedFrames)                                                           \
  COUNTER(bytes)                                                                     \
  COUNTER(droppedFrames)     /* pictures the encoder was not ready to take */        \
  COUNTER(redeliveredFrames) /* a still desktop's picture sent again */              \
  COUNTER(gpuConversions)                                                            \
  COUNTER(cpuConversions)                                                            \
  COUNTER(recoveries) /* switches to another encoder after a hardware failure */     \
  COUNTER(capturePolls)                                                              \
  COUNTER(captureFrames) /* polls that gave a picture, new or sent again */          \
  COUNTER(captureEmpty)  /* polls that found nothing new */

// A counter as a field of a statistics struct.
#define QUENLOR_COUNTER_FIELD(name) std::uint64_t name = 0;
