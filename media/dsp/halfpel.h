// The half-sample prediction rows the MPEG video decoders share (MPEG-2 and
// MPEG-4): rows of W samples (8 or 16) predicted from the source at the
// half-sample fractions fx, fy (0 or 1):
//   (0, 0) a, (1, 0) (a + b + 1 - rnd) >> 1, (0, 1) (a + c + 1 - rnd) >> 1,
//   (1, 1) (a + b + c + d + 2 - rnd) >> 2
// with b the next sample to the right, c the one below and d below b. The
// put members store the prediction; the average members store
// (dst + prediction + 1) >> 1. The source rows are srcPitch apart, the
// destination rows dstPitch apart; a kernel reads (W + fx) x (rows + fy)
// source samples.
#ifndef MEDIA_DSP_HALFPEL_H
#define MEDIA_DSP_HALFPEL_H

#include <cstddef>
#include <cstdint>

namespace media {

using HalfPelRowsFn = void (*)(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch, int rows,
                               int fx, int fy, int rnd);

// The SSE2 members (128-bit registers, unaligned loads and stores); null
// where the compiler has no SSE2.
extern const HalfPelRowsFn kHalfPelPut8Sse2;
extern const HalfPelRowsFn kHalfPelPut16Sse2;
extern const HalfPelRowsFn kHalfPelAvg8Sse2;
extern const HalfPelRowsFn kHalfPelAvg16Sse2;

}  // namespace media

#endif  // MEDIA_DSP_HALFPEL_H
