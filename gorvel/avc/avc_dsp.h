// The process-wide kernel table of the H.264 decoder: every per-block routine
// is reached through it, so decoding code holds no processor tests. A table is
// built once per processor tier and shared by every decoder; each decoder keeps
// a pointer to the one chosen when it was created.
#ifndef GORVEL_AVC_AVC_DSP_H
#define GORVEL_AVC_AVC_DSP_H

#include <cstdint>

// Processor feature bits of the tier word.
enum : uint32_t {
  kAvcCpuMmx = 0x01,
  kAvcCpuSse = 0x02,
  kAvcCpuSse2 = 0x04,
  kAvcCpuAvx2 = 0x10,
};

// Copies rows of interleaved chroma into two packed planes: byte 2k of each
// source row goes to planeA[k], byte 2k + 1 to planeB[k], k < n.
typedef void (*AvcDeinterleaveFn)(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n,
                                  int rows, int srcStride);

struct AvcKernelTable {
  // The residual, deblocking, motion-compensation, weighting, border and
  // prefetch slots join this table with the macroblock layer.
  AvcDeinterleaveFn deinterleaveChroma;
};

// Limits the features the tables may use (all bits: whatever the processor
// offers; 0: the plain C++ kernels). Decoders created afterwards use it;
// tests and benchmarks call it to pin a tier.
void AvcDsp_SetFeatureMask(uint32_t mask);
uint32_t AvcDsp_GetFeatureMask();

// The kernel table for the processor's features under the mask, built on
// first use. *features (may be null) receives the feature word it stands for.
const AvcKernelTable* AvcDsp_GetKernelTable(uint32_t* features);

#endif  // GORVEL_AVC_AVC_DSP_H
