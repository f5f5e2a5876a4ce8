// The plain SAO and deblocking kernels against the standard's sample
// adaptive offset and edge filtering processes, written out here sample by
// sample, at every bit depth, class and flag combination; plus the
// deblocking kernels' promise to store nothing on a kept side and to touch
// nothing of a segment with tc 0 (read-only and inaccessible pages).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "hevc/kernels/hevc_kernels.h"

namespace {

const int kDepths[] = {8, 9, 10};

// A plane of w x h samples with a margin of `m` samples on every side; rows
// are rowStep bytes apart and the kernels get stride (odd for 16-bit samples).
struct Plane {
  Plane(int w, int h, int m, int bitDepth)
      : bs(bitDepth > 8 ? 2 : 1),
        m(m),
        rowStep((w + 2 * m) * bs),
        stride(rowStep + (bs == 2 ? 1 : 0)),
        bytes(static_cast<size_t>(rowStep) * (h + 2 * m)) {}
  uint8_t* At(int x, int y) {
    return bytes.data() + static_cast<ptrdiff_t>(y + m) * rowStep + (x + m) * bs;
  }
  int Get(int x, int y) { return bs == 1 ? *At(x, y) : At(x, y)[0] | (At(x, y)[1] << 8); }
  void Set(int x, int y, int v) {
    At(x, y)[0] = static_cast<uint8_t>(v);
    if (bs == 2) At(x, y)[1] = static_cast<uint8_t>(v >> 8);
  }
  int bs, m, rowStep, stride;
  std::vector<uint8_t> bytes;
};

int Sign(int v) { return (v > 0) - (v < 0); }

// The standard's SAO of one sample. excluded(dx, dy) says whether the
// neighbouring region (dx, dy in -1..1, 0 0 inside) may not be used.
template <class Ex>
int RefSao(Plane& src, const HevcSaoParams& p, int c, int type, int x, int y, int w, int h,
           int bitDepth, Ex excluded) {
  const int s = src.Get(x, y), maxv = (1 << bitDepth) - 1;
  int offset = 0;
  if (type == 1) {
    int bandTable[32] = {};
    for (int k = 0; k < 4; ++k) bandTable[(k + p.saoBandPosition[c]) & 31] = k + 1;
    offset = p.SaoOffsetVal[c][bandTable[s >> (bitDepth - 5)]];
  } else {
    static const int kHPos[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
    static const int kVPos[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
    const int e = p.saoEoClass[c];
    int edgeIdx = 2;
    for (int k = 0; k < 2; ++k) {
      const int nx = x + kHPos[e][k], ny = y + kVPos[e][k];
      const int rx = nx < 0 ? -1 : (nx >= w ? 1 : 0), ry = ny < 0 ? -1 : (ny >= h ? 1 : 0);
      if (excluded(rx, ry)) return s;
      edgeIdx += Sign(s - src.Get(nx, ny));
    }
    if (edgeIdx <= 2) edgeIdx = edgeIdx == 2 ? 0 : edgeIdx + 1;
    offset = p.SaoOffsetVal[c][edgeIdx];
  }
  const int v = s + offset;
  return v < 0 ? 0 : (v > maxv ? maxv : v);
}

// All three SAO slots at every depth and edge class over random blocks and
// random boundary and restriction flags, with random offsets in the coded
// range and offsets far beyond it (clipping); dst's margin must stay intact.
TEST(HevcSaoKernels, MatchTheStandardForEveryClassAndFlag) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {1, 7},  {6, 1},   {2, 2},  {4, 5},
                        {8, 8}, {17, 9}, {32, 32}, {64, 64}};
  std::mt19937 rng(71);
  for (const int bitDepth : kDepths) {
    HevcTransformFilterTable t;
    HevcDsp_InitTransformFilterTable(&t, bitDepth, 0);
    const int maxv = (1 << bitDepth) - 1;
    const int range = (1 << (std::min(bitDepth, 10) - 5)) - 1;
    for (int iter = 0; iter < 240; ++iter) {
      const Size sz = sizes[iter % 9];
      const int slot = iter % 3, c = static_cast<int>(rng() % 3);
      HevcSaoParams p{};
      p.saoBandPosition[c] = static_cast<uint8_t>(rng() % 32);
      p.saoEoClass[c] = static_cast<uint8_t>((iter / 3) % 4);
      const bool wild = iter % 7 == 6;
      for (int k = 1; k <= 4; ++k) {
        int v = wild ? static_cast<int>(rng() % 4001) - 2000
                     : static_cast<int>(rng() % (2 * range + 1)) - range;
        if (slot != 0) v = (k <= 2 ? 1 : -1) * std::abs(v);
        p.SaoOffsetVal[c][k] = static_cast<int16_t>(v * (1 << (bitDepth - std::min(bitDepth, 10))));
      }
      int32_t boundary[4];
      for (auto& b : boundary) b = (rng() % 3 == 0) ? 1 : 0;
      uint8_t side[2], row[2], corner[4];
      for (auto& f : side) f = static_cast<uint8_t>(rng() % 3 == 0 ? 1 + rng() % 2 : 0);
      for (auto& f : row) f = static_cast<uint8_t>(rng() % 3 == 0 ? 1 : 0);
      for (auto& f : corner) f = static_cast<uint8_t>(rng() % 3 == 0 ? 1 : 0);
      Plane src(sz.w, sz.h, 2, bitDepth), dst(sz.w, sz.h, 2, bitDepth);
      const bool flat = iter % 11 == 10;
      for (int y = -2; y < sz.h + 2; ++y) {
        for (int x = -2; x < sz.w + 2; ++x) {
          // Few levels make equal neighbours (sign 0) common.
          src.Set(x, y, flat ? 77 : static_cast<int>(rng() % 4) * (maxv / 3));
          dst.Set(x, y, 0x1f);
        }
      }
      const bool restricted = slot == 2;
      auto excluded = [&](int rx, int ry) {
        if (rx == 0 && ry == 0) return false;
        const bool l = boundary[0] || (restricted && side[0]);
        const bool r = boundary[2] || (restricted && side[1]);
        const bool a = boundary[1] || (restricted && row[0]);
        const bool b = boundary[3] || (restricted && row[1]);
        if (ry == 0) return rx < 0 ? l : r;
        if (rx == 0) return ry < 0 ? a : b;
        // A corner block: outside the picture when either adjacent edge is.
        const int k = ry < 0 ? (rx < 0 ? 0 : 1) : (rx > 0 ? 2 : 3);
        const bool edge =
            (rx < 0 ? boundary[0] : boundary[2]) || (ry < 0 ? boundary[1] : boundary[3]);
        return edge || (restricted && corner[k]);
      };
      if (slot == 0) {
        t.saoBandOffset(dst.At(0, 0), src.At(0, 0), dst.stride, &p, boundary, sz.w, sz.h, c);
      } else if (slot == 1) {
        t.saoEdgeOffset(dst.At(0, 0), src.At(0, 0), dst.stride, &p, boundary, sz.w, sz.h, c);
      } else {
        t.saoEdgeOffsetRestricted(dst.At(0, 0), src.At(0, 0), dst.stride, &p, boundary, sz.w, sz.h,
                                  c, side, row, corner);
      }
      for (int y = -2; y < sz.h + 2; ++y) {
        for (int x = -2; x < sz.w + 2; ++x) {
          const bool inside = x >= 0 && y >= 0 && x < sz.w && y < sz.h;
          const int want =
              inside ? RefSao(src, p, c, slot == 0 ? 1 : 2, x, y, sz.w, sz.h, bitDepth, excluded)
                     : 0x1f;
          ASSERT_EQ(dst.Get(x, y), want)
              << "depth " << bitDepth << " slot " << 11 + slot << " class " << int{p.saoEoClass[c]}
              << " " << sz.w << "x" << sz.h << " at " << x << "," << y << " boundary "
              << boundary[0] << boundary[1] << boundary[2] << boundary[3] << " side "
              << int{side[0]} << int{side[1]} << " row " << int{row[0]} << int{row[1]} << " corner "
              << int{corner[0]} << int{corner[1]} << int{corner[2]} << int{corner[3]};
        }
      }
    }
  }
}

// The standard's edge filtering of one segment (four lines) across an edge,
// on sample accessors p(i, k) and q(i, k); nDp/nDq are cleared by the keep
// flags as for PCM and bypass blocks.
struct Seg {
  Plane* pl;
  int x0, y0;  // q0 of line 0
  bool vertical;
  int P(int i, int k) const {
    return vertical ? pl->Get(x0 - 1 - i, y0 + k) : pl->Get(x0 + k, y0 - 1 - i);
  }
  int Q(int i, int k) const { return vertical ? pl->Get(x0 + i, y0 + k) : pl->Get(x0 + k, y0 + i); }
  void SetP(int i, int k, int v) const {
    vertical ? pl->Set(x0 - 1 - i, y0 + k, v) : pl->Set(x0 + k, y0 - 1 - i, v);
  }
  void SetQ(int i, int k, int v) const {
    vertical ? pl->Set(x0 + i, y0 + k, v) : pl->Set(x0 + k, y0 + i, v);
  }
};

int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

void RefLumaSegment(const Seg& in, const Seg& out, int betaT, int tcT, bool keepP, bool keepQ,
                    int bitDepth) {
  const int beta = betaT * (1 << (bitDepth - 8)), tC = tcT * (1 << (bitDepth - 8));
  const int maxv = (1 << bitDepth) - 1;
  const int dp0 = std::abs(in.P(2, 0) - 2 * in.P(1, 0) + in.P(0, 0));
  const int dp3 = std::abs(in.P(2, 3) - 2 * in.P(1, 3) + in.P(0, 3));
  const int dq0 = std::abs(in.Q(2, 0) - 2 * in.Q(1, 0) + in.Q(0, 0));
  const int dq3 = std::abs(in.Q(2, 3) - 2 * in.Q(1, 3) + in.Q(0, 3));
  const int dpq0 = dp0 + dq0, dpq3 = dp3 + dq3, dp = dp0 + dp3, dq = dq0 + dq3, d = dpq0 + dpq3;
  if (d >= beta) return;
  auto dSam = [&](int k, int dpq) {
    return 2 * dpq < (beta >> 2) &&
           std::abs(in.P(3, k) - in.P(0, k)) + std::abs(in.Q(0, k) - in.Q(3, k)) < (beta >> 3) &&
           std::abs(in.P(0, k) - in.Q(0, k)) < ((5 * tC + 1) >> 1);
  };
  const int dE = dSam(0, dpq0) && dSam(3, dpq3) ? 2 : 1;
  const bool dEp = dp < ((beta + (beta >> 1)) >> 3), dEq = dq < ((beta + (beta >> 1)) >> 3);
  for (int k = 0; k < 4; ++k) {
    int p[4], q[4];
    for (int i = 0; i < 4; ++i) p[i] = in.P(i, k), q[i] = in.Q(i, k);
    int np[3] = {p[0], p[1], p[2]}, nq[3] = {q[0], q[1], q[2]};
    int nDp = 0, nDq = 0;
    if (dE == 2) {
      np[0] = Clip3(p[0] - 2 * tC, p[0] + 2 * tC,
                    (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3);
      np[1] = Clip3(p[1] - 2 * tC, p[1] + 2 * tC, (p[2] + p[1] + p[0] + q[0] + 2) >> 2);
      np[2] =
          Clip3(p[2] - 2 * tC, p[2] + 2 * tC, (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3);
      nq[0] = Clip3(q[0] - 2 * tC, q[0] + 2 * tC,
                    (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3);
      nq[1] = Clip3(q[1] - 2 * tC, q[1] + 2 * tC, (p[0] + q[0] + q[1] + q[2] + 2) >> 2);
      nq[2] =
          Clip3(q[2] - 2 * tC, q[2] + 2 * tC, (p[0] + q[0] + q[1] + 3 * q[2] + 2 * q[3] + 4) >> 3);
      nDp = nDq = 3;
    } else {
      int delta = (9 * (q[0] - p[0]) - 3 * (q[1] - p[1]) + 8) >> 4;
      if (std::abs(delta) < tC * 10) {
        delta = Clip3(-tC, tC, delta);
        np[0] = Clip3(0, maxv, p[0] + delta);
        nq[0] = Clip3(0, maxv, q[0] - delta);
        if (dEp)
          np[1] = Clip3(
              0, maxv,
              p[1] + Clip3(-(tC >> 1), tC >> 1, (((p[2] + p[0] + 1) >> 1) - p[1] + delta) >> 1));
        if (dEq)
          nq[1] = Clip3(
              0, maxv,
              q[1] + Clip3(-(tC >> 1), tC >> 1, (((q[2] + q[0] + 1) >> 1) - q[1] - delta) >> 1));
        nDp = dEp + 1;
        nDq = dEq + 1;
      }
    }
    if (keepP) nDp = 0;
    if (keepQ) nDq = 0;
    for (int i = 0; i < nDp; ++i) out.SetP(i, k, np[i]);
    for (int i = 0; i < nDq; ++i) out.SetQ(i, k, nq[i]);
  }
}

void RefChromaSegment(const Seg& in, const Seg& out, int tcT, bool keepP, bool keepQ,
                      int bitDepth) {
  const int tC = tcT * (1 << (bitDepth - 8)), maxv = (1 << bitDepth) - 1;
  if (tC == 0) return;
  for (int k = 0; k < 4; ++k) {
    const int p0 = in.P(0, k), p1 = in.P(1, k), q0 = in.Q(0, k), q1 = in.Q(1, k);
    const int delta = Clip3(-tC, tC, ((((q0 - p0) * 4) + p1 - q1 + 4) >> 3));
    if (!keepP) out.SetP(0, k, Clip3(0, maxv, p0 + delta));
    if (!keepQ) out.SetQ(0, k, Clip3(0, maxv, q0 - delta));
  }
}

// All eight deblocking slots at every depth over spans whose lines are
// smooth ramps with a step at the edge and some noise, so that strong,
// normal and no filtering all occur, with independent beta, tc and keep
// flags per segment; the whole plane around the span is compared.
TEST(HevcDeblockKernels, MatchTheStandardsEdgeFilters) {
  std::mt19937 rng(72);
  for (const int bitDepth : kDepths) {
    HevcTransformFilterTable t;
    HevcDsp_InitTransformFilterTable(&t, bitDepth, 0);
    const int maxv = (1 << bitDepth) - 1, scale = 1 << (bitDepth - 8);
    int strongSeen = 0, normalSeen = 0;
    for (int iter = 0; iter < 1600; ++iter) {
      const int role = iter % 8;  // bit 0 vertical, bit 1 chroma, bit 2 masked
      const bool vertical = role & 1, chroma = role & 2, masked = role & 4;
      Plane pl(16, 16, 0, bitDepth), ref(16, 16, 0, bitDepth);
      const int noise = static_cast<int>(rng() % 4) * scale;
      const int step = static_cast<int>(rng() % 40) * scale - 20 * scale;
      const int base = static_cast<int>(rng() % (maxv / 2)) + maxv / 4;
      const int slope = static_cast<int>(rng() % 5) - 2;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const int across = vertical ? x : y;
          int v = base + slope * across * scale + (across >= 8 ? step : 0) +
                  (noise ? static_cast<int>(rng() % (noise + 1)) : 0);
          if (iter % 13 == 12) v = (rng() & 1) ? maxv : 0;
          pl.Set(x, y, Clip3(0, maxv, v));
        }
      }
      ref.bytes = pl.bytes;
      Plane in = pl;
      int32_t beta[2], tc[2];
      uint8_t keepP[2], keepQ[2];
      for (int s = 0; s < 2; ++s) {
        beta[s] = static_cast<int>(rng() % 65);
        tc[s] = rng() % 5 == 0 ? 0 : static_cast<int>(rng() % 25);
        keepP[s] = masked && rng() % 3 == 0 ? static_cast<uint8_t>(1 + rng() % 2) : 0;
        keepQ[s] = masked && rng() % 3 == 0 ? static_cast<uint8_t>(1 + rng() % 2) : 0;
      }
      for (int s = 0; s < 2; ++s) {
        const Seg si{&in, vertical ? 8 : 4 + 4 * s, vertical ? 4 + 4 * s : 8, vertical};
        const Seg so{&ref, si.x0, si.y0, vertical};
        const std::vector<uint8_t> before = ref.bytes;
        if (chroma) {
          RefChromaSegment(si, so, tc[s], keepP[s], keepQ[s], bitDepth);
        } else {
          RefLumaSegment(si, so, beta[s], tc[s], keepP[s], keepQ[s], bitDepth);
        }
        if (!chroma && ref.bytes != before) {
          const bool p2 = so.P(2, 0) != si.P(2, 0) || so.Q(2, 0) != si.Q(2, 0);
          (p2 ? strongSeen : normalSeen)++;
        }
      }
      uint8_t* q0 = pl.At(vertical ? 8 : 4, vertical ? 4 : 8);
      switch (role) {
        case 0:
          t.deblockLumaHorEdge(q0, pl.stride, beta, tc);
          break;
        case 1:
          t.deblockLumaVerEdge(q0, pl.stride, beta, tc);
          break;
        case 2:
          t.deblockChromaHorEdge(q0, pl.stride, tc);
          break;
        case 3:
          t.deblockChromaVerEdge(q0, pl.stride, tc);
          break;
        case 4:
          t.deblockLumaHorEdgeMasked(q0, pl.stride, beta, tc, keepP, keepQ);
          break;
        case 5:
          t.deblockLumaVerEdgeMasked(q0, pl.stride, beta, tc, keepP, keepQ);
          break;
        case 6:
          t.deblockChromaHorEdgeMasked(q0, pl.stride, tc, keepP, keepQ);
          break;
        default:
          t.deblockChromaVerEdgeMasked(q0, pl.stride, tc, keepP, keepQ);
      }
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          ASSERT_EQ(pl.Get(x, y), ref.Get(x, y))
              << "depth " << bitDepth << " role " << role << " iter " << iter << " at " << x << ","
              << y << " beta " << beta[0] << "/" << beta[1] << " tc " << tc[0] << "/" << tc[1]
              << " keepP " << int{keepP[0]} << int{keepP[1]} << " keepQ " << int{keepQ[0]}
              << int{keepQ[1]};
        }
      }
    }
    // The content must exercise both luma filters.
    EXPECT_GT(strongSeen, 10) << bitDepth;
    EXPECT_GT(normalSeen, 10) << bitDepth;
  }
}

