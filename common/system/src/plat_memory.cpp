// Memory helpers: aligned blocks and pointer probes.
#include "plat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void Plat_MemSet(void* p, int value, size_t n) {
  if (p && n) std::memset(p, value, n);
}
void Plat_ZeroMem(void* p, size_t n) {
  if (p && n) std::memset(p, 0, n);
}
void Plat_MemCopy(void* dst, const void* src, size_t n) {
  if (dst && src && n) std::memcpy(dst, src, n);
}
void Plat_MemMove(void* dst, const void* src, size_t n) {
  if (dst && src && n) std::memmove(dst, src, n);
}

// The block is over-allocated by alignment plus one pointer; the pointer just
// before the returned address holds what the heap returned.
void* Plat_AlignedAlloc(size_t size, size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  const size_t extra = alignment + sizeof(void*);
  if (size > SIZE_MAX - extra) return nullptr;
  void* raw = std::malloc(size + extra);
  if (!raw) return nullptr;
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + extra) & ~(uintptr_t)(alignment - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void Plat_AlignedFree(void* p) {
  if (!p) return;
  std::free(static_cast<void**>(p)[-1]);
}

namespace {

// Looks the range up in the process's memory map; the range is good when
// every byte lies in mappings that grant the permission ('r' or 'w').
int IsBadRange(const void* p, size_t n, char permission) {
  if (n == 0) return 0;
  if (!p) return 1;
  uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  if (n - 1 > UINTPTR_MAX - begin) return 1;
  uintptr_t end = begin + n;  // exclusive; 0 means the top of the address space
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return 1;
  uintptr_t covered = begin;
  char line[512];
  bool done = false;
  while (!done && std::fgets(line, sizeof line, maps)) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {0};
    if (std::sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (hi <= covered || lo > covered) continue;
    bool allowed = permission == 'r' ? perms[0] == 'r' : perms[1] == 'w';
    if (!allowed) break;
    covered = hi;
    done = (end != 0 && covered >= end);
  }
  std::fclose(maps);
  return done ? 0 : 1;
}

}  // namespace

int Plat_IsBadReadPtr(const void* p, size_t n) { return IsBadRange(p, n, 'r'); }
int Plat_IsBadWritePtr(void* p, size_t n) { return IsBadRange(p, n, 'w'); }
