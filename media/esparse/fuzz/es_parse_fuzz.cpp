// Fuzz target: every stream-header parser over the same arbitrary bytes. Each
// parser gets the input in a block of exactly its size and must leave it
// unchanged and answer with one of its result codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "es_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const uint32_t codecs[] = {ES_CODEC_VTR264, ES_CODEC_MPEG2, ES_CODEC_MPEG4, ES_CODEC_MJPEG,
                             ES_CODEC_HEVC,   ES_CODEC_SVAC,  ES_CODEC_H264,  7};
  const std::vector<uint8_t> before(data, data + size);
  for (uint32_t codec : codecs) {
    ES_FRAME_INFO info{};
    const int32_t r = ESParse_GetFrameInfo(codec, data, static_cast<uint32_t>(size), &info);
    if (r != ES_OK && r != ES_ERR_NOT_FOUND && r != ES_ERR_DATA) std::abort();
    if (size && std::memcmp(data, before.data(), size) != 0) std::abort();
    if (info.frameType != 0 && info.frameType != ES_FRAME_I && info.frameType != ES_FRAME_P &&
        info.frameType != ES_FRAME_B) {
      std::abort();
    }
  }
  return 0;
}
