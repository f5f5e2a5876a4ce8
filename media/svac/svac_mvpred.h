// Motion vector prediction of the SVAC decoder and the block motion records
// it works on.
//
// The macroblock layer keeps the current macroblock's four 8x8 blocks and
// their neighbours in a neighbourhood grid of 12 records, 3 rows of 4
// (row-major): positions 5, 6, 9, 10 are the current blocks (top-left,
// top-right, bottom-left, bottom-right), 0 the block above-left, 1 and 2 the
// blocks directly above, 3 the block above-right, 4 and 8 the blocks to the
// left. For the block at position p the neighbours are A = p - 1 (left),
// B = p - 4 (above), C at a position the caller names (above-right) and, when
// C's reference is kSvacRefUnavailable, D = p - 5 (above-left) in C's place.
//
// The functions are plain and keep no state; the decoder context holds the
// grids and the per-macroblock motion array and passes them in.
#ifndef MEDIA_SVAC_SVAC_MVPRED_H
#define MEDIA_SVAC_SVAC_MVPRED_H

#include <cstddef>
#include <cstdint>

namespace media {

// The motion of one 8x8 block (12 bytes, the layout the context's arrays keep).
struct SvacMotionRecord {
  int16_t mvx;       // horizontal vector, quarter luma samples
  int16_t mvy;       // vertical vector, quarter luma samples
  int16_t distance;  // temporal distance of the block's reference picture
  int16_t ref;       // reference index, or one of the negative values below (vector then (0, 0))
  int32_t coded;     // 1 when the block has coded coefficients (its coded-block-pattern bit)
};
static_assert(sizeof(SvacMotionRecord) == 12, "block motion record is 12 bytes");
static_assert(offsetof(SvacMotionRecord, distance) == 4 && offsetof(SvacMotionRecord, ref) == 6 &&
                  offsetof(SvacMotionRecord, coded) == 8,
              "block motion record layout");

constexpr int16_t kSvacRefUnavailable = -1;  // outside the picture, slice or region
constexpr int16_t kSvacRefIntra = -2;        // an intra block (also the reset value)
constexpr int16_t kSvacRefStart = -3;        // written by the macroblock layer at slice and macroblock starts

constexpr int kSvacGridSize = 12;         // records of one neighbourhood grid
constexpr int kSvacGridCurrent[4] = {5, 6, 9, 10};
constexpr int kSvacMaxRefs = 4;           // reference indices of a P slice (0..3)
constexpr int32_t kSvacScaleUnavailable = 512;

// The predictor rule of a partition.
enum SvacMvShape {
  kSvacMvMedian = 0,   // median only
  kSvacMvPreferA = 1,  // take A's vector when A has the block's reference index
  kSvacMvPreferB = 2,
  kSvacMvPreferC = 3,
  kSvacMvSkip = 4,  // P_Skip: no difference; (0, 0) when neither A nor B is available
};

// How a predicted record is copied over the macroblock's blocks.
enum SvacMvCopy {
  kSvacCopy16x16 = 0,  // to +1, +4 and +5 (all four blocks)
  kSvacCopyRight = 1,  // to +1 (the right block of a 16x8 partition)
  kSvacCopyBelow = 2,  // to +4 (the lower block of an 8x16 partition)
  kSvacCopyNone = 3,   // an 8x8 partition: no copy
};

// The first-list tables of the slice, by reference index (0..kSvacMaxRefs-1).
struct SvacMvRefs {
  int16_t distance[kSvacMaxRefs];  // temporal distance d
  int32_t scale[kSvacMaxRefs];     // 512 / d (0 when d is 0)
  // 0 for a frame picture, 1 for the first field, 2 for the second field.
  int field;
};

// The 8x8 block (0..3) of grid position p (5, 6, 9 or 10), the block whose
// record of the arithmetic decoder keeps the position's difference.
constexpr int SvacMv_BlockOfPosition(int p) { return p <= 6 ? p - 5 : p - 7; }

// Copies the motion (vector, distance, reference) of rec, an element of a
// grid, to the positions the copy type names; every block keeps its own coded
// flag.
void SvacMv_Replicate(SvacMotionRecord* rec, int copyType);

// Sets the coded field of the four current blocks from bits 0-3 of the
// macroblock's coded block pattern (bit 0 top-left ... bit 3 bottom-right);
// grid5 points at position 5 of a grid.
void SvacMv_SetCodedFlags(SvacMotionRecord* grid5, uint32_t cbp);

// The distance-scaled median predictor of cur from its neighbours a, b, c,
// with the field-parity adjustments. The products run in 64 bits: a scale of
// up to 512, a 16-bit vector and a distance of up to 511 do not fit 32. The
// predictor is the chosen neighbour's scaled vector, wrapped to 16 bits.
void SvacMv_Median(const SvacMvRefs& refs, const SvacMotionRecord& cur, const SvacMotionRecord& a,
                   const SvacMotionRecord& b, const SvacMotionRecord& c, int16_t mv[2]);

// Fills the record at position p of grid (a 12-record grid) for reference
// index refIdx (0..kSvacMaxRefs-1): reference and distance, the predictor of
// the shape with C at position cPos (0..11), plus the difference
// {mvdx, mvdy} (16-bit wrap-around; ignored for kSvacMvSkip), then copies the
// record with copyType. The caller reads the difference from the stream
// beforehand (reading it does not depend on the predictor).
void SvacMv_PredictAndAdd(const SvacMvRefs& refs, SvacMotionRecord* grid, int p, int cPos, int shape,
                          int copyType, int refIdx, const int16_t mvd[2]);

// Copies the four current records of grid to mbMotion[4 * mbNumber ..].
void SvacMv_SaveMacroblock(const SvacMotionRecord* grid, SvacMotionRecord* mbMotion, int mbNumber);

// Samples the luma interpolation kernels read around a block (every
// position): 2 before it and 3 after it in each direction.
constexpr int kSvacLumaTapsBefore = 2;
constexpr int kSvacLumaTapsAfter = 3;

// Limits a vector (quarter samples) for the prediction of the size x size
// luma block at (blockX, blockY) of a picture of width x height samples whose
// planes carry padX readable samples of border left and right and padY above
// and below, so that the luma kernels read inside the padded plane:
// horizontally -4 (blockX + padX - 2) .. 4 (width - blockX - size + padX - 3),
// vertically likewise (a limit keeps the fraction 0). With the decoder's
// borders (32 columns; 20 rows of a field, 40 of a frame, of which 20 are
// used) the chroma kernels, given the same vector, then read inside the
// chroma plane's borders (32 bytes, 10 rows) too. The stored vector is not
// changed by the caller; this is for prediction only.
void SvacMv_ClampForPrediction(int16_t mv[2], int blockX, int blockY, int size, int width, int height, int padX,
                               int padY);

// Resets the current blocks of both grids (grids points at 2 x 12 records)
// to vector (0, 0), distance 1, reference kSvacRefIntra and sets their coded
// flags from cbp. (The per-macroblock byte the decoder sets with it is the
// caller's.)
void SvacMv_ResetGrids(SvacMotionRecord* grids, uint32_t cbp);

}  // namespace media

#endif  // MEDIA_SVAC_SVAC_MVPRED_H
