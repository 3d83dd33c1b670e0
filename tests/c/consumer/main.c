/* The smallest C host: a few frames through the installed library. */
#include <quenlor.h>
#include <stdio.h>

static void QUENLOR_CALL count(void* user_data, const uint8_t* data, int32_t length, int32_t frame_type) {
  (void)data;
  (void)frame_type;
  if (length > 0) ++*(int*)user_data;
}

int main(void) {
  static uint8_t pixels[64 * 48 * 4];
  quenlor_encoder* encoder = NULL;
  int frames = 0;
  if (!QUENLOR_VERSION_COMPATIBLE(quenlor_version())) return 1;
  if (quenlor_encoder_create(&encoder) != QUENLOR_OK) return 1;
  if (quenlor_encoder_setup(encoder, 64, 48, 0, 30.0f, 1.0f, count, &frames) != QUENLOR_OK) return 1;
  for (int index = 0; index < 5; ++index) {
    pixels[index * 4] = 255;
    if (quenlor_encoder_encode_bgra(encoder, pixels, 64, 48, 64 * 4) < 0) return 1;
  }
  quenlor_encoder_destroy(encoder);
  printf("%d frames\n", frames);
  /* A hardware encoder may still hold the last picture when the host stops. */
  return frames >= 4 ? 0 : 1;
}
