// Fuzz target: the audio decoder facade over arbitrary input. The first byte
// picks the codec, the second the chunk size; the rest is fed chunk by chunk
// (MP3 chunks are then drained). Every answer must be one of the facade's
// codes, and successful calls must report PCM within the buffer.
#include <cstdint>
#include <cstdlib>

#include "core/audio_decoder.h"
#include "core/video_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t codecs[] = {ADEC_CODEC_MPA, ADEC_CODEC_AAC, ADEC_CODEC_MP3_FILE, ADEC_CODEC_G711U,
                             ADEC_CODEC_G711A};
  const uint32_t codec = codecs[data[0] % 5];
  const size_t chunk = 1 + data[1] * 8u;
  data += 2;
  size -= 2;
  CodecHandle* h = nullptr;
  if (ADEC_Create(codec, &h) != ADEC_OK || ADEC_Open(h, 0) != ADEC_OK) std::abort();
  auto check = [](int32_t r, const ADEC_OUTPUT& out) {
    if (r == ADEC_OK) {
      if (!out.pcm || out.pcmLength < 0 || out.pcmLength > kAdecPcmBytes) std::abort();
    } else if (r != ADEC_ERR_ARGUMENT && r != ADEC_ERR_MEMORY && r != ADEC_ERR_CODEC && r != ADEC_NO_PCM_YET) {
      std::abort();
    }
  };
  for (size_t pos = 0; pos < size; pos += chunk) {
    const size_t n = size - pos < chunk ? size - pos : chunk;
    const ADEC_INPUT in{data + pos, static_cast<int32_t>(n)};
    ADEC_OUTPUT out{};
    check(ADEC_Decode(h, &in, &out), out);
  }
  if (codec == ADEC_CODEC_MP3_FILE) {
    for (int i = 0; i < 64; ++i) {
      const ADEC_INPUT in{nullptr, 0};
      ADEC_OUTPUT out{};
      const int32_t r = ADEC_Decode(h, &in, &out);
      check(r, out);
      if (r != ADEC_OK) break;
    }
  }
  VDEC_Destroy(h);
  return 0;
}
