// The emulated H.264 encoder transform: synchronous or asynchronous,
// software or hardware, with the behaviours of its description, running
// libx264 so that its output is real, decodable H.264.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "emulation/d3d11/D3D11.h"
#include "emulation/d3d11/TexturePages.h"
#include "emulation/machine/MachineDescription.h"
#include "emulation/mf/CoreObjects.h"
#include "emulation/mf/DxgiInterfaces.h"
#include "emulation/mf/Events.h"
#include "emulation/mf/Transform.h"
#include "emulation/mf/encoders/EncodeWorker.h"
#include "emulation/mf/encoders/X264Session.h"

namespace QuenlorEmulation {

class H264EncoderTransform final : public ComObject<IMFTransform, ICodecAPI, IMFMediaEventGenerator, IMFShutdown> {
 public:
  explicit H264EncoderTransform(const EncoderDescription& description);
  ~H264EncoderTransform() override;
  // Makes the transform's own attribute store and event queue; a transform
  // whose Initialize failed is not handed out.
  HRESULT Initialize();

  // IMFTransform
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override;
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD inputIdArraySize, DWORD* inputIds, DWORD outputIdArraySize,
                                         DWORD* outputIds) override;
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* info) override;
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* info) override;
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) override;
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR parameter) override;
  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                          DWORD* status) override;
  // ICodecAPI
  HRESULT STDMETHODCALLTYPE IsSupported(const GUID* api) override;
  HRESULT STDMETHODCALLTYPE GetValue(const GUID* api, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* value) override;
  // IMFMediaEventGenerator (asynchronous transforms)
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                       const PROPVARIANT* value) override;
  // IMFShutdown
  HRESULT STDMETHODCALLTYPE Shutdown() override;

 protected:
  void* FindInterface(REFIID iid) override;

 private:
  struct PendingOutput {
    EncodedPicture picture;
    LONGLONG time = 0;
    LONGLONG duration = 0;
  };

  // One input picture on its way to the encoder.
  struct Picture {
    std::vector<std::uint8_t> nv12;                 // a picture from system memory
    QuenlorNative::ComPtr<IMFMediaBuffer> surface;  // a DXGI surface, held in `surfacePages` by ReadSurface
    // The surface's texture as it was read, without a copy: the encoder
    // reads it where it is, as a hardware encoder reads video memory.
    PageSnapshot surfacePages;
    std::uint32_t surfacePitch = 0;
    std::uint32_t surfaceRows = 0;            // luma rows: the chroma rows come after them
    QuenlorNative::ComPtr<IMFSample> sample;  // held until the surface is read
    std::chrono::microseconds encodeTime{0};  // the time the worker spends on it
    LONGLONG time = 0;
    LONGLONG duration = 0;
    PictureRequest request = PictureRequest::Automatic;
    std::uint64_t index = 0;  // inputs before this one
  };

  IMFTransform* Self() { return static_cast<IMFTransform*>(this); }
  // Asynchronous transforms refuse everything until unlocked.
  HRESULT CheckUnlocked();
  HRESULT CheckStream(DWORD id, bool input) const;
  // A type set while a stream change waits may leave out what it keeps.
  HRESULT CompleteChangedType(IMFMediaType* type) const;
  HRESULT BuildOfferedType(DWORD typeIndex, IMFMediaType** type) const;
  HRESULT DeliverEmptySample(MFT_OUTPUT_DATA_BUFFER& target);
  HRESULT CheckOutputType(IMFMediaType* type) const;
  HRESULT CheckInputType(IMFMediaType* type) const;
  HRESULT ConfigureEncoder();
  HRESULT BuildCurrentOutputType(IMFMediaType** type);
  HRESULT RequestInput();  // with stateMutex_ held
  HRESULT ReadPicture(IMFSample* sample, Picture& picture);
  // A DXGI surface sample: of this transform's device, NV12 of the frame size.
  HRESULT TakeSurface(IMFMediaBuffer* buffer, Picture& picture);
  HRESULT ReadSurface(Picture& picture);
  HRESULT AttachDeviceManager(ULONG_PTR manager);
  void DetachDeviceManager();
  // Encodes and queues the outputs in `into` (pending_, or held_ on a worker).
  HRESULT EncodePicture(const Picture& picture, std::deque<PendingOutput>& into);
  // A picture on the worker: read, encoded, announced, and input asked for.
  HRESULT SubmitToWorker(Picture picture);
  void EncodeOnWorker(Picture& picture);
  // With stateMutex_ held: hands out held pictures beyond those the
  // encoder keeps back (all of them when `all`), one METransformHaveOutput each.
  void ReleaseHeldOutputs(bool all);
  // With stateMutex_ held: METransformNeedInput for every free place of the worker's queue.
  void RequestFreeInputs();
  std::chrono::microseconds EncodeTime() const;
  // With stateMutex_ held: an event of the worker's current moment, queued
  // with the others of that moment by FlushWorkerEvents.
  void QueueWorkerEvent(MediaEventType type, HRESULT status);
  void FlushWorkerEvents();
  // Waits until the worker has nothing in hand, before the host changes the session.
  void QuiesceWorker();
  std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& annexB) const;

  EncoderDescription description_;
  QuenlorNative::ComPtr<IMFAttributes> attributes_;
  QuenlorNative::ComPtr<EventQueue> events_;
  QuenlorNative::ComPtr<IMFMediaType> outputType_;
  QuenlorNative::ComPtr<IMFMediaType> inputType_;
  X264Settings settings_;
  X264Session session_;
  std::vector<std::uint8_t> sequenceHeader_;
  std::deque<PendingOutput> pending_;
  std::vector<std::uint8_t> frameBytes_;
  bool forceKeyFrame_ = false;
  bool streaming_ = false;
  bool awaitingNewOutputType_ = false;
  std::atomic<bool> shutDown_{false};  // read by the caller's event callbacks on other threads
  bool adapterDeviceRemoved_ = false;
  std::uint64_t inputs_ = 0;
  std::uint64_t outputs_ = 0;
  std::uint32_t inputRequests_ = 0;
  std::uint32_t outputStreamId_ = 0;
  std::uint32_t inFlight_ = 0;      // pictures handed to the worker and not yet done
  std::deque<PendingOutput> held_;  // encoded pictures kept back (heldPictures)
  bool draining_ = false;           // MFT_MESSAGE_COMMAND_DRAIN until METransformDrainComplete
  std::vector<std::pair<MediaEventType, HRESULT>> workerEvents_;
  // Guards what the worker thread shares with the host: pending_, held_,
  // inputs_, inFlight_, draining_ and inputRequests_. The session is the
  // worker's while it encodes; the host quiesces the worker before touching it.
  std::mutex stateMutex_;
  // The device manager of MFT_MESSAGE_SET_D3D_MANAGER, a handle of it and its device.
  QuenlorNative::ComPtr<IMFDXGIDeviceManager> deviceManager_;
  HANDLE deviceHandle_ = nullptr;
  QuenlorNative::ComPtr<ID3D11Device> device_;
  std::unique_ptr<EncodeWorker> worker_;  // last: it stops before the rest goes
};

// Emulated encoder transforms not yet destroyed, so that tests see that a
// host let go of every encoder it made.
std::size_t LiveEncoderTransformCount();

// The symbolic link of a hardware encoder's device, which the transform and
// its activation carry in MFT_ENUM_HARDWARE_URL_Attribute (software
// transforms carry none). Opaque to callers, as a driver's is.
std::wstring HardwareDeviceLink(const EncoderDescription& description);

// Creates the transform of `description` and queries it for `iid`.
HRESULT CreateH264EncoderTransform(const EncoderDescription& description, REFIID iid, void** object);

}  // namespace QuenlorEmulation
