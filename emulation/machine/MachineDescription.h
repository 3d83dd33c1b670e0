// What a virtual machine is made of: graphics adapters with their outputs and
// monitors, the encoder transforms it offers, its modules and exports, and
// its operating-system version. Plain data: tests build one for their case.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulation/com/Guid.h"
#include "emulation/com/Results.h"
#include "emulation/mf/Guids.h"

namespace QuenlorEmulation {

enum class DesktopSource {
  Synthetic,  // a deterministic desktop-like picture
  X11Screen,  // the X11 screen this process can reach
};

struct MonitorDescription {
  std::wstring deviceName;  // as DXGI_OUTPUT_DESC.DeviceName, e.g. \\.\DISPLAY1
  RECT desktopCoordinates{0, 0, 1920, 1080};
  std::uint32_t rotation = 1;  // DXGI_MODE_ROTATION_IDENTITY
  bool hdr = false;
  float sdrWhiteNits = 80.0f;
  float peakLuminanceNits = 270.0f;
  DesktopSource source = DesktopSource::Synthetic;
  // X11Screen: the display to read ("" for the one DISPLAY names). The
  // screen's size is the monitor's (see ShowX11ScreenOnEveryMonitor).
  std::string x11Display;
  // The synthetic desktop moves on one picture per period of the machine's
  // clock; 0 keeps it still until a test changes it.
  std::uint32_t desktopFramePeriodMs = 16;
  bool inDisplayConfig = true;  // listed among the active display-configuration paths
  // The pointer at start: its position on this monitor and whether it shows.
  POINT pointer{960, 540};
  bool pointerVisible = true;
};

// What the Direct3D 11 video processor of an adapter can do.
struct VideoProcessorDescription {
  bool available = true;              // the device answers ID3D11VideoDevice
  bool bgraInput = true;              // CheckVideoProcessorFormat: B8G8R8A8 as input
  bool nv12Output = true;             // CheckVideoProcessorFormat: NV12 as output
  std::uint32_t rateConversions = 1;  // RateConversionCapsCount
};

struct AdapterDescription {
  std::wstring description;
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
  LUID luid{0, 0};
  std::uint32_t flags = 0;  // DXGI_ADAPTER_FLAG_*
  std::vector<MonitorDescription> outputs;
  // Direct3D 11 on this adapter.
  std::uint32_t maxFeatureLevel = 0xb100;  // D3D_FEATURE_LEVEL_11_1
  bool rejectsFeatureLevel11_1 = false;    // a Windows 7-era runtime: a level list naming 11_1 is E_INVALIDARG
  bool videoEncoderTextures = true;        // NV12 textures may bind D3D11_BIND_VIDEO_ENCODER
  VideoProcessorDescription videoProcessor;
};

// How an encoder's output is framed.
enum class EncodedFraming {
  AnnexB,           // 4-byte start codes throughout
  AnnexBThreeByte,  // 3-byte start codes
  LengthPrefixed,   // 4-byte big-endian lengths
};

// Which parameter sets an encoder writes in front of each key frame. Drivers
// that write only one of them in band exist; a stream needs both.
enum class InBandHeaders {
  SpsAndPps,
  None,     // only in the output type's sequence header
  SpsOnly,  // the PPS only in the output type
  PpsOnly,  // the SPS only in the output type
};

// An output type an encoder offers after a stream change. An attribute left
// empty is not in the type (the encoder keeps its current value when such a
// type is set).
struct OfferedOutputType {
  GUID subtype = MFVideoFormat_H264;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> frameSize;  // width, height
  std::optional<std::pair<std::uint32_t, std::uint32_t>> frameRate;  // numerator, denominator
  std::optional<std::uint32_t> profile;
};

// The ways real drivers differ, as settings of the emulated encoder.
struct EncoderBehaviour {
  std::vector<std::uint32_t> acceptedProfiles{66, 77, 100};
  bool rejectsPixelAspectRatio = false;         // on the output type
  bool rejectsColorAttributes = false;          // on the output type
  bool rejectsOptionalInputAttributes = false;  // anything beyond size, rate and interlace on the input type
  bool streamIdsNotImplemented = true;          // GetStreamIDs answers E_NOTIMPL
  std::uint32_t inputStreamId = 0;
  std::uint32_t outputStreamId = 0;
  std::uint32_t inputStreams = 1;
  std::uint32_t outputStreams = 1;
  bool providesSamples = false;  // MFT_OUTPUT_STREAM_PROVIDES_SAMPLES
  std::uint32_t inputSize = 0;   // cbSize and cbAlignment of the stream infos
  std::uint32_t inputAlignment = 0;
  std::uint32_t outputSize = 0;  // 0: the frame size plus headroom
  std::uint32_t outputAlignment = 0;
  EncodedFraming framing = EncodedFraming::AnnexB;
  bool sequenceHeaderInType = true;  // MF_MT_MPEG_SEQUENCE_HEADER on the current output type
  // Bytes the current output type carries as its sequence header instead of
  // the encoder's own SPS and PPS, as a driver that gets them wrong does.
  std::optional<std::vector<std::uint8_t>> typeSequenceHeader;
  InBandHeaders inBandHeaders = InBandHeaders::SpsAndPps;
  bool cleanPointOnKeyFrames = true;       // MFSampleExtension_CleanPoint
  bool keyFramesAsIntra = false;           // requested key frames after the first are non-IDR I pictures
  std::uint32_t outputsPerInput = 1;       // a synchronous encoder giving several samples per input
  std::uint32_t initialInputRequests = 1;  // asynchronous: METransformNeedInput events at stream start
  // Outputs (counted from 0) before which the encoder reports a stream change
  // and offers `changedTypes` (or one type like the current) until one is set.
  // An asynchronous encoder raises METransformHaveOutput again once it is.
  std::vector<std::uint64_t> streamChangeBeforeOutputs;
  std::vector<OfferedOutputType> changedTypes;
  // With a stream change the output stream takes this identifier and
  // ProcessOutput reports MFT_PROCESS_OUTPUT_STATUS_NEW_STREAMS.
  std::optional<std::uint32_t> outputStreamIdAfterChange;
  // A synchronous encoder holding more output flags each sample but the last
  // MFT_OUTPUT_DATA_BUFFER_INCOMPLETE.
  bool flagsIncompleteOutput = false;
  // Outputs (counted from 0) before which the encoder hands back one sample
  // with no data, as some drivers do while they wait.
  std::vector<std::uint64_t> emptySampleBeforeOutputs;
  // Asynchronous: after this many inputs an MEError event carries `errorEventStatus`.
  std::optional<std::uint64_t> errorEventAfterInputs;
  HRESULT errorEventStatus = E_FAIL;
  bool offersCodecApi = true;
  std::vector<GUID> refusedCodecProperties;  // SetValue answers E_INVALIDARG
  std::vector<std::uint32_t> refusedRateControlModes;
  std::optional<std::uint64_t> requestsInputFor;  // asynchronous: no METransformNeedInput after this many inputs
  bool supportsShutdown = true;                   // IMFShutdown
  const char* preset = "ultrafast";               // libx264 speed preset
  // Asynchronous: encodes on a thread of its own, as a GPU's encoder engine
  // does, so that events come from that thread and a picture is encoded
  // while the host prepares the next one.
  bool encodesOnWorkerThread = false;
  // On a worker thread: the pictures it takes before one is encoded (one
  // METransformNeedInput for each at the start of a stream, and one each
  // time a picture is done).
  std::uint32_t inputQueueDepth = 1;
  // On a worker thread: encoded pictures it keeps back before handing them
  // out, as drivers without low-latency mode do; MFT_MESSAGE_COMMAND_DRAIN
  // hands them out.
  std::uint32_t heldPictures = 0;
  // Asynchronous: raises METransformDrainComplete at the end of a drain; a
  // driver that never does leaves its host to give up waiting.
  bool completesDrain = true;
  // On a worker thread: the time a 1920x1080 picture takes (scaled by the
  // picture's area). Real time when the machine's clock is; under a test's
  // manual clock no time passes, so tests never wait for it.
  std::uint32_t encodeMicrosecondsAt1080p = 0;
  // Runs on the encoding thread before each picture (inputs counted from 0)
  // is encoded, while it still holds its input sample: a test can hold the
  // encoder busy and see where it works.
  std::function<void(std::uint64_t input)> beforeEncoding;
  std::vector<std::uint64_t> droppedInputs;  // inputs (counted from 0) taken but never encoded
  // Ways a driver dies while streaming; inputs are counted from 0 for each
  // transform made. From input `failsInputFrom` on, ProcessInput answers
  // `inputFailure`; with `removesAdapterDevice` the first such failure also
  // removes every Direct3D 11 device on the encoder's adapter, as a GPU reset does.
  std::optional<std::uint64_t> failsInputFrom;
  HRESULT inputFailure = DXGI_ERROR_DEVICE_REMOVED;
  bool removesAdapterDevice = false;
  // The first such failure kills the encoder for the machine's life: making
  // another transform of it (through any enumeration) fails with `inputFailure`.
  bool staysDead = false;
  // Asynchronous: once this many inputs were taken, GetEvent answers `eventFailure`.
  std::optional<std::uint64_t> eventsFailAfterInputs;
  HRESULT eventFailure = E_FAIL;
};

struct EncoderDescription {
  std::wstring friendlyName;  // empty: the activation carries no MFT_FRIENDLY_NAME_Attribute
  CLSID clsid = GUID_NULL;
  bool hardware = false;
  std::optional<LUID> adapterLuid;  // hardware encoders are bound to one adapter
  // Its activation object carries MFT_ENUM_ADAPTER_LUID. Microsoft documents
  // the attribute only as MFTEnum2's filter, so both kinds are modelled.
  bool activationNamesAdapter = false;
  bool asynchronous = false;
  bool d3d11Aware = false;
  bool createdByClsid = false;  // CoCreateInstance can make it
  bool listed = true;           // the enumerations list it
  EncoderBehaviour behaviour;
};

using ExportedFunction = std::intptr_t (*)();

struct ModuleDescription {
  std::wstring name;  // lower case, with its extension, e.g. mfplat.dll
  std::vector<std::pair<std::string, ExportedFunction>> exports;
  bool loadedAtStart = true;  // GetModuleHandleW finds it without LoadLibraryW
};

struct OsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
  std::uint32_t build = 22631;
};

