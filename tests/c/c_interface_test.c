/* The C interface used as a C host uses it: through quenlor.h and the shared
   library only. Run with a case name, or without one for every case. */
#include <quenlor.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "h264_decode.h"

static int failures = 0;

static void check(int condition, const char* text, int line) {
  if (!condition) {
    fprintf(stderr, "c_interface_test.c:%d: check failed: %s\n", line, text);
    ++failures;
  }
}

static void check_result(quenlor_result expected, quenlor_result actual, const char* text, int line) {
  if (expected != actual) {
    fprintf(stderr, "c_interface_test.c:%d: %s gave 0x%08X, expected 0x%08X\n", line, text, (unsigned)actual,
            (unsigned)expected);
    ++failures;
  }
}

static void check_text(const char* expected, const char* actual, int line) {
  if (strcmp(expected, actual) != 0) {
    fprintf(stderr, "c_interface_test.c:%d: text \"%s\", expected \"%s\"\n", line, actual, expected);
    ++failures;
  }
}

#define CHECK(condition) check((condition), #condition, __LINE__)
#define CHECK_RESULT(expected, call) check_result((expected), (call), #call, __LINE__)
#define CHECK_TEXT(expected, actual) check_text((expected), (actual), __LINE__)

enum { kWidth = 320, kHeight = 240, kMaxFrames = 64 };
/* The hardware encoder of the emulated machine a host process gets. */
static const char* const kDefaultEncoder = "Quenlor Virtual GPU H.264 Encoder MFT [Quenlor Virtual Discrete GPU]";

/* A picture whose orientation a decoder can tell: bright top half, dark
   bottom half, and a grey box that moves along the middle so that predicted
   frames have something to say. `pixels` is the top row, rows `stride`
   bytes apart (negative for a bottom-up buffer). */
static void draw_frame(uint8_t* pixels, int32_t stride, int index) {
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = pixels + (ptrdiff_t)y * stride;
    for (int x = 0; x < kWidth; ++x) {
      const int in_box = y >= kHeight / 2 - 8 && y < kHeight / 2 + 8 && x >= index * 4 && x < index * 4 + 16;
      const uint8_t value = in_box ? 128 : (y < kHeight / 2 ? 235 : 20);
      row[x * 4 + 0] = value;
      row[x * 4 + 1] = value;
      row[x * 4 + 2] = value;
      row[x * 4 + 3] = 255;
    }
  }
}

/* What a sink received, and what it is told to do from inside the sink. */
typedef struct collected {
  uint8_t* stream;
  size_t size;
  int frames;
  int32_t types[kMaxFrames];
  int32_t lengths[kMaxFrames];
  quenlor_encoder* encoder; /* for sinks that call back */
  int act_on_frame;         /* frame at which a calling-back sink acts */
  quenlor_result nested[4]; /* results of the calls made from inside the sink */
} collected;

static void append(collected* sink, const uint8_t* data, int32_t length, int32_t frame_type) {
  uint8_t* grown = realloc(sink->stream, sink->size + (size_t)length);
  if (grown == NULL) abort();
  memcpy(grown + sink->size, data, (size_t)length);
  sink->stream = grown;
  sink->size += (size_t)length;
  if (sink->frames < kMaxFrames) {
    sink->types[sink->frames] = frame_type;
    sink->lengths[sink->frames] = length;
  }
  ++sink->frames;
}

static void QUENLOR_CALL collect(void* user_data, const uint8_t* data, int32_t length, int32_t frame_type) {
  append((collected*)user_data, data, length, frame_type);
}

static void release(collected* sink) {
  free(sink->stream);
  memset(sink, 0, sizeof *sink);
}

/* Encodes `frames` frames, even ones top-down with padded rows and odd ones
   from a bottom-up buffer, forcing a key frame before frame `forced_at`. */
