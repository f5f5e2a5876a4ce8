// Parts of the G.722.1 (7 kHz) codec that the encoder and the decoder share:
// the two fixed-point type IV DCTs of the modulated lapped transform and the
// categorisation of the regions. All arithmetic goes through the basic
// operators, so both sides reproduce the Recommendation's integer results.
#ifndef TANSOQ_AUDIO_G7221_COMMON_H
#define TANSOQ_AUDIO_G7221_COMMON_H

#include <cstdint>

#include "audio/src/g7221_tables.h"

namespace media {
namespace g7221 {

// Frame sizes by bit rate: 16000, 24000 and 32000 bit/s give 320, 480 and
// 640 bits (20, 30 and 40 words of 16 bits).
inline bool BitrateAccepted(uint32_t bitrate) {
  return bitrate == 16000 || bitrate == 24000 || bitrate == 32000;
}
inline int FrameBits(uint32_t bitrate) { return static_cast<int>(bitrate / 50); }
inline int FrameBytes(uint32_t bitrate) { return static_cast<int>(bitrate / 400); }
constexpr int kMaxFrameWords = 40;

// Forward transform of 320 windowed samples (changed in place: the analysis
// bias is added to them) into 320 coefficients.
void AnalysisDct(int16_t* windowed, int16_t* coefs);
// Inverse transform of 320 coefficients into 320 samples.
void SynthesisDct(const int16_t* coefs, int16_t* samples);

// Categories of the regions from their power indices and the bits left for
// the coefficients, with the order in which the 15 control steps move the
// regions (category_balances).
void Categorize(int available_bits, const int16_t* rms_index, int16_t* power_categories,
                int16_t* category_balances);

}  // namespace g7221
}  // namespace media

#endif
