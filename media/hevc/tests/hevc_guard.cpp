#include "hevc/tests/hevc_guard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace hevc_test {

GuardedBytes::GuardedBytes(size_t n, Side side) : size_(n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t body = (n + page - 1) / page * page;
  mapSize_ = body + 2 * page;
  void* m = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) abort();
  map_ = static_cast<uint8_t*>(m);
  if (mprotect(map_, page, PROT_NONE) != 0 || mprotect(map_ + page + body, page, PROT_NONE) != 0) {
    abort();
  }
  data_ = side == kBefore ? map_ + page : map_ + page + body - n;
  memset(data_, 0, n);
}

GuardedBytes::~GuardedBytes() { munmap(map_, mapSize_); }

}  // namespace hevc_test
