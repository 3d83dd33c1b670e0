// Direct3D 11 resources. Only the interface chain of a texture so far: the
// engine keeps references to GPU input surfaces; the device comes later.
#pragma once

#include "emulation/com/Unknown.h"

struct ID3D11DeviceChild : IUnknown {};
struct ID3D11Resource : ID3D11DeviceChild {};
struct ID3D11Texture2D : ID3D11Resource {};
