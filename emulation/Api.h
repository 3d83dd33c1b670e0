// Everything the emulated platform declares for system code: reached only
// through platform/Platform.h.
#pragma once

#include "emulation/com/Com.h"
#include "emulation/com/Guid.h"
#include "emulation/com/Results.h"
#include "emulation/com/Types.h"
#include "emulation/com/Unknown.h"
#include "emulation/com/Variant.h"
#include "emulation/com/Win32.h"
#include "emulation/mf/Functions.h"
#include "emulation/mf/Guids.h"
#include "emulation/mf/Interfaces.h"
#include "emulation/mf/Transform.h"
#include "emulation/dxgi/Dxgi.h"
#include "emulation/dxgi/DxgiOutputs.h"
#include "emulation/displayconfig/DisplayConfig.h"
#include "emulation/gdi/Gdi.h"
#include "emulation/d3d11/D3D11.h"
#include "emulation/d3d11/D3D11Video.h"
#include "emulation/d3dcompiler/D3DCompiler.h"
#include "emulation/mf/DxgiInterfaces.h"
#include "emulation/winrt/WinRt.h"
