// CPU conversion of a BGRA image to BT.709 limited-range NV12.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/CpuDispatch.h"
#include "platform/Result.h"

namespace QuenlorNative {

// `source` points at the top row; rows are `sourceStride` bytes apart (negative
// for an image stored bottom-up). Width and height must be even. On success
// `destination` holds exactly width * height * 3 / 2 bytes: the luma plane,
// then interleaved Cb, Cr at half resolution.
HRESULT ConvertBgraToNv12(const std::uint8_t* source, std::int32_t sourceStride, std::uint32_t width,
                          std::uint32_t height, std::vector<std::uint8_t>& destination);

namespace Internal {

// The same conversion on the given path, which this processor must be able
// to run (CpuCanRun); ConvertBgraToNv12 uses SelectedCpuPath().
HRESULT ConvertBgraToNv12On(CpuPath path, const std::uint8_t* source, std::int32_t sourceStride, std::uint32_t width,
                            std::uint32_t height, std::vector<std::uint8_t>& destination);

}  // namespace Internal

}  // namespace QuenlorNative
