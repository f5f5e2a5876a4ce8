// Constants and tables of the G.723.1 dual-rate speech coder (decoder and
// encoder). The tables are constant data, initialised at compile time.
#ifndef TANSOQ_AUDIO_G7231_TABLES_H
#define TANSOQ_AUDIO_G7231_TABLES_H

#include <cstdint>

namespace media {
namespace g7231 {

constexpr int kFrame = 240;
constexpr int kLpcFrame = 180;
constexpr int kSubFrames = 4;
constexpr int kSubFrLen = kFrame / kSubFrames;
constexpr int kLpcOrder = 10;
constexpr int kCosineTableSize = 512;
constexpr int kLspCbSize = 256;
constexpr int kPitchMin = 18;
constexpr int kPitchMax = kPitchMin + 127;
constexpr int kClPitchOrd = 5;
constexpr int kGridStep = 2;
constexpr int kMaxPulses = 6;
constexpr int kNumGainLevels = 24;
constexpr int kMaxErasures = 3;
constexpr int kPulsesPerBlock = 11;  // comfort-noise pulses per two subframes
constexpr int16_t kLspPredictor0 = 12288;
constexpr int16_t kLspPredictor1 = 23552;

extern const int16_t kHammingWindow[kLpcFrame];
extern const int16_t kBinomialWindow[kLpcOrder];
extern const int16_t kBandExpansion[kLpcOrder];
extern const int16_t kCosine[kCosineTableSize];
extern const int16_t kLspDc[kLpcOrder];
extern const int16_t kLspBand0[kLspCbSize * 3];
extern const int16_t kLspBand1[kLspCbSize * 3];
extern const int16_t kLspBand2[kLspCbSize * 4];
extern const int16_t kPerceptualZero[kLpcOrder];
extern const int16_t kPerceptualPole[kLpcOrder];
extern const int16_t kPostFilterZero[kLpcOrder];
extern const int16_t kPostFilterPole[kLpcOrder];
extern const int16_t kPulsesPerSubframe[kSubFrames];
extern const int16_t kFixedGain[kNumGainLevels];
extern const int32_t kMaxPosition[kSubFrames];
extern const int32_t kCombinatorial[kMaxPulses][kSubFrLen / kGridStep];
extern const int16_t kAdaptiveGain85[85 * 20];
extern const int16_t kAdaptiveGain170[170 * 20];
extern const int16_t kPitchPostGain[2];
extern const int16_t kEpsilon170[170];
extern const int16_t kGain170[170];
extern const int16_t kTameGain170[170];
extern const int16_t kTameGain85[85];
extern const int16_t kSidFactor[4];
extern const int32_t kSidSegmentBound[3];
extern const int16_t kSidSegmentBase[3];

}  // namespace g7231
}  // namespace media

#endif
