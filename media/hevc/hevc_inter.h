// Inter prediction of the H.265 decoder: the motion of a prediction block
// (merge candidates and motion vector predictors, spatial and temporal with
// the collocated picture's motion field) and its motion compensation through
// the kernel tables (interpolation, edge emulation, default and explicit
// weighting).
#ifndef MEDIA_HEVC_HEVC_INTER_H
#define MEDIA_HEVC_HEVC_INTER_H

#include <cstdint>

#include "hevc/hevc_decoder.h"

// The coding unit a prediction block belongs to, and where its samples are
// made. c is the context of the slice segment (slice header, maps, the
// current picture), k the context whose kernel tables make the samples.
struct HevcInterUnit {
  HevcContext* c;
  HevcContext* k;
  int32_t xCb, yCb, log2Cb;
  int32_t partMode;  // 0 2Nx2N, 1 2NxN, 2 Nx2N, 3 NxN, 4 2NxnU, 5 2NxnD, 6 nLx2N, 7 nRx2N
  // Scratch of the context decoding the unit: two 64x64 intermediate blocks
  // and the edge buffer (72 rows of 80 samples of two bytes).
  int16_t* tmp[2];
  uint8_t* edge;
};
constexpr int32_t kHevcInterEdgeStride = 160;  // bytes a row of the edge buffer
constexpr int32_t kHevcInterEdgeBytes = kHevcInterEdgeStride * 72;

// The motion of a merge-coded prediction block.
void HevcInter_MergeMotion(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH,
                           int32_t partIdx, int32_t mergeIdx, HevcMotionRecord* out);
// The motion vector predictor of list X for reference index refIdx (mvpFlag
// chooses between the two candidates).
void HevcInter_MvPredictor(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH,
                           int32_t partIdx, int32_t X, int32_t refIdx, int32_t mvpFlag, int16_t mv[2]);
// Writes the record into the current picture's motion field over the block.
void HevcInter_StoreMotion(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH,
                           const HevcMotionRecord& m);
// Forms the block's prediction samples (luma and both chroma planes) in the
// current picture. Returns false when a reference it needs is missing or
// broken (the samples are then left as they were).
bool HevcInter_Predict(const HevcInterUnit& u, int32_t xPb, int32_t yPb, int32_t nPbW, int32_t nPbH,
                       const HevcMotionRecord& m);
// The boundary strength of the edge between the motion units at luma (xp, yp)
// and (xq, yq) of the current picture from their motion alone (0 or 1).
int32_t HevcInter_MotionStrength(HevcContext* c, int32_t xp, int32_t yp, int32_t xq, int32_t yq);

#endif
