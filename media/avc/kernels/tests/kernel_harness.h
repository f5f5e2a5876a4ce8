// The kernel test harness shared by every H.264 kernel family: seeded inputs,
// worst-case fills, canary-guarded destinations, read-window guards, processor
// tiers and a benchmark mode.
//
// How a kernel family uses it:
// - Tests are ordinary GoogleTest cases (their names are the named cases;
//   --gtest_filter selects them). Inputs come from Rng::ForCase, so every case
//   is reproducible alone; --seed=N changes all of them.
// - Destinations are Surfaces with margins filled with random canary bytes;
//   ExpectOnlyBlockChanged proves that nothing beside the block was written.
// - CheckReadWindow proves that a kernel reads nothing outside the window its
//   contract allows: bytes outside the window are changed between two runs
//   (the output must not move), and the window's bounding box is laid against
//   inaccessible pages on each side, with positive and negative strides, so a
//   stray read faults at once.
// - The kernels of a table slot come from the decoder's real table fill, run
//   once per tier (TierTable): SlotVariants lists the plain kernel and, for
//   each tier whose fill changed the slot, that tier's kernel, so only what a
//   tier changed is checked against the plain kernel. ForEachRunnableTier runs
//   the tiers this processor (and the tier mask) can run and reports the test
//   as skipped, with the reason, when a listed tier could not run. Comparing a
//   tier with the plain kernel is the family's own loop over the same inputs.
// - BenchRegistry collects timing closures per kernel and tier; the harness
//   main runs them with --bench instead of the tests.
#ifndef MEDIA_AVC_KERNELS_TESTS_KERNEL_HARNESS_H
#define MEDIA_AVC_KERNELS_TESTS_KERNEL_HARNESS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "avc/avc_dsp.h"
#include "avc/kernels/avc_kernels.h"
#include "studio_cpu.h"

namespace kernel_test {

// ---------------------------------------------------------------------------
// Random numbers

// The seed every case starts from: 1 unless --seed=N was given.
uint64_t BaseSeed();
void SetBaseSeed(uint64_t seed);

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  // A generator for one named case: the base seed mixed with the name.
  static Rng ForCase(const std::string& name);

  uint64_t Next();
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }
  // Uniform in lo..hi (inclusive).
  int Range(int lo, int hi);

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------
// Sample fills, from the ordinary to the worst case

enum class Fill {
  kRandom,    // independent random bytes
  kFlat,      // one random value everywhere
  kZero,      // all 0
  kMax,       // all 255
  kExtremes,  // random choice of 0 or 255 per byte
  kPeaks,     // 0/255 tiled so six-tap sums reach their maximum (see FillByte)
  kValleys,   // the inverse of kPeaks: six-tap sums reach their minimum
};

const std::vector<Fill>& AllFills();
const char* FillName(Fill fill);

// The byte of a fill at plane position (x, y). kPeaks tiles with period 6 the
// signs of the taps (1, -5, 20, 20, -5, 1): 255 where the horizontal and the
// vertical tap signs agree, 0 elsewhere, so every sample whose window starts
// on a tile edge sees each positive tap on 255 and each negative one on 0 in
// both directions. `flat` is the value of kFlat.
uint8_t FillByte(Fill fill, int x, int y, uint8_t flat, Rng& rng);

// ---------------------------------------------------------------------------
// Surfaces: 2-D byte areas with margins, any stride sign

class Surface {
 public:
  // width x height samples with marginX more columns on the left and right
  // and marginY more rows above and below. |stride| must be at least
  // width + 2 marginX; a negative stride puts row y + 1 below row y in memory.
  // The allocation is exactly as large as the rows need, so a read past the
  // last margin byte leaves the heap block.
  Surface(int width, int height, int32_t stride, int marginX, int marginY);
  Surface(int width, int height, int32_t stride, int margin)
      : Surface(width, height, stride, margin, margin) {}

  int width() const { return width_; }
  int height() const { return height_; }
  int32_t stride() const { return stride_; }

  // Sample (x, y); x and y may reach into the margin.
  uint8_t* At(int x, int y);
  const uint8_t* At(int x, int y) const;

  // Fills every byte, margins included.
  void Fill(kernel_test::Fill fill, Rng& rng);
  void FillRandom(Rng& rng) { Fill(Fill::kRandom, rng); }

  // The w x h block at (x, y), rows packed.
  std::vector<uint8_t> Block(int x, int y, int w, int h) const;

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  ptrdiff_t Offset(int x, int y) const;

  int width_, height_, marginX_, marginY_;
  int32_t stride_;
  std::vector<uint8_t> bytes_;
};

// Expects the w x h block at (x, y) of `actual` to equal `expected` (rows
// packed); reports the first differing sample with its position.
void ExpectBlockEquals(const std::vector<uint8_t>& expected, const Surface& actual, int x, int y,
                       int w, int h);
void ExpectBytesEqual(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                      int rowLength);

// Expects every byte of `after` outside the w x h block at (x, y) to equal the
// same byte of `before` (the canaries around a destination block).
void ExpectOnlyBlockChanged(const Surface& before, const Surface& after, int x, int y, int w,
                            int h);

// ---------------------------------------------------------------------------
// Read windows and guards

// An inclusive rectangle of columns x0..x1 and rows y0..y1.
struct Rect {
  int x0, y0, x1, y1;
};

// The set of samples a kernel may read: a union of rectangles, relative to
// the pointer the kernel is given.
class ReadWindow {
 public:
  ReadWindow() = default;
  ReadWindow(std::initializer_list<Rect> rects) : rects_(rects) {}
  void Add(const Rect& r) { rects_.push_back(r); }
  bool Contains(int x, int y) const;
  Rect Bounds() const;
  // Moves every rectangle by (dx, dy).
  ReadWindow Shifted(int dx, int dy) const;

