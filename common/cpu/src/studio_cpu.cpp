// The processor probe over CPUID and XGETBV, and the process-wide tier mask.
#include "studio_cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define STUDIO_CPU_X86 1
#endif

namespace {

constexpr uint32_t kEdxMmx = 1u << 23, kEdxSse = 1u << 25, kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxSse41 = 1u << 19, kEcxSse42 = 1u << 20, kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28;
constexpr uint32_t kEbxAvx2 = 1u << 5;
constexpr uint32_t kExtLeaf = 0x80000000u, kExtEdx3dnow = 1u << 31;
// The bits of the climb, which alone name a tier.
constexpr uint32_t kClimb = STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41 | STUDIO_CPU_AVX2;
constexpr uint64_t kXcr0XmmYmm = 6;

struct TierName {
  const char* name;
  uint32_t mask;
};

// Each tier keeps every lower one.
constexpr TierName kTiers[] = {
    {"plain", 0},
    {"mmx", STUDIO_CPU_MMX},
    {"sse", STUDIO_CPU_MMX | STUDIO_CPU_SSE},
    {"sse2", STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2},
    {"sse41", STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41 | STUDIO_CPU_SSE42},
    {"avx2", STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41 | STUDIO_CPU_SSE42 |
                 STUDIO_CPU_AVX2},
};

#ifdef STUDIO_CPU_X86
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
#endif

// The mask is stored plus one, so 0 means "not read from the environment yet".
std::atomic<uint64_t> g_mask{0};

uint32_t MaskFromEnvironment() {
  uint32_t mask = STUDIO_CPU_ALL;
  if (const char* name = std::getenv("STUDIO_CPU_TIER")) StudioCpu_MaskFromName(name, &mask);
  return mask;
}

}  // namespace

uint32_t StudioCpu_ProbeWith(const StudioCpuQuery* q) {
  uint32_t r[4];
  q->cpuid(0, 0, r);
  const uint32_t maxLeaf = r[0];
  if (maxLeaf < 1) return 0;
  q->cpuid(1, 0, r);
  const uint32_t ecx = r[2], edx = r[3];
  uint32_t word = 0;
  if (edx & kEdxMmx) word |= STUDIO_CPU_MMX;
  if (edx & kEdxSse) word |= STUDIO_CPU_SSE;
  if (edx & kEdxSse2) word |= STUDIO_CPU_SSE2;
  if (ecx & kEcxSse41) word |= STUDIO_CPU_SSE41;
  if (ecx & kEcxSse42) word |= STUDIO_CPU_SSE42;
  if ((ecx & (kEcxOsxsave | kEcxAvx)) == (kEcxOsxsave | kEcxAvx) && maxLeaf >= 7 &&
      (q->xgetbv() & kXcr0XmmYmm) == kXcr0XmmYmm) {
    uint32_t l7[4];
    q->cpuid(7, 0, l7);
    if (l7[1] & kEbxAvx2) word |= STUDIO_CPU_AVX2;
  }
  q->cpuid(kExtLeaf, 0, r);
  if (r[0] > kExtLeaf) {
    q->cpuid(kExtLeaf + 1, 0, r);
    if (r[3] & kExtEdx3dnow) word |= STUDIO_CPU_3DNOW;
  }
  return word;
}

uint32_t StudioCpu_Probed(void) {
#ifdef STUDIO_CPU_X86
  static const uint32_t probed = [] {
    const StudioCpuQuery real{RealCpuid, RealXgetbv};
    return StudioCpu_ProbeWith(&real);
  }();
  return probed;
#else
  return 0;
#endif
}

uint32_t StudioCpu_Mask(void) {
  uint64_t stored = g_mask.load(std::memory_order_acquire);
  if (stored == 0) {
    const uint64_t fresh = uint64_t{MaskFromEnvironment()} + 1;
    // A concurrent first call may win; both read the same environment.
    g_mask.compare_exchange_strong(stored, fresh, std::memory_order_acq_rel);
    stored = g_mask.load(std::memory_order_acquire);
  }
  return static_cast<uint32_t>(stored - 1);
}

void StudioCpu_SetMask(uint32_t mask) { g_mask.store(uint64_t{mask} + 1, std::memory_order_release); }

uint32_t StudioCpu_Features(void) { return StudioCpu_Probed() & StudioCpu_Mask(); }

int StudioCpu_MaskFromName(const char* name, uint32_t* mask) {
  if (name == nullptr || mask == nullptr) return 0;
  for (const TierName& t : kTiers) {
    if (std::strcmp(name, t.name) == 0) {
      *mask = t.mask;
      return 1;
    }
  }
  return 0;
}

const char* StudioCpu_TierName(uint32_t features) {
  const char* name = "plain";
  for (const TierName& t : kTiers) {
    const uint32_t climb = t.mask & kClimb;
    if (climb != 0 && (features & climb) == climb) name = t.name;
  }
  return name;
}
