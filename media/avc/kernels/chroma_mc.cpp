// Chroma motion compensation, plain tier: eighth-sample bilinear interpolation
// over the interleaved Cb/Cr plane, Put and Avg for every partition size.
#include "avc/kernels/chroma_mc.h"

#include <cstring>

namespace {

using namespace avc_kernels;

// One predicted byte from its four neighbours: two vertical blends, then the
// horizontal one. The weights sum to 64, so no clamp is needed.
inline int Blend(int a, int b, int c, int d, int dx, int dy) {
  return ((a * (8 - dy) + c * dy) * (8 - dx) + (b * (8 - dy) + d * dy) * dx + 32) >> 6;
}

// W x H chroma positions (2W bytes a row) from the displaced pointer into a
// destination of any stride. Reads 2W + 2 bytes of H + 1 rows.
template <int W, int H>
void Interpolate(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int dx,
                 int dy) {
  for (int y = 0; y < H; ++y) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(y) * srcStride;
    const uint8_t* r1 = r0 + srcStride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
#pragma GCC unroll 16
    for (int i = 0; i < 2 * W; ++i) {
      d[i] = static_cast<uint8_t>(Blend(r0[i], r0[i + 2], r1[i], r1[i + 2], dx, dy));
    }
  }
}

// The 2x2 computation that averages each sample into the destination at once.
void InterpolateAvg2x2(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                       int dx, int dy) {
  for (int y = 0; y < 2; ++y) {
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(y) * srcStride;
    const uint8_t* r1 = r0 + srcStride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int i = 0; i < 4; ++i) {
      const int p = Blend(r0[i], r0[i + 2], r1[i], r1[i + 2], dx, dy);
      d[i] = static_cast<uint8_t>((d[i] + p + 1) >> 1);
    }
  }
}

template <int W, int H>
void Put(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
         const AvcMotionVector* mv) {
  int dx, dy;
  const uint8_t* s = DisplaceChroma(src, srcStride, mv, &dx, &dy);
  Interpolate<W, H>(dst, dstStride, s, srcStride, dx, dy);
}

// Predicts into a scratch block of pitch 2W, then averages row by row.
template <int W, int H>
void Avg(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
         const AvcMotionVector* mv) {
  int dx, dy;
  const uint8_t* s = DisplaceChroma(src, srcStride, mv, &dx, &dy);
  alignas(16) uint8_t pred[2 * W * H];
  Interpolate<W, H>(pred, 2 * W, s, srcStride, dx, dy);
  for (int y = 0; y < H; ++y) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    const uint8_t* p = pred + 2 * W * y;
    for (int i = 0; i < 2 * W; ++i) d[i] = static_cast<uint8_t>((d[i] + p[i] + 1) >> 1);
  }
}

// Quadrant order: top-left, top-right (4 bytes on), bottom-left (2 rows down),
// bottom-right.
inline ptrdiff_t QuadrantOffset(int q, int32_t stride) {
  return (q & 1) * 4 + (q >> 1) * 2 * static_cast<ptrdiff_t>(stride);
}

AVC_CHROMA_PUT_AVG_KERNEL(Chroma)

}  // namespace

AVC_CHROMA_MC_ENTRIES(8, 8, C, Chroma)
AVC_CHROMA_MC_ENTRIES(8, 4, C, Chroma)
AVC_CHROMA_MC_ENTRIES(4, 8, C, Chroma)

// 4x4 and 2x2 blocks: the interpolation by 2x2 quadrants.
void AvcMc_ChromaPut4x4_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv) {
  int dx, dy;
  const uint8_t* s = DisplaceChroma(src, srcStride, mv, &dx, &dy);
  for (int q = 0; q < 4; ++q) {
    Interpolate<2, 2>(dst + QuadrantOffset(q, dstStride), dstStride,
                      s + QuadrantOffset(q, srcStride), srcStride, dx, dy);
  }
}

void AvcMc_ChromaAvg4x4_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv) {
  int dx, dy;
  const uint8_t* s = DisplaceChroma(src, srcStride, mv, &dx, &dy);
  for (int q = 0; q < 4; ++q) {
    InterpolateAvg2x2(dst + QuadrantOffset(q, dstStride), dstStride,
                      s + QuadrantOffset(q, srcStride), srcStride, dx, dy);
  }
}

void AvcMc_ChromaPut2x2_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv) {
  Put<2, 2>(src, dst, srcStride, dstStride, mv);
}

void AvcMc_ChromaAvg2x2_C(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                    const AvcMotionVector* mv) {
  int dx, dy;
  const uint8_t* s = DisplaceChroma(src, srcStride, mv, &dx, &dy);
  InterpolateAvg2x2(dst, dstStride, s, srcStride, dx, dy);
}
