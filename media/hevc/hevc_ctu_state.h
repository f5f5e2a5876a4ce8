// The coding-tree state of one decoder context (one per thread) and the
// motion record of a picture's motion field: what the coding tree writes and
// the intra block prediction reads. The coding-tree decoder may add fields.
#ifndef MEDIA_HEVC_HEVC_CTU_STATE_H
#define MEDIA_HEVC_HEVC_CTU_STATE_H

#include <cstdint>

// One motion unit (a 4x4 luma block) of a picture's motion field. The field
// (HevcPicture::motion) holds one record per 4x4 block, row by row, with
// HevcContext::cap.w4 records a row (the same grid as HevcTileTables::zscan4).
struct HevcMotionRecord {
  int16_t mvL0x, mvL0y, mvL1x, mvL1y;
  int8_t refIdxL0, refIdxL1;
  uint8_t predFlags;  // 0 intra; bit 0 list 0, bit 1 list 1
};
static_assert(sizeof(HevcMotionRecord) == 12, "one motion entry is 12 bytes");

constexpr int kHevcMotionUnitLog2 = 2;

struct HevcCtuState {
  // Neighbour availability of the current block's luma area (0 or 1): the
  // area lies in the picture, in the same slice and tile, and in a coding-tree
  // block decoded before the current one or in the current one. Whether an
  // area inside the current coding-tree block is decoded yet is left to the
  // z-scan test of the intra block prediction.
  int32_t availBL;    // left column below the block (rows from y0 + size)
  int32_t availL;     // left column (x0 - 1, rows y0 .. y0 + size - 1)
  int32_t availA;     // row above (y0 - 1, columns x0 .. x0 + size - 1)
  int32_t availAL;    // the sample (x0 - 1, y0 - 1)
  int32_t availAR;    // row above, right of the block (columns from x0 + size)
  int32_t availARCtb;
  uint8_t cbfLuma;
  uint8_t interSplitFlag;
  uint8_t cbfCb[5];  // by transform depth 0..4
  uint8_t cbfCr[5];
  int32_t cuQpDeltaVal;
  uint8_t isCuQpDeltaCoded;
  // Intra modes: the luma mode (0..34) of the current transform block, the
  // chroma mode of the coding unit, and the luma mode of each partition.
  int32_t intraPredModeY;
  uint8_t intraPredModeC;
  uint8_t intraPredModes[4];
  int32_t xCb, yCb;
  int32_t cuPredMode;  // 0 inter, 1 intra
  int32_t partMode;    // 0..7 as the standard numbers them
  uint8_t intraSplitFlag;
  uint8_t maxTrafoDepth;
  uint8_t cuTransquantBypass;
  uint8_t leftCtbAvailable, aboveCtbAvailable, aboveRightCtbAvailable, aboveLeftCtbAvailable;
  int32_t rightBound;   // first luma column beyond the current tile (or picture)
  int32_t bottomBound;  // min(picture height, first row below the current CTB)
};

#endif
