// Every start code begins with two zero bytes, and in coded slices such
// pairs are rare (emulation prevention sees to that). Scanning for pairs a
// block at a time, with a loop the compiler vectorises, finds start codes at
// a fraction of the cost of visiting every zero byte.
#pragma once

#include <cstdint>

#include "platform/CpuDispatch.h"

namespace QuenlorNative::Internal {

// The first index i >= from with data[i] == data[i + 1] == 0 and i + 1 < length, or length.
std::uint32_t FindZeroPair(const std::uint8_t* data, std::uint32_t length, std::uint32_t from);

// The same scan on the given path, which this processor must be able to run.
std::uint32_t FindZeroPairOn(CpuPath path, const std::uint8_t* data, std::uint32_t length, std::uint32_t from);

}  // namespace QuenlorNative::Internal
