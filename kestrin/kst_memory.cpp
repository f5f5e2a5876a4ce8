#include "kst_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<long> g_live{0};
std::atomic<long> g_failAfter{-1};
std::atomic<long> g_attempts{0};

constexpr size_t kAlign = 64;

}  // namespace

bool KstAllocationFails() {
  ++g_attempts;
  long n = g_failAfter.load(std::memory_order_relaxed);
  while (n >= 0) {
    if (g_failAfter.compare_exchange_weak(n, n - 1)) return n == 0;
  }
  return false;
}

void KstCountObject(int delta) { g_live += delta; }

void KstFailAllocationAfter(long n) { g_failAfter = n < 0 ? -1 : n; }

long KstLiveAllocations() { return g_live.load(); }

long KstAllocationAttempts() { return g_attempts.load(); }

// calloc hands large blocks out as fresh zero pages without writing them; the
// block is over-allocated by the alignment and one pointer, which holds what
// calloc returned.
void* KstAllocZeroed(size_t size) {
  if (KstAllocationFails()) return nullptr;
  const size_t extra = kAlign + sizeof(void*);
  if (size > SIZE_MAX - extra) return nullptr;
  void* raw = std::calloc(1, size + extra);
  if (!raw) return nullptr;
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + extra) & ~static_cast<uintptr_t>(kAlign - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  ++g_live;
  return reinterpret_cast<void*>(aligned);
}

void KstFree(void* p) {
  if (!p) return;
  std::free(static_cast<void**>(p)[-1]);
  --g_live;
}
