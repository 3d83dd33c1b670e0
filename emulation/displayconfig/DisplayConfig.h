// The display-configuration interface: the active paths from sources
// (desktop views, named like \\.\DISPLAY1) to targets (monitors), and
// per-device facts such as the source's GDI name and the SDR white level.
#pragma once

#include "emulation/com/Results.h"

// The values are separate bits, but the functions take one of them alone, or QDC_ONLY_ACTIVE_PATHS
// together with 0x20.
constexpr UINT32 QDC_ALL_PATHS = 0x1;
constexpr UINT32 QDC_ONLY_ACTIVE_PATHS = 0x2;
constexpr UINT32 QDC_DATABASE_CURRENT = 0x4;

constexpr UINT32 DISPLAYCONFIG_PATH_ACTIVE = 0x1;

// The fixed underlying type keeps the header's layout and lets a packet carry a value not listed
// here.
enum DISPLAYCONFIG_DEVICE_INFO_TYPE : UINT32 {
  DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME = 1,
  DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME = 2,
  DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL = 11,
};

enum DISPLAYCONFIG_MODE_INFO_TYPE : UINT32 {
  DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE = 1,
  DISPLAYCONFIG_MODE_INFO_TYPE_TARGET = 2,
};

enum DISPLAYCONFIG_TOPOLOGY_ID : UINT32 {
  DISPLAYCONFIG_TOPOLOGY_INTERNAL = 0x1,
  DISPLAYCONFIG_TOPOLOGY_EXTEND = 0x4,
};

struct DISPLAYCONFIG_RATIONAL {
  UINT32 Numerator;
  UINT32 Denominator;
};

// `id` is unique only together with adapterId; modeInfoIdx is an index into the mode array filled
// by the same query.
struct DISPLAYCONFIG_PATH_SOURCE_INFO {
  LUID adapterId;
  UINT32 id;
  UINT32 modeInfoIdx;
  UINT32 statusFlags;
};

struct DISPLAYCONFIG_PATH_TARGET_INFO {
  LUID adapterId;
  UINT32 id;
  UINT32 modeInfoIdx;
  UINT32 outputTechnology;
  UINT32 rotation;
  UINT32 scaling;
  DISPLAYCONFIG_RATIONAL refreshRate;
  UINT32 scanLineOrdering;
  BOOL targetAvailable;
  UINT32 statusFlags;
};

struct DISPLAYCONFIG_PATH_INFO {
  DISPLAYCONFIG_PATH_SOURCE_INFO sourceInfo;
  DISPLAYCONFIG_PATH_TARGET_INFO targetInfo;
  UINT32 flags;
};

struct DISPLAYCONFIG_2DREGION {
  UINT32 cx;
  UINT32 cy;
};

// Desktop coordinates: `position` is the top-left corner and is negative for a monitor left of or
// above the origin.
struct DISPLAYCONFIG_SOURCE_MODE {
  UINT32 width;
  UINT32 height;
  UINT32 pixelFormat;
  POINT position;
};

struct DISPLAYCONFIG_VIDEO_SIGNAL_INFO {
  UINT64 pixelRate;
  DISPLAYCONFIG_RATIONAL hSyncFreq;
  DISPLAYCONFIG_RATIONAL vSyncFreq;
  DISPLAYCONFIG_2DREGION activeSize;
  DISPLAYCONFIG_2DREGION totalSize;
  UINT32 videoStandard;
  UINT32 scanLineOrdering;
};

struct DISPLAYCONFIG_TARGET_MODE {
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO targetVideoSignalInfo;
};

// infoType tells which union member is filled; read only that one. `id` repeats the source or
// target id of the path that points here.
struct DISPLAYCONFIG_MODE_INFO {
  DISPLAYCONFIG_MODE_INFO_TYPE infoType;
  UINT32 id;
  LUID adapterId;
  union {
    DISPLAYCONFIG_TARGET_MODE targetMode;
    DISPLAYCONFIG_SOURCE_MODE sourceMode;
  };
};

// Must stay the first member of every request, because the function casts a pointer to it into the
// whole packet. `size` is the size of that whole packet, not of the header.
struct DISPLAYCONFIG_DEVICE_INFO_HEADER {
  DISPLAYCONFIG_DEVICE_INFO_TYPE type;
  UINT32 size;
  LUID adapterId;
  UINT32 id;
};

struct DISPLAYCONFIG_SOURCE_DEVICE_NAME {
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  WCHAR viewGdiDeviceName[32];
};

struct DISPLAYCONFIG_SDR_WHITE_LEVEL {
  DISPLAYCONFIG_DEVICE_INFO_HEADER header;
  // SDR white as a multiple of 80 nits, times 1000.
  ULONG SDRWhiteLevel;
};

// Results are Win32 error codes (ERROR_SUCCESS, ERROR_INVALID_PARAMETER,
// ERROR_INSUFFICIENT_BUFFER, ...), not HRESULTs.
LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* numPathArrayElements, UINT32* numModeInfoArrayElements);
// The counts go in as the arrays' capacity and come out as the elements filled; on an error they
// are unchanged.
LONG QueryDisplayConfig(UINT32 flags, UINT32* numPathArrayElements, DISPLAYCONFIG_PATH_INFO* pathArray,
                        UINT32* numModeInfoArrayElements, DISPLAYCONFIG_MODE_INFO* modeInfoArray,
                        DISPLAYCONFIG_TOPOLOGY_ID* currentTopologyId);
// The caller fills in the header, and the answer is written behind it in the same packet.
LONG DisplayConfigGetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* requestPacket);