static void encode_frames(quenlor_encoder* encoder, int frames, int forced_at) {
  const int32_t padded_stride = kWidth * 4 + 64;
  uint8_t* buffer = malloc((size_t)padded_stride * kHeight);
  if (buffer == NULL) abort();
  for (int index = 0; index < frames; ++index) {
    const int bottom_up = index % 2 == 1;
    uint8_t* top = bottom_up ? buffer + (size_t)padded_stride * (kHeight - 1) : buffer;
    const int32_t stride = bottom_up ? -padded_stride : padded_stride;
    draw_frame(top, stride, index);
    if (index == forced_at) CHECK_RESULT(QUENLOR_OK, quenlor_encoder_force_key_frame(encoder));
    CHECK_RESULT(QUENLOR_OK, quenlor_encoder_encode_bgra(encoder, top, kWidth, kHeight, stride));
  }
  free(buffer);
}

static void read_text(quenlor_result (*read)(const quenlor_encoder*, char*, size_t, size_t*),
                      const quenlor_encoder* encoder, char* text, size_t capacity) {
  size_t needed = 0;
  CHECK_RESULT(QUENLOR_OK, read(encoder, text, capacity, &needed));
  CHECK(needed == strlen(text) + 1);
}

/* Bitmaps in through the C interface, a stream out that libavcodec decodes
   to the same number of pictures, right side up, with key frames exactly
   where the sink was told IDR: on the one-second schedule and where forced. */
static void stream_decodes_with_key_frames_where_told(void) {
  enum { kFrames = 40, kForcedAt = 15 };
  const int expected_keys[] = {0, 10, 15, 20, 30};
  quenlor_encoder* encoder = NULL;
  collected sink = {0};
  decoded_picture pictures[kMaxFrames];
  char text[4096];
  int32_t flag = -1;

  CHECK(QUENLOR_VERSION_COMPATIBLE(quenlor_version()));
  CHECK(quenlor_version() == QUENLOR_VERSION);
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_setup(encoder, kWidth, kHeight, 1000000, 10.0f, 1.0f, collect, &sink));
  encode_frames(encoder, kFrames, kForcedAt);

  /* Each picture comes back in its own call; a flush finds nothing left. */
  CHECK(sink.frames == kFrames);
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_flush(encoder));
  CHECK(sink.frames == kFrames);
  for (int index = 0, key = 0; index < kFrames && index < sink.frames; ++index) {
    const int is_key = key < 5 && expected_keys[key] == index;
    CHECK(sink.types[index] == (is_key ? QUENLOR_FRAME_IDR : QUENLOR_FRAME_P));
    CHECK(sink.lengths[index] > 0);
    key += is_key;
  }
  const int decoded = decode_h264(sink.stream, sink.size, pictures, kMaxFrames);
  CHECK(decoded == sink.frames);
  for (int index = 0; index < decoded && index < kFrames; ++index) {
    CHECK(pictures[index].width == kWidth && pictures[index].height == kHeight);
    CHECK(pictures[index].key_frame == (sink.types[index] == QUENLOR_FRAME_IDR));
    CHECK(pictures[index].picture_type == (sink.types[index] == QUENLOR_FRAME_IDR ? 'I' : 'P'));
    /* Both strides give the picture right side up (235 and 20 in limited range). */
    CHECK(pictures[index].top_luma > 200 && pictures[index].bottom_luma < 50);
  }

  read_text(quenlor_encoder_encoder_name, encoder, text, sizeof text);
  CHECK_TEXT(kDefaultEncoder, text);
  read_text(quenlor_encoder_last_error, encoder, text, sizeof text);
  CHECK_TEXT("", text);
  read_text(quenlor_encoder_capture_backend, encoder, text, sizeof text);
  CHECK_TEXT("legacy capture", text);
  read_text(quenlor_encoder_diagnostic_state, encoder, text, sizeof text);
  CHECK(strncmp(text, "mode=", 5) == 0);
  read_text(quenlor_encoder_diagnostic_failures, encoder, text, sizeof text);
  CHECK_TEXT("", text);
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_is_hardware_accelerated(encoder, &flag));
  CHECK(flag == 1);
  flag = -1;
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_is_native_capture_active(encoder, &flag));
  CHECK(flag == 0);
  flag = -1;
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_is_windows_graphics_capture_active(encoder, &flag));
  CHECK(flag == 0);

  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_dispose(encoder));
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_dispose(encoder));
  quenlor_encoder_destroy(encoder);
  release(&sink);
}

