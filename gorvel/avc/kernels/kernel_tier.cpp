// The tier mask that limits which processor tiers the kernel tables install.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "avc_kernels.h"

namespace {

constexpr uint32_t kAllTiers = 0xffffffffu;
constexpr uint32_t kUnset = 0u;  // stored as mask + 1, so 0 means "not read yet"

std::atomic<uint64_t> g_mask{kUnset};

// The mask of a tier name from the environment: that tier and every lower one.
uint32_t MaskFromEnvironment() {
  const char* name = std::getenv("GORVEL_AVC_TIER");
  if (name == nullptr) return kAllTiers;
  if (std::strcmp(name, "plain") == 0) return 0;
  if (std::strcmp(name, "mmx") == 0) return AVC_CPU_MMX;
  if (std::strcmp(name, "sse") == 0) return AVC_CPU_MMX | AVC_CPU_SSE;
  if (std::strcmp(name, "sse2") == 0) return AVC_CPU_MMX | AVC_CPU_SSE | AVC_CPU_SSE2;
  if (std::strcmp(name, "avx2") == 0) {
    return AVC_CPU_MMX | AVC_CPU_SSE | AVC_CPU_SSE2 | AVC_CPU_AVX2;
  }
  return kAllTiers;  // an unknown name limits nothing
}

}  // namespace

uint32_t AvcKernels_TierMask(void) {
  uint64_t stored = g_mask.load(std::memory_order_acquire);
  if (stored == kUnset) {
    uint64_t fresh = uint64_t{MaskFromEnvironment()} + 1;
    // A concurrent first call may win; both read the same environment.
    g_mask.compare_exchange_strong(stored, fresh, std::memory_order_acq_rel);
    stored = g_mask.load(std::memory_order_acquire);
  }
  return static_cast<uint32_t>(stored - 1);
}

void AvcKernels_SetTierMask(uint32_t mask) {
  g_mask.store(uint64_t{mask} + 1, std::memory_order_release);
}
