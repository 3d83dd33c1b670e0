/*
 * Quenlor's C interface: the encoder for hosts written in C, C#, Rust, Go,
 * Python or anything else that can call C. It is a thin layer over
 * Quenlor::Encoder with the same behaviour and the same result codes.
 *
 * Rules that hold for every function:
 * - Nothing throws and no memory crosses the boundary: text is copied into
 *   the caller's buffer, frames are lent to the sink for one call.
 * - Results are 32-bit codes: 0 or positive is success, negative a failure
 *   whose explanation quenlor_encoder_last_error gives (when the handle was
 *   valid). A null handle gives QUENLOR_E_HANDLE, a null pointer that is
 *   needed gives QUENLOR_E_POINTER; neither touches the encoder.
 * - One encoder serves one thread at a time: a call that starts while
 *   another thread is inside a call on the same encoder is refused with
 *   QUENLOR_E_BUSY without touching it. The sink runs on the calling
 *   thread, once per frame, before the call returns.
 * - Destroying an encoder while another thread is inside a call on it, or
 *   may still start one, is the host's error, as freeing any memory that
 *   another thread uses is: the library cannot see it, and that call may
 *   run on freed memory. Finish or stop the other thread's calls first.
 *   (Destroying it from inside its own sink is allowed; see below.)
 *
 * Versions: quenlor_version() gives MAJOR << 16 | MINOR << 8 | PATCH. The
 * major number names the interface (the shared library's file is
 * libquenlor.so.MAJOR). Within one major, releases only add functions,
 * result codes and frame types; an existing function keeps its name,
 * arguments, calling convention and meaning, and the encoder stays opaque.
 * Anything else raises the major. So a host built against MAJOR.MINOR runs
 * with any library of the same major and a minor at least as high
 * (QUENLOR_VERSION_COMPATIBLE). Texts (errors, diagnostics) are for people
 * and may change in any release.
 */
#ifndef QUENLOR_H
#define QUENLOR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define QUENLOR_CALL __cdecl
#else
#define QUENLOR_CALL
#endif
#if defined(QUENLOR_STATIC)
#define QUENLOR_API /* linked from libquenlor_c.a */
#elif defined(_WIN32) && defined(QUENLOR_C_BUILDING)
#define QUENLOR_API __declspec(dllexport)
#elif defined(_WIN32)
#define QUENLOR_API __declspec(dllimport)
#elif defined(QUENLOR_C_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define QUENLOR_API __attribute__((visibility("default")))
#else
#define QUENLOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QUENLOR_VERSION_MAJOR 0
#define QUENLOR_VERSION_MINOR 2
#define QUENLOR_VERSION_PATCH 0
#define QUENLOR_MAKE_VERSION(major, minor, patch) \
  (((uint32_t)(major) << 16) | ((uint32_t)(minor) << 8) | (uint32_t)(patch))
#define QUENLOR_VERSION QUENLOR_MAKE_VERSION(QUENLOR_VERSION_MAJOR, QUENLOR_VERSION_MINOR, QUENLOR_VERSION_PATCH)
/* True when a library reporting `version` serves a host built with this header. */
#define QUENLOR_VERSION_COMPATIBLE(version)                \
  (((uint32_t)(version) >> 16) == QUENLOR_VERSION_MAJOR && \
   (((uint32_t)(version) >> 8) & 0xFFu) >= QUENLOR_VERSION_MINOR)

typedef int32_t quenlor_result;

#define QUENLOR_OK ((quenlor_result)0)
#define QUENLOR_S_FALSE ((quenlor_result)1)             /* nothing produced, or the frame was dropped */
#define QUENLOR_E_DISPOSED ((quenlor_result)0xC00D3E85) /* the encoder was disposed */
#define QUENLOR_E_NOT_INITIALIZED \
  ((quenlor_result)0xC00D36B6) /* nothing set up to do it: no encoder yet, or no native capture */
#define QUENLOR_E_INVALIDARG ((quenlor_result)0x80070057)            /* a bad size, bit rate, stride or missing sink */
#define QUENLOR_E_POINTER ((quenlor_result)0x80004003)               /* a needed pointer was null */
#define QUENLOR_E_HANDLE ((quenlor_result)0x80070006)                /* the encoder handle was null */
#define QUENLOR_E_OUTOFMEMORY ((quenlor_result)0x8007000E)           /* an allocation failed */
#define QUENLOR_E_FAIL ((quenlor_result)0x80004005)                  /* unexpected failure, or a frame not delivered */
#define QUENLOR_E_NOT_SUFFICIENT_BUFFER ((quenlor_result)0x8007007A) /* the text buffer is too small */
#define QUENLOR_E_BUSY ((quenlor_result)0x800700AA)                  /* another thread is inside a call on it */

/* The kind of an encoded access unit. */
typedef enum quenlor_frame_type {
  QUENLOR_FRAME_INVALID = 0,
  QUENLOR_FRAME_IDR = 1,
  QUENLOR_FRAME_I = 2,
  QUENLOR_FRAME_P = 3
} quenlor_frame_type;

