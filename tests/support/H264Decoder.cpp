#include "tests/support/H264Decoder.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace QuenlorTest {
namespace {

void CopyPlanes(const AVFrame* frame, DecodedPicture& picture) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format));
  for (int plane = 0; plane < planes; ++plane) {
    const bool chroma = plane == 1 || plane == 2;
    const int width = chroma ? AV_CEIL_RSHIFT(frame->width, format->log2_chroma_w) : frame->width;
    const int height = chroma ? AV_CEIL_RSHIFT(frame->height, format->log2_chroma_h) : frame->height;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      std::memcpy(bytes.data() + static_cast<std::size_t>(y) * width, frame->data[plane] + y * frame->linesize[plane],
                  width);
    }
    picture.planes.push_back(std::move(bytes));
  }
}

}  // namespace

std::vector<DecodedPicture> DecodeH264(const std::vector<std::uint8_t>& stream) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) < 0) throw std::runtime_error("avcodec_open2");
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<DecodedPicture> pictures;

  auto receive = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      DecodedPicture& picture = pictures.emplace_back();
      picture.width = frame->width;
      picture.height = frame->height;
      picture.pictureType = frame->pict_type;
      picture.keyFrame = frame->key_frame != 0;
      picture.colorPrimaries = frame->color_primaries;
      picture.colorTransfer = frame->color_trc;
      picture.colorSpace = frame->colorspace;
      picture.colorRange = frame->color_range;
      picture.sampleAspectNumerator = frame->sample_aspect_ratio.num;
      picture.sampleAspectDenominator = frame->sample_aspect_ratio.den;
      picture.pts = frame->pts;
      CopyPlanes(frame, picture);
      av_frame_unref(frame);
    }
  };
  auto send = [&](AVPacket* toSend) {
    const int result = avcodec_send_packet(context, toSend);
    if (result < 0 && result != AVERROR_EOF) throw std::runtime_error("avcodec_send_packet " + std::to_string(result));
    receive();
  };

  // The parser splits the byte stream into access units as a player would.
  std::vector<std::uint8_t> padded(stream);
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const std::uint8_t* data = padded.data();
  int remaining = static_cast<int>(stream.size());
  while (remaining > 0) {
    const int used = av_parser_parse2(parser, context, &packet->data, &packet->size, data, remaining, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    data += used;
    remaining -= used;
    if (packet->size > 0) send(packet);
  }
  av_parser_parse2(parser, context, &packet->data, &packet->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (packet->size > 0) send(packet);
  send(nullptr);

  av_frame_free(&frame);
  av_packet_free(&packet);
  av_parser_close(parser);
  avcodec_free_context(&context);
  return pictures;
}

double PlanePsnr(const std::vector<std::uint8_t>& first, const std::vector<std::uint8_t>& second) {
  if (first.size() != second.size() || first.empty()) throw std::runtime_error("plane sizes differ");
  double squaredError = 0;
  for (std::size_t index = 0; index < first.size(); ++index) {
    const double difference = static_cast<double>(first[index]) - second[index];
    squaredError += difference * difference;
  }
  if (squaredError == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(first.size()) / squaredError);
}

}  // namespace QuenlorTest
