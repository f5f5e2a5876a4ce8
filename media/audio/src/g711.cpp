// G.711 u-law and A-law companding of 16-bit linear PCM, bit-exact with the
// ITU-T reference routines for 16-bit samples. Stateless: no memory, no handle.
#include <cstdint>

#include "audio_codecs.h"

namespace {

uint8_t EncodeALaw(int16_t x) {
  int m = x >> 4;
  if (x < 0) m = ~m;
  int code;
  if (m >= 16) {
    int e = 1;
    while (m >= 32) {
      m >>= 1;
      ++e;
    }
    code = (e << 4) + (m - 16);
  } else {
    code = m;
  }
  if (x >= 0) code |= 0x80;
  return static_cast<uint8_t>(code ^ 0x55);
}

uint8_t EncodeULaw(int16_t x) {
  int m = x >> 2;
  if (x < 0) m = ~m;
  m += 33;
  if (m > 8191) m = 8191;
  int s = 1;
  for (int t = m >> 6; t != 0; t >>= 1) ++s;
  int code = ((8 - s) << 4) | (15 - ((m >> s) & 15));
  if (x >= 0) code |= 0x80;
  return static_cast<uint8_t>(code);
}

int16_t DecodeALaw(uint8_t y) {
  const int v = (y ^ 0x55) & 0x7F;
  const int e = v >> 4;
  int m = v & 15;
  if (e > 0) m += 16;
  m = (m << 4) + 8;
  if (e > 1) m <<= e - 1;
  return static_cast<int16_t>(y >= 0x80 ? m : -m);
}

int16_t DecodeULaw(uint8_t y) {
  const int v = static_cast<uint8_t>(~y);
  const int e = (v >> 4) & 7;
  const int m = v & 15;
  const int step = 4 << (e + 1);
  const int mag = (128 << e) + step * m + step / 2 - 132;
  return static_cast<int16_t>(y >= 0x80 ? mag : -mag);
}

}  // namespace

extern "C" {

int32_t G711Enc_GetFrameBytes(uint32_t* bytes) {
  if (!bytes) return AUDIO_ERR_NULL;
  *bytes = 2 * G711_MAX_SAMPLES;
  return AUDIO_OK;
}

int32_t G711Enc_GetMemSize(const AudioCodecParam*, CodecMemRecord* mem) {
  if (mem) {
    mem->base = nullptr;
    mem->size = 0;
    mem->alignment = 0;
  }
  return AUDIO_OK;
}

int32_t G711Enc_Create(const AudioCodecParam* param, const CodecMemRecord*, void** handle) {
  if (!param) return AUDIO_ERR_NULL;
  if (param->channels != 1) return AUDIO_ERR_CHANNELS;
  if (param->sampleRate != 8000) return AUDIO_ERR_SAMPLE_RATE;
  if (handle) *handle = nullptr;  // no state: the handle is null
  return AUDIO_OK;
}

int32_t G711Enc_EncodeFrame(void*, AudioEncIo* io) {
  if (!io) return AUDIO_ERR_NULL;
  io->outputLength = 0;
  const int n = io->samples <= 0 ? G711_MAX_SAMPLES : io->samples;
  if (n > G711_MAX_SAMPLES) return AUDIO_ERR_SAMPLES;
  if (!io->pcm || !io->output) return AUDIO_ERR_NULL;
  if (io->law != 0) {
    for (int i = 0; i < n; ++i) io->output[i] = EncodeALaw(io->pcm[i]);
  } else {
    for (int i = 0; i < n; ++i) io->output[i] = EncodeULaw(io->pcm[i]);
  }
  io->outputLength = n;
  return AUDIO_OK;
}

int32_t G711Dec_GetMemSize(const AudioCodecParam*, CodecMemRecord* mem) {
  return G711Enc_GetMemSize(nullptr, mem);
}

int32_t G711Dec_Create(const AudioCodecParam*, const CodecMemRecord*, void** handle) {
  if (handle) *handle = nullptr;  // no state: the handle is null
  return AUDIO_OK;
}

int32_t G711Dec_DecodeFrame(void*, AudioDecIo* io) {
  if (!io) return AUDIO_ERR_NULL;
  io->consumed = 0;
  io->produced = 0;
  if (!io->output || !io->input) return AUDIO_ERR_NULL;
  if (io->inputLength <= 0) return AUDIO_ERR_EMPTY_INPUT;
  int32_t n = io->inputLength;
  if (static_cast<uint32_t>(n) > io->outputCapacity / 2) n = static_cast<int32_t>(io->outputCapacity / 2);
  if (n == 0) return AUDIO_ERR_OUTPUT_SPACE;
  if (io->law != 0) {
    for (int32_t i = 0; i < n; ++i) io->output[i] = DecodeALaw(io->input[i]);
  } else {
    for (int32_t i = 0; i < n; ++i) io->output[i] = DecodeULaw(io->input[i]);
  }
  io->consumed = n;
  io->produced = 2 * n;
  return AUDIO_OK;
}

}  // extern "C"
