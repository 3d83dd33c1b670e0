// Codec properties as the codec API takes them: VT_BOOL (VARIANT_TRUE or
// VARIANT_FALSE) and VT_UI4. Defined beside their use, in CodecProperties.cpp.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace QuenlorNative::Internal {

HRESULT SetBooleanCodecProperty(ICodecAPI* codecApi, const GUID& property, bool value);
HRESULT SetUnsignedCodecProperty(ICodecAPI* codecApi, const GUID& property, std::uint32_t value);

}  // namespace QuenlorNative::Internal
