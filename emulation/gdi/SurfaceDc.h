// Device contexts handed out by GDI-compatible surfaces, for DrawIconEx.
#pragma once

#include "emulation/d3d11/Texture.h"

namespace QuenlorEmulation {

// The surface whose device context `dc` is, while it is out; else null.
Texture2D* SurfaceOfDc(HDC dc);

}  // namespace QuenlorEmulation
