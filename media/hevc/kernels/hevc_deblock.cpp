// The deblocking kernels: the luma and chroma edge filters with their
// per-segment decisions, over a span of two segments of four lines. A kernel
// reads p3..q3 (luma) or p1..q1 (chroma) of the segments it filters and
// stores only the samples the chosen filter modifies; a segment with tc 0
// is not touched at all, and a kept side is never stored, so samples that
// another thread may be filtering are never rewritten.
#include <cstddef>
#include <cstdlib>

#include "hevc/kernels/hevc_kernels_plain.h"

namespace {

// A horizontal or vertical edge runs through the same templates, with the direction reduced to two
// step sizes, one across the edge and one along it. Luma first judges each four-line segment from
// its outer lines, then picks no filter, the strong one or the weak one; chroma has a single
// filter limited by tc. The masked and unmasked entry points share these bodies and differ only in
// passing keep flags or null. The fill function at the end stores one set of instantiations, for
// the requested bit depth, in the caller's table.
inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// Sample access along one line: p(i) lies i + 1 steps before q0, q(i) i
// steps after it, a step being `across` samples.
template <class T>
struct Line {
  T* q0;
  ptrdiff_t across;
  int P(int i) const { return q0[-(i + 1) * across]; }
  int Q(int i) const { return q0[i * across]; }
  // The value is narrowed without a range check, so callers must pass one that already fits the
  // bit depth.
  void SetP(int i, int v) const { q0[-(i + 1) * across] = static_cast<T>(v); }
  void SetQ(int i, int v) const { q0[i * across] = static_cast<T>(v); }
};

// Steps between samples across the edge and between lines along it.
template <class T, bool kVertical>
inline void Steps(int32_t stride, ptrdiff_t* across, ptrdiff_t* along) {
  // The stride is in bytes, while the steps count samples: 3840 bytes are 1920 samples of 16 bits.
  // The halving is unsigned, so a 16-bit stride must not be negative.
  const ptrdiff_t rowStep = sizeof(T) == 1
                                ? static_cast<ptrdiff_t>(stride)
                                : static_cast<ptrdiff_t>(static_cast<uint32_t>(stride) >> 1);
  *across = kVertical ? 1 : rowStep;
  *along = kVertical ? rowStep : 1;
}

template <class T, int B, bool kVertical>
void LumaEdge(uint8_t* q0, int32_t stride, const int32_t* beta, const int32_t* tc,
              const uint8_t* keepP, const uint8_t* keepQ) {
  constexpr int kMax = (1 << B) - 1;
  ptrdiff_t across, along;
  Steps<T, kVertical>(stride, &across, &along);
  for (int s = 0; s < 2; ++s) {
    // The caller's tc and beta are on the 8-bit scale and grow with the sample range: at 10 bits a
    // tc of 6 becomes 24.
    const int tC = tc[s] * (1 << (B - 8));
    const int bt = beta[s] * (1 << (B - 8));
    if (tC <= 0) continue;  // no filter could change a sample
    const bool storeP = keepP == nullptr || keepP[s] == 0;
    const bool storeQ = keepQ == nullptr || keepQ[s] == 0;
    if (!storeP && !storeQ) continue;
    T* base = reinterpret_cast<T*>(q0) + 4 * s * along;
    const Line<T> l0{base, across}, l3{base + 3 * along, across};
    // A second difference measures how far a side is from a straight ramp: 10, 12, 14 gives 0,
    // while 10, 14, 10 gives 8.
    const int dp0 = abs(l0.P(2) - 2 * l0.P(1) + l0.P(0));
    const int dp3 = abs(l3.P(2) - 2 * l3.P(1) + l3.P(0));
    const int dq0 = abs(l0.Q(2) - 2 * l0.Q(1) + l0.Q(0));
    const int dq3 = abs(l3.Q(2) - 2 * l3.Q(1) + l3.Q(0));
    const int dpq0 = dp0 + dq0, dpq3 = dp3 + dq3;
    if (dpq0 + dpq3 >= bt) continue;
    // The strong filter needs flat sides, a small step at the edge and low activity. With bt 64
    // and tC 4 the limits are: flatness sum below 8, step below 10, doubled activity below 16.
    auto strongLine = [&](const Line<T>& l, int dpq) {
      return abs(l.P(3) - l.P(0)) + abs(l.Q(0) - l.Q(3)) < (bt >> 3) &&
             abs(l.P(0) - l.Q(0)) < ((5 * tC + 1) >> 1) && 2 * dpq < (bt >> 2);
    };
    const bool strong = strongLine(l0, dpq0) && strongLine(l3, dpq3);
    if (strong) {
      for (int k = 0; k < 4; ++k) {
        const Line<T> l{base + k * along, across};
        // All eight samples are read before any store, because the Q side's formulas also need the
        // unfiltered p0 and p1.
        const int p0 = l.P(0), p1 = l.P(1), p2 = l.P(2), p3 = l.P(3);
        const int q0v = l.Q(0), q1 = l.Q(1), q2 = l.Q(2), q3 = l.Q(3);
        if (storeP) {
          // No clip to the sample range is needed: the result lies between the old sample and an
          // average of valid samples. With P all 100, Q all 108 and tC 4, p2..q2 become 101, 102,
          // 103, 105, 106, 107.
          l.SetP(0,
                 Clip3(p0 - 2 * tC, p0 + 2 * tC, (p2 + 2 * p1 + 2 * p0 + 2 * q0v + q1 + 4) >> 3));
          l.SetP(1, Clip3(p1 - 2 * tC, p1 + 2 * tC, (p2 + p1 + p0 + q0v + 2) >> 2));
          l.SetP(2, Clip3(p2 - 2 * tC, p2 + 2 * tC, (2 * p3 + 3 * p2 + p1 + p0 + q0v + 4) >> 3));
        }
        if (storeQ) {
          l.SetQ(0,
                 Clip3(q0v - 2 * tC, q0v + 2 * tC, (p1 + 2 * p0 + 2 * q0v + 2 * q1 + q2 + 4) >> 3));
          l.SetQ(1, Clip3(q1 - 2 * tC, q1 + 2 * tC, (p0 + q0v + q1 + q2 + 2) >> 2));
          l.SetQ(2, Clip3(q2 - 2 * tC, q2 + 2 * tC, (p0 + q0v + q1 + 3 * q2 + 2 * q3 + 4) >> 3));
        }
      }
      continue;
    }
    // Each side is judged separately for whether its second sample changes too; bt 64 gives a
    // limit of 12.
    const int side = (bt + (bt >> 1)) >> 3;
    const bool dEp = dp0 + dp3 < side;
    const bool dEq = dq0 + dq3 < side;
    for (int k = 0; k < 4; ++k) {
      const Line<T> l{base + k * along, across};
      const int p0 = l.P(0), p1 = l.P(1), q0v = l.Q(0), q1 = l.Q(1);
      int delta = (9 * (q0v - p0) - 3 * (q1 - p1) + 8) >> 4;
      // A step this large is taken as picture content and the line is left alone. The test must
      // precede the clip, after which delta could never reach ten times tC.
      if (abs(delta) >= tC * 10) continue;
      delta = Clip3(-tC, tC, delta);
      if (storeP) {
        l.SetP(0, Clip3(0, kMax, p0 + delta));
        if (dEp) {
          // p1 moves by at most half of tC, computed from the unfiltered p0. With P at 100, Q at
          // 108 and tC 4, delta is 3, so p0 becomes 103 and p1 becomes 101.
          const int dp = Clip3(-(tC >> 1), tC >> 1, (((l.P(2) + p0 + 1) >> 1) - p1 + delta) >> 1);
          l.SetP(1, Clip3(0, kMax, p1 + dp));
        }
      }
      if (storeQ) {
        l.SetQ(0, Clip3(0, kMax, q0v - delta));
        if (dEq) {
          // Delta is subtracted here because Q moves towards P.
          const int dq = Clip3(-(tC >> 1), tC >> 1, (((l.Q(2) + q0v + 1) >> 1) - q1 - delta) >> 1);
          l.SetQ(1, Clip3(0, kMax, q1 + dq));
        }
      }
    }
  }
}

// Chroma has no beta or activity test: a positive tc alone turns the filter on, and only p0 and q0
// can change.
template <class T, int B, bool kVertical>
void ChromaEdge(uint8_t* q0, int32_t stride, const int32_t* tc, const uint8_t* keepP,
                const uint8_t* keepQ) {
  constexpr int kMax = (1 << B) - 1;
  ptrdiff_t across, along;
  Steps<T, kVertical>(stride, &across, &along);
  for (int s = 0; s < 2; ++s) {
    const int tC = tc[s] * (1 << (B - 8));
    if (tC <= 0) continue;
    const bool storeP = keepP == nullptr || keepP[s] == 0;
    const bool storeQ = keepQ == nullptr || keepQ[s] == 0;
    if (!storeP && !storeQ) continue;
    T* base = reinterpret_cast<T*>(q0) + 4 * s * along;
    for (int k = 0; k < 4; ++k) {
      const Line<T> l{base + k * along, across};
      const int p0 = l.P(0), p1 = l.P(1), q0v = l.Q(0), q1 = l.Q(1);
      // With P at 100 and Q at 108 the raw delta is 28 >> 3 = 3; a tC of 2 limits it to 2, giving
      // 102 and 106.
      const int delta = Clip3(-tC, tC, ((q0v - p0) * 4 + p1 - q1 + 4) >> 3);
      if (storeP) l.SetP(0, Clip3(0, kMax, p0 + delta));
      if (storeQ) l.SetQ(0, Clip3(0, kMax, q0v - delta));
    }
  }
}

template <class T, int B, bool kVertical>
void HevcDsp_DeblockLumaEdge(uint8_t* q0, int32_t stride, const int32_t* beta, const int32_t* tc) {
  // Null keep arrays mean both sides of both segments are stored.
  LumaEdge<T, B, kVertical>(q0, stride, beta, tc, nullptr, nullptr);
}
template <class T, int B, bool kVertical>
void HevcDsp_DeblockLumaEdgeMasked(uint8_t* q0, int32_t stride, const int32_t* beta,
                                   const int32_t* tc, const uint8_t* keepP, const uint8_t* keepQ) {
  LumaEdge<T, B, kVertical>(q0, stride, beta, tc, keepP, keepQ);
}
template <class T, int B, bool kVertical>
void HevcDsp_DeblockChromaEdge(uint8_t* q0, int32_t stride, const int32_t* tc) {
  ChromaEdge<T, B, kVertical>(q0, stride, tc, nullptr, nullptr);
}
template <class T, int B, bool kVertical>
void HevcDsp_DeblockChromaEdgeMasked(uint8_t* q0, int32_t stride, const int32_t* tc,
                                     const uint8_t* keepP, const uint8_t* keepQ) {
  ChromaEdge<T, B, kVertical>(q0, stride, tc, keepP, keepQ);
}

template <class T, int B>
void Fill(HevcTransformFilterTable* t) {
  // A horizontal edge is crossed by moving between rows, hence kVertical is false.
  t->deblockLumaHorEdge = HevcDsp_DeblockLumaEdge<T, B, false>;
  t->deblockLumaVerEdge = HevcDsp_DeblockLumaEdge<T, B, true>;
  t->deblockChromaHorEdge = HevcDsp_DeblockChromaEdge<T, B, false>;
  t->deblockChromaVerEdge = HevcDsp_DeblockChromaEdge<T, B, true>;
  t->deblockLumaHorEdgeMasked = HevcDsp_DeblockLumaEdgeMasked<T, B, false>;
  t->deblockLumaVerEdgeMasked = HevcDsp_DeblockLumaEdgeMasked<T, B, true>;
  t->deblockChromaHorEdgeMasked = HevcDsp_DeblockChromaEdgeMasked<T, B, false>;
  t->deblockChromaVerEdgeMasked = HevcDsp_DeblockChromaEdgeMasked<T, B, true>;
}

}  // namespace

void HevcDsp_FillDeblockPlain(HevcTransformFilterTable* table, int32_t bitDepth) {
  // The argument's type carries the sample type and bit count, so the run-time depth selects
  // compile-time constants and the kernels need no depth checks per call.
  HevcDsp_ForBitDepth(bitDepth, [table](auto depth) {
    Fill<typename decltype(depth)::Sample, decltype(depth)::kBits>(table);
  });
}