/* What the frame-info sink received. */
typedef struct timed_units {
  int units;
  int64_t timestamps[kMaxFrames];
  int64_t durations[kMaxFrames];
  int32_t redelivered[kMaxFrames];
  int32_t types[kMaxFrames];
  uint32_t struct_size;
  collected bytes;
} timed_units;

static void QUENLOR_CALL collect_timed(void* user_data, const quenlor_frame_info* frame) {
  timed_units* sink = (timed_units*)user_data;
  sink->struct_size = frame->struct_size;
  if (sink->units < kMaxFrames && QUENLOR_STRUCT_HAS(frame, quenlor_frame_info, duration)) {
    sink->timestamps[sink->units] = frame->timestamp;
    sink->durations[sink->units] = frame->duration;
    sink->redelivered[sink->units] = frame->redelivered;
    sink->types[sink->units] = frame->frame_type;
  }
  ++sink->units;
  append(&sink->bytes, frame->data, frame->length, frame->frame_type);
}

/* The frame-info sink: one frame interval (100 ms at 10 fps, in 100 ns
   units) per encoded bitmap, no repeats, no key frame where the bit rate
   changes, and a stream that decodes. */
static void frame_info_sink_gets_timed_units(void) {
  enum { kFrames = 6 };
  quenlor_encoder* encoder = NULL;
  timed_units sink;
  decoded_picture pictures[kMaxFrames];
  memset(&sink, 0, sizeof sink);

  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_setup_with_frame_info(encoder, kWidth, kHeight, 1000000, 10.0f, 1.0f,
                                                                 collect_timed, &sink, NULL));
  encode_frames(encoder, kFrames / 2, -1);
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_set_bitrate(encoder, 500000)); /* no key frame, nothing lost */
  encode_frames(encoder, kFrames / 2, -1);
  /* Each picture comes back in its own call. */
  CHECK(sink.units == kFrames);
  CHECK(sink.struct_size == sizeof(quenlor_frame_info));
  for (int index = 0; index < sink.units && index < kMaxFrames; ++index) {
    CHECK(sink.timestamps[index] == (int64_t)index * 1000000);
    CHECK(sink.durations[index] == 1000000);
    CHECK(sink.redelivered[index] == 0);
    CHECK(sink.types[index] == (index == 0 ? QUENLOR_FRAME_IDR : QUENLOR_FRAME_P));
  }
  CHECK(decode_h264(sink.bytes.stream, sink.bytes.size, pictures, kMaxFrames) == sink.units);

  /* The statistics agree with the sink; a host that knows fewer fields gets those alone. */
  quenlor_statistics statistics;
  memset(&statistics, 0xAB, sizeof statistics);
  statistics.struct_size = sizeof statistics;
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_statistics(encoder, &statistics));
  CHECK(statistics.struct_size == sizeof statistics);
  CHECK(statistics.encoder_kind == QUENLOR_ENCODER_HARDWARE);
  CHECK(statistics.calls == kFrames);
  CHECK(statistics.idr_frames == 1 && statistics.predicted_frames == (uint64_t)sink.units - 1);
  CHECK(statistics.bytes == sink.bytes.size);
  CHECK(statistics.capture_empty == 0);
  memset(&statistics, 0xAB, sizeof statistics);
  statistics.struct_size = (uint32_t)offsetof(quenlor_statistics, idr_frames);
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_statistics(encoder, &statistics));
  CHECK(statistics.struct_size == offsetof(quenlor_statistics, idr_frames));
  CHECK(statistics.calls == kFrames);
  CHECK(statistics.idr_frames == 0xABABABABABABABABull); /* not written */
  statistics.struct_size = 4;
  CHECK_RESULT(QUENLOR_E_INVALIDARG, quenlor_encoder_statistics(encoder, &statistics));
  CHECK_RESULT(QUENLOR_E_POINTER, quenlor_encoder_statistics(encoder, NULL));
  CHECK_RESULT(QUENLOR_E_INVALIDARG,
               quenlor_encoder_setup_with_frame_info(encoder, kWidth, kHeight, 1000000, 10.0f, 1.0f, NULL, NULL, NULL));
  quenlor_encoder_destroy(encoder);
  release(&sink.bytes);
}

