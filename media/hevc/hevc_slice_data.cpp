// Slice data decoding: the CTB loop with its substreams (wavefront rows and
// tiles; in the slice-thread modes the wavefront rows of a segment run as jobs
// on the group's slice threads, each on its own context's coding state), the
// SAO syntax, the coding quadtree, coding units with their intra modes and PCM
// samples or their prediction units (hevc_inter.cpp makes their motion and
// samples), the transform tree, and residual coding with scaling. Samples are
// made through the context's kernel tables: intra prediction, PCM reading,
// motion compensation and the inverse transforms.
#include <atomic>
#include <cstring>
#include <utility>

#include "hevc/hevc_cabac.h"
#include "hevc/hevc_decoder.h"
#include "hevc/hevc_filter.h"
#include "hevc/hevc_inter.h"

namespace {

// The per-context coding state (in the context's own working area, so that
// contexts decoding at once never share it).
struct HevcCodingState {
  HevcCabac cabac;
  uint8_t dependentStates[kHevcContextCount];  // at the end of the last segment
  int32_t dependentQpY;
  int32_t lastQpY;      // QpY of the last coding unit decoded (qPY_PREV)
  int32_t qPyPred;      // of the current quantisation group
  int32_t qpY;          // of the current coding unit
  int32_t isCuQpDeltaCoded, cuQpDelta;
  int32_t transquantBypass, intraSplit, maxTrafoDepth, intraPredModeC;
  int32_t cuInter;     // the coding unit is inter predicted
  int32_t interSplit;  // its transform tree splits at depth 0 (no depth for inter units)
  int32_t cuX, cuY, log2Cb;
  int32_t ctbLeftAvailable, ctbUpAvailable;
  int32_t ctbAddrRs, ctbAddrTs;
  const uint8_t* substream;  // the bytes of the substream being read
  int64_t substreamBytes;
  alignas(16) int16_t coeff[32 * 32];
  alignas(16) int16_t mcTmp[2][64 * 64];          // motion-compensation intermediates
  alignas(16) uint8_t mcEdge[kHevcInterEdgeBytes];  // reference blocks that leave the picture
};
static_assert(sizeof(HevcCodingState) <= kHevcCodingStateBytes, "coding state");

HevcCodingState* Cs(HevcContext* c) { return reinterpret_cast<HevcCodingState*>(c->codingState); }

// ---------------------------------------------------------------------------
// Scan orders (4x4 diagonal, horizontal, vertical; sub-block orders).

struct ScanPos {
  uint8_t x, y;
};

// The significance context patterns at position 4 yP + xP of a 4x4
// sub-block: entries 0 to 3 those of a sub-block of a larger block by its
// coded neighbours (bit 0 right, bit 1 below), entry 4 the fixed map of a
// 4x4 block.
const uint8_t kSigPattern[5][16] = {
    {2, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0},
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8}};

