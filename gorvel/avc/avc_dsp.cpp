#include "avc_dsp.h"

#include <mutex>

#include "avc_kernels.h"

namespace {

void DeinterleaveChroma(const uint8_t* src, uint8_t* planeA, uint8_t* planeB, int n, int rows,
                        int srcStride) {
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<intptr_t>(y) * srcStride;
    uint8_t* a = planeA + static_cast<intptr_t>(y) * n;
    uint8_t* b = planeB + static_cast<intptr_t>(y) * n;
    for (int k = 0; k < n; ++k) {
      a[k] = s[2 * k];
      b[k] = s[2 * k + 1];
    }
  }
}

// The features of this processor. Only the plain tier has kernels so far, so
// no processor is probed yet.
uint32_t ProcessorFeatures() { return 0; }

struct Tier {
  std::once_flag once;
  AvcKernelTable table;
};

Tier g_plain;

void FillPlain(AvcKernelTable* t) { t->deinterleaveChroma = DeinterleaveChroma; }

}  // namespace

const AvcKernelTable* AvcDsp_GetKernelTable(uint32_t* features) {
  const uint32_t word = ProcessorFeatures() & AvcKernels_TierMask();
  if (features) *features = word;
  std::call_once(g_plain.once, FillPlain, &g_plain.table);
  return &g_plain.table;
}