/* Run with QUENLOR_MACHINE=two-gpus: the environment chose the machine, and
   its monitors come out in order, the second one's handle good for setup. */
static void monitors_of_the_machine_the_environment_names(void) {
  quenlor_monitor monitors[3];
  size_t count = 99;
  int32_t active = 0;
  quenlor_encoder* encoder = NULL;
  collected sink = {0};
  memset(monitors, 0xAB, sizeof monitors);
  CHECK_RESULT(QUENLOR_OK, quenlor_monitors(NULL, 0, &count));
  CHECK(count == 2);
  monitors[0].struct_size = sizeof monitors[0];
  CHECK_RESULT(QUENLOR_E_NOT_SUFFICIENT_BUFFER, quenlor_monitors(monitors, 1, &count));
  CHECK(count == 2);
  CHECK_RESULT(QUENLOR_OK, quenlor_monitors(monitors, 3, &count));
  CHECK(count == 2);
  CHECK_TEXT("\\\\.\\DISPLAY1", monitors[0].device_name);
  CHECK_TEXT("\\\\.\\DISPLAY2", monitors[1].device_name);
  CHECK_TEXT("Quenlor Virtual GPU B", monitors[1].adapter);
  CHECK(monitors[0].primary == 1 && monitors[1].primary == 0);
  CHECK(monitors[1].left == 1920 && monitors[1].top == 0 && monitors[1].width == 1920 && monitors[1].height == 1080);
  CHECK(monitors[1].hdr == 0 && monitors[1].struct_size == sizeof monitors[1]);
  CHECK(monitors[2].struct_size == 0xABABABABu); /* beyond the count: untouched */
  CHECK_RESULT(QUENLOR_E_POINTER, quenlor_monitors(monitors, 3, NULL));
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_setup_with_monitor(encoder, kWidth, kHeight, 1000000, 30.0f, 1.0f, collect,
                                                              &sink, monitors[1].handle));
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_is_native_capture_active(encoder, &active));
  CHECK(active == 1);
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_encode_captured_frame(encoder));
  quenlor_encoder_destroy(encoder);
  release(&sink);
}

/* Run with QUENLOR_MACHINE=no-such-machine: the name is reported (the test
   reads standard error) and nothing pretends to work. */
static void a_machine_name_that_means_nothing_leaves_nothing_to_use(void) {
  size_t count = 99;
  quenlor_encoder* encoder = NULL;
  collected sink = {0};
  CHECK_RESULT(QUENLOR_OK, quenlor_monitors(NULL, 0, &count));
  CHECK(count == 0);
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
  CHECK(quenlor_encoder_setup(encoder, kWidth, kHeight, 1000000, 30.0f, 1.0f, collect, &sink) < 0);
  quenlor_encoder_destroy(encoder);
}

