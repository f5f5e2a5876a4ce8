#include "session/rtp_format.h"

#include "tansoq.h"

uint32_t TsqRtpClockRate(uint32_t codec, uint32_t sampleRate) {
  switch (codec) {
    case TSQ_AUDIO_G711U:
    case TSQ_AUDIO_G711A:
    case TSQ_AUDIO_G726_A:
    case TSQ_AUDIO_G726_B:
    case TSQ_AUDIO_G726:
    case TSQ_AUDIO_G7231:
    case TSQ_AUDIO_G729:
    case TSQ_AUDIO_AMR: return 8000;
    case TSQ_AUDIO_G7221: return sampleRate ? sampleRate : 16000;
    case TSQ_AUDIO_AAC: return sampleRate ? sampleRate : 90000;
    default: return 90000;
  }
}

uint32_t TsqRtpTicksOfMs(uint32_t ms, uint32_t clockRate) {
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) * clockRate / 1000u);
}

uint32_t TsqRtpMsBetween(uint32_t from, uint32_t to, uint32_t clockRate) {
  if (!clockRate) return 0;
  const uint32_t ticks = to - from;
  return static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 1000u / clockRate);
}
