// The plain members of the resizer's kernel table and the table fill.
#include "imaging/src/resize_kernels.h"

#include <mutex>

#include "studio_cpu.h"

void ResizeHorizontal_C(const uint8_t* src, int16_t* dst, const int32_t* start, const int16_t* coef,
                        int32_t taps, int32_t count) {
  constexpr int shift = kResizeTapBits - kResizeMidBits;
  for (int32_t j = 0; j < count; ++j) {
    const uint8_t* s = src + start[j];
    const int16_t* c = coef + static_cast<int64_t>(j) * taps;
    // Starts at half of the final divisor so the shift rounds to nearest. A flat row of 200 sums
    // to 200 x 16384 and is stored as 25600, which is 200 x 128.
    int32_t acc = 1 << (shift - 1);
    for (int32_t t = 0; t < taps; ++t) acc += c[t] * s[t];
    dst[j] = static_cast<int16_t>(acc >> shift);
  }
}

void ResizeGrouped_C(const uint8_t* src, int16_t* dst, const int32_t* base, const uint8_t* offset,
                     const int16_t* coef, int32_t pairs, int32_t count) {
  constexpr int shift = kResizeTapBits - kResizeMidBits;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t g = j / 4, k = j % 4;
    const uint8_t* s = src + base[g] + offset[j];
    // Each pair of taps takes eight values, two for each of the group's four outputs. With pairs =
    // 2, output 6 is g = 1, k = 2, so its taps begin at 20 and its next pair at 28.
    const int16_t* c = coef + static_cast<int64_t>(g) * pairs * 8 + 2 * k;
    int32_t acc = 1 << (shift - 1);
    for (int32_t p = 0; p < pairs; ++p) acc += c[8 * p] * s[2 * p] + c[8 * p + 1] * s[2 * p + 1];
    dst[j] = static_cast<int16_t>(acc >> shift);
  }
}

void ResizeVertical_C(const int16_t* const* rows, const int16_t* coef, int32_t taps, uint8_t* dst,
                      int32_t width) {
  constexpr int shift = kResizeTapBits + kResizeMidBits;
  for (int32_t x = 0; x < width; ++x) {
    // The shift of 21 removes the tap bits and the horizontal pass's fraction bits together: a
    // column of 25600 comes back as 200.
    int32_t acc = 1 << (shift - 1);
    for (int32_t t = 0; t < taps; ++t) acc += coef[t] * rows[t][x];
    acc >>= shift;
    dst[x] = static_cast<uint8_t>(acc < 0 ? 0 : (acc > 255 ? 255 : acc));
  }
}

void ResizeKernels_Fill(ResizeKernelTable* t, uint32_t features) {
  t->horizontal = ResizeHorizontal_C;
  t->grouped = ResizeGrouped_C;
  t->vertical = ResizeVertical_C;
  // Each tier overwrites all three slots, and AVX2 is reached only when both SSE bits are set too.
  if (!(features & STUDIO_CPU_SSE2) || !(features & STUDIO_CPU_SSE41)) return;
  t->horizontal = ResizeHorizontal_Sse41;
  t->grouped = ResizeGrouped_Sse41;
  t->vertical = ResizeVertical_Sse41;
  if (!(features & STUDIO_CPU_AVX2)) return;
  t->horizontal = ResizeHorizontal_Avx2;
  t->grouped = ResizeGrouped_Avx2;
  t->vertical = ResizeVertical_Avx2;
}

namespace {

// One table per tier level (plain, SSE4.1, AVX2), filled on first use.
struct LevelTable {
  std::once_flag once;
  ResizeKernelTable table;
};
LevelTable g_levels[3];

}  // namespace

const ResizeKernelTable* ResizeKernels_Install() {
  const uint32_t word = StudioCpu_Features();
  int level = 0;
  // These tests must match those in ResizeKernels_Fill, or a level's table would depend on which
  // feature word filled it first.
  if ((word & STUDIO_CPU_SSE2) && (word & STUDIO_CPU_SSE41)) level = (word & STUDIO_CPU_AVX2) ? 2 : 1;
  LevelTable& entry = g_levels[level];
  // Threads arriving during the first fill wait for it; afterwards the table is only read, so
  // callers need no lock.
  std::call_once(entry.once, ResizeKernels_Fill, &entry.table, word);
  return &entry.table;
}
