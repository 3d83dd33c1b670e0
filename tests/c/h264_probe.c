/* Decodes an Annex B file and prints its pictures, one letter each (I, P,
   B), key frames in upper case, others in lower case: "IppppIpp". The
   Python test reads this instead of needing ffprobe. */
#include <stdio.h>
#include <stdlib.h>

#include "h264_decode.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: h264_probe FILE\n");
    return 2;
  }
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) {
    perror(argv[1]);
    return 2;
  }
  size_t size = 0;
  size_t capacity = 1 << 16;
  uint8_t* stream = malloc(capacity);
  size_t got;
  while (stream != NULL && (got = fread(stream + size, 1, capacity - size, file)) > 0) {
    size += got;
    if (size == capacity) stream = realloc(stream, capacity *= 2);
  }
  fclose(file);
  enum { kCapacity = 100000 };
  decoded_picture* pictures = malloc(sizeof *pictures * kCapacity);
  if (stream == NULL || pictures == NULL) return 2;
  const int count = decode_h264(stream, size, pictures, kCapacity);
  if (count < 0) {
    fprintf(stderr, "the decoder refused the stream\n");
    return 1;
  }
  for (int index = 0; index < count && index < kCapacity; ++index) {
    const char type = pictures[index].picture_type;
    putchar(pictures[index].key_frame ? type : type - 'A' + 'a');
  }
  putchar('\n');
  free(pictures);
  free(stream);
  return 0;
}
