// Pixel kernels of the plane resizer: one row of the horizontal pass (bytes to
// 16-bit samples with 7 fraction bits) and one row of the vertical pass (16-bit
// rows to bytes), in fixed point with 14-bit taps.
//
// Common contract:
// - Leaf functions: no state, no heap memory, no locks, no argument checks;
//   any number of threads may run them at once on rows that do not overlap.
// - No alignment is required of any pointer.
// - Every tier of a slot takes the same arguments and writes the same bytes
//   as the plain member (_C); the vector members are named after their tier
//   (_Sse41, _Avx2) and compiled with that instruction set. Which member fills
//   which slot is decided by ResizeKernels_Install alone.
#ifndef KESTRIN_MPROC_RESIZE_KERNELS_H
#define KESTRIN_MPROC_RESIZE_KERNELS_H

#include <stdint.h>

// Fraction bits of a tap (taps of one output sum to 1 << kResizeTapBits) and of
// a horizontally scaled sample.
constexpr int kResizeTapBits = 14;
constexpr int kResizeMidBits = 7;

// Horizontal pass of one row: for j in 0..count-1,
//   dst[j] = (sum over t < taps of coef[j * taps + t] x src[start[j] + t]
//             + (1 << (kResizeTapBits - kResizeMidBits - 1)))
//            >> (kResizeTapBits - kResizeMidBits).
// Reads src[start[j] .. start[j] + taps - 1] for every j and nothing else.
// Taps are non-negative and sum to at most 1 << kResizeTapBits per output.
// The vector members need taps to be a multiple of 8; the plain one takes any.
typedef void (*ResizeHorizontalFn)(const uint8_t* src, int16_t* dst, const int32_t* start,
                                   const int16_t* coef, int32_t taps, int32_t count);

// Horizontal pass of one row in groups of four outputs, for short filters:
// output j = 4g + k (g = j / 4, k = j % 4) reads 2 x pairs samples from
// src[base[g] + offset[j]], with the taps laid out group by group, pair by
// pair, output by output:
//   dst[j] = (sum over p < pairs, i < 2 of
//               coef[(g * pairs + p) * 8 + 2k + i] x src[base[g] + offset[j] + 2p + i]
//             + (1 << (kResizeTapBits - kResizeMidBits - 1)))
//            >> (kResizeTapBits - kResizeMidBits).
// offset[j] + 2 x pairs <= 16, so a group reads src[base[g] .. base[g] + 15]
// at most (the vector members read exactly those 16 bytes). base, offset and
// coef hold whole groups (count rounded up to 4 outputs). Taps as above.
typedef void (*ResizeGroupedFn)(const uint8_t* src, int16_t* dst, const int32_t* base,
                                const uint8_t* offset, const int16_t* coef, int32_t pairs,
                                int32_t count);

// Vertical pass of one output row: for x in 0..width-1,
//   dst[x] = clamp((sum over t < taps of coef[t] x rows[t][x]
//                   + (1 << (kResizeTapBits + kResizeMidBits - 1)))
//                  >> (kResizeTapBits + kResizeMidBits), 0, 255).
// Reads rows[t][0 .. width - 1] and writes dst[0 .. width - 1] only.
// Samples are 0..32767 and the taps non-negative summing to at most
// 1 << kResizeTapBits, so no sum overflows 32 bits.
typedef void (*ResizeVerticalFn)(const int16_t* const* rows, const int16_t* coef, int32_t taps,
                                 uint8_t* dst, int32_t width);

struct ResizeKernelTable {
  ResizeHorizontalFn horizontal;
  ResizeGroupedFn grouped;
  ResizeVerticalFn vertical;
};

void ResizeHorizontal_C(const uint8_t* src, int16_t* dst, const int32_t* start, const int16_t* coef,
                        int32_t taps, int32_t count);
void ResizeGrouped_C(const uint8_t* src, int16_t* dst, const int32_t* base, const uint8_t* offset,
                   const int16_t* coef, int32_t pairs, int32_t count);
void ResizeVertical_C(const int16_t* const* rows, const int16_t* coef, int32_t taps, uint8_t* dst,
                      int32_t width);
void ResizeHorizontal_Sse41(const uint8_t* src, int16_t* dst, const int32_t* start,
                            const int16_t* coef, int32_t taps, int32_t count);
void ResizeGrouped_Sse41(const uint8_t* src, int16_t* dst, const int32_t* base, const uint8_t* offset,
                   const int16_t* coef, int32_t pairs, int32_t count);
void ResizeVertical_Sse41(const int16_t* const* rows, const int16_t* coef, int32_t taps,
                          uint8_t* dst, int32_t width);
void ResizeHorizontal_Avx2(const uint8_t* src, int16_t* dst, const int32_t* start,
                           const int16_t* coef, int32_t taps, int32_t count);
void ResizeGrouped_Avx2(const uint8_t* src, int16_t* dst, const int32_t* base, const uint8_t* offset,
                   const int16_t* coef, int32_t pairs, int32_t count);
void ResizeVertical_Avx2(const int16_t* const* rows, const int16_t* coef, int32_t taps,
                         uint8_t* dst, int32_t width);

// Fills *t for a feature word (STUDIO_CPU_* bits): the plain members, then each
// tier's members the word allows, climbing SSE4.1 then AVX2.
void ResizeKernels_Fill(ResizeKernelTable* t, uint32_t features);
// The table for StudioCpu_Features(), filled once per tier level; the
// resizer's calls go through it.
const ResizeKernelTable* ResizeKernels_Install();

#endif
