// Identifiers of Media Foundation and the codec API, with their real values.
#pragma once

#include "emulation/com/Guid.h"

// Interfaces.
extern const IID IID_IMFAttributes;
extern const IID IID_IMFMediaType;
extern const IID IID_IMFMediaBuffer;
extern const IID IID_IMFSample;
extern const IID IID_IMFMediaEvent;
extern const IID IID_IMFMediaEventGenerator;
extern const IID IID_IMFMediaEventQueue;
extern const IID IID_IMFAsyncCallback;
extern const IID IID_IMFAsyncResult;
extern const IID IID_IMFTrackedSample;

// Media types.
extern const GUID MFMediaType_Video;
extern const GUID MFVideoFormat_H264;
extern const GUID MFVideoFormat_NV12;
extern const GUID MF_MT_MAJOR_TYPE;
extern const GUID MF_MT_SUBTYPE;
extern const GUID MF_MT_AVG_BITRATE;
extern const GUID MF_MT_FRAME_SIZE;
extern const GUID MF_MT_FRAME_RATE;
extern const GUID MF_MT_PIXEL_ASPECT_RATIO;
extern const GUID MF_MT_INTERLACE_MODE;
extern const GUID MF_MT_MPEG2_PROFILE;
extern const GUID MF_MT_VIDEO_PRIMARIES;
extern const GUID MF_MT_TRANSFER_FUNCTION;
extern const GUID MF_MT_YUV_MATRIX;
extern const GUID MF_MT_VIDEO_NOMINAL_RANGE;
extern const GUID MF_MT_FIXED_SIZE_SAMPLES;
extern const GUID MF_MT_ALL_SAMPLES_INDEPENDENT;
extern const GUID MF_MT_SAMPLE_SIZE;
extern const GUID MF_MT_MPEG_SEQUENCE_HEADER;
extern const GUID MF_MT_USER_DATA;
extern const GUID MF_MT_FRAME_RATE_RANGE_MIN;
extern const GUID MF_MT_FRAME_RATE_RANGE_MAX;
extern const GUID MF_MT_DEFAULT_STRIDE;

// Transforms, their enumeration and activation.
extern const GUID MFT_CATEGORY_VIDEO_ENCODER;
extern const GUID MFT_FRIENDLY_NAME_Attribute;
extern const GUID MFT_TRANSFORM_CLSID_Attribute;
extern const GUID MFT_PROCESS_LOCAL_Attribute;
extern const GUID MFT_ENUM_HARDWARE_URL_Attribute;
extern const GUID MFT_ENUM_ADAPTER_LUID;
extern const GUID MF_TRANSFORM_ASYNC;
extern const GUID MF_TRANSFORM_ASYNC_UNLOCK;
extern const GUID MF_SA_D3D11_AWARE;
extern const CLSID CLSID_CMSH264EncoderMFT;

// Samples.
extern const GUID MFSampleExtension_CleanPoint;
extern const GUID MFSampleExtension_Discontinuity;

// Codec properties (ICodecAPI).
extern const GUID CODECAPI_AVEncCommonRateControlMode;
extern const GUID CODECAPI_AVEncCommonMeanBitRate;
extern const GUID CODECAPI_AVEncCommonMaxBitRate;
extern const GUID CODECAPI_AVEncCommonRealTime;
extern const GUID CODECAPI_AVLowLatencyMode;
extern const GUID CODECAPI_AVEncMPVDefaultBPictureCount;
extern const GUID CODECAPI_AVEncSliceControlMode;
extern const GUID CODECAPI_AVEncSliceControlSize;
extern const GUID CODECAPI_AVEncMPVGOPSize;
extern const GUID CODECAPI_AVEncVideoForceKeyFrame;
