// Chroma motion compensation, MMX tier: the plain tier's arithmetic in four
// 16-bit lanes. No lane can overflow (a weighted sum is at most 64 * 255 + 32,
// an average sum at most 511), so the bytes equal the plain tier's. Every
// kernel empties the MMX state before it returns: the x86-64 calling
// convention expects x87 mode at every call boundary.
#include "avc/kernels/chroma_mc.h"
#include "avc/kernels/mmx_io.h"

namespace {

using namespace avc_kernels;

// The four bilinear weights, each broadcast into four 16-bit lanes, formed once
// per call.
struct Weights {
  __m64 a, b, c, d;
  Weights(int dx, int dy)
      : a(_mm_set1_pi16(static_cast<short>((8 - dx) * (8 - dy)))),
        b(_mm_set1_pi16(static_cast<short>(dx * (8 - dy)))),
        c(_mm_set1_pi16(static_cast<short>((8 - dx) * dy))),
        d(_mm_set1_pi16(static_cast<short>(dx * dy))) {}
};

// Four 16-bit lanes of (A a + B b + C c + D d + 32) >> 6.
inline __m64 Lanes(__m64 a, __m64 b, __m64 c, __m64 d, const Weights& w) {
  __m64 sum = _mm_add_pi16(_mm_mullo_pi16(a, w.a), _mm_set1_pi16(32));
  sum = _mm_add_pi16(sum, _mm_mullo_pi16(b, w.b));
  sum = _mm_add_pi16(sum, _mm_mullo_pi16(c, w.c));
  sum = _mm_add_pi16(sum, _mm_mullo_pi16(d, w.d));
  return _mm_srai_pi16(sum, 6);
}

// Eight predicted bytes (four chroma positions) from 8-byte loads at offsets 0
// and 2 of the upper row r0 and the lower row r1.
inline __m64 Group8(const uint8_t* r0, const uint8_t* r1, const Weights& w) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 a = Load8(r0), b = Load8(r0 + 2), c = Load8(r1), d = Load8(r1 + 2);
  const __m64 lo = Lanes(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero),
                         _mm_unpacklo_pi8(c, zero), _mm_unpacklo_pi8(d, zero), w);
  const __m64 hi = Lanes(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero),
                         _mm_unpackhi_pi8(c, zero), _mm_unpackhi_pi8(d, zero), w);
  return _mm_packs_pu16(lo, hi);
}

// Four predicted bytes (two chroma positions) from 4-byte loads.
inline __m64 Group4(const uint8_t* r0, const uint8_t* r1, const Weights& w) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 lanes =
      Lanes(_mm_unpacklo_pi8(Load4(r0), zero), _mm_unpacklo_pi8(Load4(r0 + 2), zero),
            _mm_unpacklo_pi8(Load4(r1), zero), _mm_unpacklo_pi8(Load4(r1 + 2), zero), w);
  return _mm_packs_pu16(lanes, zero);
}

// (d + p + 1) >> 1 on eight bytes through 16-bit lanes.
inline __m64 Average8(__m64 d, __m64 p) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 one = _mm_set1_pi16(1);
  const __m64 lo = _mm_srli_pi16(
      _mm_adds_pu16(_mm_adds_pu16(_mm_unpacklo_pi8(d, zero), _mm_unpacklo_pi8(p, zero)), one), 1);
  const __m64 hi = _mm_srli_pi16(
      _mm_adds_pu16(_mm_adds_pu16(_mm_unpackhi_pi8(d, zero), _mm_unpackhi_pi8(p, zero)), one), 1);
  return _mm_packs_pu16(lo, hi);
}

// W x H positions (W 8 or 4: two groups or one group of 8 bytes per row).
template <int W, int H>
void Interpolate(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                 const Weights& w) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(y) * srcStride;
    const uint8_t* r1 = r0 + srcStride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    Store8(d, Group8(r0, r1, w));
    if (W == 8) Store8(d + 8, Group8(r0 + 8, r1 + 8, w));
  }
}

// The 4x4 block as four 2x2 quadrants: top-left, top-right, bottom-left,
// bottom-right.
void Interpolate4x4(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                    const Weights& w) {
  for (int q = 0; q < 4; ++q) {
    const ptrdiff_t so = (q & 1) * 4 + (q >> 1) * 2 * static_cast<ptrdiff_t>(srcStride);
    const ptrdiff_t dO = (q & 1) * 4 + (q >> 1) * 2 * static_cast<ptrdiff_t>(dstStride);
    const uint8_t* r0 = src + so;
    Store4(dst + dO, Group4(r0, r0 + srcStride, w));
    Store4(dst + dO + dstStride,
           Group4(r0 + srcStride, r0 + 2 * static_cast<ptrdiff_t>(srcStride), w));
  }
}

template <int W, int H>
void Put(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
         const AvcMotionVector* mv) {
  int dx, dy;
  const uint8_t* s = DisplaceChroma(src, srcStride, mv, &dx, &dy);
  const Weights w(dx, dy);
  if (W == 4 && H == 4) {
    Interpolate4x4(dst, dstStride, s, srcStride, w);
  } else {
    Interpolate<W, H>(dst, dstStride, s, srcStride, w);
  }
  _mm_empty();
}

// The Put computation into a scratch block of pitch 2W, then the average: one
// row per step for W = 8, two rows (one 8-byte scratch group) for W = 4.
template <int W, int H>
void Avg(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
         const AvcMotionVector* mv) {
  int dx, dy;
  const uint8_t* s = DisplaceChroma(src, srcStride, mv, &dx, &dy);
  const Weights w(dx, dy);
  alignas(16) uint8_t pred[2 * W * H];
  if (W == 4 && H == 4) {
    Interpolate4x4(pred, 8, s, srcStride, w);
  } else {
    Interpolate<W, H>(pred, 2 * W, s, srcStride, w);
  }
  if (W == 8) {
    for (int y = 0; y < H; ++y) {
      uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
      Store8(d, Average8(Load8(d), Load8(pred + 16 * y)));
      Store8(d + 8, Average8(Load8(d + 8), Load8(pred + 16 * y + 8)));
    }
  } else {
    for (int y = 0; y < H; y += 2) {
      uint8_t* d0 = dst + static_cast<ptrdiff_t>(y) * dstStride;
      uint8_t* d1 = d0 + dstStride;
      Store8(d0, Average8(Load8(d0), Load8(pred + 8 * y)));
      Store8(d1, Average8(Load8(d1), Load8(pred + 8 * y + 8)));
    }
  }
  _mm_empty();
}

AVC_CHROMA_PUT_AVG_KERNEL(Chroma)

}  // namespace

AVC_CHROMA_MC_ENTRIES(8, 8, Mmx, Chroma)
AVC_CHROMA_MC_ENTRIES(8, 4, Mmx, Chroma)
AVC_CHROMA_MC_ENTRIES(4, 8, Mmx, Chroma)
AVC_CHROMA_MC_ENTRIES(4, 4, Mmx, Chroma)