/*
 * Receives one access unit: Annex B with 4-byte start codes. `data` is valid
 * only for the duration of the call; copy what you keep. `frame_type` is a
 * quenlor_frame_type. The sink may call back into the encoder: encode, force
 * a key frame and read properties as usual; set up again (for later calls:
 * the current call's frames still go to this sink); dispose (the current
 * call's remaining frames are not delivered and it returns QUENLOR_E_FAIL);
 * even destroy it (no further frame is delivered, later calls from the sink
 * give QUENLOR_E_HANDLE, and the memory goes when the outer call returns).
 */
typedef void(QUENLOR_CALL* quenlor_frame_sink)(void* user_data, const uint8_t* data, int32_t length,
                                               int32_t frame_type);

/*
 * Versioned structs. Each starts with `struct_size`, the size in bytes of the
 * struct as its writer knew it; later minor versions only append fields. A
 * field may be read only when struct_size reaches past its end (see
 * QUENLOR_STRUCT_HAS), so a host built with a newer header still reads an
 * older library correctly, and an older host ignores what it does not know.
 */
#define QUENLOR_STRUCT_HAS(pointer, type, field) \
  ((pointer)->struct_size >= offsetof(type, field) + sizeof(((type*)0)->field))

/*
 * One access unit with its timing, for quenlor_encoder_setup_with_frame_info.
 * Times are in 100 ns units, as the encoder's sample carries them
 * (QUENLOR_NO_TIME when it carried none): frame n of a stream is stamped
 * n * duration, and each encode or captured-frame call is one frame slot,
 * whether it produced a frame or not. `redelivered` is 1 for the unchanged
 * picture of a still desktop sent again (native capture repeats it once a
 * second), 0 for a new picture.
 */
#define QUENLOR_NO_TIME ((int64_t)-1)
typedef struct quenlor_frame_info {
  uint32_t struct_size; /* filled by the library */
  int32_t frame_type;   /* a quenlor_frame_type */
  const uint8_t* data;  /* Annex B, valid only for the duration of the call */
  int32_t length;
  int32_t redelivered;
  int64_t timestamp;
  int64_t duration;
} quenlor_frame_info;

/* The second form of sink: the same rules as quenlor_frame_sink. */
typedef void(QUENLOR_CALL* quenlor_frame_info_sink)(void* user_data, const quenlor_frame_info* frame);

/* The kind of encoder running now. */
typedef enum quenlor_encoder_kind {
  QUENLOR_ENCODER_NONE = 0,
  QUENLOR_ENCODER_HARDWARE = 1,
  QUENLOR_ENCODER_SOFTWARE = 2
} quenlor_encoder_kind;

/*
 * The counters a host charts, since the last successful setup (they go on
 * across a switch of encoder); all zero before it. The caller sets
 * struct_size to sizeof(quenlor_statistics); the library fills as many
 * fields as both know and sets struct_size to what it filled.
 */
typedef struct quenlor_statistics {
  uint32_t struct_size;
  int32_t encoder_kind; /* a quenlor_encoder_kind */
  uint64_t calls;       /* encode and captured-frame calls that reached the encoder */
  uint64_t idr_frames;
  uint64_t intra_frames;
  uint64_t predicted_frames;
  uint64_t bytes;
  uint64_t dropped_frames;     /* pictures the encoder was not ready to take */
  uint64_t redelivered_frames; /* a still desktop's picture sent again */
  uint64_t gpu_conversions;
  uint64_t cpu_conversions;
  uint64_t recoveries; /* switches to another encoder after a hardware failure */
  uint64_t capture_polls;
  uint64_t capture_frames; /* polls that gave a picture, new or sent again */
  uint64_t capture_empty;  /* polls that found nothing new */
} quenlor_statistics;

/* A monitor of this computer, for choosing the one to capture. */
typedef struct quenlor_monitor {
  uint32_t struct_size; /* set by the caller in the first element: the size of each */
  int32_t left;         /* position and size on the desktop */
  int32_t top;
  int32_t width;
  int32_t height;
  int32_t primary;      /* 1 or 0 */
  int32_t hdr;          /* 1 or 0 */
  void* handle;         /* for quenlor_encoder_setup_with_monitor: an HMONITOR */
  char device_name[64]; /* UTF-8, zero-terminated: \\.\DISPLAY1 */
  char adapter[128];    /* UTF-8, zero-terminated (cut at a character when longer) */
} quenlor_monitor;

typedef struct quenlor_encoder quenlor_encoder;

QUENLOR_API uint32_t QUENLOR_CALL quenlor_version(void);

/*
 * Lists the monitors, adapter by adapter, into `monitors` (capacity
 * elements, each monitors[0].struct_size bytes). *count becomes the number
 * of monitors; with fewer elements than that the result is
 * QUENLOR_E_NOT_SUFFICIENT_BUFFER and nothing is written; a null array with
 * capacity 0 asks only for the count. Off Windows they are the emulated
 * machine's: QUENLOR_MACHINE=<name> and QUENLOR_DESKTOP=synthetic|hdr|x11
 * in the environment choose it when the process first uses the library.
 */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_monitors(quenlor_monitor* monitors, size_t capacity, size_t* count);

