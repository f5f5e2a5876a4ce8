// The plain kernels of the deinterlacer (the reference for every tier) and
// the kernel table fill.
#include <cstdlib>
#include <cstring>

#include "deinterlace/deinterlace_kernels.h"
#include "studio_cpu.h"

namespace {

inline int Clip(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int Median(int a, int b, int c) {
  const int lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : (c > hi ? hi : c);
}

}  // namespace

void Deinterlace_IntraFieldFilter(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int w, int h,
                                  ptrdiff_t fieldPitch, ptrdiff_t dstStride) {
  const int n = h / 2 - 2;
  std::memcpy(dst, top, static_cast<size_t>(w));
  std::memcpy(dst + dstStride, bottom, static_cast<size_t>(w));
  for (int k = 1; k <= n; ++k) {
    const uint8_t* t0 = top + k * fieldPitch;
    const uint8_t* t1 = t0 + fieldPitch;
    const uint8_t* b0 = bottom + (k - 1) * fieldPitch;
    const uint8_t* b1 = b0 + fieldPitch;
    const uint8_t* b2 = b1 + fieldPitch;
    uint8_t* even = dst + 2 * k * dstStride;
    uint8_t* odd = even + dstStride;
    std::memcpy(even, t0, static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
      const int sum = 8 * (t0[x] + t1[x]) + 5 * (2 * b1[x] - b0[x] - b2[x]);
      odd[x] = static_cast<uint8_t>(Clip(sum >> 4));
    }
  }
  std::memcpy(dst + (2 * n + 2) * dstStride, top + (n + 1) * fieldPitch, static_cast<size_t>(w));
  std::memcpy(dst + (2 * n + 3) * dstStride, bottom + (n + 1) * fieldPitch, static_cast<size_t>(w));
}

void Deinterlace_MotionAdaptive(int w, ptrdiff_t fieldPitch, ptrdiff_t prevPitch, ptrdiff_t dstStep, int rows,
                                int strength, const uint8_t* prev, const uint8_t* bottom, const uint8_t* top,
                                uint8_t* dst) {
  const int shift = strength - 2;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* t1 = top + r * fieldPitch;
    const uint8_t* t2 = t1 + fieldPitch;
    const uint8_t* c0 = bottom + r * fieldPitch;
    const uint8_t* c1 = c0 + fieldPitch;
    const uint8_t* c2 = c1 + fieldPitch;
    const uint8_t* p0 = prev + r * prevPitch;
    const uint8_t* p1 = p0 + prevPitch;
    const uint8_t* p2 = p1 + prevPitch;
    uint8_t* out = dst + r * dstStep;
    for (int x = 0; x < w; ++x) {
      const int outer = (std::abs(c0[x] - p0[x]) + std::abs(c2[x] - p2[x]) + 1) >> 1;
      int m = ((outer + std::abs(c1[x] - p1[x]) + 1) >> 1) >> shift;
      if (m > 15) m = 15;
      const int d = (4 * (p1[x] - ((p0[x] + p2[x] + 1) >> 1))) >> m;
      const int v = Clip(((t1[x] + t2[x] + 1) >> 1) + d);
      out[x] = static_cast<uint8_t>(Median(v, c1[x], Median(p1[x], t1[x], t2[x])));
    }
  }
}

void Deinterlace_LineDouble(const uint8_t* src, uint8_t* dst, int length, int lines, ptrdiff_t srcPitch,
                            ptrdiff_t dstStride) {
  for (int k = 0; k < lines; ++k) {
    const uint8_t* from = src + k * srcPitch;
    std::memcpy(dst + 2 * k * dstStride, from, static_cast<size_t>(length));
    std::memcpy(dst + (2 * k + 1) * dstStride, from, static_cast<size_t>(length));
  }
}

void Deinterlace_InitKernels(DeinterlaceKernels* k, uint32_t features) {
  k->intra = Deinterlace_IntraFieldFilter;
  k->motion = Deinterlace_MotionAdaptive;
  k->motionStrength2 = Deinterlace_MotionAdaptive;
  k->lineDouble = Deinterlace_LineDouble;
#if defined(__x86_64__) || defined(__i386__)
  if (features & STUDIO_CPU_SSE2) {
    k->intra = Deinterlace_IntraFieldFilterSse2;
    k->motion = Deinterlace_MotionAdaptiveSse2;
    k->motionStrength2 = Deinterlace_MotionAdaptiveS2Sse2;
  }
#else
  (void)features;
#endif
}