// Two pages: the first read-only (or inaccessible), the second writable.
struct TwoPages {
  TwoPages() : page(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) abort();
    base = static_cast<uint8_t*>(m);
  }
  ~TwoPages() { munmap(base, 2 * page); }
  void Protect(int prot) {
    if (mprotect(base, page, prot) != 0) abort();
  }
  size_t page;
  uint8_t* base;
};

// Across a horizontal edge whose P rows end a read-only page and whose Q rows
// start a writable one: with both keepP flags set, the masked kernels filter
// the Q side and store nothing on the P side (not even unchanged values);
// with tc 0 in both segments, no kernel touches the span, whose P side is
// then inaccessible.
TEST(HevcDeblockKernels, KeptSidesAndZeroTcSegmentsAreNeverStored) {
  for (const int bitDepth : kDepths) {
    HevcTransformFilterTable t;
    HevcDsp_InitTransformFilterTable(&t, bitDepth, 0);
    const int bs = bitDepth > 8 ? 2 : 1;
    const int32_t stride = 16 * bs;
    TwoPages mem;
    uint8_t* q0 = mem.base + mem.page + 4 * bs;
    // A step across the edge on a flat area: every filter moves p0 and q0.
    for (size_t i = 0; i < mem.page; i += bs) {
      mem.base[i] = 40;
      mem.base[mem.page + i] = 60;
      if (bs == 2) mem.base[i + 1] = mem.base[mem.page + i + 1] = 0;
    }
    const int32_t beta[2] = {64, 64}, tc[2] = {24, 4}, zero[2] = {0, 0};
    const uint8_t keep[2] = {1, 2}, none[2] = {0, 0};
    mem.Protect(PROT_READ);
    t.deblockLumaHorEdgeMasked(q0, stride, beta, tc, keep, none);
    t.deblockChromaHorEdgeMasked(q0, stride, tc, keep, none);
    int changed = 0;
    for (int x = 4; x < 12; ++x) changed += mem.base[mem.page + (x - 4) * bs + 4 * bs] != 60;
    EXPECT_GT(changed, 0) << "the Q side is filtered";
    mem.Protect(PROT_NONE);
    t.deblockLumaHorEdge(q0, stride, beta, zero);
    t.deblockChromaHorEdge(q0, stride, zero);
    t.deblockLumaHorEdgeMasked(q0, stride, beta, zero, none, none);
    t.deblockChromaHorEdgeMasked(q0, stride, zero, none, none);
    mem.Protect(PROT_READ | PROT_WRITE);
  }
}

}  // namespace
