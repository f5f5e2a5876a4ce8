// The process-wide kernel table of the H.264 decoder: every per-block routine
// is reached through it, so decoding code holds no processor tests. A table is
// built once per processor tier and shared by every decoder; each decoder keeps
// a pointer to the one chosen when it was created. The tiers it may use are
// limited by the kernel library's tier mask (AvcKernels_SetTierMask, or the
// GORVEL_AVC_TIER environment variable), which tests and benchmarks set.
#ifndef GORVEL_AVC_AVC_DSP_H
#define GORVEL_AVC_AVC_DSP_H

#include <cstdint>

// Copies rows of interleaved chroma into two packed planes: byte 2k of each
// source row goes to planeA[k], byte 2k + 1 to planeB[k], k < n.
typedef void (*AvcDeinterleaveFn)(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n,
                                  int rows, int srcStride);

struct AvcKernelTable {
  // The residual, deblocking, motion-compensation, weighting, border and
  // prefetch slots join this table with the macroblock layer.
  AvcDeinterleaveFn deinterleaveChroma;
};

// The kernel table for the processor's features (AVC_CPU_* bits) under the
// tier mask, built on first use. *features (may be null) receives the feature
// word it stands for.
const AvcKernelTable* AvcDsp_GetKernelTable(uint32_t* features);

#endif  // GORVEL_AVC_AVC_DSP_H
