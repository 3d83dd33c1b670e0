// Memory buffers the engine makes for the encoder transform's streams.
#pragma once

#include <cstdint>

#include "engine/MediaFoundationFunctions.h"
#include "platform/Platform.h"

namespace QuenlorNative::Internal {

// A memory buffer of `size` bytes with the stream's alignment (0 = none needed).
HRESULT CreateStreamBuffer(const MediaFoundationFunctions& mediaFoundation, DWORD size, DWORD alignment,
                           IMFMediaBuffer** buffer);

// Size of an output buffer the engine allocates itself.
std::uint32_t CalculateOutputBufferSize(std::uint32_t width, std::uint32_t height, std::uint32_t requestedSize);

}  // namespace QuenlorNative::Internal
