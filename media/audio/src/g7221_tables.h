// Constant tables of the G.722.1 (7 kHz) codec: the transform windows and
// rotations, the region power and category tables, and the vector Huffman
// codes. Every table is a compile-time constant; nothing is filled at run time.
#ifndef TANSOQ_AUDIO_G7221_TABLES_H
#define TANSOQ_AUDIO_G7221_TABLES_H

#include <cstdint>

namespace media {
namespace g7221 {

constexpr int kFrameSamples = 320;   // samples per frame, also the transform length
constexpr int kHalfFrame = 160;
constexpr int kRegions = 14;         // coded regions of 20 coefficients (280 of 320)
constexpr int kRegionSize = 20;
constexpr int kValidCoefs = kRegions * kRegionSize;
constexpr int kCategories = 8;
constexpr int kControlBits = 4;
constexpr int kControlPossibilities = 16;
constexpr int kPowerTableSize = 64;
constexpr int kPowerTableNegatives = 24;
constexpr int kEsfAdjustment = 7;    // offset of the first region's 5-bit power code
constexpr int kDiffMin = -12;
constexpr int kDiffMax = 11;
constexpr int kDiffLevels = 24;
constexpr int kMaxBins = 16;
constexpr int kCoreSize = 10;        // the transform's inner block length

struct CosMinusSin {
  int16_t cosine;
  int16_t minusSine;
};

// Transform.
extern const int16_t kAnalysisWindow[kFrameSamples];
extern const int16_t kSynthesisWindow[kFrameSamples];
extern const int8_t kAnalysisBias[kFrameSamples];
extern const int8_t kSynthesisBias[kFrameSamples];
extern const int8_t kSynthesisDither[kFrameSamples];
extern const int16_t kAnalysisCore[kCoreSize][kCoreSize];
extern const int16_t kSynthesisCore[kCoreSize][kCoreSize];
// Rotation stages from the smallest sets (10 pairs) to the whole frame (160).
extern const CosMinusSin* const kAnalysisRotation[5];
extern const CosMinusSin* const kSynthesisRotation[5];

// Region powers and categories.
extern const int16_t kRegionStdDev[kPowerTableSize];
extern const int16_t kRegionStdDevInverse[kPowerTableSize];
extern const int16_t kStepSizeInverse[kCategories];
extern const int8_t kVectorDimension[kCategories];
extern const int8_t kVectorCount[kCategories];
extern const int8_t kMaxBin[kCategories];
extern const int16_t kMaxBinPlusOneInverse[kCategories];
extern const int16_t kDeadZone[kCategories];
extern const int8_t kDeadZoneLowBits[kCategories];
extern const int8_t kExpectedBits[kCategories];
extern const int16_t kCentroid[kCategories][kMaxBins];

// Differential region power codes (row 0 unused: the first region is coded
// with 5 plain bits).
extern const int8_t kPowerDiffBits[kRegions][kDiffLevels];
extern const uint16_t kPowerDiffCodes[kRegions][kDiffLevels];

// Vector Huffman codes of categories 0..6: code lengths, code words and the
// decoding trees (a node's entry > 0 is the next node, <= 0 the negated
// vector index).
extern const int8_t* const kVectorBits[kCategories - 1];
extern const uint16_t* const kVectorCodes[kCategories - 1];
extern const int16_t (*const kVectorTrees[kCategories - 1])[2];
extern const int kVectorIndexCount[kCategories - 1];
extern const int kVectorTreeNodes[kCategories - 1];

}  // namespace g7221
}  // namespace media

#endif
