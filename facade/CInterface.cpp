// The C interface over Quenlor::Encoder. Every entry point catches what the
// C++ side may throw, and the handle outlives a destroy requested from inside
// the frame sink until the call that runs the sink returns.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "facade/Encoder.h"
#include "facade/Utf8.h"
#include "facade/quenlor.h"

struct quenlor_encoder {
  // Set in `state` once destroy was asked for; the bits below count the calls
  // under way that may run the sink, which destroy waits for. One word, so
  // that a call checks the handle and marks itself in one step.
  static constexpr std::uint32_t kDestroyRequested = 0x80000000u;

  bool DestroyRequested() const { return (state.load() & kDestroyRequested) != 0; }

  Quenlor::Encoder encoder;
  std::atomic<std::uint32_t> state{0};
};

namespace {

using Quenlor::Encoder;

// The caller's memory seen as the facade's host image.
class CallerBitmap final : public Quenlor::Bitmap {
 public:
  // Only borrows the pixels, so they must stay valid for as long as the encode call that built the
  // bitmap. Nothing is checked here: the facade compares the size with the one given to Setup, and
  // the stride travels on as passed.
  CallerBitmap(const void* pixels, std::int32_t width, std::int32_t height, std::int32_t stride)
      : pixels_(static_cast<const std::uint8_t*>(pixels)), width_(width), height_(height), stride_(stride) {}
  std::int32_t Width() const override { return width_; }
  std::int32_t Height() const override { return height_; }
  // Gives out the caller's own pointer, without a copy, which leaves UnlockBits nothing to
  // release.
  Quenlor::BitmapLock LockBits() override { return Quenlor::BitmapLock{pixels_, stride_}; }
  void UnlockBits(const Quenlor::BitmapLock&) override {}

 private:
  const std::uint8_t* pixels_;
  std::int32_t width_;
  std::int32_t height_;
  std::int32_t stride_;
};

// A handle the host may still use: not null and not destroyed from a sink.
template <class Handle>
Handle* Live(Handle* handle) {
  return handle != nullptr && !handle->DestroyRequested() ? handle : nullptr;
}

// A call that may run the sink: it enters only a live handle, checked and
// marked in one step, and the last such call to end frees a handle that was
// destroyed from its sink meanwhile.
class SinkCallScope {
 public:
  explicit SinkCallScope(quenlor_encoder* handle) {
    if (handle == nullptr) return;
    std::uint32_t state = handle->state.load();
    do {
      if ((state & quenlor_encoder::kDestroyRequested) != 0) return;
    } while (!handle->state.compare_exchange_weak(state, state + 1));
    handle_ = handle;
  }
  ~SinkCallScope() {
    if (handle_ != nullptr && handle_->state.fetch_sub(1) == (quenlor_encoder::kDestroyRequested | 1)) delete handle_;
  }
  SinkCallScope(const SinkCallScope&) = delete;
  SinkCallScope& operator=(const SinkCallScope&) = delete;

  // The handle when the call entered it, else null.
  quenlor_encoder* Live() const { return handle_; }

