#include "h264_decode.h"

#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
#include <stdlib.h>
#include <string.h>

static double mean_luma(const AVFrame* frame, int first_row, int rows) {
  double sum = 0;
  for (int y = first_row; y < first_row + rows; ++y) {
    const uint8_t* row = frame->data[0] + (ptrdiff_t)y * frame->linesize[0];
    for (int x = 0; x < frame->width; ++x) sum += row[x];
  }
  return sum / ((double)rows * frame->width);
}

static int receive(AVCodecContext* context, AVFrame* frame, decoded_picture* pictures, int capacity, int* count) {
  int result;
  while ((result = avcodec_receive_frame(context, frame)) == 0) {
    if (*count < capacity) {
      decoded_picture* picture = &pictures[*count];
      const int quarter = frame->height / 4 > 0 ? frame->height / 4 : 1;
      picture->width = frame->width;
      picture->height = frame->height;
#ifdef AV_FRAME_FLAG_KEY
      picture->key_frame = (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
      picture->key_frame = frame->key_frame != 0;
#endif
      picture->picture_type = av_get_picture_type_char(frame->pict_type);
      picture->top_luma = mean_luma(frame, 0, quarter);
      picture->bottom_luma = mean_luma(frame, frame->height - quarter, quarter);
    }
    ++*count;
    av_frame_unref(frame);
  }
  return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? 0 : -1;
}

int decode_h264(const uint8_t* stream, size_t size, decoded_picture* pictures, int capacity) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  uint8_t* padded = calloc(size + AV_INPUT_BUFFER_PADDING_SIZE, 1);
  int count = 0;
  int failed = context == NULL || parser == NULL || packet == NULL || frame == NULL || padded == NULL;
  if (!failed) {
    context->thread_count = 1;
    failed = avcodec_open2(context, codec, NULL) < 0;
  }
  if (!failed) {
    /* The parser splits the byte stream into access units as a player would. */
    const uint8_t* data = padded;
    size_t remaining = size;
    memcpy(padded, stream, size);
    while (!failed && remaining > 0) {
      const int chunk = remaining > 1 << 20 ? 1 << 20 : (int)remaining;
      const int used = av_parser_parse2(parser, context, &packet->data, &packet->size, data, chunk, AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
      data += used;
      remaining -= (size_t)used;
      if (packet->size > 0) {
        failed = avcodec_send_packet(context, packet) < 0 || receive(context, frame, pictures, capacity, &count) < 0;
      }
    }
    av_parser_parse2(parser, context, &packet->data, &packet->size, NULL, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (!failed && packet->size > 0) {
      failed = avcodec_send_packet(context, packet) < 0 || receive(context, frame, pictures, capacity, &count) < 0;
    }
    if (!failed)
      failed = avcodec_send_packet(context, NULL) < 0 || receive(context, frame, pictures, capacity, &count) < 0;
  }
  free(padded);
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&context);
  return failed ? -1 : count;
}
