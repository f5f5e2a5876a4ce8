// The processor feature probe over replaceable CPUID and XGETBV queries, so
// tests can present any processor.
#ifndef GORVEL_AVC_AVC_CPU_H
#define GORVEL_AVC_AVC_CPU_H

#include <cstdint>

struct AvcCpuQuery {
  // regs receives EAX, EBX, ECX, EDX of CPUID (leaf, sub-leaf).
  void (*cpuid)(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);
  // XCR0; asked only when CPUID leaf 1 reports OSXSAVE and AVX.
  uint64_t (*xgetbv)();
};

// The feature word of AvcDsp_ProbeCpuFeatures from the given queries.
int32_t AvcDsp_ProbeCpuFeaturesWith(const AvcCpuQuery* q);

#endif  // GORVEL_AVC_AVC_CPU_H
