// Building blocks of the plain luma motion-compensation kernels: the six-tap
// half-sample planes, the centre plane, full-sample copies, the averaging of
// two planes, and the sixteen quarter-sample routes of a fixed block shape.
// Internal to the kernel library: the plain luma kernels (luma_mc.cpp).
#ifndef MEDIA_AVC_KERNELS_LUMA_QPEL_H
#define MEDIA_AVC_KERNELS_LUMA_QPEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "avc/kernels/avc_kernels.h"

namespace avc_kernels {

// Clamp to 0..255: a negative value to 0 first, then 255 or more to 255.
// Written as selections so the compiler emits conditional moves.
inline int ClampSample(int v) {
  v = v < 0 ? 0 : v;
  return v >= 255 ? 255 : v;
}

// Unrounded six-tap sum (1, -5, 20, 20, -5, 1) over the samples p[-2 step] to
// p[3 step]. Lies in -2550..10710 for 8-bit samples.
inline int SixTap(const uint8_t* p, ptrdiff_t step) {
  return (p[-2 * step] + p[3 * step]) + 20 * (p[0] + p[step]) - 5 * (p[-step] + p[2 * step]);
}

inline uint8_t HalfSample(const uint8_t* p, ptrdiff_t step) {
  return static_cast<uint8_t>(ClampSample((SixTap(p, step) + 16) >> 5));
}

inline const uint8_t* Row(const uint8_t* p, int32_t stride, int row) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}
inline uint8_t* Row(uint8_t* p, int32_t stride, int row) {
  return p + static_cast<ptrdiff_t>(row) * stride;
}

// Full samples: W bytes of each of H rows.
template <int W, int H>
inline void CopyBlock(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride) {
  for (int y = 0; y < H; ++y) std::memcpy(Row(dst, dstStride, y), Row(src, srcStride, y), W);
}

// Horizontal half samples b of the block at src (columns -2..W+2 of rows 0..H-1).
template <int W, int H>
inline void HalfH(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = Row(src, srcStride, y);
    uint8_t* d = Row(dst, dstStride, y);
#pragma GCC unroll 16
    for (int x = 0; x < W; ++x) d[x] = HalfSample(s + x, 1);
  }
}

// Vertical half samples h of the block at src (rows -2..H+2 of columns 0..W-1).
template <int W, int H>
inline void HalfV(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = Row(src, srcStride, y);
    uint8_t* d = Row(dst, dstStride, y);
#pragma GCC unroll 16
    for (int x = 0; x < W; ++x) d[x] = HalfSample(s + x, srcStride);
  }
}

// Centre half samples j: unrounded horizontal sums of rows -2..H+2 kept in 16
// bits (exact: -2550..10710), then the vertical six taps over them in 32 bits
// (the sum reaches -214200..475320), + 512, >> 10, clamped. Every source read
// happens before the first output row is written.
template <int W, int H>
inline void CentreHV(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride) {
  alignas(16) int16_t sums[(H + 5) * W];
  for (int r = 0; r < H + 5; ++r) {
    const uint8_t* s = Row(src, srcStride, r - 2);
#pragma GCC unroll 16
    for (int x = 0; x < W; ++x) sums[r * W + x] = static_cast<int16_t>(SixTap(s + x, 1));
  }
  for (int y = 0; y < H; ++y) {
    const int16_t* t = sums + y * W;
    uint8_t* d = Row(dst, dstStride, y);
#pragma GCC unroll 16
    for (int x = 0; x < W; ++x) {
      const int32_t j1 = (t[x] + t[5 * W + x]) + 20 * (t[2 * W + x] + t[3 * W + x]) -
                         5 * (t[W + x] + t[4 * W + x]);
      d[x] = static_cast<uint8_t>(ClampSample((j1 + 512) >> 10));
    }
  }
}

// dst = (dst + pred + 1) >> 1 over H rows of W bytes; pred rows are W apart.
template <int W, int H>
inline void AverageInto(uint8_t* dst, int32_t dstStride, const uint8_t* pred) {
  for (int y = 0; y < H; ++y) {
    uint8_t* d = Row(dst, dstStride, y);
    const uint8_t* p = pred + y * W;
#pragma GCC unroll 16
    for (int x = 0; x < W; ++x) d[x] = static_cast<uint8_t>((d[x] + p[x] + 1) >> 1);
  }
}