 private:
  quenlor_encoder* handle_ = nullptr;
};

// `text` as zero-terminated UTF-8 in a fixed field, cut before a character
// that does not fit whole.
void CopyUtf8(const std::wstring& text, char* field, std::size_t capacity) {
  const std::string utf8 = Quenlor::Internal::NarrowToUtf8(text);
  std::size_t length = std::min(utf8.size(), capacity - 1);
  while (length > 0 && length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  std::memcpy(field, utf8.data(), length);
  field[length] = '\0';
}

// Runs `call`, turning anything thrown into a result code.
template <class Call>
quenlor_result Guarded(Call&& call) {
  // A code that the call returns, negative or not, passes unchanged; only a throw is replaced. The
  // bad_alloc handler has to stand before the catch-all to keep its own code.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return QUENLOR_E_OUTOFMEMORY;
  } catch (...) {
    return QUENLOR_E_FAIL;
  }
}

Encoder::OnEncodeCallback SinkFor(quenlor_encoder* handle, quenlor_frame_sink sink, void* userData) {
  // A missing sink stays missing, so the facade refuses it with its own text.
  if (sink == nullptr) return nullptr;
  return [handle, sink, userData](std::vector<std::uint8_t> data, std::int32_t length, Encoder::FrameType type) {
    if (handle->DestroyRequested()) return;
    sink(userData, data.data(), length, static_cast<std::int32_t>(type));
  };
}

Encoder::OnAccessUnitCallback FrameInfoSinkFor(quenlor_encoder* handle, quenlor_frame_info_sink sink, void* userData) {
  if (sink == nullptr) return nullptr;
  return [handle, sink, userData](const Encoder::AccessUnit& unit) {
    if (handle->DestroyRequested()) return;
    quenlor_frame_info info{};
    info.struct_size = sizeof(info);
    info.frame_type = static_cast<std::int32_t>(unit.type);
    info.data = unit.data;
    info.length = unit.length;
    info.redelivered = unit.redelivered ? 1 : 0;
    info.timestamp = unit.timestamp;
    info.duration = unit.duration;
    sink(userData, &info);
  };
}

// Shared by both setup entry points. It opens no SinkCallScope because the facade's Setup only
// stores the sink and delivers no frames.
quenlor_result Setup(quenlor_encoder* handle, std::int32_t width, std::int32_t height, std::int32_t bitsPerSecond,
                     float framesPerSecond, float keyFrameIntervalSeconds, quenlor_frame_sink sink, void* userData,
                     void* monitor) {
  quenlor_encoder* live = Live(handle);
  if (live == nullptr) return QUENLOR_E_HANDLE;
  // SinkFor is called inside the guard too, since wrapping the lambda in the callback object may
  // allocate.
  return Guarded([&] {
    return live->encoder.Setup(width, height, bitsPerSecond, framesPerSecond, keyFrameIntervalSeconds,
                               SinkFor(live, sink, userData), monitor);
  });
}

template <class Read>
quenlor_result ReadFlag(const quenlor_encoder* handle, std::int32_t* value, Read read) {
  // Cleared before any check, so a refused call still leaves 0 behind. The handle is checked
  // before the pointer: with both null the answer is QUENLOR_E_HANDLE. The facade also reads as 0,
  // with QUENLOR_OK, when it is disposed or another thread is inside it.
  if (value != nullptr) *value = 0;
  const quenlor_encoder* live = Live(handle);
  if (live == nullptr) return QUENLOR_E_HANDLE;
  if (value == nullptr) return QUENLOR_E_POINTER;
  return Guarded([&] {
    *value = read(live->encoder) ? 1 : 0;
    return QUENLOR_OK;
  });
}

// Meant to be called twice: first with a null buffer and capacity 0 to learn `needed`, then with a
// buffer of that size. The text is read afresh each time, so it may have grown in between and the
// second call can again report too little room.
template <class Read>
quenlor_result ReadText(const quenlor_encoder* handle, char* buffer, std::size_t capacity, std::size_t* needed,
                        Read read) {
  if (needed != nullptr) *needed = 0;
  const quenlor_encoder* live = Live(handle);
  if (live == nullptr) return QUENLOR_E_HANDLE;
  if (buffer == nullptr && capacity != 0) return QUENLOR_E_POINTER;
  return Guarded([&] {
    const std::string text = Quenlor::Internal::NarrowToUtf8(read(live->encoder));
    // Counts UTF-8 bytes plus the terminator, not characters: a text of four ASCII letters needs
    // 5, so capacity 4 is refused and capacity 5 is just enough.
    const std::size_t size = text.size() + 1;
    if (needed != nullptr) *needed = size;
    // `size` is at least 1, so capacity 0 always ends here and a null buffer never reaches memcpy.
    if (capacity < size) {
      // A short buffer gets an empty string, never a cut-off text that might end in the middle of
      // a UTF-8 sequence.
      if (capacity > 0) buffer[0] = '\0';
      return QUENLOR_E_NOT_SUFFICIENT_BUFFER;
    }
    std::memcpy(buffer, text.c_str(), size);
    return QUENLOR_OK;
  });
}

}  // namespace