/* Every function given a null handle says so and leaves its outputs zeroed. */
static void null_handles_and_pointers_give_their_codes(void) {
  char text[8] = "sentinel";
  size_t needed = 99;
  int32_t flag = 99;
  const uint8_t pixel[4] = {0};

  CHECK_RESULT(QUENLOR_E_POINTER, quenlor_encoder_create(NULL));
  quenlor_encoder_destroy(NULL);
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_setup(NULL, 2, 2, 0, 30.0f, 1.0f, collect, NULL));
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_setup_with_monitor(NULL, 2, 2, 0, 30.0f, 1.0f, collect, NULL, NULL));
  CHECK_RESULT(QUENLOR_E_HANDLE,
               quenlor_encoder_setup_with_frame_info(NULL, 2, 2, 0, 30.0f, 1.0f, collect_timed, NULL, NULL));
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_encode_bgra(NULL, pixel, 1, 1, 4));
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_encode_captured_frame(NULL));
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_force_key_frame(NULL));
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_flush(NULL));
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_set_bitrate(NULL, 1000000));
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_statistics(NULL, NULL));
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_dispose(NULL));
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_is_hardware_accelerated(NULL, &flag));
  CHECK(flag == 0);
  flag = 99;
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_is_native_capture_active(NULL, &flag));
  CHECK(flag == 0);
  flag = 99;
  CHECK_RESULT(QUENLOR_E_HANDLE, quenlor_encoder_is_windows_graphics_capture_active(NULL, &flag));
  CHECK(flag == 0);
  {
    quenlor_result (*const readers[])(const quenlor_encoder*, char*, size_t, size_t*) = {
        quenlor_encoder_capture_backend, quenlor_encoder_encoder_name, quenlor_encoder_last_error,
        quenlor_encoder_diagnostic_state, quenlor_encoder_diagnostic_failures};
    for (size_t index = 0; index < sizeof readers / sizeof readers[0]; ++index) {
      needed = 99;
      CHECK_RESULT(QUENLOR_E_HANDLE, readers[index](NULL, text, sizeof text, &needed));
      CHECK(needed == 0);
      CHECK(memcmp(text, "sentinel", sizeof text) == 0);
    }
  }

  /* With a live encoder: the null pointers it needs. */
  {
    quenlor_encoder* encoder = NULL;
    collected sink = {0};
    CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
    CHECK_RESULT(QUENLOR_E_POINTER, quenlor_encoder_is_hardware_accelerated(encoder, NULL));
    CHECK_RESULT(QUENLOR_E_POINTER, quenlor_encoder_last_error(encoder, NULL, 16, &needed));
    CHECK(needed == 0);
    /* A missing sink and a missing image get the facade's own verdicts. */
    CHECK_RESULT(QUENLOR_E_INVALIDARG, quenlor_encoder_setup(encoder, 64, 48, 500000, 30.0f, 1.0f, NULL, &sink));
    {
      char error[256];
      read_text(quenlor_encoder_last_error, encoder, error, sizeof error);
      CHECK_TEXT(
          "Validate managed encoder setup failed (0x80070057): width=64, height=48, bitrate=500000, "
          "callback=missing",
          error);
      CHECK_RESULT(QUENLOR_OK, quenlor_encoder_setup(encoder, 64, 48, 500000, 30.0f, 1.0f, collect, &sink));
      CHECK_RESULT(QUENLOR_E_POINTER, quenlor_encoder_encode_bgra(encoder, NULL, 64, 48, 256));
      read_text(quenlor_encoder_last_error, encoder, error, sizeof error);
      CHECK_TEXT("Validate managed bitmap failed: bitmap is null (0x80004003)", error);
      CHECK_RESULT(QUENLOR_E_INVALIDARG, quenlor_encoder_encode_bgra(encoder, pixel, 1, 1, 4));
      read_text(quenlor_encoder_last_error, encoder, error, sizeof error);
      CHECK_TEXT("Validate managed bitmap size failed (0x80070057): actual=1x1, expectedWidth=64, expectedHeight=48",
                 error);
      CHECK_RESULT(QUENLOR_OK, quenlor_encoder_dispose(encoder));
      CHECK_RESULT(QUENLOR_E_DISPOSED, quenlor_encoder_encode_captured_frame(encoder));
      read_text(quenlor_encoder_last_error, encoder, error, sizeof error);
      CHECK_TEXT("Encoder.EncodeCapturedFrame called after shutdown (0xC00D3E85)", error);
    }
    CHECK(sink.frames == 0);
    quenlor_encoder_destroy(encoder);
  }
}

/* The two-call pattern: ask for the size, then read; a buffer one byte short
   gets an empty string and nothing past its first byte is written. */