// Splits the vector: returns the displaced origin (integer part by arithmetic
// shift, so -1 moves one sample back) and the position index
// (x & 3) + 4 (y & 3).
inline const uint8_t* Displace(const uint8_t* src, int32_t srcStride, const AvcMotionVector* mv,
                               int* position) {
  const int mvx = mv->x;
  const int mvy = mv->y;
  *position = (mvx & 3) + 4 * (mvy & 3);
  return Row(src, srcStride, mvy >> 2) + (mvx >> 2);
}

// The sixteen routes of a W x H block, one function per position, chosen by
// one indexed call. A quarter position writes its first operand into the
// destination and the second into a scratch block of pitch W, then averages.
// Shape supplies what the kernels do their own way:
//   Shape::Centre(src, out, srcStride, outStride)  j plane for f, i, k and q
//   Shape::CentreJ(src, dst, srcStride, dstStride)  the j position itself
//   Shape::Average(dst, dstStride, scratch)         the averaging tail
template <int W, int H, class Shape>
struct QpelRoutes {
  using Route = void (*)(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t dstStride);

  static void G(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    CopyBlock<W, H>(d, ds, s, ss);
  }
  static void A(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    CopyBlock<W, H>(d, ds, s, ss);
    HalfH<W, H>(t, W, s, ss);
    Shape::Average(d, ds, t);
  }
  static void B(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) { HalfH<W, H>(d, ds, s, ss); }
  static void C(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    CopyBlock<W, H>(d, ds, s + 1, ss);
    HalfH<W, H>(t, W, s, ss);
    Shape::Average(d, ds, t);
  }
  static void D(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    CopyBlock<W, H>(d, ds, s, ss);
    HalfV<W, H>(t, W, s, ss);
    Shape::Average(d, ds, t);
  }
  static void E(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    HalfH<W, H>(d, ds, s, ss);
    HalfV<W, H>(t, W, s, ss);
    Shape::Average(d, ds, t);
  }
  static void F(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    HalfH<W, H>(d, ds, s, ss);
    Shape::Centre(s, t, ss, W);
    Shape::Average(d, ds, t);
  }
  static void Gq(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    HalfH<W, H>(d, ds, s, ss);
    HalfV<W, H>(t, W, s + 1, ss);
    Shape::Average(d, ds, t);
  }
  static void Hh(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    HalfV<W, H>(d, ds, s, ss);
  }
  static void I(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    HalfV<W, H>(d, ds, s, ss);
    Shape::Centre(s, t, ss, W);
    Shape::Average(d, ds, t);
  }
  static void J(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    Shape::CentreJ(s, d, ss, ds);
  }
  static void K(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    HalfV<W, H>(d, ds, s + 1, ss);
    Shape::Centre(s, t, ss, W);
    Shape::Average(d, ds, t);
  }
  static void N(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    CopyBlock<W, H>(d, ds, Row(s, ss, 1), ss);
    HalfV<W, H>(t, W, s, ss);
    Shape::Average(d, ds, t);
  }
  static void P(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    HalfH<W, H>(d, ds, Row(s, ss, 1), ss);
    HalfV<W, H>(t, W, s, ss);
    Shape::Average(d, ds, t);
  }
  static void Q(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    HalfH<W, H>(d, ds, Row(s, ss, 1), ss);
    Shape::Centre(s, t, ss, W);
    Shape::Average(d, ds, t);
  }
  static void R(uint8_t* d, const uint8_t* s, int32_t ss, int32_t ds) {
    alignas(16) uint8_t t[W * H];
    HalfH<W, H>(d, ds, Row(s, ss, 1), ss);
    HalfV<W, H>(t, W, s + 1, ss);
    Shape::Average(d, ds, t);
  }

  // Index (x & 3) + 4 (y & 3): G a b c / d e f g / h i j k / n p q r.
  static constexpr Route kTable[16] = {G, A, B, C, D, E, F, Gq, Hh, I, J, K, N, P, Q, R};

  static void Predict(uint8_t* dst, const uint8_t* src, const AvcMotionVector* mv,
                      int32_t srcStride, int32_t dstStride) {
    int position;
    const uint8_t* origin = Displace(src, srcStride, mv, &position);
    kTable[position](dst, origin, srcStride, dstStride);
  }
};

}  // namespace avc_kernels

#endif  // MEDIA_AVC_KERNELS_LUMA_QPEL_H
