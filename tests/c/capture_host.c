/*
 * A C host that captures a real X screen as the README shows it: it lists
 * the monitors, sets the encoder up for the first one and polls it once per
 * frame interval. It prints what it saw as one JSON object, which
 * tests/python/test_capture_host.py checks (it also owns the X server).
 */
#define _POSIX_C_SOURCE 199309L
#include <quenlor.h>
#include <stdio.h>
#include <time.h>

#define POLLS 70
#define MAX_UNITS POLLS

typedef struct units {
  quenlor_frame_info seen[MAX_UNITS];
  int count;
} units;

static void QUENLOR_CALL on_frame(void* user_data, const quenlor_frame_info* frame) {
  units* received = (units*)user_data;
  if (received->count < MAX_UNITS) {
    received->seen[received->count++] = *frame;
  }
}

static void print_json_string(const char* text) {
  putchar('"');
  for (; *text; ++text) {
    if (*text == '\\' || *text == '"') putchar('\\');
    putchar(*text);
  }
  putchar('"');
}

int main(void) {
  quenlor_monitor monitors[4];
  size_t count = 0;
  quenlor_result listed, setup, results[POLLS];
  quenlor_encoder* encoder = NULL;
  static units received;
  const struct timespec frame_interval = {0, 1000000000L / 30};
  int poll, unit;

  monitors[0].struct_size = sizeof monitors[0];
  listed = quenlor_monitors(monitors, 4, &count);
  if (listed < 0 || count == 0 || quenlor_encoder_create(&encoder) < 0) {
    fprintf(stderr, "no monitor or no encoder: 0x%08lx, %lu monitors\n", (unsigned long)listed, (unsigned long)count);
    return 1;
  }
  setup = quenlor_encoder_setup_with_frame_info(encoder, monitors[0].width, monitors[0].height, 2000000, 30.0f, 2.0f,
                                                on_frame, &received, monitors[0].handle);
  for (poll = 0; poll < POLLS; ++poll) {
    results[poll] = quenlor_encoder_encode_captured_frame(encoder);
    nanosleep(&frame_interval, NULL); /* once per frame interval */
  }
  quenlor_encoder_destroy(encoder);

  printf("{\"listed\": %ld, \"count\": %lu, \"setup\": %ld, \"results\": [", (long)listed, (unsigned long)count,
         (long)setup);
  for (poll = 0; poll < POLLS; ++poll) printf("%s%ld", poll ? ", " : "", (long)results[poll]);
  printf("], \"units\": [");
  for (unit = 0; unit < received.count; ++unit) {
    const quenlor_frame_info* frame = &received.seen[unit];
    printf("%s[%ld, %lld, %lld, %ld, %ld]", unit ? ", " : "", (long)frame->frame_type, (long long)frame->timestamp,
           (long long)frame->duration, (long)frame->redelivered, (long)frame->length);
  }
  printf("], \"monitor\": [%ld, %ld, %ld, %ld, ", (long)monitors[0].width, (long)monitors[0].height,
         (long)monitors[0].primary, (long)monitors[0].hdr);
  print_json_string(monitors[0].device_name);
  printf("]}\n");
  return 0;
}
