// The processor feature probe: which instruction-set extensions the
// processor offers and the operating system allows, as the feature word of
// the kernel tables.
#include <cpuid.h>

#include "avc_cpu.h"
#include "avc_dsp.h"

namespace {

void RealCpuid(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]) {
  __cpuid_count(leaf, subLeaf, regs[0], regs[1], regs[2], regs[3]);
}

// XGETBV with ECX = 0: the state components the operating system saves. Only
// called when CPUID reports OSXSAVE, so the instruction exists.
uint64_t RealXgetbv() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
}

constexpr uint32_t kEdxMmx = 1u << 23, kEdxSse = 1u << 25, kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28;
constexpr uint32_t kEbxAvx2 = 1u << 5;
constexpr uint64_t kXcr0XmmYmm = 6;

}  // namespace

int32_t AvcDsp_ProbeCpuFeaturesWith(const AvcCpuQuery* q) {
  uint32_t r[4];
  q->cpuid(1, 0, r);
  const uint32_t edx = r[3];
  int32_t word = 0;
  if (edx & kEdxMmx) word |= AVC_CPU_MMX;
  if (edx & kEdxSse) word |= AVC_CPU_SSE;
  if (edx & kEdxSse2) word |= AVC_CPU_SSE2;
  bool avx2 = false;
  if (r[2] & kEcxAvx) {
    uint32_t l7[4];
    q->cpuid(7, 0, l7);
    avx2 = (l7[1] & kEbxAvx2) != 0;
  }
  q->cpuid(1, 0, r);
  bool osSaves = false;
  if ((r[2] & (kEcxOsxsave | kEcxAvx)) == (kEcxOsxsave | kEcxAvx)) osSaves = (q->xgetbv() & kXcr0XmmYmm) == kXcr0XmmYmm;
  if (osSaves && avx2) word |= AVC_CPU_AVX2;
  return word;
}

int32_t AvcDsp_ProbeCpuFeatures() {
  static const AvcCpuQuery real{RealCpuid, RealXgetbv};
  return AvcDsp_ProbeCpuFeaturesWith(&real);
}