 private:
  std::vector<Rect> rects_;
};

// A kernel call under a read guard: given the source pointer and the source
// stride, calls the kernel and returns the bytes it produced. It must build
// any destination afresh, so that equal inputs give equal outputs.
using GuardedRun = std::function<std::vector<uint8_t>(const uint8_t* src, int32_t stride)>;

// Runs `run` on sources whose window samples are fixed by `contentSeed`:
// twice with different bytes around the window (the outputs must be equal),
// then with the window's bounding box against inaccessible pages on its left,
// right, top and bottom, for a positive and a negative stride (a read outside
// the box faults; the outputs must equal the first run's). Returns the output
// of the first run. With `writable` the guarded rows stay writable, for
// kernels that filter their source in place (the run may cast away const).
std::vector<uint8_t> CheckReadWindow(const ReadWindow& window, uint64_t contentSeed,
                                     const GuardedRun& run, bool writable = false);

// n readable bytes with an inaccessible page right before the first byte
// (kBefore) or right after the last (kAfter): a kernel that reads one byte
// too far faults.
class GuardedSpan {
 public:
  enum Side { kBefore, kAfter };
  GuardedSpan(size_t n, Side side);
  ~GuardedSpan();
  GuardedSpan(const GuardedSpan&) = delete;
  GuardedSpan& operator=(const GuardedSpan&) = delete;
  uint8_t* data() { return data_; }

 private:
  uint8_t* map_ = nullptr;
  size_t mapSize_ = 0;
  uint8_t* data_ = nullptr;
};

// ---------------------------------------------------------------------------
// Tiers

struct Tier {
  const char* name;  // a StudioCpu_MaskFromName name
  uint32_t feature;  // STUDIO_CPU_* bit; 0 for the plain tier
};

constexpr Tier kPlain{"plain", 0};
constexpr Tier kMmx{"mmx", STUDIO_CPU_MMX};
constexpr Tier kSse{"sse", STUDIO_CPU_SSE};
constexpr Tier kSse2{"sse2", STUDIO_CPU_SSE2};
constexpr Tier kAvx2{"avx2", STUDIO_CPU_AVX2};

// The tiers the decoder has kernels for, lowest first.
const std::vector<Tier>& KernelTiers();

// True when the processor offers the tier and the tier mask allows it.
bool TierRunnable(const Tier& tier);
// Why the tier cannot run here; empty when it can.
std::string TierMissing(const Tier& tier);

// The decoder's kernel table as its fill makes it for the tier's feature word
// (the tier and every lower one), filled once.
const AvcKernelTable& TierTable(const Tier& tier);

template <class Fn>
struct Variant {
  Tier tier;
  Fn fn;
};

// The kernels of the table slot at byte offset `offset`: the plain kernel,
// then each tier's kernel where that tier's fill changed the slot.
template <class Fn>
std::vector<Variant<Fn>> SlotVariants(size_t offset) {
  auto slot = [offset](const Tier& tier) {
    Fn fn;
    std::memcpy(&fn, reinterpret_cast<const char*>(&TierTable(tier)) + offset, sizeof(fn));
    return fn;
  };
  std::vector<Variant<Fn>> variants = {{kPlain, slot(kPlain)}};
  Fn below = variants[0].fn;
  for (const Tier& tier : KernelTiers()) {
    if (tier.feature == 0) continue;
    const Fn fn = slot(tier);
    if (fn != below) variants.push_back({tier, fn});
    below = fn;
  }
  return variants;
}

// The kernels of the slot named `field` of AvcKernelTable.
#define KERNEL_SLOT_VARIANTS(field) \
  ::kernel_test::SlotVariants<decltype(AvcKernelTable::field)>(offsetof(AvcKernelTable, field))

// Calls body(variant) under a trace naming the tier, for every runnable tier;
// when a tier could not run, the test is reported as skipped with the reason
// (after the runnable tiers were checked).
template <class Fn, class Body>
void ForEachRunnableTier(const std::vector<Variant<Fn>>& variants, Body body) {
  std::string missing;
  for (const Variant<Fn>& v : variants) {
    if (!TierRunnable(v.tier)) {
      missing += (missing.empty() ? "" : "; ") + TierMissing(v.tier);
      continue;
    }
    SCOPED_TRACE(std::string("tier ") + v.tier.name);
    body(v);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (!missing.empty() && !::testing::Test::IsSkipped()) GTEST_SKIP() << missing;
}

// ---------------------------------------------------------------------------
// Benchmarks

// A benchmark call: one kernel call per invocation; `i` counts the calls so a
// case can vary its inputs (for instance the vector's fraction).
using BenchCall = std::function<void(uint32_t i)>;

class BenchRegistry {
 public:
  static BenchRegistry& Get();
  // A family registers its setup at static initialisation; setups run only in
  // benchmark mode, so tests allocate nothing for benchmarks.
  int AddSetup(void (*setup)());
  void Add(const std::string& kernel, const Tier& tier, BenchCall call);
  // Runs every setup, then times each registered kernel and runnable tier
  // whose kernel name contains `filter` for about `msPerCase` milliseconds,
  // and prints nanoseconds per call and the speed-up over the plain tier.
  int Run(const std::string& filter, double msPerCase);

 private:
  struct Entry {
    std::string kernel;
    Tier tier;
    BenchCall call;
  };
  std::vector<void (*)()> setups_;
  std::vector<Entry> entries_;
};

}  // namespace kernel_test

#endif  // MEDIA_AVC_KERNELS_TESTS_KERNEL_HARNESS_H