struct Scans {
  ScanPos diag[4][64];  // block side 1, 2, 4, 8
  ScanPos horiz4[16], vert4[16];
  ScanPos horiz2[4], vert2[4];
  uint8_t pos4[3][16];  // 4 y + x of each place of the 4x4 scans (diagonal, horizontal, vertical)
  uint8_t place4[3][16];  // the inverse: the place of position 4 y + x
  // The place in the sub-block scan of sub-block (x, y), at (y << log2 side) + x.
  uint8_t diagPlace[4][64];
  uint8_t horiz2Place[4], vert2Place[4];
  // offset[s][log2 side of the sub-block grid][m]: y * N + x in an N x N
  // block (N 4 to 32) of place m of the 4x4 scan s.
  uint16_t offset[3][4][16];
  // The significance pattern p of kSigPattern at each place of scan s:
  // sigCtx[s][p][m] = kSigPattern[p][pos4[s][m]].
  uint8_t sigCtx[3][5][16];
  Scans() {
    for (int l = 0; l < 4; ++l) {
      const int n = 1 << l;
      int i = 0, x = 0, y = 0;
      while (i < n * n) {
        while (y >= 0) {
          if (x < n && y < n) diag[l][i++] = {static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
          --y;
          ++x;
        }
        y = x;
        x = 0;
      }
    }
    for (int i = 0; i < 16; ++i) {
      horiz4[i] = {static_cast<uint8_t>(i & 3), static_cast<uint8_t>(i >> 2)};
      vert4[i] = {static_cast<uint8_t>(i >> 2), static_cast<uint8_t>(i & 3)};
    }
    for (int i = 0; i < 16; ++i) {
      pos4[0][i] = static_cast<uint8_t>(4 * diag[2][i].y + diag[2][i].x);
      pos4[1][i] = static_cast<uint8_t>(4 * horiz4[i].y + horiz4[i].x);
      pos4[2][i] = static_cast<uint8_t>(4 * vert4[i].y + vert4[i].x);
    }
    for (int sc = 0; sc < 3; ++sc) {
      for (int pt = 0; pt < 5; ++pt) {
        for (int m = 0; m < 16; ++m) sigCtx[sc][pt][m] = kSigPattern[pt][pos4[sc][m]];
      }
    }
    for (int i = 0; i < 4; ++i) {
      horiz2[i] = {static_cast<uint8_t>(i & 1), static_cast<uint8_t>(i >> 1)};
      vert2[i] = {static_cast<uint8_t>(i >> 1), static_cast<uint8_t>(i & 1)};
    }
    for (int i = 0; i < 4; ++i) {
      horiz2Place[2 * horiz2[i].y + horiz2[i].x] = static_cast<uint8_t>(i);
      vert2Place[2 * vert2[i].y + vert2[i].x] = static_cast<uint8_t>(i);
    }
    for (int l = 0; l < 4; ++l) {
      for (int i = 0; i < (1 << (2 * l)); ++i) diagPlace[l][(diag[l][i].y << l) + diag[l][i].x] = static_cast<uint8_t>(i);
    }
    for (int sc = 0; sc < 3; ++sc) {
      for (int m = 0; m < 16; ++m) {
        place4[sc][pos4[sc][m]] = static_cast<uint8_t>(m);
        for (int l = 0; l < 4; ++l) {
          offset[sc][l][m] = static_cast<uint16_t>(((pos4[sc][m] >> 2) << (l + 2)) + (pos4[sc][m] & 3));
        }
      }
    }
  }
};
const Scans kScans;

const uint8_t kLevelScale[6] = {40, 45, 51, 57, 64, 72};
const uint8_t kChromaQp[14] = {29, 30, 31, 32, 33, 33, 34, 34, 35, 35, 36, 36, 37, 37};

// ---------------------------------------------------------------------------
// Availability (z-scan order, slice and tile).

struct Pic {
  HevcContext* c;  // the context decoding the segment
  HevcContext* k;  // the context whose coding-tree state and kernels make the samples
  const HevcSps* sps;
  const HevcPps* pps;
  HevcCodingState* cs;
  int32_t w4, w8;
};

inline int32_t CtbRsOf(const Pic& p, int32_t x, int32_t y) {
  return (y >> p.sps->ctbLog2) * p.sps->widthCtbs + (x >> p.sps->ctbLog2);
}

// Whether the sample at (xN, yN) (luma) is decoded and usable for the block at
// (xC, yC): inside the picture, no later in z-scan order, same slice and tile.
bool Available(const Pic& p, int32_t xC, int32_t yC, int32_t xN, int32_t yN) {
  if (xN < 0 || yN < 0 || xN >= p.sps->width || yN >= p.sps->height) return false;
  const int32_t* z = p.pps->tables.zscan4;
  if (z[(yN >> 2) * p.w4 + (xN >> 2)] > z[(yC >> 2) * p.w4 + (xC >> 2)]) return false;
  const int32_t l = p.sps->ctbLog2;
  if (((xN ^ xC) >> l) == 0 && ((yN ^ yC) >> l) == 0) return true;  // the same CTB
  const int32_t rsN = CtbRsOf(p, xN, yN), rsC = CtbRsOf(p, xC, yC);
  if (p.c->ctbSliceAddr[rsN] != p.c->sh.sliceAddrRs) return false;
  const int32_t* ts = p.pps->tables.rsToTs;
  return p.pps->tables.tileId[ts[rsN]] == p.pps->tables.tileId[ts[rsC]];
}

// The left neighbour (x0 - 1, y0) and the above one (x0, y0 - 1) of a block
// at (x0, y0) aligned to its own size in the current CTB: inside the CTB they
// are decoded before the block (earlier in z-scan order, the same slice and
// tile), across its border they are there when the left or the above CTB is.
inline bool LeftAvailable(const Pic& p, int32_t x0) {
  return (x0 & ((1 << p.sps->ctbLog2) - 1)) != 0 || p.cs->ctbLeftAvailable;
}
inline bool AboveAvailable(const Pic& p, int32_t y0) {
  return (y0 & ((1 << p.sps->ctbLog2) - 1)) != 0 || p.cs->ctbUpAvailable;
}

// ---------------------------------------------------------------------------
// SAO syntax.

void DecodeSao(const Pic& p, int32_t rx, int32_t ry) {
  HevcContext* c = p.c;
  HevcCabac* cab = &p.cs->cabac;
  const HevcSliceHeader& sh = c->sh;
  HevcSaoCtbParams* all = reinterpret_cast<HevcSaoCtbParams*>(c->saoParams);
  const size_t rec = kHevcSaoCtbBytes;
  auto at = [&](int32_t x, int32_t y) {
    return reinterpret_cast<HevcSaoCtbParams*>(reinterpret_cast<uint8_t*>(all) +
                                               rec * static_cast<size_t>(y * p.sps->widthCtbs + x));
  };
  HevcSaoCtbParams* s = at(rx, ry);
  memset(s, 0, sizeof(*s));
  if (!sh.saoLuma && !sh.saoChroma) return;
  int mergeLeft = 0, mergeUp = 0;
  if (rx > 0 && p.cs->ctbLeftAvailable) mergeLeft = HevcCabac_Decision(cab, kCtxSaoMerge);
  if (ry > 0 && !mergeLeft && p.cs->ctbUpAvailable) mergeUp = HevcCabac_Decision(cab, kCtxSaoMerge);
  if (mergeLeft || mergeUp) {
    const HevcSaoCtbParams* src = mergeLeft ? at(rx - 1, ry) : at(rx, ry - 1);
    *s = *src;
    if (!sh.saoLuma) s->typeIdx[0] = 0;
    if (!sh.saoChroma) s->typeIdx[1] = s->typeIdx[2] = 0;
    return;
  }
  for (int ci = 0; ci < 3; ++ci) {
    const int enabled = ci == 0 ? sh.saoLuma : sh.saoChroma;
    if (!enabled) continue;
    const int bitDepth = ci == 0 ? p.sps->bitDepth : p.sps->bitDepthChroma;
    if (ci == 2) {
      s->typeIdx[2] = s->typeIdx[1];
      s->eoClass[2] = s->eoClass[1];
    } else {
      int t = 0;
      if (HevcCabac_Decision(cab, kCtxSaoType)) t = HevcCabac_Bypass(cab) ? 2 : 1;
      s->typeIdx[ci] = static_cast<uint8_t>(t);
    }
    if (!s->typeIdx[ci]) continue;
    const int bd = bitDepth < 10 ? bitDepth : 10;
    const int cMax = (1 << (bd - 5)) - 1;
    for (int i = 0; i < 4; ++i) {
      int v = 0;
      while (v < cMax && HevcCabac_Bypass(cab)) ++v;
      s->offsetAbs[ci][i] = static_cast<uint16_t>(v);
    }
    if (s->typeIdx[ci] == 1) {
      for (int i = 0; i < 4; ++i) {
        if (s->offsetAbs[ci][i]) s->offsetSign[ci][i] = static_cast<uint8_t>(HevcCabac_Bypass(cab));
      }
      s->bandPosition[ci] = static_cast<uint8_t>(HevcCabac_BypassBits(cab, 5));
    } else if (ci == 0 || ci == 1) {
      s->eoClass[ci] = static_cast<uint8_t>(HevcCabac_BypassBits(cab, 2));
      if (ci == 1) s->eoClass[2] = s->eoClass[1];
    }
    const int shift = bitDepth - bd;
    s->offsetVal[ci][0] = 0;
    for (int i = 0; i < 4; ++i) {
      int v = s->offsetAbs[ci][i] << shift;
      if (s->typeIdx[ci] == 2 ? i >= 2 : s->offsetSign[ci][i]) v = -v;
      s->offsetVal[ci][i + 1] = static_cast<int16_t>(v);
    }
  }
}

// ---------------------------------------------------------------------------
// Reconstruction helpers.

// Fills a square of side x side entries of a map. The sides of coding and
// transform blocks have their own loops (the fill of a row is a few stores,
// no library call).
template <int Side>
inline void FillSquare(uint8_t* at, int32_t stride, uint8_t v) {
  for (int j = 0; j < Side; ++j) memset(at + static_cast<ptrdiff_t>(j) * stride, v, Side);
}
inline void FillMap(uint8_t* map, int32_t stride, int32_t x, int32_t y, int32_t side, uint8_t v) {
  uint8_t* at = map + static_cast<ptrdiff_t>(y) * stride + x;
  switch (side) {
    case 1: *at = v; return;
    case 2: FillSquare<2>(at, stride, v); return;
    case 4: FillSquare<4>(at, stride, v); return;
    case 8: FillSquare<8>(at, stride, v); return;
    case 16: FillSquare<16>(at, stride, v); return;
    default:
      for (int j = 0; j < side; ++j) memset(at + static_cast<ptrdiff_t>(j) * stride, v, static_cast<size_t>(side));
  }
}

// The first byte of the component's sample (x, y) in the current picture.
uint8_t* SampleBytes(const Pic& p, int32_t cIdx, int32_t x, int32_t y) {
  const HevcPlanes& pl = p.c->current->planes;
  const int32_t bytes = p.c->highBitDepth ? 2 : 1;
  return pl.plane[cIdx] + static_cast<ptrdiff_t>(y) * pl.stride[cIdx] + static_cast<ptrdiff_t>(x) * bytes;
}

// Intra prediction of one transform block of component cIdx through the
// kernel table: (x0, y0) is its top-left corner in luma samples, 1 << log2Size
// its side in the component's samples. The coding-tree state holds the modes;
// the neighbour flags are set here (picture, slice and tile, and decoding
// order).
void PredictBlock(const Pic& p, int32_t x0, int32_t y0, int32_t log2Size, int32_t cIdx) {
  HevcCtuState* st = p.k->ctu;
  const int32_t nl = 1 << (log2Size + (cIdx ? 1 : 0));
  st->availBL = Available(p, x0, y0, x0 - 1, y0 + nl);
  // The block is aligned to its size: its left, above and above-left
  // neighbours inside the CTB are decoded before it.
  const int32_t mask = (1 << p.sps->ctbLog2) - 1;
  st->availL = LeftAvailable(p, x0);
  st->availA = AboveAvailable(p, y0);
  st->availAL = (x0 & mask) && (y0 & mask) ? 1 : Available(p, x0, y0, x0 - 1, y0 - 1);
  st->availAR = Available(p, x0, y0, x0 + nl, y0 - 1);
  p.k->intraPred.predictBlock(p.k, x0, y0, log2Size, cIdx);
}

// ---------------------------------------------------------------------------
// Residual coding.

inline int32_t DecodeLastPrefix(HevcCabacEngine* e, uint8_t* st, int32_t log2Size, int32_t cIdx) {
  int offset, shift;
  if (cIdx == 0) {
    offset = 3 * (log2Size - 2) + ((log2Size - 1) >> 2);
    shift = (log2Size + 1) >> 2;
  } else {
    offset = 15;
    shift = log2Size - 2;
  }
  const int cMax = (log2Size << 1) - 1;
  int v = 0;
  while (v < cMax && HevcCabac_DecisionAt(e, st + offset + (v >> shift))) ++v;
  return v;
}

inline int32_t LastPosition(HevcCabacEngine* e, int32_t prefix) {
  if (prefix <= 3) return prefix;
  const int bits = (prefix >> 1) - 1;
  return (1 << bits) * (2 + (prefix & 1)) + static_cast<int32_t>(HevcCabac_BypassBitsE(e, bits));
}

// coeff_abs_level_remaining. The common short codes (a prefix of at most
// three 1s and its Rice suffix) come from one peek at the look-ahead bits;
// longer ones bin group by bin group. Corrupt data may code values beyond any
// coefficient's range: they are held at 1 << 30.
inline int32_t CoeffRemaining(HevcCabacEngine* e, int32_t rice) {
  const int32_t avail = HevcCabac_Lookahead(e);
  const uint32_t q = HevcCabac_PeekBypass(e, avail);
  const int32_t ones = __builtin_clz(~(q << (32 - avail)));
  const int32_t total = ones + 1 + rice;
  if (ones <= 3 && total <= avail) {
    HevcCabac_SkipBypass(e, total, avail, q);
    return (ones << rice) + static_cast<int32_t>((q >> (avail - total)) & ((1u << rice) - 1));
  }
  const int prefix = HevcCabac_BypassOnes(e, 32);
  if (prefix <= 2) return (prefix << rice) + static_cast<int32_t>(HevcCabac_BypassBitsE(e, rice));
  const int n = prefix - 3 + rice;
  // Suffixes longer than 32 bits only occur in corrupt data.
  const int64_t suffix = n > 32 ? 0 : HevcCabac_BypassBitsE(e, n);
  const int64_t v = ((((int64_t{1} << (prefix - 3)) + 2)) << rice) + suffix;
  return v > (int64_t{1} << 30) ? 1 << 30 : static_cast<int32_t>(v);
}

// The coefficients of a transform block into cs->coeff, decoded on the
// engine e (a local copy of the coding state's); whether the block goes to
// its transform (false: corrupt data, left as it is).
bool ResidualCoding(const Pic& p, HevcCabacEngine* e, int32_t log2Size, int32_t cIdx, int32_t scanIdx,
                    int32_t* tskipOut) {
  HevcCodingState* cs = p.cs;
  uint8_t* st = cs->cabac.state;
  const HevcSps* sps = p.sps;
  const HevcPps* pps = p.pps;
  const int n = 1 << log2Size;
  int16_t* coeff = cs->coeff;
  // Sizes known at compile time: the small blocks are cleared by a few
  // vector stores instead of a library call.
  switch (log2Size) {
    case 2: memset(coeff, 0, sizeof(int16_t) * 16); break;
    case 3: memset(coeff, 0, sizeof(int16_t) * 64); break;
    case 4: memset(coeff, 0, sizeof(int16_t) * 256); break;
    default: memset(coeff, 0, sizeof(int16_t) * 1024); break;
  }
  const bool bypass = cs->transquantBypass != 0;
  int tskip = 0;
  if (pps->transformSkip && !bypass && log2Size == 2) {
    tskip = HevcCabac_DecisionAt(e, st + kCtxTransformSkip + (cIdx ? 1 : 0));
  }
  *tskipOut = tskip;
  int lastX = DecodeLastPrefix(e, st + kCtxLastX, log2Size, cIdx);
  int lastY = DecodeLastPrefix(e, st + kCtxLastY, log2Size, cIdx);
  lastX = LastPosition(e, lastX);
  lastY = LastPosition(e, lastY);
  if (scanIdx == 2) {
    const int t = lastX;
    lastX = lastY;
    lastY = t;
  }
  if (lastX >= n || lastY >= n) return false;  // corrupt data
  // Scaling.
  const int bitDepth = cIdx ? sps->bitDepthChroma : sps->bitDepth;
  int64_t scale = 0;
  int shift = 0;
  int64_t add = 0;
  const uint8_t* matrix = nullptr;
  int32_t dcFactor = 16;
  if (!bypass) {
    int qp;
    if (cIdx == 0) {
      qp = cs->qpY + sps->qpBdOffset;
    } else {
      const int qpBdC = 6 * (sps->bitDepthChroma - 8);
      int qpi = cs->qpY + (cIdx == 1 ? pps->cbQpOffset + p.c->sh.cbQpOffset : pps->crQpOffset + p.c->sh.crQpOffset);
      qpi = qpi < -qpBdC ? -qpBdC : (qpi > 57 ? 57 : qpi);
      int qpc = qpi;
      if (qpi >= 30) qpc = qpi > 43 ? qpi - 6 : kChromaQp[qpi - 30];
      qp = qpc + qpBdC;
    }
    shift = bitDepth + log2Size - 5;
    add = int64_t{1} << (shift - 1);
    scale = static_cast<int64_t>(kLevelScale[qp % 6]) << (qp / 6);
    if (sps->scalingListEnabled) {
      const HevcScalingList& sl = pps->scalingListDataPresent ? pps->scaling : sps->scaling;
      const int matrixId = cs->cuInter ? cIdx + 3 : cIdx;
      matrix = sl.list[log2Size - 2][matrixId];
      if (log2Size >= 4) dcFactor = sl.dc[log2Size - 2][matrixId];
    }
  }
  // Scan tables: the sub-block scan with its inverse, and the place of each
  // 4x4 scan position in the block.
  const int log2Sb = log2Size - 2;
  const ScanPos* sbScan = kScans.diag[log2Sb];
  const uint8_t* sbPlace = kScans.diagPlace[log2Sb];
  if (scanIdx == 1 && log2Sb == 1) {
    sbScan = kScans.horiz2;
    sbPlace = kScans.horiz2Place;
  } else if (scanIdx == 2 && log2Sb == 1) {
    sbScan = kScans.vert2;
    sbPlace = kScans.vert2Place;
  }
  const uint16_t* offsetOfPlace = kScans.offset[scanIdx][log2Sb];
  // The scan positions of the last coefficient: its sub-block in the
  // sub-block scan, then its place in the sub-block's scan.
  const int sbSide = 1 << log2Sb;
  const int lastSub = sbPlace[((lastY >> 2) << log2Sb) + (lastX >> 2)];
  const int lastPos = kScans.place4[scanIdx][4 * (lastY & 3) + (lastX & 3)];
  uint8_t csbf[8][8];
  memset(csbf, 0, sizeof(csbf));
  int greater1Ctx = 1;
  const bool signHidingAllowed = pps->signDataHiding && !bypass;
  uint8_t* g1Base = st + kCtxGreater1 + (cIdx ? 16 : 0);
  uint8_t* g2Base = st + kCtxGreater2 + (cIdx ? 4 : 0);
  for (int i = lastSub; i >= 0; --i) {
    const int xS = sbScan[i].x, yS = sbScan[i].y;
    int inferDc = 0;
    if (i < lastSub && i > 0) {
      int ctx = 0;
      if (xS + 1 < sbSide) ctx |= csbf[xS + 1][yS];
      if (yS + 1 < sbSide) ctx |= csbf[xS][yS + 1];
      csbf[xS][yS] = static_cast<uint8_t>(HevcCabac_DecisionAt(e, st + kCtxCodedSubBlock + ctx + (cIdx ? 2 : 0)));
      inferDc = 1;
    } else {
      csbf[xS][yS] = 1;
    }
    // The scan places of the significant coefficients, last first. A place
    // is written whatever its flag and kept by counting it.
    uint8_t sigPos[16];
    int nSig = 0;
    int startN = 15;
    if (i == lastSub) {
      startN = lastPos - 1;
      sigPos[nSig++] = static_cast<uint8_t>(lastPos);
    }
    if (csbf[xS][yS]) {
      int prevCsbf = 0;
      if (xS + 1 < sbSide) prevCsbf |= csbf[xS + 1][yS];
      if (yS + 1 < sbSide) prevCsbf |= csbf[xS][yS + 1] << 1;
      // The context of each position of the sub-block: a pattern by the
      // coded neighbours (4x4 blocks: the fixed map) plus the block's offset;
      // the DC position of a larger block has context 0.
      int pattern = 4;
      int sigBase = kCtxSig + (cIdx ? 27 : 0);
      if (log2Size > 2) {
        pattern = prevCsbf;
        if (cIdx == 0) {
          if (xS > 0 || yS > 0) sigBase += 3;
          sigBase += log2Size == 3 ? (scanIdx == 0 ? 9 : 15) : 21;
        } else {
          sigBase += log2Size == 3 ? 9 : 12;
        }
      }
      // The pattern in scan order: the context of scan place m is
      // sigBase + ctxOfPlace[m].
      const uint8_t* ctxOfPlace = kScans.sigCtx[scanIdx][pattern];
      uint8_t* sigStates = st + sigBase;
      // Neighbouring places often share a context: its state stays in a
      // register over such a run and goes back to the store when the
      // context changes.
      if (startN > 0) {
        int ctx = ctxOfPlace[startN];
        uint32_t state = sigStates[ctx];
        for (int m = startN; m > 0; --m) {
          const int next = ctxOfPlace[m];
          if (next != ctx) {
            sigStates[ctx] = static_cast<uint8_t>(state);
            ctx = next;
            state = sigStates[ctx];
          }
          const int bin = HevcCabac_DecisionOn(e, &state);
          sigPos[nSig] = static_cast<uint8_t>(m);
          nSig += bin;
        }
        sigStates[ctx] = static_cast<uint8_t>(state);
      }
      if (startN >= 0) {
        if (inferDc && !nSig) {
          // Every other position of a coded sub-block was 0.
          sigPos[nSig++] = 0;
        } else {
          uint8_t* dcState = sigStates + ctxOfPlace[0];
          if (i == 0 && log2Size > 2) dcState = st + kCtxSig + (cIdx ? 27 : 0);
          sigPos[nSig] = 0;
          nSig += HevcCabac_DecisionAt(e, dcState);
        }
      }
    }
    if (!nSig) continue;
    // Levels: the greater-than-1 flags of the first eight (their context
    // steps 1, 2, 3 until the first flag of 1, then stays 0), the
    // greater-than-2 flag of the first of them that is 1, the signs, and the
    // remaining levels.
    int ctxSet = (i > 0 && cIdx == 0) ? 2 : 0;
    if (i != lastSub && greater1Ctx == 0) ++ctxSet;
    uint8_t* g1States = g1Base + ctxSet * 4;
    int32_t level[16];
    int firstG1 = 8;  // none
    const int g1Count = nSig < 8 ? nSig : 8;
    for (int k = 0; k < g1Count; ++k) {
      const int ctx = firstG1 < 8 ? 0 : (k < 2 ? k + 1 : 3);
      const int f = HevcCabac_DecisionAt(e, g1States + ctx);
      level[k] = 1 + f;
      firstG1 = (f && firstG1 == 8) ? k : firstG1;
    }
    greater1Ctx = firstG1 < 8 ? 0 : 1;  // only whether it is 0 counts
    for (int k = g1Count; k < nSig; ++k) level[k] = 1;
    if (firstG1 < 8) level[firstG1] += HevcCabac_DecisionAt(e, g2Base + ctxSet);
    const bool hidden = signHidingAllowed && (sigPos[0] - sigPos[nSig - 1] > 3);
    const int signCount = hidden ? nSig - 1 : nSig;  // at least 1
    uint32_t signs = HevcCabac_BypassBitsE(e, signCount) << (32 - signCount);
    int rice = 0;
    uint32_t sum = 0;  // its parity gives the hidden sign
    for (int k = 0; k < nSig; ++k) {
      int32_t lv = level[k];
      const int32_t need = k < 8 ? (k == firstG1 ? 3 : 2) : 1;
      if (lv == need) {
        lv += CoeffRemaining(e, rice);
        level[k] = lv;
        if (lv > (3 << rice) && rice < 4) ++rice;
      }
      sum += static_cast<uint32_t>(lv);
    }
    // The hidden sign follows the coded ones: every level takes its sign
    // from the top bit in turn.
    if (hidden) signs |= (sum & 1) << (31 - signCount);
    const int sbOffset = (yS << (log2Size + 2)) + (xS << 2);
    if (bypass) {
      for (int k = 0; k < nSig; ++k) {
        const int32_t neg = static_cast<int32_t>(signs) >> 31;
        signs <<= 1;
        coeff[sbOffset + offsetOfPlace[sigPos[k]]] = static_cast<int16_t>((level[k] ^ neg) - neg);
      }
    } else if (!matrix) {
      const int64_t scale16 = scale * 16;
      for (int k = 0; k < nSig; ++k) {
        const int32_t neg = static_cast<int32_t>(signs) >> 31;
        signs <<= 1;
        int64_t out = (((level[k] ^ neg) - neg) * scale16 + add) >> shift;
        out = out < -32768 ? -32768 : (out > 32767 ? 32767 : out);
        coeff[sbOffset + offsetOfPlace[sigPos[k]]] = static_cast<int16_t>(out);
      }
    } else {
      for (int k = 0; k < nSig; ++k) {
        const int32_t neg = static_cast<int32_t>(signs) >> 31;
        signs <<= 1;
        const int at = sbOffset + offsetOfPlace[sigPos[k]];
        const int xC = at & (n - 1), yC = at >> log2Size;
        int32_t f;
        if (xC == 0 && yC == 0 && log2Size >= 4) f = dcFactor;
        else if (log2Size == 2) f = matrix[xC + 4 * yC];
        else if (log2Size == 3) f = matrix[xC + 8 * yC];
        else {
          const int s = log2Size - 3;
          f = matrix[(xC >> s) + 8 * (yC >> s)];
        }
        int64_t out = (((level[k] ^ neg) - neg) * int64_t{f} * scale + add) >> shift;
        out = out < -32768 ? -32768 : (out > 32767 ? 32767 : out);
        coeff[at] = static_cast<int16_t>(out);
      }
    }
  }
  return true;
}

void ResidualBlock(const Pic& p, int32_t xB, int32_t yB, int32_t log2Size, int32_t cIdx, int32_t scanIdx,
                   int32_t predModeIntra) {
  (void)predModeIntra;
  HevcCodingState* cs = p.cs;
  HevcCabacEngine e = cs->cabac.e;
  int32_t tskip = 0;
  const bool coded = ResidualCoding(p, &e, log2Size, cIdx, scanIdx, &tskip);
  cs->cabac.e = e;
  if (!coded) return;
  const bool bypass = cs->transquantBypass != 0;
  int16_t* coeff = cs->coeff;
  int32_t slot = kHevcSlotInverseDct4x4 + log2Size - 2;
  if (bypass) slot = kHevcSlotAddResidual4x4 + log2Size - 2;
  else if (tskip) slot = kHevcSlotTransformSkip4x4;
  else if (cIdx == 0 && log2Size == 2 && !cs->cuInter) slot = kHevcSlotInverseDst4x4;
  HevcDsp_ResidualSlot(p.k->transformFilter, slot)(SampleBytes(p, cIdx, xB, yB),
                                                    coeff, p.c->current->planes.stride[cIdx]);
}

inline int32_t ScanIdxFor(int32_t log2Size, int32_t cIdx, int32_t mode) {
  if (log2Size == 2 || (log2Size == 3 && cIdx == 0)) {
    if (mode >= 6 && mode <= 14) return 2;
    if (mode >= 22 && mode <= 30) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// QP.

inline void SetQpY(const Pic& p) {
  HevcCodingState* cs = p.cs;
  const int off = p.sps->qpBdOffset;
  cs->qpY = ((cs->qPyPred + cs->cuQpDelta + 52 + 2 * off) % (52 + off)) - off;
}

void StartQuantGroup(const Pic& p, int32_t xQg, int32_t yQg) {
  HevcCodingState* cs = p.cs;
  const int mask = (1 << p.sps->ctbLog2) - 1;
  const int8_t* qp = reinterpret_cast<const int8_t*>(p.c->qpMap);
  const int32_t prev = cs->lastQpY;
  const int32_t a = (xQg & mask) ? qp[(yQg >> 3) * p.w8 + ((xQg - 1) >> 3)] : prev;
  const int32_t b = (yQg & mask) ? qp[((yQg - 1) >> 3) * p.w8 + (xQg >> 3)] : prev;
  cs->qPyPred = (a + b + 1) >> 1;
}

// ---------------------------------------------------------------------------
// Transform tree.

int32_t TransformUnit(const Pic& p, int32_t x0, int32_t y0, int32_t xBase, int32_t yBase, int32_t log2Size,
                      int32_t blkIdx, int32_t cbfLuma, int32_t cbfCb, int32_t cbfCr) {
  HevcCodingState* cs = p.cs;
  HevcCabac* cab = &cs->cabac;
  if ((cbfLuma || cbfCb || cbfCr) && p.pps->cuQpDelta && !cs->isCuQpDeltaCoded) {
    int v = 0;
    while (v < 5 && HevcCabac_Decision(cab, kCtxCuQpDelta + (v ? 1 : 0))) ++v;
    if (v == 5) {
      int k = 0;
      while (k < 32 && HevcCabac_Bypass(cab)) ++k;
      if (k >= 32) return kHevcInvalid;
      v += static_cast<int>(((1u << k) - 1) + HevcCabac_BypassBits(cab, k));
    }
    if (v && HevcCabac_Bypass(cab)) v = -v;
    const int off = p.sps->qpBdOffset;
    if (v < -(26 + off / 2) || v > 25 + off / 2) return kHevcInvalid;
    cs->isCuQpDeltaCoded = 1;
    cs->cuQpDelta = v;
    SetQpY(p);
  }
  if (cbfLuma) FillMap(p.c->lumaCbf, p.w4, x0 >> 2, y0 >> 2, (1 << log2Size) >> 2, 1);
  if (cs->cuInter) {
    HevcFilter_MarkTransformEdges(p.c, x0, y0, log2Size);
    if (cbfLuma) ResidualBlock(p, x0, y0, log2Size, 0, 0, 0);
    if (log2Size > 2) {
      if (cbfCb) ResidualBlock(p, x0 >> 1, y0 >> 1, log2Size - 1, 1, 0, 0);
      if (cbfCr) ResidualBlock(p, x0 >> 1, y0 >> 1, log2Size - 1, 2, 0, 0);
    } else if (blkIdx == 3) {
      if (cbfCb) ResidualBlock(p, xBase >> 1, yBase >> 1, 2, 1, 0, 0);
      if (cbfCr) ResidualBlock(p, xBase >> 1, yBase >> 1, 2, 2, 0, 0);
    }
    return kHevcOk;
  }
  HevcFilter_MarkIntraEdges(p.c, x0, y0, log2Size);
  const uint8_t* modes = p.c->intraMode;
  const int lumaMode = modes[(y0 >> 2) * p.w4 + (x0 >> 2)];
  const int cm = cs->intraPredModeC;
  HevcCtuState* st = p.k->ctu;
  st->intraPredModeY = lumaMode;
  st->intraPredModeC = static_cast<uint8_t>(cm);
  PredictBlock(p, x0, y0, log2Size, 0);
  if (cbfLuma) ResidualBlock(p, x0, y0, log2Size, 0, ScanIdxFor(log2Size, 0, lumaMode), lumaMode);
  if (log2Size > 2) {
    const int l2c = log2Size - 1;
    for (int ci = 1; ci <= 2; ++ci) {
      PredictBlock(p, x0, y0, l2c, ci);
      if (ci == 1 ? cbfCb : cbfCr) ResidualBlock(p, x0 >> 1, y0 >> 1, l2c, ci, ScanIdxFor(l2c, ci, cm), cm);
    }
  } else if (blkIdx == 3) {
    for (int ci = 1; ci <= 2; ++ci) {
      PredictBlock(p, xBase, yBase, 2, ci);
      if (ci == 1 ? cbfCb : cbfCr) ResidualBlock(p, xBase >> 1, yBase >> 1, 2, ci, ScanIdxFor(2, ci, cm), cm);
    }
  }
  return kHevcOk;
}

int32_t TransformTree(const Pic& p, int32_t x0, int32_t y0, int32_t xBase, int32_t yBase, int32_t log2Size,
                      int32_t depth, int32_t blkIdx, int32_t parentCb, int32_t parentCr) {
  HevcCodingState* cs = p.cs;
  HevcCabac* cab = &cs->cabac;
  const HevcSps* sps = p.sps;
  const int maxTb = sps->log2MinTb + sps->log2DiffMaxMinTb;
  int split;
  if (log2Size <= maxTb && log2Size > sps->log2MinTb && depth < cs->maxTrafoDepth && !(cs->intraSplit && depth == 0)) {
    split = HevcCabac_Decision(cab, kCtxSplitTransform + 5 - log2Size);
  } else {
    split = log2Size > maxTb || (cs->intraSplit && depth == 0) || (cs->interSplit && depth == 0);
  }
  int cbfCb = 0, cbfCr = 0;
  if (log2Size > 2) {
    if (depth == 0 || parentCb) cbfCb = HevcCabac_Decision(cab, kCtxCbfChroma + depth);
    if (depth == 0 || parentCr) cbfCr = HevcCabac_Decision(cab, kCtxCbfChroma + depth);
  } else {
    cbfCb = parentCb;
    cbfCr = parentCr;
  }
  if (split) {
    const int half = 1 << (log2Size - 1);
    const int xs[4] = {x0, x0 + half, x0, x0 + half};
    const int ys[4] = {y0, y0, y0 + half, y0 + half};
    for (int k = 0; k < 4; ++k) {
      const int32_t r = TransformTree(p, xs[k], ys[k], x0, y0, log2Size - 1, depth + 1, k, cbfCb, cbfCr);
      if (r < 0) return r;
    }
    return kHevcOk;
  }
  int cbfLuma = 1;
  if (!cs->cuInter || depth != 0 || cbfCb || cbfCr) cbfLuma = HevcCabac_Decision(cab, kCtxCbfLuma + (depth == 0 ? 1 : 0));
  return TransformUnit(p, x0, y0, xBase, yBase, log2Size, blkIdx, cbfLuma, cbfCb, cbfCr);
}

// ---------------------------------------------------------------------------
// Coding units.

int32_t DecodePcm(const Pic& p, int32_t x0, int32_t y0, int32_t log2Cb) {
  HevcCodingState* cs = p.cs;
  HevcCabac* cab = &cs->cabac;
  const HevcSps* sps = p.sps;
  const int S = 1 << log2Cb;
  const int64_t bits = int64_t{S} * S * sps->pcmBitDepth + int64_t{S} * S / 2 * sps->pcmBitDepthChroma;
  const int64_t start = HevcCabac_BytePosAfterTerminate(cab);
  const int64_t bytes = (bits + 7) >> 3;
  if (start + bytes > cs->substreamBytes) return kHevcInvalid;
  HevcPcmBitReader r;
  if (HevcPcmBits_Init(&r, cs->substream + start, bits)) return kHevcInvalid;
  for (int ci = 0; ci < 3; ++ci) {
    const int side = ci ? S / 2 : S;
    const int pcmDepth = ci ? sps->pcmBitDepthChroma : sps->pcmBitDepth;
    p.k->transformFilter.readPcm(SampleBytes(p, ci, ci ? x0 >> 1 : x0, ci ? y0 >> 1 : y0),
                                 p.c->current->planes.stride[ci], side, &r, pcmDepth);
  }
  HevcCabac_InitDecoder(cab, cs->substream + start + bytes, cs->substreamBytes - start - bytes);
  cs->substream += start + bytes;
  cs->substreamBytes -= start + bytes;
  return kHevcOk;
}

// part_mode of an inter coding unit (0 2Nx2N, 1 2NxN, 2 Nx2N, 3 NxN, 4 2NxnU,
// 5 2NxnD, 6 nLx2N, 7 nRx2N).
int32_t InterPartMode(const Pic& p, int32_t log2Cb) {
  HevcCabac* cab = &p.cs->cabac;
  if (HevcCabac_Decision(cab, kCtxPartMode)) return 0;
  if (log2Cb == p.sps->log2MinCb) {
    if (HevcCabac_Decision(cab, kCtxPartMode + 1)) return 1;
    if (log2Cb == 3) return 2;
    return HevcCabac_Decision(cab, kCtxPartMode + 2) ? 2 : 3;
  }
  const bool vertical = !HevcCabac_Decision(cab, kCtxPartMode + 1);
  if (!p.sps->amp) return vertical ? 2 : 1;
  if (HevcCabac_Decision(cab, kCtxPartMode + 3)) return vertical ? 2 : 1;
  const int second = HevcCabac_Bypass(cab);
  return vertical ? (second ? 7 : 6) : (second ? 5 : 4);
}

int32_t RefIdxSyntax(HevcCabac* cab, int32_t count) {
  int32_t v = 0;
  while (v < count - 1) {
    const int bin = v < 2 ? HevcCabac_Decision(cab, kCtxRefIdx + v) : HevcCabac_Bypass(cab);
    if (!bin) break;
    ++v;
  }
  return v;
}

// mvd_coding: the two components of a motion vector difference.
int32_t MvdSyntax(HevcCabac* cab, int32_t mvd[2]) {
  int g0[2], g1[2] = {0, 0};
  g0[0] = HevcCabac_Decision(cab, kCtxMvdGreater0);
  g0[1] = HevcCabac_Decision(cab, kCtxMvdGreater0);
  for (int i = 0; i < 2; ++i) {
    if (g0[i]) g1[i] = HevcCabac_Decision(cab, kCtxMvdGreater1);
  }
  for (int i = 0; i < 2; ++i) {
    mvd[i] = 0;
    if (!g0[i]) continue;
    int64_t v = 1;
    if (g1[i]) {
      // abs_mvd_minus2: first-order Exp-Golomb.
      int k = 1;
      int64_t e = 0;
      while (HevcCabac_Bypass(cab)) {
        e += int64_t{1} << k;
        if (++k > 16) return kHevcInvalid;
      }
      e += HevcCabac_BypassBits(cab, k);
      v = e + 2;
      if (v > 32768) return kHevcInvalid;
    }
    mvd[i] = static_cast<int32_t>(HevcCabac_Bypass(cab) ? -v : v);
  }
  return kHevcOk;
}

inline int16_t AddMv(int32_t a, int32_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a + b)); }

// One prediction unit: its motion syntax, its motion (into the picture's
// motion field) and its prediction samples.
int32_t PredictionUnit(const Pic& p, const HevcInterUnit& u, int32_t x, int32_t y, int32_t w, int32_t h,
                       int32_t partIdx, int32_t skip, int32_t depth, int32_t* mergeFlag) {
  HevcCabac* cab = &p.cs->cabac;
  const HevcSliceHeader& sh = p.c->sh;
  HevcMotionRecord m{};
  const int merge = skip ? 1 : HevcCabac_Decision(cab, kCtxMergeFlag);
  *mergeFlag = merge;
  if (merge) {
    int idx = 0;
    if (sh.maxNumMergeCand > 1 && HevcCabac_Decision(cab, kCtxMergeIdx)) {
      idx = 1;
      while (idx < sh.maxNumMergeCand - 1 && HevcCabac_Bypass(cab)) ++idx;
    }
    HevcInter_MergeMotion(u, x, y, w, h, partIdx, idx, &m);
  } else {
    int idc = 0;  // 0 list 0, 1 list 1, 2 both
    if (sh.sliceType == 0) {
      if (w + h != 12 && HevcCabac_Decision(cab, kCtxInterPredIdc + (depth < 4 ? depth : 4))) {
        idc = 2;
      } else {
        idc = HevcCabac_Decision(cab, kCtxInterPredIdc + 4);
      }
    }
    int32_t ref[2] = {-1, -1}, mvd[2][2] = {{0, 0}, {0, 0}}, mvp[2] = {0, 0};
    for (int l = 0; l < 2; ++l) {
      if (idc == 1 - l) continue;
      ref[l] = RefIdxSyntax(cab, sh.numRefIdx[l]);
      if (!(l == 1 && sh.mvdL1Zero && idc == 2)) {
        if (MvdSyntax(cab, mvd[l]) < 0) return kHevcInvalid;
      }
      mvp[l] = HevcCabac_Decision(cab, kCtxMvpFlag);
    }
    m.refIdxL0 = static_cast<int8_t>(ref[0]);
    m.refIdxL1 = static_cast<int8_t>(ref[1]);
    for (int l = 0; l < 2; ++l) {
      if (ref[l] < 0) continue;
      int16_t pred[2];
      HevcInter_MvPredictor(u, x, y, w, h, partIdx, l, ref[l], mvp[l], pred);
      if (l == 0) {
        m.mvL0x = AddMv(pred[0], mvd[0][0]);
        m.mvL0y = AddMv(pred[1], mvd[0][1]);
      } else {
        m.mvL1x = AddMv(pred[0], mvd[1][0]);
        m.mvL1y = AddMv(pred[1], mvd[1][1]);
      }
      m.predFlags = static_cast<uint8_t>(m.predFlags | (1 << l));
    }
  }
  HevcInter_StoreMotion(u, x, y, w, h, m);
  return HevcInter_Predict(u, x, y, w, h, m) ? kHevcOk : kHevcInvalid;
}

int32_t InterCodingUnit(const Pic& p, int32_t x0, int32_t y0, int32_t log2Cb, int32_t depth, int32_t skip) {
  HevcCodingState* cs = p.cs;
  HevcContext* c = p.c;
  const HevcSps* sps = p.sps;
  const int S = 1 << log2Cb;
  cs->cuInter = 1;
  cs->intraSplit = 0;
  const int32_t partMode = skip ? 0 : InterPartMode(p, log2Cb);
  SetQpY(p);
  // Intra units next to this one take DC as its mode candidate.
  FillMap(c->intraMode, p.w4, x0 >> 2, y0 >> 2, S >> 2, 1);
  HevcInterUnit u{c, p.k, x0, y0, log2Cb, partMode, {cs->mcTmp[0], cs->mcTmp[1]}, cs->mcEdge};
  const int h = S >> 1, q = S >> 2;
  int32_t rect[4][4];
  int n = 0;
  auto add = [&](int x, int y, int w, int hh) {
    rect[n][0] = x;
    rect[n][1] = y;
    rect[n][2] = w;
    rect[n][3] = hh;
    ++n;
  };
  switch (partMode) {
    case 1: add(x0, y0, S, h); add(x0, y0 + h, S, h); break;
    case 2: add(x0, y0, h, S); add(x0 + h, y0, h, S); break;
    case 3: add(x0, y0, h, h); add(x0 + h, y0, h, h); add(x0, y0 + h, h, h); add(x0 + h, y0 + h, h, h); break;
    case 4: add(x0, y0, S, q); add(x0, y0 + q, S, S - q); break;
    case 5: add(x0, y0, S, S - q); add(x0, y0 + S - q, S, q); break;
    case 6: add(x0, y0, q, S); add(x0 + q, y0, S - q, S); break;
    case 7: add(x0, y0, S - q, S); add(x0 + S - q, y0, q, S); break;
    default: add(x0, y0, S, S); break;
  }
  int firstMerge = 0;
  for (int i = 0; i < n; ++i) {
    int merge = 0;
    const int32_t r = PredictionUnit(p, u, rect[i][0], rect[i][1], rect[i][2], rect[i][3], i, skip, depth, &merge);
    if (r < 0) return r;
    if (i == 0) firstMerge = merge;
  }
  HevcFilter_MarkTransformEdges(c, x0, y0, log2Cb);
  int rqtRootCbf = 0;
  if (!skip) rqtRootCbf = (partMode == 0 && firstMerge) ? 1 : HevcCabac_Decision(&cs->cabac, kCtxRqtRootCbf);
  if (rqtRootCbf) {
    cs->maxTrafoDepth = sps->maxTrDepthInter;
    cs->interSplit = sps->maxTrDepthInter == 0 && partMode != 0;
    const int32_t r = TransformTree(p, x0, y0, x0, y0, log2Cb, 0, 0, 0, 0);
    if (r < 0) return r;
  }
  HevcFilter_MarkInterEdges(c, x0, y0, log2Cb, partMode);
  if (cs->transquantBypass) HevcFilter_MarkBypass(c, x0, y0, log2Cb);
  const int side8 = S >> 3;
  FillMap(c->qpMap, p.w8, x0 >> 3, y0 >> 3, side8, static_cast<uint8_t>(static_cast<int8_t>(cs->qpY)));
  FillMap(c->ctDepth, p.w8, x0 >> 3, y0 >> 3, side8, static_cast<uint8_t>(depth));
  cs->lastQpY = cs->qpY;
  return kHevcOk;
}

int32_t CodingUnit(const Pic& p, int32_t x0, int32_t y0, int32_t log2Cb, int32_t depth) {
  HevcCodingState* cs = p.cs;
  HevcCabac* cab = &cs->cabac;
  const HevcSps* sps = p.sps;
  const HevcPps* pps = p.pps;
  HevcContext* c = p.c;
  const int S = 1 << log2Cb;
  cs->cuX = x0;
  cs->cuY = y0;
  cs->log2Cb = log2Cb;
  cs->transquantBypass = pps->transquantBypass ? HevcCabac_Decision(cab, kCtxTransquantBypass) : 0;
  if (c->sh.sliceType != 2) {
    int ctx = 0;
    if (LeftAvailable(p, x0) && c->skipFlags[(y0 >> 3) * p.w8 + ((x0 - 1) >> 3)]) ++ctx;
    if (AboveAvailable(p, y0) && c->skipFlags[((y0 - 1) >> 3) * p.w8 + (x0 >> 3)]) ++ctx;
    const int skip = HevcCabac_Decision(cab, kCtxSkip + ctx);
    FillMap(c->skipFlags, p.w8, x0 >> 3, y0 >> 3, S >> 3, static_cast<uint8_t>(skip));
    if (skip || !HevcCabac_Decision(cab, kCtxPredMode)) return InterCodingUnit(p, x0, y0, log2Cb, depth, skip);
  }
  cs->cuInter = 0;
  cs->interSplit = 0;
  int partNxN = 0;
  if (log2Cb == sps->log2MinCb) partNxN = !HevcCabac_Decision(cab, kCtxPartMode);
  cs->intraSplit = partNxN;
  SetQpY(p);
  const int side4 = S >> 2;
  // The unit is intra in the picture's motion field, which the constrained
  // intra prediction reads (also within this unit).
  HevcMotionRecord* motion = reinterpret_cast<HevcMotionRecord*>(c->current->motion);
  const HevcMotionRecord intra{0, 0, 0, 0, -1, -1, 0};
  for (int j = 0; j < side4; ++j) {
    HevcMotionRecord* row = motion + static_cast<ptrdiff_t>((y0 >> 2) + j) * p.w4 + (x0 >> 2);
    for (int i = 0; i < side4; ++i) row[i] = intra;
  }
  int pcm = 0;
  if (!partNxN && sps->pcm && log2Cb >= sps->log2MinPcm && log2Cb <= sps->log2MaxPcm) {
    pcm = HevcCabac_Terminate(cab);
  }
  if (pcm) {
    FillMap(c->intraMode, p.w4, x0 >> 2, y0 >> 2, side4, 1);
    const int32_t r = DecodePcm(p, x0, y0, log2Cb);
    if (r < 0) return r;
  } else {
    const int parts = partNxN ? 4 : 1;
    const int pb = partNxN ? S / 2 : S;
    int prevFlag[4];
    for (int i = 0; i < parts; ++i) prevFlag[i] = HevcCabac_Decision(cab, kCtxPrevIntraLuma);
    const int ctbMask = (1 << sps->ctbLog2) - 1;
    int firstMode = 0;
    for (int i = 0; i < parts; ++i) {
      const int xPb = x0 + (i & 1) * pb, yPb = y0 + (i >> 1) * pb;
      int candA = 1, candB = 1;
      if (LeftAvailable(p, xPb)) candA = c->intraMode[(yPb >> 2) * p.w4 + ((xPb - 1) >> 2)];
      if (yPb & ctbMask) {
        candB = c->intraMode[((yPb - 1) >> 2) * p.w4 + (xPb >> 2)];
      }
      int cand[3];
      if (candA == candB) {
        if (candA < 2) {
          cand[0] = 0;
          cand[1] = 1;
          cand[2] = 26;
        } else {
          cand[0] = candA;
          cand[1] = 2 + ((candA + 29) % 32);
          cand[2] = 2 + ((candA - 2 + 1) % 32);
        }
      } else {
        cand[0] = candA;
        cand[1] = candB;
        cand[2] = (candA != 0 && candB != 0) ? 0 : ((candA != 1 && candB != 1) ? 1 : 26);
      }
      int mode;
      if (prevFlag[i]) {
        int idx = 0;
        if (HevcCabac_Bypass(cab)) idx = HevcCabac_Bypass(cab) ? 2 : 1;
        mode = cand[idx];
      } else {
        if (cand[0] > cand[1]) std::swap(cand[0], cand[1]);
        if (cand[0] > cand[2]) std::swap(cand[0], cand[2]);
        if (cand[1] > cand[2]) std::swap(cand[1], cand[2]);
        mode = static_cast<int>(HevcCabac_BypassBits(cab, 5));
        for (int k = 0; k < 3; ++k) {
          if (mode >= cand[k]) ++mode;
        }
      }
      FillMap(c->intraMode, p.w4, xPb >> 2, yPb >> 2, pb >> 2, static_cast<uint8_t>(mode));
      if (i == 0) firstMode = mode;
    }
    int cm;
    if (!HevcCabac_Decision(cab, kCtxIntraChroma)) {
      cm = firstMode;
    } else {
      static const int kModes[4] = {0, 26, 10, 1};
      cm = kModes[HevcCabac_BypassBits(cab, 2)];
      if (cm == firstMode) cm = 34;
    }
    cs->intraPredModeC = cm;
    cs->maxTrafoDepth = sps->maxTrDepthIntra + partNxN;
    const int32_t r = TransformTree(p, x0, y0, x0, y0, log2Cb, 0, 0, 0, 0);
    if (r < 0) return r;
  }
  HevcFilter_MarkIntraEdges(c, x0, y0, log2Cb);
  if (cs->transquantBypass || (pcm && sps->pcmLoopFilterDisabled)) HevcFilter_MarkBypass(c, x0, y0, log2Cb);
  const int side8 = S >> 3;
  FillMap(c->qpMap, p.w8, x0 >> 3, y0 >> 3, side8, static_cast<uint8_t>(static_cast<int8_t>(cs->qpY)));
  FillMap(c->ctDepth, p.w8, x0 >> 3, y0 >> 3, side8, static_cast<uint8_t>(depth));
  cs->lastQpY = cs->qpY;
  return kHevcOk;
}

int32_t Quadtree(const Pic& p, int32_t x0, int32_t y0, int32_t log2Cb, int32_t depth) {
  HevcCodingState* cs = p.cs;
  const HevcSps* sps = p.sps;
  const int S = 1 << log2Cb;
  int split;
  if (x0 + S <= sps->width && y0 + S <= sps->height && log2Cb > sps->log2MinCb) {
    int ctx = 0;
    if (LeftAvailable(p, x0) && p.c->ctDepth[(y0 >> 3) * p.w8 + ((x0 - 1) >> 3)] > depth) ++ctx;
    if (AboveAvailable(p, y0) && p.c->ctDepth[((y0 - 1) >> 3) * p.w8 + (x0 >> 3)] > depth) ++ctx;
    split = HevcCabac_Decision(&cs->cabac, kCtxSplitCu + ctx);
  } else {
    split = log2Cb > sps->log2MinCb;
  }
  if (log2Cb >= sps->ctbLog2 - p.pps->diffCuQpDeltaDepth) {
    cs->isCuQpDeltaCoded = 0;
    cs->cuQpDelta = 0;
    StartQuantGroup(p, x0, y0);
  }
  if (split) {
    const int half = S >> 1;
    const int x1 = x0 + half, y1 = y0 + half;
    int32_t r = Quadtree(p, x0, y0, log2Cb - 1, depth + 1);
    if (r >= 0 && x1 < sps->width) r = Quadtree(p, x1, y0, log2Cb - 1, depth + 1);
    if (r >= 0 && y1 < sps->height) r = Quadtree(p, x0, y1, log2Cb - 1, depth + 1);
    if (r >= 0 && x1 < sps->width && y1 < sps->height) r = Quadtree(p, x1, y1, log2Cb - 1, depth + 1);
    return r;
  }
  return CodingUnit(p, x0, y0, log2Cb, depth);
}

// ---------------------------------------------------------------------------
// Substreams.

// Maps the entry points (byte counts of the slice data as sent, with its
// emulation-prevention bytes) to ranges of the unescaped NAL unit, and checks
// every one against the slice data before any of it is decoded.
int32_t PrepareSubstreams(HevcContext* c, int64_t dataStart, int64_t dataEnd) {
  const int32_t n = c->sh.numEntryPoints;
  const int32_t removed = c->emulationCount;
  const int32_t* pos = c->emulationPos;
  // Escaped offset of an unescaped position, and the reverse.
  auto escaped = [&](int64_t s) {
    int64_t o = s;
    for (int k = 0; k < removed && pos[k] < s; ++k) ++o;
    return o;
  };
  auto unescaped = [&](int64_t o) {
    int64_t s = o;
    for (int k = 0; k < removed; ++k) {
      const int64_t q = int64_t{pos[k]} + 1 + k;  // where the removed byte stood
      if (q < o) --s;
    }
    return s;
  };
  const int64_t o0 = escaped(dataStart), oEnd = escaped(dataEnd);
  int64_t o = o0;
  int64_t prev = dataStart;
  for (int32_t k = 0; k < n; ++k) {
    const int64_t off = c->entryOffsets[k];
    if (off <= 0 || o + off >= oEnd) return kHevcInvalid;
    o += off;
    const int64_t s = unescaped(o);
    if (s <= prev || s >= dataEnd) return kHevcInvalid;
    c->substreamStart[k] = static_cast<int32_t>(s);
    prev = s;
  }
  for (int32_t k = 0; k < n; ++k) {
    const int64_t end = k + 1 < n ? c->substreamStart[k + 1] : dataEnd;
    c->substreamSize[k] = static_cast<int32_t>(end - c->substreamStart[k]);
  }
  return kHevcOk;
}

// Sets up the contexts (and qPY_PREV) for the CTB at (cx, cy), tile-scan
// address ts: at the start of a slice, a tile, a wavefront row, or a
// dependent slice segment.
void StartCtbContexts(const Pic& p, int32_t ts, int32_t cx, int32_t cy, bool firstOfSegment) {
  HevcContext* c = p.c;
  HevcCodingState* cs = p.cs;
  const HevcSliceHeader& sh = c->sh;
  const HevcTileTables& t = p.pps->tables;
  const int ctbSize = 1 << p.sps->ctbLog2;
  const int32_t x0 = cx << p.sps->ctbLog2, y0 = cy << p.sps->ctbLog2;
  const bool tileStart = ts == 0 || t.tileId[ts] != t.tileId[ts - 1];
  const bool rowStart = p.pps->entropySync && cx == t.colBd[t.colIdx[cx]];
  if (tileStart || (firstOfSegment && !sh.dependent)) {
    HevcCabac_InitContexts(&cs->cabac, sh.sliceType, sh.cabacInit, sh.sliceQpY);
    cs->lastQpY = sh.sliceQpY;
  } else if (rowStart) {
    if (Available(p, x0, y0, x0 + ctbSize, y0 - ctbSize)) {
      memcpy(cs->cabac.state, c->wavefrontStore, kHevcContextCount);
    } else {
      HevcCabac_InitContexts(&cs->cabac, sh.sliceType, sh.cabacInit, sh.sliceQpY);
    }
    cs->lastQpY = sh.sliceQpY;
  } else if (firstOfSegment) {
    const HevcCodingState* main = Cs(c);
    memcpy(cs->cabac.state, main->dependentStates, kHevcContextCount);
    cs->lastQpY = main->dependentQpY;
  }
}

// Decodes one CTB: SAO syntax, coding quadtree, end_of_slice_segment_flag,
// and stores the wavefront states after the second CTB of a row. 1 when the
// segment ends here, 0 when it goes on, or an error.
int32_t DecodeCtb(const Pic& p, int32_t ts, int32_t rs) {
  HevcContext* c = p.c;
  HevcCodingState* cs = p.cs;
  const HevcTileTables& t = p.pps->tables;
  const int32_t W = p.sps->widthCtbs;
  const int32_t cx = rs % W, cy = rs / W;
  const int32_t sliceAddr = c->sh.sliceAddrRs;
  cs->ctbAddrRs = rs;
  cs->ctbAddrTs = ts;
  cs->ctbLeftAvailable = cx > 0 && c->ctbSliceAddr[rs - 1] == sliceAddr && t.tileId[t.rsToTs[rs - 1]] == t.tileId[ts];
  cs->ctbUpAvailable = cy > 0 && c->ctbSliceAddr[rs - W] == sliceAddr && t.tileId[t.rsToTs[rs - W]] == t.tileId[ts];
  DecodeSao(p, cx, cy);
  HevcFilter_RecordCtb(c, rs);
  int32_t r = Quadtree(p, cx << p.sps->ctbLog2, cy << p.sps->ctbLog2, p.sps->ctbLog2, 0);
  if (r >= 0 && HevcCabac_Overrun(&cs->cabac)) r = kHevcInvalid;
  if (r < 0) {
    c->ctbSliceAddr[rs] = -1;
    return r;
  }
  const int32_t end = HevcCabac_Terminate(&cs->cabac);
  const int32_t colStart = t.colBd[t.colIdx[cx]];
  if (p.pps->entropySync && (cx - colStart == 1 || (cx == colStart && t.colBd[t.colIdx[cx] + 1] - colStart == 1))) {
    memcpy(c->wavefrontStore, cs->cabac.state, kHevcContextCount);
  }
  if (end && p.pps->dependentSlices) {
    HevcCodingState* main = Cs(c);
    memcpy(main->dependentStates, cs->cabac.state, kHevcContextCount);
    main->dependentQpY = cs->lastQpY;
  }
  return end;
}

// Gives every context of the group what the kernels read besides its own
// coding-tree state: the active sets, the current picture and the kernel
// tables. The slice threads' contexts are idle until the jobs start.
void ShareSampleState(HevcContext* c) {
  HevcGroup* g = c->group;
  for (int32_t i = 0; i < g->contextCount; ++i) {
    HevcContext* t = g->contexts[i];
    if (t == c) continue;
    t->sps = c->sps;
    t->pps = c->pps;
    t->current = c->current;
    t->intraPred = c->intraPred;
    t->transformFilter = c->transformFilter;
    t->edgeEmulation = c->edgeEmulation;
  }
}

// The state of one segment's wavefront rows decoded as slice-pool jobs.
struct RowBatch {
  HevcContext* c;
  const uint8_t* data;
  int64_t dataStart, firstEnd;
  int32_t cx0, cy0, rows;
  std::atomic<int32_t> stop;
  std::atomic<int32_t> failed;
};

// One wavefront row of a slice segment, on the context of the pool thread:
// row 0 starts at the segment's first CTB, row r > 0 at the start of the r-th
// CTB row below it. Each CTB starts once the row above is two CTBs ahead.
int32_t RowJob(void* user, void* args, int32_t job, int32_t thread) {
  (void)args;
  RowBatch* b = static_cast<RowBatch*>(user);
  HevcContext* c = b->c;
  HevcSlicePool* pool = c->group->slicePool;
  const HevcSps* sps = c->sps;
  HevcContext* own = c->group->contexts[thread];
  Pic p{c, own, sps, c->pps, Cs(own), c->cap.w4, c->cap.w8};
  HevcCodingState* cs = p.cs;
  const HevcTileTables& t = c->pps->tables;
  const int32_t W = sps->widthCtbs;
  const int32_t row = job;
  int32_t cx = row == 0 ? b->cx0 : 0;
  const int32_t cy = b->cy0 + row;
  const auto finish = [&](int32_t result) {
    if (result < 0) b->failed.store(result);
    if (result < 0 || (result == 0 && row != b->rows - 1)) b->stop.store(1);
    HevcSlicePool_ReportRow(pool, row, 0x7FFFFFFF);
    return result;
  };
  if (cy >= sps->heightCtbs) return finish(kHevcInvalid);
  if (row == 0) {
    cs->substream = b->data + b->dataStart;
    cs->substreamBytes = b->firstEnd - b->dataStart;
    HevcSlicePool_ReportRow(pool, 0, cx);  // the row's counter counts CTB columns
  } else {
    if (c->substreamSize[row - 1] <= 0 || c->substreamSize[row - 1] >= 0x10000000) return finish(kHevcInvalid);
    cs->substream = b->data + c->substreamStart[row - 1];
    cs->substreamBytes = c->substreamSize[row - 1];
  }
  HevcCabac_InitDecoder(&cs->cabac, cs->substream, cs->substreamBytes);
  for (;; ++cx) {
    const int32_t rs = cy * W + cx;
    const int32_t ts = t.rsToTs[rs];
    HevcSlicePool_WaitRow(pool, row, 2);
    if (b->stop.load()) return finish(ts);
    c->ctbSliceAddr[rs] = c->sh.sliceAddrRs;
    StartCtbContexts(p, ts, cx, cy, row == 0 && cx == b->cx0);
    const int32_t end = DecodeCtb(p, ts, rs);
    if (end < 0) return finish(end);
    HevcSlicePool_ReportRow(pool, row, 1);
    if (end) {
      // A segment that ends before its last row's end leaves rows undecoded.
      if (row != b->rows - 1) return finish(kHevcInvalid);
      return finish(ts + 1);
    }
    if (cx == W - 1) {
      if (row == b->rows - 1) return finish(kHevcInvalid);  // the data goes on without an entry point
      if (!HevcCabac_Terminate(&cs->cabac)) return finish(kHevcInvalid);  // end_of_subset_one_bit
      return finish(ts + 1);
    }
  }
}

int32_t DecodeSegment(HevcContext* c, const uint8_t* data, int64_t sizeBits) {
  const HevcSps* sps = c->sps;
  const HevcPps* pps = c->pps;
  const HevcSliceHeader& sh = c->sh;
  HevcCodingState* cs = Cs(c);
  Pic p{c, c, sps, pps, cs, c->cap.w4, c->cap.w8};
  const HevcTileTables& t = pps->tables;
  const int32_t W = sps->widthCtbs;
  const int64_t dataStart = sh.dataBitOffset >> 3;
  const int64_t dataEnd = (sizeBits >> 3) + 1;  // the byte with the stop bit
  if (dataStart >= dataEnd) return kHevcInvalid;
  if (sh.numEntryPoints > 0) {
    const int32_t r = PrepareSubstreams(c, dataStart, dataEnd);
    if (r < 0) return r;
  }
  int32_t ts = t.rsToTs[sh.segmentAddress];
  if (sh.dependent) {
    if (ts == 0 || c->ctbSliceAddr[t.tsToRs[ts - 1]] != sh.sliceAddrRs) return kHevcInvalid;
  }
  const int64_t firstEnd = sh.numEntryPoints > 0 ? c->substreamStart[0] : dataEnd;
  HevcSlicePool* pool = c->group ? c->group->slicePool : nullptr;
  if (pool && pool->threadCount > 1 && pps->entropySync && !pps->tiles && sh.numEntryPoints > 0) {
    // Wavefront rows on the group's slice threads.
    RowBatch b;
    b.c = c;
    b.data = data;
    b.dataStart = dataStart;
    b.firstEnd = firstEnd;
    b.cx0 = sh.segmentAddress % W;
    b.cy0 = sh.segmentAddress / W;
    b.rows = sh.numEntryPoints + 1;
    b.stop.store(0);
    b.failed.store(0);
    ShareSampleState(c);
    HevcSlicePool_ResetRows(pool, b.rows);
    HevcSlicePool_Execute(pool, RowJob, &b, nullptr, c->jobResult, b.rows, b.rows);
    if (b.failed.load() < 0) return b.failed.load();
    return c->jobResult[b.rows - 1];
  }
  int32_t substream = 0;
  cs->substream = data + dataStart;
  cs->substreamBytes = firstEnd - dataStart;
  HevcCabac_InitDecoder(&cs->cabac, cs->substream, cs->substreamBytes);
  for (bool first = true;; first = false) {
    const int32_t rs = t.tsToRs[ts];
    const int32_t cx = rs % W, cy = rs / W;
    c->ctbSliceAddr[rs] = sh.sliceAddrRs;
    const bool tileStart = ts == 0 || t.tileId[ts] != t.tileId[ts - 1];
    const bool rowStart = pps->entropySync && cx == t.colBd[t.colIdx[cx]];
    if (!first && (tileStart || rowStart)) {
      ++substream;
      if (substream > sh.numEntryPoints) return kHevcInvalid;
      cs->substream = data + c->substreamStart[substream - 1];
      cs->substreamBytes = c->substreamSize[substream - 1];
      HevcCabac_InitDecoder(&cs->cabac, cs->substream, cs->substreamBytes);
    }
    StartCtbContexts(p, ts, cx, cy, first);
    const int32_t end = DecodeCtb(p, ts, rs);
    if (end < 0) return end;
    // A row decoded to its end lets the filter take the row above it (rows
    // of tiles end only with the last tile across them: left to the end).
    if (cx == W - 1 && !pps->tiles) HevcFilter_RowDecoded(c, cy);
    ++ts;
    if (end) return ts;
    if (ts >= sps->picSizeCtbs) return kHevcInvalid;
    const int32_t nrs = t.tsToRs[ts];
    const bool nextTile = t.tileId[ts] != t.tileId[ts - 1];
    const bool nextRow = pps->entropySync && (nrs % W) == t.colBd[t.colIdx[nrs % W]];
    if (nextTile || nextRow) {
      if (!HevcCabac_Terminate(&cs->cabac)) return kHevcInvalid;  // end_of_subset_one_bit
    }
  }
}

}  // namespace

