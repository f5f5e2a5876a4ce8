// The in-loop filters of a decoded picture: the records that slice data
// decoding leaves per CTB and per block (edge strengths, the blocks whose
// samples the filters must keep, the slice's filter settings), and the
// drivers that deblock the picture and apply sample adaptive offset to it.
#ifndef MEDIA_HEVC_HEVC_FILTER_H
#define MEDIA_HEVC_HEVC_FILTER_H

#include <cstdint>

#include "hevc/hevc_decoder.h"

// The SAO parameters of one CTB, as the slice data decodes them.
struct HevcSaoCtbParams {
  uint16_t offsetAbs[3][4];
  uint8_t offsetSign[3][4];
  uint8_t bandPosition[3];
  uint8_t eoClass[3];
  int16_t offsetVal[3][5];
  uint8_t typeIdx[3];
};
static_assert(sizeof(HevcSaoCtbParams) <= kHevcSaoCtbBytes, "SAO record");

// Clears the per-CTB filter records of a new picture.
void HevcFilter_StartPicture(HevcContext* c);
// Sets the samples of every coding-tree block of the picture that no slice
// decoded to mid-grey (the others are wholly written by their coding units).
void HevcFilter_GreyUndecoded(HevcContext* c, HevcPicture* pic);
// Records the deblocking settings of the current slice for the CTB at raster
// address rs (and marks the CTB as decoded).
void HevcFilter_RecordCtb(HevcContext* c, int32_t rs);
// Marks the left and top edges of a luma block (transform or coding block of
// an intra coding unit) as edges of boundary strength 2.
void HevcFilter_MarkIntraEdges(HevcContext* c, int32_t x0, int32_t y0, int32_t log2Size);
// Marks the left and top edges of a transform block of an inter coding unit
// (or of the unit itself) as transform edges, whose strength
// HevcFilter_MarkInterEdges sets.
void HevcFilter_MarkTransformEdges(HevcContext* c, int32_t x0, int32_t y0, int32_t log2Size);
// Sets the strengths of every edge of an inter coding unit (its own left and
// top edges, transform and prediction edges inside it) from the intra
// prediction, coded luma coefficients and motion on either side.
void HevcFilter_MarkInterEdges(HevcContext* c, int32_t x0, int32_t y0, int32_t log2Cb, int32_t partMode);
// Marks a coding block whose samples the loop filters leave as decoded
// (cu_transquant_bypass, or PCM with its loop filter disabled).
void HevcFilter_MarkBypass(HevcContext* c, int32_t x0, int32_t y0, int32_t log2Size);
// Slice data decoding's notice that CTB row cy of the current picture is
// decoded to its end: the rows above it whose filter step waited only for
// the rows below them to be decoded are filtered and reported as progress of
// the picture (one row behind decoding).
void HevcFilter_RowDecoded(HevcContext* c, int32_t cy);
// The slice pool's row-end notice (user: the context decoding the segment)
// when its wavefront rows run as jobs: the first `finished` rows of the
// segment have ended, and the rows ready are filtered on the calling thread.
void HevcFilter_RowsFinished(void* user, int32_t finished);
// Filters the rows of the decoded picture that are left (deblocking, then
// SAO, in place) and reports the picture's rows final.
void HevcFilter_Picture(HevcContext* c, HevcPicture* pic);

#endif
