// Failure texts of the system that no test can produce today, each with the
// reason. The coverage check accepts these unseen, and fails when one of them
// is produced after all or no longer exists: then take it off the list.
#pragma once

namespace QuenlorTest {

struct UnreachableFailureText {
  const char* text;
  const char* reason;
};

inline constexpr UnreachableFailureText kUnreachableFailureTexts[] = {
    // Guards of states the engine's own code never creates.
    {"Validate H.264 output sample pointer", "CreateOutputSample is only called with the address of a local pointer"},
    {"Validate CPU-backed NV12 sample", "the converter always yields a non-empty frame for a local sample pointer"},
    {"Validate CPU-backed NV12 input buffer size",
     "Initialize caps the area (the NV12 frame stays below 64 MiB) and configuration caps the stream's cbSize"},
    {"Validate NV12 input sample size", "Initialize caps the area at 44,739,242 pixels, far below a 4 GiB frame"},
    {"Validate H.264 output buffer size",
     "the computed size is clamped to 64 MiB and a stream's own cbSize is checked when it is configured or renegotiated"},
    {"Validate H.264 input sample timing state", "Initialize never leaves a frame-rate numerator of 0"},
    {"Validate H.264 rate-control ICodecAPI", "rate control is configured only with a codec API just queried"},
    {"Read sequence header before encoder initialization", "the sequence header is only read while a transform exists"},
    {"Renegotiate H.264 output before encoder initialization", "renegotiation only follows output of a transform"},
    {"Validate GPU NV12 sample outputs", "the input path passes the addresses of its own sample and texture pointers"},
    {"Validate GPU NV12 texture sample", "only called with a texture the converter just handed out and a local sample pointer"},
    // What the platform never does.
    {"Validate locked NV12 buffer capacity", "a media buffer never locks with less room than it was created with"},
    {"Unlock undersized CPU-backed NV12 buffer", "a media buffer never locks with less room than it was created with"},
    {"Validate H.264 encoder friendly name", "GetAllocatedString never succeeds without a string"},
    {"Validate enumerated H.264 encoder activation", "an encoder enumeration never returns a null activation"},
    // Only an allocation failure reaches these, and none that the allocation
    // tests (tests/facade/EncoderAllocationFailures.cpp) refuse.
    {"Track H.264 encoder input surface", "only an allocation failure of the engine's surface queue"},
    {"Track CPU fallback H.264 encoder input", "only an allocation failure of the engine's surface queue"},
    {"Prepend H.264 sequence header", "only an allocation failure while prepending"},
    {"Force-key-frame allocation failed (0x8007000E)", "ForceKeyFrame allocates nothing"},
    // The engine throws nothing but std::bad_alloc.
    {"Managed encoder setup exception: ", "Initialize throws no other exception"},
    {"Unknown native encoder setup exception (0x80004005)", "Initialize throws no other exception"},
    {"Managed force-key-frame exception: ", "ForceKeyFrame throws no other exception"},
    {"Unknown force-key-frame exception (0x80004005)", "ForceKeyFrame throws no other exception"},
    {"Managed captured-frame encoding exception: ", "EncodeCapturedFrame throws no other exception"},
    {"Unknown captured-frame encoding exception (0x80004005)", "EncodeCapturedFrame throws no other exception"},
    // Encoder output the emulated encoder cannot make: it always frames its
    // output correctly, writes well-formed SPS, and stays far below the limits.
    {"Validate encoded H.264 output length", "needs an encoder-provided sample above 64 MiB"},
    {"Validate normalized H.264 output size", "needs an access unit that grows above 64 MiB when normalised"},
    {"Validate H.264 sequence-header prepend size", "needs a key frame within 1 MiB of 64 MiB"},
    {"Validate renegotiated H.264 output buffer size", "needs an encoder whose cbSize grows above 64 MiB on a stream change"},
    // The GPU converter's guards and the fallbacks of its innermost-failure rule.
    {"Acquire NV12 output surface", "every failure of AcquireOutputSurface records its own text first"},
    {"Convert captured BGRA texture to NV12", "every failure of Blit records its own text first"},
    {"Convert uploaded BGRA texture to NV12", "every failure of Blit records its own text first"},
    {"Create D3D11 NV12 video processor output view", "always replaced by the text of the step that created the surface (the encoder-bound fallback or the pool growth)"},
    {"Create pooled D3D11 NV12 texture", "always replaced by the text of the step that created the surface (the encoder-bound fallback or the pool growth)"},
    {"Grow NV12 output surface pool", "only an allocation failure while the pool grows"},
    {"Store initial NV12 output surface", "only an allocation failure of the pool's first entry"},
    {"Validate D3D11 video processor blit arguments", "Blit is private and only called with a view it holds and a checked out-pointer"},
    // Steps of the GPU converter that its own tests produce and read from
    // LastErrorOperation (tests/convert/D3D11BgraToNv12Test.cpp); a host sees
    // them once the engine's GPU path reports the converter. Take each off as
    // the engine's tests produce it.
    {"Create D3D11 input view for captured texture", "reached by the converter's tests; not yet reported through the engine"},
    {"Create render-target NV12 output surface", "reached by the converter's tests; not yet reported through the engine"},
    {"Get D3D11 immediate context for color conversion", "reached by the converter's tests; not yet reported through the engine"},
    {"Validate CPU BGRA input for D3D11 color conversion", "reached by the converter's tests; not yet reported through the engine"},
    {"Validate CPU BGRA stride for D3D11 color conversion", "reached by the converter's tests; not yet reported through the engine"},
    {"Validate D3D11 BGRA-to-NV12 converter settings", "reached by the converter's tests; not yet reported through the engine"},
    {"Validate GPU texture for D3D11 color conversion", "reached by the converter's tests; not yet reported through the engine"},
    {"Validate captured BGRA texture description", "reached by the converter's tests; not yet reported through the engine"},
    {"Validate captured texture D3D11 device", "reached by the converter's tests; not yet reported through the engine"},
    // Only native capture, which a later issue builds, restores the bitmap converter.
    {"Legacy D3D11 color converter", "RestoreLegacyGpuConverter has no caller before native capture exists"},
    // Steps of Desktop Duplication that its own tests produce and read from
    // LastErrorOperation (tests/capture/DesktopDuplicationCaptureTest.cpp); a
    // host sees them once the engine integrates native capture. Take each off
    // as the engine's tests produce it.
    {"Acquire next Desktop Duplication frame", "reached by the capture tests; not yet reported through the engine"},
    {"Convert Desktop Duplication frame to SDR", "reached by the capture tests; not yet reported through the engine"},
    {"Create IDXGIOutputDuplication", "reached by the capture tests; not yet reported through the engine"},
    {"Draw cursor on Desktop Duplication frame", "reached by the capture tests; not yet reported through the engine"},
    {"Enumerate Desktop Duplication outputs", "reached by the capture tests; not yet reported through the engine"},
    {"Find Desktop Duplication output for monitor", "reached by the capture tests; not yet reported through the engine"},
    {"Get DXGI adapter for Desktop Duplication", "reached by the capture tests; not yet reported through the engine"},
    {"Get GDI device context for cursor composition", "reached by the capture tests; not yet reported through the engine"},
    {"Poll inactive Desktop Duplication session", "reached by the capture tests; not yet reported through the engine"},
    {"Query Desktop Duplication frame texture", "reached by the capture tests; not yet reported through the engine"},
    {"Query IDXGIDevice for Desktop Duplication", "reached by the capture tests; not yet reported through the engine"},
    {"Query IDXGIOutput1", "reached by the capture tests; not yet reported through the engine"},
    {"Query IDXGISurface1 for cursor composition", "reached by the capture tests; not yet reported through the engine"},
    {"Read Desktop Duplication monitor color space", "reached by the capture tests; not yet reported through the engine"},
    {"Read Desktop Duplication output description", "reached by the capture tests; not yet reported through the engine"},
    {"Read cursor for Desktop Duplication composition", "reached by the capture tests; not yet reported through the engine"},
    {"Refresh Desktop Duplication color space", "reached by the capture tests; not yet reported through the engine"},
    {"Release Desktop Duplication frame", "reached by the capture tests; not yet reported through the engine"},
    {"Release GDI device context after cursor composition", "reached by the capture tests; not yet reported through the engine"},
    {"Use rotated Desktop Duplication bitmap capture", "reached by the capture tests; not yet reported through the engine"},
    {"Validate Desktop Duplication arguments", "reached by the capture tests; not yet reported through the engine"},
    {"Validate Desktop Duplication frame outputs", "reached by the capture tests; not yet reported through the engine"},
    {"Validate Desktop Duplication surface size", "reached by the capture tests; not yet reported through the engine"},
    {"Prepare Desktop Duplication frame", "every failure inside frame preparation records its own text first"},
};

}  // namespace QuenlorTest
