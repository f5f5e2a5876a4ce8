// The loop filter of a decoded picture: the boundary strengths of each
// macroblock's edges and the thresholds of each edge from the QPs of the two
// macroblocks that meet there, then the media layer's macroblock filter
// (the kernel table's DeblockMacroblock slot). Macroblocks are filtered in
// address order, so the left and upper neighbours are already filtered when
// their samples are read across the shared edge.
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

bool IsIntra(const MbRecord& m) { return m.kind == kMbI4x4 || m.kind == kMbI16x16 || m.kind == kMbPcm; }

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

// The strengths of macroblock q's edges (32 bytes, zero on entry): left and
// top macroblock edges against p when it is filtered, then the inner edges.
void Strengths(const MbRecord& q, const MbRecord* left, const MbRecord* top, uint8_t* bs) {
  if (left && (IsIntra(q) || IsIntra(*left))) SetWord(bs, kWord4);
  if (top && (IsIntra(q) || IsIntra(*top))) SetWord(bs + 16, kWord4);
  if (IsIntra(q)) {
    for (int e = 1; e < 4; ++e) {
      SetWord(bs + 4 * e, kWord3);
      SetWord(bs + 16 + 4 * e, kWord3);
    }
  }
}

}  // namespace

void DeblockPicture(TrAvcDecContext* ctx) {
  const KernelTable* k = Kernels();
  const Pps* pps = ctx->firstSlice.pps;
  const FrameStore* f = ctx->current;
  const int32_t stride = ctx->stride;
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
    Strengths(q, left, top, bs);
    AvcEdgeParamSet params;
    EdgeParams(pps, q, left, top, &params);
    k->DeblockMacroblock(f->luma + static_cast<ptrdiff_t>(16 * y) * stride + 16 * x,
                         f->chroma + static_cast<ptrdiff_t>(8 * y) * stride + 16 * x, stride, bs, &params);
  }
}

}  // namespace tqavc
}  // namespace media
