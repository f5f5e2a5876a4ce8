// Motion vector prediction of the SVAC decoder.
#include "svac/svac_mvpred.h"

#include <algorithm>
#include <cstdlib>

namespace media {

namespace {

// Copies the motion of a record; each block keeps its own coded flag.
inline void CopyMotion(const SvacMotionRecord& from, SvacMotionRecord* to) {
  to->mvx = from.mvx;
  to->mvy = from.mvy;
  to->distance = from.distance;
  to->ref = from.ref;
}

// The vertical offset of a field reference: references 0 and 2 have the
// current field's parity shifted by half a field line pair.
inline int ParityOffset(const SvacMvRefs& refs, int ref) {
  // In quarter samples: +2 in the first field, -2 in the second. Frame pictures, references 1 and
  // 3 and the negative markers get 0.
  if (refs.field == 0 || (ref != 0 && ref != 2)) return 0;
  return refs.field == 1 ? 2 : -2;
}

// Kept in 64 bits so that the distances are compared before any wrap to 16 bits.
struct Scaled {
  int64_t x, y;
};

// A neighbour's vector scaled to the current block's distance e; a neighbour
// without a reference enters as (0, 0).
Scaled ScaleNeighbour(const SvacMvRefs& refs, const SvacMotionRecord& n, int e, int currentOffset) {
  // Covers unavailable, intra and start markers alike, and keeps a negative reference from
  // indexing the scale table.
  if (n.ref < 0) return {0, 0};
  const int64_t s = refs.scale[n.ref];
  // Computes mv * e / d in fixed point, the scale being 512 / d. Adding 256 rounds, and the -1
  // makes negative halves round away from zero. With scale 256 and e = 1, 5 gives 1536 >> 9 = 3
  // and -5 gives -1025 >> 9 = -3.
  const int64_t x = (s * n.mvx * e + (n.mvx < 0 ? -1 : 0) + 256) >> 9;
  // The neighbour's parity offset is added before scaling, the current block's is taken off
  // afterwards.
  const int64_t y = (s * (n.mvy + ParityOffset(refs, n.ref)) * e + (n.mvy < 0 ? -1 : 0) + 256) >> 9;
  return {x, y - currentOffset};
}

inline int64_t Distance(const Scaled& a, const Scaled& b) { return std::llabs(a.x - b.x) + std::llabs(a.y - b.y); }

}  // namespace

void SvacMv_Replicate(SvacMotionRecord* rec, int copyType) {
  switch (copyType) {
    case kSvacCopy16x16:
      // Offsets follow the grid's rows of four: from position 5 they reach 6, 9 and 10.
      CopyMotion(*rec, rec + 1);
      CopyMotion(*rec, rec + 4);
      CopyMotion(*rec, rec + 5);
      break;
    case kSvacCopyRight: CopyMotion(*rec, rec + 1); break;
    case kSvacCopyBelow: CopyMotion(*rec, rec + 4); break;
    default: break;
  }
}

void SvacMv_SetCodedFlags(SvacMotionRecord* grid5, uint32_t cbp) {
  grid5[0].coded = cbp & 1;
  grid5[1].coded = (cbp >> 1) & 1;
  grid5[4].coded = (cbp >> 2) & 1;
  grid5[5].coded = (cbp >> 3) & 1;
}

void SvacMv_Median(const SvacMvRefs& refs, const SvacMotionRecord& cur, const SvacMotionRecord& a,
                   const SvacMotionRecord& b, const SvacMotionRecord& c, int16_t mv[2]) {
  const int e = cur.distance;
  const int o = ParityOffset(refs, cur.ref);
  const Scaled sa = ScaleNeighbour(refs, a, e, o), sb = ScaleNeighbour(refs, b, e, o),
               sc = ScaleNeighbour(refs, c, e, o);
  const int64_t vab = Distance(sa, sb), vbc = Distance(sb, sc), vca = Distance(sc, sa);
  // Finds the middle of the three distances. With 3, 10 and 8 the maximum 10 is not below 8, so
  // the minimum 3 is taken and then raised to 8. That is the distance between C and A, so B is
  // picked.
  int64_t fmv = std::max(vab, vbc);
  if (fmv >= vca) {
    fmv = std::min(vab, vbc);
    if (vca >= fmv) fmv = vca;
  }
  // The median sum names the pair farthest apart from the third vector; ties
  // go to C, then A, then B.
  const Scaled& pick = vab == fmv ? sc : vbc == fmv ? sa : sb;
  mv[0] = static_cast<int16_t>(static_cast<uint16_t>(pick.x));
  mv[1] = static_cast<int16_t>(static_cast<uint16_t>(pick.y));
}

void SvacMv_PredictAndAdd(const SvacMvRefs& refs, SvacMotionRecord* grid, int p, int cPos, int shape,
                          int copyType, int refIdx, const int16_t mvd[2]) {
  SvacMotionRecord& r = grid[p];
  // Reference and distance must be in place before the median, which reads both from this record.
  // refIdx has to be a valid index, as it is not checked here.
  r.ref = static_cast<int16_t>(refIdx);
  r.distance = refs.distance[refIdx];
  const SvacMotionRecord& a = grid[p - 1];
  const SvacMotionRecord& b = grid[p - 4];
  // Just the unavailable marker brings in D; an intra C stays in place and counts as having no
  // reference.
  const SvacMotionRecord& c = grid[cPos].ref == kSvacRefUnavailable ? grid[p - 5] : grid[cPos];
  int16_t mv[2] = {0, 0};
  // A skipped block with neither A nor B available keeps the zero vector, even if C has one.
  if (!(shape == kSvacMvSkip && a.ref == kSvacRefUnavailable && b.ref == kSvacRefUnavailable)) {
    const int available = (a.ref >= 0) + (b.ref >= 0) + (c.ref >= 0);
    const SvacMotionRecord* preferred = shape == kSvacMvPreferA   ? &a
                                        : shape == kSvacMvPreferB ? &b
                                        : shape == kSvacMvPreferC ? &c
                                                                  : nullptr;
    const SvacMotionRecord* take = nullptr;
    // A single neighbour with a reference wins over the shape's preference, whatever its index.
    // Its vector is taken unscaled, as is that of a preferred neighbour with a matching index.
    if (available == 1) {
      take = a.ref >= 0 ? &a : b.ref >= 0 ? &b : &c;
    } else if (preferred && preferred->ref == refIdx) {
      take = preferred;
    }
    if (take) {
      mv[0] = take->mvx;
      mv[1] = take->mvy;
    } else {
      SvacMv_Median(refs, r, a, b, c, mv);
    }
  }
  if (shape != kSvacMvSkip) {
    // The sum is formed as int and cut to 16 bits, so 32767 + 1 becomes -32768.
    mv[0] = static_cast<int16_t>(static_cast<uint16_t>(mv[0] + mvd[0]));
    mv[1] = static_cast<int16_t>(static_cast<uint16_t>(mv[1] + mvd[1]));
  }
  r.mvx = mv[0];
  r.mvy = mv[1];
  // Spreads the result over the partition so that the next one finds it as a neighbour.
  SvacMv_Replicate(&r, copyType);
}

void SvacMv_ClampForPrediction(int16_t mv[2], int blockX, int blockY, int size, int width, int height, int padX,
                               int padY) {
  // For an 8x8 block at x = 0 in a picture 352 wide with 32 columns of border, the limits are -120
  // and 1492. The clamp needs minimum <= maximum, which holds while the padded width is at least
  // size + 5.
  const int minX = -4 * (blockX + padX - kSvacLumaTapsBefore);
  const int maxX = 4 * (width - blockX - size + padX - kSvacLumaTapsAfter);
  const int minY = -4 * (blockY + padY - kSvacLumaTapsBefore);
  const int maxY = 4 * (height - blockY - size + padY - kSvacLumaTapsAfter);
  mv[0] = static_cast<int16_t>(std::clamp<int>(mv[0], minX, maxX));
  mv[1] = static_cast<int16_t>(std::clamp<int>(mv[1], minY, maxY));
}

void SvacMv_SaveMacroblock(const SvacMotionRecord* grid, SvacMotionRecord* mbMotion, int mbNumber) {
  // Stores top-left, top-right, bottom-left, bottom-right, the order in which LoadMotionNeighbours
  // picks out the edge blocks.
  for (int i = 0; i < 4; ++i) mbMotion[4 * mbNumber + i] = grid[kSvacGridCurrent[i]];
}

void SvacMv_ResetGrids(SvacMotionRecord* grids, uint32_t cbp) {
  for (int g = 0; g < 2; ++g) {
    SvacMotionRecord* grid = grids + g * kSvacGridSize;
    SvacMotionRecord& first = grid[5];
    first.mvx = 0;
    first.mvy = 0;
    first.distance = 1;
    first.ref = kSvacRefIntra;
    SvacMv_Replicate(&first, kSvacCopy16x16);
    // Needed separately because replication leaves the coded flags of the blocks alone.
    SvacMv_SetCodedFlags(&first, cbp);
  }
}

}  // namespace media
