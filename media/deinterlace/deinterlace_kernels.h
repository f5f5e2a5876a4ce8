// Kernels of the deinterlacer, plain and SSE2. Every kernel works on whole
// luma lines of W samples, W a multiple of 16; pitches are in bytes and may
// be negative. All tiers give the same bytes as the plain kernels.
//
// Notation: T[k], B[k] line k of the top and bottom field, P[k] line k of the
// previous picture's bottom field, out[n] output line n; clip limits to 0..255.
#ifndef MEDIA_DEINTERLACE_KERNELS_H
#define MEDIA_DEINTERLACE_KERNELS_H

#include <cstddef>
#include <cstdint>

// Intra-field filter over a picture of h lines (h even, at least 6): out[0] =
// T[0], out[1] = B[0], out[2k] = T[k] and out[2k + 1] = clip((8 (T[k] + T[k + 1])
// + 5 (2 B[k] - B[k - 1] - B[k + 1])) >> 4) for k = 1 .. h / 2 - 2, out[h - 2] =
// T[h / 2 - 1], out[h - 1] = B[h / 2 - 1].
using DeintIntraFn = void (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int w, int h,
                              ptrdiff_t fieldPitch, ptrdiff_t dstStride);

// Motion-adaptive interpolation of `rows` lines. Row r (0 based) reads t1 =
// top[r], t2 = top[r + 1], c0..c2 = bottom[r .. r + 2], p0..p2 = prev[r .. r + 2]
// (top and bottom at fieldPitch, prev at prevPitch) and writes dst[r] (at
// dstStep):
//   m = min(15, ((((|c0-p0| + |c2-p2| + 1) >> 1) + |c1-p1| + 1) >> 1) >> (s - 2))
//   d = (4 (p1 - ((p0 + p2 + 1) >> 1))) >> m
//   v = clip(((t1 + t2 + 1) >> 1) + d)
//   out = median(v, c1, median(p1, t1, t2))
using DeintMotionFn = void (*)(int w, ptrdiff_t fieldPitch, ptrdiff_t prevPitch, ptrdiff_t dstStep, int rows,
                               int strength, const uint8_t* prev, const uint8_t* bottom, const uint8_t* top,
                               uint8_t* dst);

// Copies `lines` lines of `length` bytes, each to two output lines:
// dst[2k] = dst[2k + 1] = src[k].
using DeintLineDoubleFn = void (*)(const uint8_t* src, uint8_t* dst, int length, int lines, ptrdiff_t srcPitch,
                                   ptrdiff_t dstStride);

struct DeinterlaceKernels {
  DeintIntraFn intra;
  DeintMotionFn motion;
  DeintMotionFn motionStrength2;  // the motion kernel for strength 2 only
  DeintLineDoubleFn lineDouble;
};

// Fills the table with the plain kernels, then with the SSE2 ones when
// features (a StudioCpu_Features() word) has STUDIO_CPU_SSE2.
void Deinterlace_InitKernels(DeinterlaceKernels* k, uint32_t features);

// Plain kernels.
void Deinterlace_IntraFieldFilter(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int w, int h,
                                  ptrdiff_t fieldPitch, ptrdiff_t dstStride);
void Deinterlace_MotionAdaptive(int w, ptrdiff_t fieldPitch, ptrdiff_t prevPitch, ptrdiff_t dstStep, int rows,
                                int strength, const uint8_t* prev, const uint8_t* bottom, const uint8_t* top,
                                uint8_t* dst);
void Deinterlace_LineDouble(const uint8_t* src, uint8_t* dst, int length, int lines, ptrdiff_t srcPitch,
                            ptrdiff_t dstStride);

// SSE2 kernels (x86 only). Lines need no particular alignment.
void Deinterlace_IntraFieldFilterSse2(const uint8_t* top, const uint8_t* bottom, uint8_t* dst, int w, int h,
                                      ptrdiff_t fieldPitch, ptrdiff_t dstStride);
void Deinterlace_MotionAdaptiveSse2(int w, ptrdiff_t fieldPitch, ptrdiff_t prevPitch, ptrdiff_t dstStep, int rows,
                                    int strength, const uint8_t* prev, const uint8_t* bottom, const uint8_t* top,
                                    uint8_t* dst);
void Deinterlace_MotionAdaptiveS2Sse2(int w, ptrdiff_t fieldPitch, ptrdiff_t prevPitch, ptrdiff_t dstStep,
                                      int rows, int strength, const uint8_t* prev, const uint8_t* bottom,
                                      const uint8_t* top, uint8_t* dst);

#endif  // MEDIA_DEINTERLACE_KERNELS_H