/* Creates an encoder in *encoder (null on failure). */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_create(quenlor_encoder** encoder);
/* Disposes and frees an encoder; null is allowed and does nothing. */
QUENLOR_API void QUENLOR_CALL quenlor_encoder_destroy(quenlor_encoder* encoder);

/*
 * Sets the encoder up (again). bits_per_second is the stream's peak rate and
 * its average is half of it (4000000 asks for 2 Mbit/s on average, at most 4
 * Mbit/s); an encoder at a constant rate takes the peak. 0 takes the default
 * of 2000000.
 * A null sink is refused with QUENLOR_E_INVALIDARG. `monitor` is the monitor
 * to capture and whose GPU to prefer (an HMONITOR on Windows), or null.
 */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_setup(quenlor_encoder* encoder, int32_t width, int32_t height,
                                                              int32_t bits_per_second, float frames_per_second,
                                                              float key_frame_interval_seconds, quenlor_frame_sink sink,
                                                              void* user_data);
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_setup_with_monitor(
    quenlor_encoder* encoder, int32_t width, int32_t height, int32_t bits_per_second, float frames_per_second,
    float key_frame_interval_seconds, quenlor_frame_sink sink, void* user_data, void* monitor);

/* Sets up as quenlor_encoder_setup_with_monitor does, with the frame-info sink. */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_setup_with_frame_info(
    quenlor_encoder* encoder, int32_t width, int32_t height, int32_t bits_per_second, float frames_per_second,
    float key_frame_interval_seconds, quenlor_frame_info_sink sink, void* user_data, void* monitor);

/*
 * Encodes one B, G, R, A image of the set-up size. `pixels` points to the top
 * row; `stride` is the signed distance in bytes from one row to the next
 * (negative for bottom-up images), at least width * 4 in magnitude.
 */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_encode_bgra(quenlor_encoder* encoder, const void* pixels,
                                                                    int32_t width, int32_t height, int32_t stride);
/* Captures the set-up monitor and encodes what it shows. */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_encode_captured_frame(quenlor_encoder* encoder);
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_force_key_frame(quenlor_encoder* encoder);
/*
 * Hands every picture the encoder still holds to the sink before it returns;
 * the stream then goes on with the next frame. Call it at the end of a
 * stream: some hardware encoders keep pictures back until drained.
 */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_flush(quenlor_encoder* encoder);
/*
 * Changes the rate of the running stream by the rule of setup, with no key
 * frame and no picture lost. An encoder that refuses the change keeps its
 * rates and the call returns its failure; before a successful setup it is
 * QUENLOR_E_NOT_INITIALIZED.
 */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_set_bitrate(quenlor_encoder* encoder, int32_t bits_per_second);
/* Shuts the encoder down; later calls give QUENLOR_E_DISPOSED. Idempotent. */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_dispose(quenlor_encoder* encoder);

/* Flags: *value becomes 1 or 0. */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_is_hardware_accelerated(const quenlor_encoder* encoder,
                                                                                int32_t* value);
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_is_native_capture_active(const quenlor_encoder* encoder,
                                                                                 int32_t* value);
QUENLOR_API quenlor_result QUENLOR_CALL
quenlor_encoder_is_windows_graphics_capture_active(const quenlor_encoder* encoder, int32_t* value);

/*
 * Fills *statistics; QUENLOR_E_INVALIDARG when its struct_size is too small
 * to hold even the encoder kind.
 */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_statistics(const quenlor_encoder* encoder,
                                                                   quenlor_statistics* statistics);

/*
 * Texts, as zero-terminated UTF-8. *needed (when not null) becomes the size
 * in bytes including the terminating zero. When `capacity` is smaller, the
 * result is QUENLOR_E_NOT_SUFFICIENT_BUFFER and the buffer gets an empty
 * string (if it has room for one); a null buffer with capacity 0 asks only
 * for the size. A null buffer with a capacity gives QUENLOR_E_POINTER.
 */
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_capture_backend(const quenlor_encoder* encoder, char* buffer,
                                                                        size_t capacity, size_t* needed);
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_encoder_name(const quenlor_encoder* encoder, char* buffer,
                                                                     size_t capacity, size_t* needed);
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_last_error(const quenlor_encoder* encoder, char* buffer,
                                                                   size_t capacity, size_t* needed);
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_diagnostic_state(const quenlor_encoder* encoder, char* buffer,
                                                                         size_t capacity, size_t* needed);
QUENLOR_API quenlor_result QUENLOR_CALL quenlor_encoder_diagnostic_failures(const quenlor_encoder* encoder,
                                                                            char* buffer, size_t capacity,
                                                                            size_t* needed);

#ifdef __cplusplus
}
#endif

#endif /* QUENLOR_H */
