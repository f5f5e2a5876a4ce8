// The loop filter of a decoded picture: the boundary strengths of each
// macroblock's edges and the thresholds of each edge from the QPs of the two
// macroblocks that meet there, then the media layer's macroblock filter
// (the kernel table's DeblockMacroblock slot). Macroblocks are filtered in
// address order, so the left and upper neighbours are already filtered when
// their samples are read across the shared edge.
#include <cstdlib>
#include <cstring>

#include "avc/avc_deblock.h"
#include "tqavc/tqavc_internal.h"

namespace media {
namespace tqavc {
namespace {

// Origin of the media layer's threshold tables (index -12 is entry 0).
constexpr int kTableOrigin = 12;

constexpr uint32_t kWord4 = 0x04040404;
constexpr uint32_t kWord3 = 0x03030303;

void SetWord(uint8_t* bs, uint32_t w) { std::memcpy(bs, &w, 4); }

int ChromaQp(int qp, int offset) { return AvcDeblock_Tables.chromaQp[kTableOrigin + qp + offset]; }

// The nine thresholds (luma left, top, inner; Cb the same; Cr the same) of
// macroblock q with its neighbours p (left) and t (top); a missing neighbour
// takes q's own QP (its edge is not filtered then).
void EdgeParams(const Pps* pps, const MbRecord& q, const MbRecord* left, const MbRecord* top, AvcEdgeParamSet* out) {
  const AvcDeblockTables& t = AvcDeblock_Tables;
  const int a = kTableOrigin + q.filterOffsetA, b = kTableOrigin + q.filterOffsetB;
  const int offsets[3] = {0, pps->chromaQpOffset, pps->secondChromaQpOffset};
  for (int c = 0; c < 3; ++c) {
    const int qq = c ? ChromaQp(q.qp, offsets[c]) : q.qp;
    const int ql = left ? (c ? ChromaQp(left->qp, offsets[c]) : left->qp) : qq;
    const int qt = top ? (c ? ChromaQp(top->qp, offsets[c]) : top->qp) : qq;
    const int qps[3] = {(qq + ql + 1) >> 1, (qq + qt + 1) >> 1, qq};
    for (int k = 0; k < 3; ++k) {
      const int i = 3 * c + k;
      out->alpha[i] = t.alpha[a + qps[k]];
      out->beta[i] = t.beta[b + qps[k]];
      out->tc0[i] = t.tc0[a + qps[k]];
    }
  }
}

// Whether blocks p and q (raster numbers in their macroblocks) predict
// differently enough for bS 1: other reference pictures, another number of
// vectors, or a vector component 4 quarter samples or more apart (a
// vertical one of a field 2 quarter field samples: the same distance in the
// frame).
bool MotionDiffers(const MbRecord& pm, int pb, const MbRecord& qm, int qb, int limitY) {
  const int p8 = ((pb >> 3) << 1) | ((pb & 3) >> 1), q8 = ((qb >> 3) << 1) | ((qb & 3) >> 1);
  const int p0 = pm.refPic[0][p8], p1 = pm.refPic[1][p8];
  const int q0 = qm.refPic[0][q8], q1 = qm.refPic[1][q8];
  const int pn = (p0 >= 0) + (p1 >= 0), qn = (q0 >= 0) + (q1 >= 0);
  if (pn != qn) return true;
  auto far = [limitY](const AvcMotionVector& a, const AvcMotionVector& b) {
    return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= limitY;
  };
  const AvcMotionVector& pv0 = pm.mv[0][pb];
  const AvcMotionVector& pv1 = pm.mv[1][pb];
  const AvcMotionVector& qv0 = qm.mv[0][qb];
  const AvcMotionVector& qv1 = qm.mv[1][qb];
  if (pn == 1) {
    const int pr = p0 >= 0 ? p0 : p1, qr = q0 >= 0 ? q0 : q1;
    if (pr != qr) return true;
    return far(p0 >= 0 ? pv0 : pv1, q0 >= 0 ? qv0 : qv1);
  }
  // Two vectors each: the same two pictures in either order.
  if (!((p0 == q0 && p1 == q1) || (p0 == q1 && p1 == q0))) return true;
  if (p0 != p1) {
    if (p0 == q0) return far(pv0, qv0) || far(pv1, qv1);
    return far(pv0, qv1) || far(pv1, qv0);
  }
  // Both vectors of each block name one picture: either pairing may match.
  return (far(pv0, qv0) || far(pv1, qv1)) && (far(pv0, qv1) || far(pv1, qv0));
}

// bS of the segment between block pb of macroblock p and block qb of q.
// Whether the transform block holding 4x4 block b has coefficients.
bool Coded(const MbRecord& m, int b) {
  if (!m.transform8x8) return m.nnz[b] != 0;
  const int r = b & ~5;  // the top-left cell of its 8x8 block
  return m.nnz[r] || m.nnz[r + 1] || m.nnz[r + 4] || m.nnz[r + 5];
}

// strong: an intra edge takes 4 (a macroblock edge, except a horizontal
// one of a field picture), else 3.
uint8_t SegmentStrength(const MbRecord& p, int pb, const MbRecord& q, int qb, bool strong, int limitY) {
  if (IsIntraKind(p.kind) || IsIntraKind(q.kind)) return strong ? 4 : 3;
  if (Coded(p, pb) || Coded(q, qb)) return 2;
  return MotionDiffers(p, pb, q, qb, limitY) ? 1 : 0;
}

// The strengths of macroblock q's edges (32 bytes, zero on entry): left and
// top macroblock edges against their neighbours when filtered, then the
// inner edges. In a field picture the top edge of an intra macroblock or
// neighbour takes 3, and vertical vector differences count from 2.
void Strengths(const MbRecord& q, const MbRecord* left, const MbRecord* top, uint8_t* bs, bool field) {
  const int limitY = field ? 2 : 4;
  if (IsIntraKind(q.kind)) {
    if (left) SetWord(bs, kWord4);
    if (top) SetWord(bs + 16, field ? kWord3 : kWord4);
    for (int e = 1; e < 4; ++e) {
      SetWord(bs + 4 * e, kWord3);
      SetWord(bs + 16 + 4 * e, kWord3);
    }
  } else {
    for (int e = 0; e < 4; ++e) {
      const MbRecord* pv = e ? &q : left;
      const MbRecord* ph = e ? &q : top;
      for (int k = 0; k < 4; ++k) {
        if (pv) bs[4 * e + k] = SegmentStrength(*pv, e ? 4 * k + e - 1 : 4 * k + 3, q, 4 * k + e, e == 0, limitY);
        if (ph)
          bs[16 + 4 * e + k] =
              SegmentStrength(*ph, e ? 4 * (e - 1) + k : 12 + k, q, 4 * e + k, e == 0 && !field, limitY);
      }
    }
  }
  // The 8x8 transform has no edges at 4 and 12.
  if (q.transform8x8) {
    for (int e = 1; e < 4; e += 2) {
      SetWord(bs + 4 * e, 0);
      SetWord(bs + 16 + 4 * e, 0);
    }
  }
}

}  // namespace

void DeblockPicture(TrAvcDecContext* ctx) {
  const KernelTable* k = Kernels();
  const Pps* pps = ctx->firstSlice.pps;
  uint8_t* luma = PictureLuma(ctx);
  uint8_t* chroma = PictureChroma(ctx);
  const int32_t stride = ctx->picStride;
  for (int32_t addr = 0; addr < ctx->mbs; ++addr) {
    const MbRecord& q = ctx->mbRecords[addr];
    if (q.filterIdc == 1) continue;
    const int32_t x = addr % ctx->mbCols, y = addr / ctx->mbCols;
    // idc 2 keeps the filter off the edges toward other slices.
    const MbRecord* left = x > 0 ? &ctx->mbRecords[addr - 1] : nullptr;
    const MbRecord* top = y > 0 ? &ctx->mbRecords[addr - ctx->mbCols] : nullptr;
    if (q.filterIdc == 2) {
      if (left && left->slice != q.slice) left = nullptr;
      if (top && top->slice != q.slice) top = nullptr;
    }
    alignas(16) uint8_t bs[32] = {};
    Strengths(q, left, top, bs, ctx->field != 0);
    AvcEdgeParamSet params;
    EdgeParams(pps, q, left, top, &params);
    k->DeblockMacroblock(luma + static_cast<ptrdiff_t>(16 * y) * stride + 16 * x,
                         chroma + static_cast<ptrdiff_t>(8 * y) * stride + 16 * x, stride, bs, &params);
  }
}

}  // namespace tqavc
}  // namespace media
