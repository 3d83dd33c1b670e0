// The Windows test build's own H.264 encoder transform (Wine has none): a
// DLL of the test tree, registered by a test process for itself alone with
// MFTRegisterLocal. The shipped library and tool contain none of it.
#pragma once

#include <windows.h>
#include <unknwn.h>

// How one registered encoder behaves; a zero-initialised record is a
// healthy synchronous encoder.
struct QuenlorTestEncoderOptions {
  // An asynchronous transform (MF_TRANSFORM_ASYNC), as hardware encoders
  // are: locked until unlocked, taking input only when it asked for it with
  // METransformNeedInput and announcing output with METransformHaveOutput.
  BOOL asynchronous;
  // A hardware transform, which is asynchronous as well: it names its
  // device in MFT_ENUM_HARDWARE_URL_Attribute, as hardware transforms do.
  BOOL hardware;
  // When not zero, the input after this many frames fails with `failure`.
  UINT32 failAfterFrames;
  HRESULT failure;
  // Refusals that make the caller walk its retry ladders: rate-control modes
  // other than CBR, output types with a pixel aspect ratio, input types with
  // MF_MT_FIXED_SIZE_SAMPLES.
  BOOL refuseVbrModes;
  BOOL refusePixelAspectRatio;
  BOOL refuseInputMetadata;
  // When not zero, the output of this number (counted from 1) is preceded by
  // a stream change: ProcessOutput answers MF_E_TRANSFORM_STREAM_CHANGE, the
  // output type is unset, and the encoder offers a new one (without a
  // sequence header) until the caller sets it. An asynchronous encoder then
  // announces the waiting output again.
  UINT32 streamChangeAtOutput;
};

#if defined(QUENLOR_TEST_ENCODER_BUILD)
#define QUENLOR_TEST_ENCODER_API extern "C" __declspec(dllexport)
#else
#define QUENLOR_TEST_ENCODER_API extern "C" __declspec(dllimport)
#endif

// A class factory for encoders with these options, for MFTRegisterLocal.
QUENLOR_TEST_ENCODER_API HRESULT WINAPI QuenlorCreateTestEncoderFactory(const QuenlorTestEncoderOptions* options,
                                                                        IClassFactory** factory);