extern "C" {

uint32_t QUENLOR_CALL quenlor_version(void) { return QUENLOR_VERSION; }

quenlor_result QUENLOR_CALL quenlor_monitors(quenlor_monitor* monitors, size_t capacity, size_t* count) {
  if (count == nullptr) return QUENLOR_E_POINTER;
  *count = 0;
  if (monitors == nullptr && capacity != 0) return QUENLOR_E_POINTER;
  const std::size_t stride = capacity == 0 ? sizeof(quenlor_monitor) : monitors[0].struct_size;
  if (stride < offsetof(quenlor_monitor, handle) + sizeof(void*)) return QUENLOR_E_INVALIDARG;
  return Guarded([&] {
    std::int32_t result = 0;
    const std::vector<Quenlor::MonitorInfo> listed = Quenlor::Monitors(&result);
    if (result < 0) return result;
    *count = listed.size();
    if (monitors == nullptr) return QUENLOR_OK;  // asked for the count alone
    if (capacity < listed.size()) return QUENLOR_E_NOT_SUFFICIENT_BUFFER;
    const std::size_t known = std::min(stride, sizeof(quenlor_monitor));
    for (std::size_t index = 0; index < listed.size(); ++index) {
      const Quenlor::MonitorInfo& monitor = listed[index];
      quenlor_monitor full{};
      full.struct_size = static_cast<std::uint32_t>(known);
      full.left = monitor.left;
      full.top = monitor.top;
      full.width = monitor.width;
      full.height = monitor.height;
      full.primary = monitor.primary ? 1 : 0;
      full.hdr = monitor.hdr ? 1 : 0;
      full.handle = monitor.handle;
      CopyUtf8(monitor.deviceName, full.device_name, sizeof full.device_name);
      CopyUtf8(monitor.adapter, full.adapter, sizeof full.adapter);
      std::memcpy(reinterpret_cast<std::uint8_t*>(monitors) + index * stride, &full, known);
    }
    return QUENLOR_OK;
  });
}

quenlor_result QUENLOR_CALL quenlor_encoder_create(quenlor_encoder** encoder) {
  if (encoder == nullptr) return QUENLOR_E_POINTER;
  *encoder = nullptr;
  // Building the handle also builds the facade and its engine object, any of which may throw; the
  // caller's pointer then stays null.
  return Guarded([&] {
    *encoder = new quenlor_encoder();
    return QUENLOR_OK;
  });
}

void QUENLOR_CALL quenlor_encoder_destroy(quenlor_encoder* encoder) {
  if (encoder == nullptr) return;
  const std::uint32_t before = encoder->state.fetch_or(quenlor_encoder::kDestroyRequested);
  // From inside the sink the outer call is still using the encoder: it frees it.
  if (before == 0) delete encoder;
}

quenlor_result QUENLOR_CALL quenlor_encoder_setup(quenlor_encoder* encoder, int32_t width, int32_t height,
                                                  int32_t bits_per_second, float frames_per_second,
                                                  float key_frame_interval_seconds, quenlor_frame_sink sink,
                                                  void* user_data) {
  return Setup(encoder, width, height, bits_per_second, frames_per_second, key_frame_interval_seconds, sink, user_data,
               nullptr);
}

quenlor_result QUENLOR_CALL quenlor_encoder_setup_with_monitor(quenlor_encoder* encoder, int32_t width, int32_t height,
                                                               int32_t bits_per_second, float frames_per_second,
                                                               float key_frame_interval_seconds,
                                                               quenlor_frame_sink sink, void* user_data,
                                                               void* monitor) {
  return Setup(encoder, width, height, bits_per_second, frames_per_second, key_frame_interval_seconds, sink, user_data,
               monitor);
}

quenlor_result QUENLOR_CALL quenlor_encoder_setup_with_frame_info(
    quenlor_encoder* encoder, int32_t width, int32_t height, int32_t bits_per_second, float frames_per_second,
    float key_frame_interval_seconds, quenlor_frame_info_sink sink, void* user_data, void* monitor) {
  quenlor_encoder* live = Live(encoder);
  if (live == nullptr) return QUENLOR_E_HANDLE;
  return Guarded([&] {
    return live->encoder.SetupWithFrameInfo(width, height, bits_per_second, frames_per_second,
                                            key_frame_interval_seconds, FrameInfoSinkFor(live, sink, user_data),
                                            monitor);
  });
}

quenlor_result QUENLOR_CALL quenlor_encoder_encode_bgra(quenlor_encoder* encoder, const void* pixels, int32_t width,
                                                        int32_t height, int32_t stride) {
  const SinkCallScope scope(encoder);
  quenlor_encoder* live = scope.Live();
  if (live == nullptr) return QUENLOR_E_HANDLE;
  return Guarded([&] {
    if (pixels == nullptr) return live->encoder.Encode(nullptr);  // the facade's own null-image verdict
    CallerBitmap bitmap(pixels, width, height, stride);
    return live->encoder.Encode(&bitmap);
  });
}

quenlor_result QUENLOR_CALL quenlor_encoder_encode_captured_frame(quenlor_encoder* encoder) {
  const SinkCallScope scope(encoder);
  quenlor_encoder* live = scope.Live();
  if (live == nullptr) return QUENLOR_E_HANDLE;
  return Guarded([&] { return live->encoder.EncodeCapturedFrame(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_force_key_frame(quenlor_encoder* encoder) {
  quenlor_encoder* live = Live(encoder);
  if (live == nullptr) return QUENLOR_E_HANDLE;
  // Delivers no frames, hence no SinkCallScope.
  return Guarded([&] { return live->encoder.ForceKeyFrame(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_flush(quenlor_encoder* encoder) {
  quenlor_encoder* live = Live(encoder);
  if (live == nullptr) return QUENLOR_E_HANDLE;
  return Guarded([&] { return live->encoder.Flush(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_set_bitrate(quenlor_encoder* encoder, int32_t bits_per_second) {
  quenlor_encoder* live = Live(encoder);
  if (live == nullptr) return QUENLOR_E_HANDLE;
  return Guarded([&] { return live->encoder.SetBitrate(bits_per_second); });
}

// Ends the encoder but not the handle, which still has to be destroyed. Until then the last error
// stays readable, while setup and encode calls return the facade's disposal code.
quenlor_result QUENLOR_CALL quenlor_encoder_dispose(quenlor_encoder* encoder) {
  quenlor_encoder* live = Live(encoder);
  if (live == nullptr) return QUENLOR_E_HANDLE;
  return Guarded([&] {
    live->encoder.Dispose();
    return QUENLOR_OK;
  });
}

quenlor_result QUENLOR_CALL quenlor_encoder_is_hardware_accelerated(const quenlor_encoder* encoder, int32_t* value) {
  return ReadFlag(encoder, value, [](const Encoder& facade) { return facade.IsHardwareAccelerated(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_is_native_capture_active(const quenlor_encoder* encoder, int32_t* value) {
  return ReadFlag(encoder, value, [](const Encoder& facade) { return facade.IsNativeCaptureActive(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_is_windows_graphics_capture_active(const quenlor_encoder* encoder,
                                                                               int32_t* value) {
  return ReadFlag(encoder, value, [](const Encoder& facade) { return facade.IsWindowsGraphicsCaptureActive(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_statistics(const quenlor_encoder* encoder, quenlor_statistics* statistics) {
  const quenlor_encoder* live = Live(encoder);
  if (live == nullptr) return QUENLOR_E_HANDLE;
  if (statistics == nullptr) return QUENLOR_E_POINTER;
  const std::size_t known = std::min<std::size_t>(statistics->struct_size, sizeof(quenlor_statistics));
  if (known < offsetof(quenlor_statistics, calls)) return QUENLOR_E_INVALIDARG;
  return Guarded([&] {
    const Quenlor::EncoderStatistics counted = live->encoder.Statistics();
    quenlor_statistics full{};
    full.struct_size = static_cast<std::uint32_t>(known);
    full.encoder_kind = static_cast<std::int32_t>(counted.encoderKind);
    full.calls = counted.calls;
    full.idr_frames = counted.idrFrames;
    full.intra_frames = counted.intraFrames;
    full.predicted_frames = counted.predictedFrames;
    full.bytes = counted.bytes;
    full.dropped_frames = counted.droppedFrames;
    full.redelivered_frames = counted.redeliveredFrames;
    full.gpu_conversions = counted.gpuConversions;
    full.cpu_conversions = counted.cpuConversions;
    full.recoveries = counted.recoveries;
    full.capture_polls = counted.capturePolls;
    full.capture_frames = counted.captureFrames;
    full.capture_empty = counted.captureEmpty;
    // An older host's smaller struct gets the fields it knows, and no more.
    std::memcpy(statistics, &full, known);
    return QUENLOR_OK;
  });
}

quenlor_result QUENLOR_CALL quenlor_encoder_capture_backend(const quenlor_encoder* encoder, char* buffer,
                                                            size_t capacity, size_t* needed) {
  return ReadText(encoder, buffer, capacity, needed, [](const Encoder& facade) { return facade.CaptureBackend(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_encoder_name(const quenlor_encoder* encoder, char* buffer, size_t capacity,
                                                         size_t* needed) {
  return ReadText(encoder, buffer, capacity, needed, [](const Encoder& facade) { return facade.EncoderName(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_last_error(const quenlor_encoder* encoder, char* buffer, size_t capacity,
                                                       size_t* needed) {
  return ReadText(encoder, buffer, capacity, needed, [](const Encoder& facade) { return facade.LastError(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_diagnostic_state(const quenlor_encoder* encoder, char* buffer,
                                                             size_t capacity, size_t* needed) {
  return ReadText(encoder, buffer, capacity, needed, [](const Encoder& facade) { return facade.DiagnosticState(); });
}

quenlor_result QUENLOR_CALL quenlor_encoder_diagnostic_failures(const quenlor_encoder* encoder, char* buffer,
                                                                size_t capacity, size_t* needed) {
  return ReadText(encoder, buffer, capacity, needed, [](const Encoder& facade) { return facade.DiagnosticFailures(); });
}

}  // extern "C"
