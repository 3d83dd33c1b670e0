/* Decoding of an Annex B stream with libavcodec, for the C tests. */
#ifndef QUENLOR_TEST_H264_DECODE_H
#define QUENLOR_TEST_H264_DECODE_H

#include <stddef.h>
#include <stdint.h>

typedef struct decoded_picture {
  int width;
  int height;
  int key_frame;
  char picture_type;  /* 'I', 'P', 'B' or '?' */
  double top_luma;    /* mean luma of the top quarter of rows */
  double bottom_luma; /* and of the bottom quarter */
} decoded_picture;

/* Decodes `stream` into at most `capacity` pictures; returns how many were
   decoded, or -1 when the decoder refused the stream. */
int decode_h264(const uint8_t* stream, size_t size, decoded_picture* pictures, int capacity);

#endif
