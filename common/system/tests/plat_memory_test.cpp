/*
 * Checks aligned allocation and the probes that tell whether memory can be read or written. The
 * allocation cases run from a table, with one more for a size close to SIZE_MAX. The probes run
 * against pages whose protection the test sets itself, so the expected answers are known.
 */
#include "plat.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

TEST(PlatMemory, AlignedAllocHonoursAlignment) {
  // multiple is what the address must be divisible by. It can exceed the request: alignment 2 must
  // give 4, and 1 must give 8.
  struct Case {
    size_t size, alignment;
    bool ok;
    size_t multiple;
  };
  const Case cases[] = {
      {100, 64, true, 64}, {100, 48, false, 0}, {100, 2, true, 4},   {1, 1, true, 8},
      {0, 16, true, 16},   {4096, 4096, true, 4096}, {100, 0, false, 0},
  };
  for (const Case& c : cases) {
    void* p = Plat_AlignedAlloc(c.size, c.alignment);
    if (!c.ok) {
      EXPECT_EQ(p, nullptr) << c.size << "/" << c.alignment;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.size << "/" << c.alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.multiple, 0u);
    std::memset(p, 0xAB, c.size);  // the whole block is usable (ASan checks it)
    Plat_AlignedFree(p);
  }
  Plat_AlignedFree(nullptr);
}

TEST(PlatMemory, AlignedAllocRefusesSizesThatOverflow) {
  // Adding 64 bytes of padding to this size would wrap round to a small number, so the request has
  // to fail.
  EXPECT_EQ(Plat_AlignedAlloc(SIZE_MAX - 8, 64), nullptr);
}

TEST(PlatMemory, PointerProbesFollowTheMemoryMap) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Three adjoining pages: the first stays writable, the second becomes read-only and the third
  // allows no access.
  uint8_t* region = static_cast<uint8_t*>(
      mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region + page, page, PROT_READ), 0);
  ASSERT_EQ(mprotect(region + 2 * page, page, PROT_NONE), 0);

  EXPECT_EQ(Plat_IsBadReadPtr(region, page), 0);
  EXPECT_EQ(Plat_IsBadWritePtr(region, page), 0);
  EXPECT_EQ(Plat_IsBadReadPtr(region, 2 * page), 0);       // spans two readable mappings
  EXPECT_NE(Plat_IsBadWritePtr(region, 2 * page), 0);      // second page is read-only
  // The first byte is the last readable one, the second lies in the closed page.
  EXPECT_NE(Plat_IsBadReadPtr(region + 2 * page - 1, 2), 0);  // runs into the no-access page
  EXPECT_NE(Plat_IsBadReadPtr(nullptr, 1), 0);
  // A range of no bytes touches nothing, so even null passes.
  EXPECT_EQ(Plat_IsBadReadPtr(nullptr, 0), 0);
  munmap(region, 3 * page);
}