static void text_comes_out_in_two_calls_and_never_overruns(void) {
  const char* expected =
      "Validate managed encoder setup failed (0x80070057): width=0, height=480, bitrate=1, "
      "callback=present";
  const size_t size = strlen(expected) + 1;
  quenlor_encoder* encoder = NULL;
  collected sink = {0};
  size_t needed = 0;
  char* buffer = malloc(size + 8);
  if (buffer == NULL) abort();

  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
  CHECK_RESULT(QUENLOR_E_INVALIDARG, quenlor_encoder_setup(encoder, 0, 480, 1, 30.0f, 1.0f, collect, &sink));
  CHECK_RESULT(QUENLOR_E_NOT_SUFFICIENT_BUFFER, quenlor_encoder_last_error(encoder, NULL, 0, &needed));
  CHECK(needed == size);

  memset(buffer, '#', size + 8);
  needed = 0;
  CHECK_RESULT(QUENLOR_E_NOT_SUFFICIENT_BUFFER, quenlor_encoder_last_error(encoder, buffer, size - 1, &needed));
  CHECK(needed == size);
  CHECK(buffer[0] == '\0');
  for (size_t at = 1; at < size + 8; ++at) CHECK(buffer[at] == '#');

  memset(buffer, '#', size + 8);
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_last_error(encoder, buffer, size, NULL));
  CHECK_TEXT(expected, buffer);
  for (size_t at = size; at < size + 8; ++at) CHECK(buffer[at] == '#');

  /* A failure list holds the same text; an empty text needs one byte. */
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_diagnostic_failures(encoder, buffer, size + 8, &needed));
  CHECK(strstr(buffer, expected) == buffer);
  CHECK_RESULT(QUENLOR_E_NOT_SUFFICIENT_BUFFER, quenlor_encoder_capture_backend(encoder, buffer, 1, &needed));
  CHECK(needed == strlen("legacy capture") + 1);
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_dispose(encoder));
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_encoder_name(encoder, buffer, 1, &needed));
  CHECK(needed == 1 && buffer[0] == '\0');

  quenlor_encoder_destroy(encoder);
  free(buffer);
  release(&sink);
}

/* A sink that asks for a key frame and reads a property from inside. */
static void QUENLOR_CALL force_from_sink(void* user_data, const uint8_t* data, int32_t length, int32_t frame_type) {
  collected* sink = (collected*)user_data;
  append(sink, data, length, frame_type);
  if (sink->frames - 1 == sink->act_on_frame) {
    char small[4];
    size_t needed = 0;
    sink->nested[0] = quenlor_encoder_force_key_frame(sink->encoder);
    sink->nested[1] = quenlor_encoder_encoder_name(sink->encoder, small, sizeof small, &needed);
    sink->nested[2] = needed == strlen(kDefaultEncoder) + 1 ? QUENLOR_OK : QUENLOR_E_FAIL;
  }
}

static void sink_may_force_a_key_frame_and_read_properties(void) {
  quenlor_encoder* encoder = NULL;
  collected sink = {0};
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
  sink.encoder = encoder;
  sink.act_on_frame = 3;
  /* No key-frame schedule: the only key frames are the first and the forced one. */
  CHECK_RESULT(QUENLOR_OK,
               quenlor_encoder_setup(encoder, kWidth, kHeight, 1000000, 10.0f, 0.0f, force_from_sink, &sink));
  encode_frames(encoder, 8, -1);
  /* Frame 3 comes back in its own call, so the sink's request makes frame 4
     the key frame. */
  CHECK(sink.frames == 8);
  CHECK_RESULT(QUENLOR_OK, sink.nested[0]);
  CHECK_RESULT(QUENLOR_E_NOT_SUFFICIENT_BUFFER, sink.nested[1]);
  CHECK_RESULT(QUENLOR_OK, sink.nested[2]);
  for (int index = 0; index < 8 && index < sink.frames; ++index) {
    CHECK(sink.types[index] == (index == 0 || index == 4 ? QUENLOR_FRAME_IDR : QUENLOR_FRAME_P));
  }
  quenlor_encoder_destroy(encoder);
  release(&sink);
}

