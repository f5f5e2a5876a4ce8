// Constant tables of the G.729 decoder (reduced-complexity decoder with the
// comfort-noise decoding of silence frames). The values are the
// Recommendation's; the Q format of each stands beside it.
#ifndef TANSOQ_AUDIO_G729_TABLES_H
#define TANSOQ_AUDIO_G729_TABLES_H

#include <cstdint>

namespace media {
namespace g729 {

constexpr int kOrder = 10;          // LPC order
constexpr int kFrame = 80;          // samples per frame
constexpr int kSubframe = 40;       // samples per subframe
constexpr int kPitchMin = 20;
constexpr int kPitchMax = 143;
constexpr int kInterpolLength = 11;  // L_INTEROL of the adaptive codebook filter
constexpr int kMaPredictors = 4;     // MA predictor order of the LSF quantiser
constexpr int kCb1Size = 128;
constexpr int kCb2Size = 32;

extern const int16_t kLspCb1[kCb1Size][kOrder];      // Q13
extern const int16_t kLspCb2[kCb2Size][kOrder];      // Q13
extern const int16_t kMaPredictor[2][kMaPredictors][kOrder];  // Q15
extern const int16_t kMaPredictorSum[2][kOrder];     // Q15
extern const int16_t kMaPredictorSumInv[2][kOrder];  // Q12
extern const int16_t kFreqPrevReset[kOrder];         // Q13
extern const int16_t kCosTable[64];                  // Q15
extern const int16_t kCosSlope[64];                  // Q19
extern const int16_t kInterp3[31];                   // Q15, 1/3-resolution filter
extern const int16_t kGainPredictor[4];              // Q13
extern const int16_t kGainCb1[8][2];                 // Q14, Q13
extern const int16_t kGainCb2[16][2];                // Q14, Q13
extern const int16_t kGainMap1[8];
extern const int16_t kGainMap2[16];

// Silence frames.
extern const int16_t kSidGain[32];
extern const int16_t kNoisePredictorSum[2][kOrder];  // Q15
extern const int16_t kSidCb1Index[32];
extern const int16_t kSidCb2Index[2][16];

}  // namespace g729
}  // namespace media

#endif
