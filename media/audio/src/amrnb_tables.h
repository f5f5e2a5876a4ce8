// Constant tables of the narrow-band speech decoder (amrnb_tables.cpp).
#ifndef TANSOQ_AUDIO_AMRNB_TABLES_H
#define TANSOQ_AUDIO_AMRNB_TABLES_H

#include <cstdint>

namespace media {
namespace amrnb {

extern const int16_t kDtxLogEnAdjust[9];
extern const int32_t kCdown[7];
extern const int32_t kPdown[7];
extern const int32_t kPred[4];
extern const int32_t kPredMR122[4];
extern const int32_t kGamma4Gamma3MR122[10];
extern const int32_t kGamma3[10];
extern const int32_t kGamma4MR122[10];
extern const int32_t kQuaGainPitch[16];
extern const int32_t kQuaGainCode[96];
extern const int32_t kDgray[8];
extern const int32_t kSqrtTable[49];
extern const int32_t kCosTable[65];
extern const int32_t kAcosSlope[64];
extern const int32_t kPhImpLowMR795[40];
extern const int32_t kPhImpMidMR795[40];
extern const int32_t kPhImpLow[40];
extern const int32_t kPhImpMid[40];
extern const int32_t kPastRqInit[80];
extern const int32_t kMeanLsf3[10];
extern const int32_t kMeanLsf5[10];
extern const int32_t kPredFac[10];
extern const int32_t kLsfHistMeanScale[10];
extern const int32_t kInter6[61];
extern const int32_t kStartPos[16];
extern const int32_t kWindow200_40[240];
extern const int32_t kDico1Lsf3[];
extern const int32_t kDico2Lsf3[];
extern const int32_t kDico3Lsf3[];
extern const int32_t kMr515Lsf3[];
extern const int32_t kMr795Lsf1[];
extern const int32_t kDico1Lsf5[];
extern const int32_t kDico2Lsf5[];
extern const int32_t kDico3Lsf5[];
extern const int32_t kDico4Lsf5[];
extern const int32_t kDico5Lsf5[];
extern const int32_t kTableGainMR475[];
extern const int32_t kTableGainHighrates[];
extern const int32_t kTableGainLowrates[];

// Per mode 0..7 (4.75 .. 12.2 kbit/s); index 8 of kBitno/kPrmno is the
// comfort-noise (SID) parameter layout.
extern const int16_t* const kBitno[9];
extern const int16_t kPrmno[9];
extern const int16_t* const kDhf[8];
extern const int16_t kDhfFirstSubframe[8];
extern const uint8_t* const kBitOrder[8];
extern const int16_t kSpeechBits[8];

}  // namespace amrnb
}  // namespace media

#endif