/* A sink that destroys the encoder: the handle stays valid until the outer
   call returns, answers QUENLOR_E_HANDLE meanwhile, and delivers no more. */
static void QUENLOR_CALL destroy_from_sink(void* user_data, const uint8_t* data, int32_t length, int32_t frame_type) {
  collected* sink = (collected*)user_data;
  append(sink, data, length, frame_type);
  if (sink->frames - 1 == sink->act_on_frame) {
    quenlor_encoder_destroy(sink->encoder);
    quenlor_encoder_destroy(sink->encoder); /* a second destroy from inside is harmless */
    sink->nested[0] = quenlor_encoder_force_key_frame(sink->encoder);
    sink->nested[1] = quenlor_encoder_last_error(sink->encoder, NULL, 0, NULL);
  }
}

static void sink_may_destroy_the_encoder(void) {
  quenlor_encoder* encoder = NULL;
  collected sink = {0};
  uint8_t* pixels = malloc((size_t)kWidth * kHeight * 4);
  if (pixels == NULL) abort();
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
  sink.encoder = encoder;
  sink.act_on_frame = 2;
  CHECK_RESULT(QUENLOR_OK,
               quenlor_encoder_setup(encoder, kWidth, kHeight, 1000000, 10.0f, 1.0f, destroy_from_sink, &sink));
  /* The hardware encoder hands a picture back one call later: encode until the sink acted. */
  for (int index = 0; sink.frames <= sink.act_on_frame && index < 8; ++index) {
    draw_frame(pixels, kWidth * 4, index);
    CHECK_RESULT(QUENLOR_OK, quenlor_encoder_encode_bgra(encoder, pixels, kWidth, kHeight, kWidth * 4));
  }
  /* The encoder is gone now; the sanitizer build checks nothing was left behind or touched. */
  CHECK(sink.frames == sink.act_on_frame + 1);
  CHECK_RESULT(QUENLOR_E_HANDLE, sink.nested[0]);
  CHECK_RESULT(QUENLOR_E_HANDLE, sink.nested[1]);
  free(pixels);
  release(&sink);
}

/* A sink that disposes: the call it ran in ends, later calls are refused. */
static void QUENLOR_CALL dispose_from_sink(void* user_data, const uint8_t* data, int32_t length, int32_t frame_type) {
  collected* sink = (collected*)user_data;
  append(sink, data, length, frame_type);
  if (sink->frames - 1 == sink->act_on_frame) sink->nested[0] = quenlor_encoder_dispose(sink->encoder);
}

static void sink_may_dispose_the_encoder(void) {
  quenlor_encoder* encoder = NULL;
  collected sink = {0};
  char error[128];
  uint8_t* pixels = malloc((size_t)kWidth * kHeight * 4);
  if (pixels == NULL) abort();
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
  sink.encoder = encoder;
  sink.act_on_frame = 1;
  CHECK_RESULT(QUENLOR_OK,
               quenlor_encoder_setup(encoder, kWidth, kHeight, 1000000, 10.0f, 1.0f, dispose_from_sink, &sink));
  draw_frame(pixels, kWidth * 4, 0);
  /* The hardware encoder hands a picture back one call later: encode until the sink acted. */
  for (int index = 0; sink.frames <= sink.act_on_frame && index < 8; ++index) {
    CHECK_RESULT(QUENLOR_OK, quenlor_encoder_encode_bgra(encoder, pixels, kWidth, kHeight, kWidth * 4));
  }
  CHECK_RESULT(QUENLOR_OK, sink.nested[0]);
  CHECK_RESULT(QUENLOR_E_DISPOSED, quenlor_encoder_encode_bgra(encoder, pixels, kWidth, kHeight, kWidth * 4));
  read_text(quenlor_encoder_last_error, encoder, error, sizeof error);
  CHECK_TEXT("Encoder.Encode called after shutdown (0xC00D3E85)", error);
  CHECK(sink.frames == 2);
  quenlor_encoder_destroy(encoder);
  free(pixels);
  release(&sink);
}

