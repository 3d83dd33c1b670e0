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
    {"Validate GPU NV12 texture sample",
     "only called with a texture the converter just handed out and a local sample pointer"},
    // What the platform never does.
    {"Validate locked NV12 buffer capacity", "a media buffer never locks with less room than it was created with"},
    {"Unlock undersized CPU-backed NV12 buffer", "a media buffer never locks with less room than it was created with"},
    {"Validate H.264 encoder friendly name", "GetAllocatedString never succeeds without a string"},
    {"Validate enumerated H.264 encoder activation", "an encoder enumeration never returns a null activation"},
    // Only an allocation failure reaches these, and none that the allocation
    // tests (tests/facade/EncoderAllocationFailures.cpp) refuse.
    {"Track H.264 encoder input surface", "only an allocation failure of the engine's surface queue"},
    {"Create GPU input surface owner", "only an allocation failure of the engine's sample-owner callback"},
    {"Prepend H.264 sequence header", "only an allocation failure while prepending"},
    {"Force-key-frame allocation failed (0x8007000E)", "ForceKeyFrame allocates nothing"},
    // The engine throws nothing but std::bad_alloc.
    {"Managed encoder setup exception: ", "Initialize throws no other exception"},
    {"Unknown native encoder setup exception (0x80004005)", "Initialize throws no other exception"},
    {"Managed force-key-frame exception: ", "ForceKeyFrame throws no other exception"},
    {"Managed flush exception: ", "Flush throws no other exception"},
    {"Flush allocation failed (0x8007000E)",
     "the engine's drain turns its own allocation failures into E_OUTOFMEMORY; only copying a held picture for the "
     "sink could throw, which the allocation suite's encoders (holding nothing) never reach"},
    {"Unknown flush exception (0x80004005)", "Flush throws no other exception"},
    {"Unknown force-key-frame exception (0x80004005)", "ForceKeyFrame throws no other exception"},
    {"Managed bit-rate change exception: ", "SetBitrate throws no other exception"},
    {"Unknown bit-rate change exception (0x80004005)", "SetBitrate throws no other exception"},
    {"Managed captured-frame encoding exception: ", "EncodeCapturedFrame throws no other exception"},
    {"Unknown captured-frame encoding exception (0x80004005)", "EncodeCapturedFrame throws no other exception"},
    // Encoder output the emulated encoder cannot make: it always frames its
    // output correctly, writes well-formed SPS, and stays far below the limits.
    {"Validate encoded H.264 output length", "needs an encoder-provided sample above 64 MiB"},
    {"Validate normalized H.264 output size", "needs an access unit that grows above 64 MiB when normalised"},
    {"Validate H.264 sequence-header prepend size", "needs a key frame within 1 MiB of 64 MiB"},
    {"Validate renegotiated H.264 output buffer size",
     "needs an encoder whose cbSize grows above 64 MiB on a stream change"},
    // The GPU converter's guards and the fallbacks of its innermost-failure rule.
    {"Acquire NV12 output surface", "every failure of AcquireOutputSurface records its own text first"},
    {"Convert captured BGRA texture to NV12", "every failure of Blit records its own text first"},
    {"Convert uploaded BGRA texture to NV12", "every failure of Blit records its own text first"},
    {"Create D3D11 NV12 video processor output view",
     "always replaced by the text of the step that created the surface (the encoder-bound fallback or the pool growth)"},
    {"Create pooled D3D11 NV12 texture",
     "always replaced by the text of the step that created the surface (the encoder-bound fallback or the pool growth)"},
    {"Grow NV12 output surface pool", "only an allocation failure while the pool grows"},
    {"Store initial NV12 output surface", "only an allocation failure of the pool's first entry"},
    {"Validate D3D11 video processor blit arguments",
     "Blit is private and only called with a view it holds and a checked out-pointer"},
    // The converter's argument checks, which the engine's calls always pass:
    // bitmaps go to it only in its bitmap configuration, with pixels and a
    // stride; captured textures come from a backend on its own device, at the
    // size it was set up for (a different size sets it up again first).
    {"Validate CPU BGRA input for D3D11 color conversion",
     "the engine converts bitmaps on the GPU only while the converter takes CPU input"},
    {"Validate D3D11 BGRA-to-NV12 converter settings",
     "Initialize checks the encode size and frame rate, and a capture size is never 0"},
    {"Validate GPU texture for D3D11 color conversion", "only called with a texture a backend just delivered"},
    {"Validate captured BGRA texture description", "a frame of another size sets the converter up for that size first"},
    {"Validate captured texture D3D11 device", "the backends capture on the encoder's own device"},
    // Desktop Duplication's guards, which the engine never trips: it starts
    // capture only with its device and monitor, polls only a running session
    // with the addresses of its own locals, and every failure inside frame
    // preparation records its own step first.
    {"Validate Desktop Duplication arguments", "native capture starts only with a device and a monitor"},
    {"Validate Desktop Duplication frame outputs", "the engine polls with the addresses of its own locals"},
    {"Poll inactive Desktop Duplication session", "the engine polls only a backend that reports itself active"},
    {"Prepare Desktop Duplication frame", "every failure inside frame preparation records its own text first"},
    // The capture path's guards and its allocation failures.
    {"Configure capture D3D11 color converter", "the converter names the step of every failure of its set-up"},
    {"Validate captured texture encoding state",
     "capture runs only while GPU conversion is on: each step that turns it off stops capture too"},
    {"Validate captured GPU sample inputs", "only called with a polled texture and the addresses of local pointers"},
    {"Track captured-texture input surface", "only an allocation failure of the engine's surface queue"},
    // A frame passes the size check only at the size its backend started
    // with, which is the size the converter was set up for then; a frame of
    // another size makes capture start again instead.
    {"Resize captured frame color conversion", "a frame that reaches it always has the converter's input size"},
    // Windows Graphics Capture's guards, which the engine never trips.
    {"Validate Windows Graphics Capture arguments", "native capture starts only with a device and a monitor"},
    {"Validate Windows Graphics Capture frame outputs", "the engine polls with the addresses of its own locals"},
    {"Poll inactive Windows Graphics Capture frame pool", "the engine polls only a backend that reports itself active"},
};

}  // namespace QuenlorTest
