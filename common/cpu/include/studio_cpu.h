// The processor probe and the tier mask shared by every decoder and encoder.
//
// Each kernel table is filled from StudioCpu_Features(): the features the
// processor offers and the operating system allows, ANDed with the tier mask.
// The mask comes from the STUDIO_CPU_TIER environment setting the first time it
// is read (a tier name: plain, mmx, sse, sse2, sse41 or avx2 keeps that tier
// and every lower one; unset or an unknown name keeps all), and tests, fuzzers
// and benchmarks change it with StudioCpu_SetMask. Tables filled afterwards
// follow the new mask; tables filled earlier keep theirs.
//
// Thread safety: every function may be called from any thread.
#ifndef STUDIO_CPU_H
#define STUDIO_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Feature bits: the first five in the order the kernel tables climb them,
// then facts no tier of the climb stands for. SSE4.2 goes with SSE4.1 in the
// tier masks (tables that need both test both); 3DNow! is in no tier mask.
enum StudioCpuFeature {
  STUDIO_CPU_MMX = 0x1,
  STUDIO_CPU_SSE = 0x2,
  STUDIO_CPU_SSE2 = 0x4,
  STUDIO_CPU_SSE41 = 0x8,
  STUDIO_CPU_AVX2 = 0x10,
  STUDIO_CPU_SSE42 = 0x20,
  STUDIO_CPU_3DNOW = 0x40,
  STUDIO_CPU_ALL = 0xffffffffu,
};

// The CPUID and XGETBV queries the probe asks, replaceable so that tests can
// present any processor.
typedef struct StudioCpuQuery {
  // regs receives EAX, EBX, ECX, EDX of CPUID (leaf, sub-leaf).
  void (*cpuid)(uint32_t leaf, uint32_t subLeaf, uint32_t regs[4]);
  // XCR0; asked only when CPUID leaf 1 reports OSXSAVE.
  uint64_t (*xgetbv)(void);
} StudioCpuQuery;

// The feature bits the given queries describe. AVX2 counts only when the
// operating system saves the YMM registers; 3DNow! is read from the extended
// leaf 0x80000001 only when leaf 0x80000000 reports it.
uint32_t StudioCpu_ProbeWith(const StudioCpuQuery* query);

// The feature bits of this processor, probed once.
uint32_t StudioCpu_Probed(void);

// The tier mask (see above) and its setter; 0 pins every table to the plain
// kernels, STUDIO_CPU_ALL limits nothing.
uint32_t StudioCpu_Mask(void);
void StudioCpu_SetMask(uint32_t mask);

// StudioCpu_Probed() & StudioCpu_Mask(): the word kernel tables are filled from.
uint32_t StudioCpu_Features(void);

// The mask of a tier name (that tier and every lower one) into *mask. Returns 1
// for a known name, 0 (and *mask untouched) otherwise.
int StudioCpu_MaskFromName(const char* name, uint32_t* mask);

// The name of the highest tier in a feature word ("plain" for none; the
// bits outside the climb do not change it).
const char* StudioCpu_TierName(uint32_t features);

#ifdef __cplusplus
}
#endif

#endif  // STUDIO_CPU_H
