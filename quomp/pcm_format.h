// The PCM format record that the writer fills, the player keeps and the
// audio output adapter reads: 20 bytes, no pointers.
#ifndef QUOMP_PCM_FORMAT_H
#define QUOMP_PCM_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace quomp {

struct PcmFormat {
  uint16_t channels;
  uint16_t bitsPerSample;   // always 16
  uint32_t sampleRate;      // Hz
  uint32_t bytesPerSecond;  // handed to the output as it stands; the player leaves it 0
  uint8_t reserved[8];

  // Bytes of one sample frame (all channels); 0 before the first frame.
  uint32_t FrameBytes() const { return static_cast<uint32_t>(channels) * 2u; }
};

static_assert(sizeof(PcmFormat) == 20, "the PCM format is a 20-byte record");
static_assert(offsetof(PcmFormat, sampleRate) == 4 && offsetof(PcmFormat, bytesPerSecond) == 8,
              "PcmFormat layout");

}  // namespace quomp

#endif