void HevcSlice_FillGrey(HevcContext* ctx, HevcPicture* pic, int32_t cIdx, int32_t x0, int32_t y0,
                        int32_t width, int32_t height) {
  const int32_t bitDepth = ctx->sps->bitDepth;
  const uint16_t grey = static_cast<uint16_t>(1 << (bitDepth - 1));
  const int32_t stride = pic->planes.stride[cIdx];
  for (int32_t y = y0; y < y0 + height; ++y) {
    uint8_t* p = pic->planes.plane[cIdx] + static_cast<ptrdiff_t>(y) * stride;
    if (!ctx->highBitDepth) {
      memset(p + x0, grey, static_cast<size_t>(width));
    } else {
      uint16_t* q = reinterpret_cast<uint16_t*>(p) + x0;
      for (int32_t x = 0; x < width; ++x) q[x] = grey;
    }
  }
}

int32_t HevcSlice_DecodeData(HevcContext* ctx, const uint8_t* data, int64_t sizeBits) {
  // The kernels' sample size follows the sequence's bit depth; it must be the
  // pictures' (two bytes a sample when the decoder was made for high bit depths).
  if ((ctx->sps->bitDepth > 8) != (ctx->highBitDepth != 0)) return kHevcInvalid;
  return DecodeSegment(ctx, data, sizeBits);
}
