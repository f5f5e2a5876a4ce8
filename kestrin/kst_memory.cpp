#include "kst_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

std::atomic<long> g_live{0};
std::atomic<long> g_failAfter{-1};
std::atomic<long> g_attempts{0};

constexpr size_t kAlign = 64;

uintptr_t PageSize() {
  static const uintptr_t size = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uintptr_t>(page) : 4096u;
  }();
  return size;
}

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

// The whole pages inside the block are dropped from the private anonymous
// mapping the allocator took them from (heap or mapped block alike), which
// makes them read as zeros; nothing outside the block is touched, so the
// allocator's own records around it stay as they are.
void KstDiscard(void* p, size_t size) {
  if (!p || size == 0) return;
  const uintptr_t page = PageSize();
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t end = begin + size;
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = end & ~(page - 1);
  if (first >= last) {
    std::memset(p, 0, size);
    return;
  }
  std::memset(p, 0, first - begin);
  std::memset(reinterpret_cast<void*>(last), 0, end - last);
  if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
    std::memset(reinterpret_cast<void*>(first), 0, last - first);
}

long KstResidentBytes(const void* p, size_t size) {
  if (!p || size == 0) return 0;
  const uintptr_t page = PageSize();
  const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + size;
  const size_t pages = (end - first + page - 1) / page;
  std::vector<unsigned char> in(pages);
  if (mincore(reinterpret_cast<void*>(first), pages * page, in.data()) != 0) return -1;
  long bytes = 0;
  for (unsigned char c : in) bytes += (c & 1) ? static_cast<long>(page) : 0;
  return bytes;
}