// Windows Graphics Capture as the machine's Windows offers it. Its classes
// are registered from build 18362 on (the first with free-threaded frame
// pools and items made for a monitor); sessions answer
// IGraphicsCaptureSession2 from build 19041 on.
struct GraphicsCaptureDescription {
  bool supported = true;             // IsSupported: false where nothing can be captured (no compositor)
  bool cursorCaptureControl = true;  // false: sessions lack IGraphicsCaptureSession2 whatever the build
  // Whether the user allowed capture without the coloured border (consent
  // through GraphicsCaptureAccess); without it a session accepts
  // IsBorderRequired = false and draws the border all the same.
  bool borderlessAccess = true;
  // Buffers a frame pool has beyond those it was asked for, so that a test
  // can let more than two frames wait in a pool.
  std::uint32_t extraPoolBuffers = 0;
  // The bind flags of the pool's buffers, which Windows does not document.
  // Shader resource alone is the least a caller can count on, and a buffer
  // bound so is refused as video processor input.
  std::uint32_t poolBindFlags = 0x8;  // D3D11_BIND_SHADER_RESOURCE
};

struct MachineDescription {
  std::vector<AdapterDescription> adapters;
  // The newest IDXGIOutputN the outputs answer: 6 on Windows 10 1703 and
  // later, 1 on Windows 8 (no DuplicateOutput1, no GetDesc1).
  std::uint32_t dxgiOutputVersion = 6;
  // The host process is per-monitor DPI aware; DuplicateOutput1 refuses a
  // host that is not.
  bool perMonitorDpiAware = true;
  std::vector<EncoderDescription> encoders;
  std::vector<ModuleDescription> modules;
  OsVersion osVersion;
  GraphicsCaptureDescription graphicsCapture;

  // A desktop PC: one discrete virtual GPU driving one synthetic monitor, with
  // a hardware H.264 encoder, and the basic render adapter with the
  // platform's software encoder (the `default` named machine).
  static MachineDescription Default();
  // No GPU: the basic software render adapter drives the monitor and only
  // the platform's software H.264 encoder exists (`software-only`).
  static MachineDescription SoftwareOnly();

  ModuleDescription* FindModule(const std::wstring& name);
  // Removes a module, or one export of it; true when something was removed.
  bool RemoveModule(const std::wstring& name);
  bool RemoveExport(const std::wstring& module, const std::string& exportName);
};

template <class Function>
ExportedFunction AsExport(Function* function) {
  return reinterpret_cast<ExportedFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace QuenlorEmulation
