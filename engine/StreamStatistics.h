// The engine's count of what a host charts; the facade hands it on.
#pragma once

#include "engine/StreamCounters.h"

namespace QuenlorNative {

struct StreamStatistics {
  QUENLOR_STREAM_COUNTERS(QUENLOR_COUNTER_FIELD)
};

}  // namespace QuenlorNative