/* A sink that encodes the next picture from inside: the nested call
   delivers what is ready at once (here the picture the outer call gave),
   and the stream stays in order. */
static void QUENLOR_CALL encode_from_sink(void* user_data, const uint8_t* data, int32_t length, int32_t frame_type) {
  collected* sink = (collected*)user_data;
  append(sink, data, length, frame_type);
  if (sink->frames - 1 == sink->act_on_frame) {
    static uint8_t pixels[kWidth * kHeight * 4];
    draw_frame(pixels, kWidth * 4, sink->frames);
    sink->nested[0] = quenlor_encoder_encode_bgra(sink->encoder, pixels, kWidth, kHeight, kWidth * 4);
    sink->nested[1] = sink->frames; /* frames delivered when the nested call returned */
  }
}

static void sink_may_encode_the_next_frame(void) {
  enum { kOuterFrames = 6 };
  quenlor_encoder* encoder = NULL;
  collected sink = {0};
  decoded_picture pictures[kMaxFrames];
  CHECK_RESULT(QUENLOR_OK, quenlor_encoder_create(&encoder));
  sink.encoder = encoder;
  sink.act_on_frame = 2;
  CHECK_RESULT(QUENLOR_OK,
               quenlor_encoder_setup(encoder, kWidth, kHeight, 1000000, 10.0f, 0.0f, encode_from_sink, &sink));
  encode_frames(encoder, kOuterFrames, -1);
  CHECK_RESULT(QUENLOR_OK, sink.nested[0]);
  CHECK(sink.nested[1] == sink.act_on_frame + 2);
  /* Seven pictures in, seven out. */
  CHECK(sink.frames == kOuterFrames + 1);
  CHECK(decode_h264(sink.stream, sink.size, pictures, kMaxFrames) == kOuterFrames + 1);
  for (int index = 0; index < kOuterFrames + 1 && index < sink.frames; ++index) {
    CHECK(sink.types[index] == (index == 0 ? QUENLOR_FRAME_IDR : QUENLOR_FRAME_P));
  }
  quenlor_encoder_destroy(encoder);
  release(&sink);
}

typedef struct test_case {
  const char* name;
  void (*run)(void);
} test_case;

static const test_case cases[] = {
    {"StreamDecodesWithKeyFramesWhereTold", stream_decodes_with_key_frames_where_told},
    {"NullHandlesAndPointersGiveTheirCodes", null_handles_and_pointers_give_their_codes},
    {"FrameInfoSinkGetsTimedUnits", frame_info_sink_gets_timed_units},
    {"MonitorsOfTheMachineTheEnvironmentNames", monitors_of_the_machine_the_environment_names},
    {"AMachineNameThatMeansNothingLeavesNothingToUse", a_machine_name_that_means_nothing_leaves_nothing_to_use},
    {"TextComesOutInTwoCallsAndNeverOverruns", text_comes_out_in_two_calls_and_never_overruns},
    {"SinkMayForceAKeyFrameAndReadProperties", sink_may_force_a_key_frame_and_read_properties},
    {"SinkMayDestroyTheEncoder", sink_may_destroy_the_encoder},
    {"SinkMayDisposeTheEncoder", sink_may_dispose_the_encoder},
    {"SinkMayEncodeTheNextFrame", sink_may_encode_the_next_frame},
};

int main(int argc, char** argv) {
  int ran = 0;
  for (size_t index = 0; index < sizeof cases / sizeof cases[0]; ++index) {
    if (argc > 1 && strcmp(argv[1], cases[index].name) != 0) continue;
    const int before = failures;
    cases[index].run();
    printf("%s %s\n", failures == before ? "PASS" : "FAIL", cases[index].name);
    ++ran;
  }
  if (ran == 0) {
    fprintf(stderr, "no case named %s\n", argc > 1 ? argv[1] : "");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
