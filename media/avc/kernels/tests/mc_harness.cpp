/*
 * Checks block motion compensation kernels in three ways and registers them for timing. One check
 * compares the output with a reference prediction over a fixed grid of strides, fills and vectors.
 * Another confines the source reads to the samples that the vector's fraction needs, and a third
 * runs the tiers above plain against the plain kernel on random inputs. The kernels come from
 * entry.variants, where the tier comparison expects the plain one first. Source and destination
 * surfaces come from common builders, whose borders must hold the largest vector offset plus the
 * reach of the filter.
 */
#include "avc/kernels/tests/mc_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "avc/kernels/tests/h264_reference.h"

namespace kernel_test {

namespace {

// One whole sample in vector units, which is also the number of fractions.
int Unit(const McEntryUnderTest& entry) { return entry.chroma ? 8 : 4; }

// Source planes leave room for whole-sample offsets of -4..+3 around the block
// and for the filter taps beyond them.
constexpr int kSourceBorder = 12;
// Lies outside the border, so a source has 12 + 4 = 16 filled bytes on each side of the block.
constexpr int kSourceMargin = 4;
// Canary columns and rows around a destination block.
constexpr int kCanaryRows = 3;
constexpr int kCanaryColumns = 5;

struct StridePair {
  int32_t src, dst;
};

// Odd source strides and one even; destination strides equal to the block
// width, odd, and 16 (the callers' scratch blocks); negative ones where the
// entry allows them.
std::vector<StridePair> StridePairs(const McEntryUnderTest& entry) {
  const int bytes = entry.BlockBytes();
  // Smallest pitch that Surface accepts for MakeSource: a 16-byte block needs 16 + 24 + 8 = 48.
  // Or-ing with 1 below makes a stride odd without dropping under this minimum.
  const int32_t minSrc = bytes + 2 * kSourceBorder + 2 * kSourceMargin;
  const int32_t minDst = bytes + 2 * kCanaryColumns;
  std::vector<StridePair> pairs = {
      {minSrc | 1, bytes},
      {(minSrc + 12) | 1, (minDst + 6) | 1},
      {2 * minSrc, std::max(16, bytes)},
  };
  // For a 16-byte block this adds strides -49 and -27, the latter still leaving five canary
  // columns on each side.
  if (entry.negativeStrides) pairs.push_back({-(minSrc | 1), -(minDst | 1)});
  return pairs;
}

Surface MakeSource(const McEntryUnderTest& entry, int32_t stride) {
  return Surface(entry.BlockBytes() + 2 * kSourceBorder, entry.height + 2 * kSourceBorder, stride,
                 kSourceMargin);
}

// A destination surface whose block sits at (0, 0), with canary columns when
// the stride leaves room for them and canary rows always.
Surface MakeDestination(const McEntryUnderTest& entry, int32_t stride) {
  const int bytes = entry.BlockBytes();
  const int32_t pitch = stride < 0 ? -stride : stride;
  // The spare bytes of a row are split between both sides, so the margins never exceed the stride.
  // An 8-byte block at stride 16 gets 4 columns, and a stride equal to the block width gets none.
  // The absolute pitch keeps the count from going negative for a negative stride.
  const int columns = std::min(kCanaryColumns, (pitch - bytes) / 2);
  return Surface(bytes, entry.height, stride, columns, kCanaryRows);
}

// Gives the plain prediction only; CheckMcEntry folds in the old destination bytes for averaging
// entries.
std::vector<uint8_t> Reference(const McEntryUnderTest& entry, const uint8_t* src, int32_t stride,
                               AvcMotionVector mv) {
  return entry.chroma ? RefChromaBlock(src, stride, mv, entry.width, entry.height)
                      : RefLumaBlock(src, stride, mv, entry.width, entry.height);
}

std::string CaseText(AvcMotionVector mv, const char* fill, StridePair strides) {
  std::ostringstream s;
  s << "mv (" << mv.x << ", " << mv.y << "), fill " << fill << ", strides " << strides.src << "/"
    << strides.dst;
  return s.str();
}

}  // namespace

ReadWindow McReadWindow(const McEntryUnderTest& entry, AvcMotionVector mv) {
  const int w = entry.width, h = entry.height;
  if (entry.chroma) {
    // Chroma steps two bytes per sample, so the column shift is doubled. The window is one sample
    // wider and one row taller than the block, whatever the fraction.
    return ReadWindow{{0, 0, 2 * w + 1, h}}.Shifted(2 * (mv.x >> 3), mv.y >> 3);
  }
  const Rect full{0, 0, w - 1, h - 1};
  // The six taps reach from 2 samples before to 3 after, so the last column w - 1 needs samples up
  // to w + 2.
  const Rect b{-2, 0, w + 2, h - 1};     // horizontal half samples of rows 0..h-1
  const Rect s{-2, 1, w + 2, h};         // ... of the row below
  const Rect hv{0, -2, w - 1, h + 2};    // vertical half samples of columns 0..w-1
  const Rect m{1, -2, w, h + 2};         // ... of the column to the right
  const Rect box{-2, -2, w + 2, h + 2};  // everything the centre sample needs
  ReadWindow window;
  // Indexes the quarter position as fx + 4 * fy: fraction (3, 1) gives 7, which needs the row half
  // samples and the column half samples to the right. The default takes 6, 9, 10, 11 and 14, the
  // positions involving the centre sample.
  switch ((mv.x & 3) + 4 * (mv.y & 3)) {
    case 0: window = {full}; break;
    case 1:
    case 2:
    case 3: window = {b}; break;
    case 4:
    case 8:
    case 12: window = {hv}; break;
    case 5: window = {b, hv}; break;
    case 7: window = {b, m}; break;
    case 13: window = {s, hv}; break;
    case 15: window = {s, m}; break;
    default: window = {box}; break;
  }
  // The shift rounds down and the mask above keeps the fraction non-negative, so mv.x = -5 means
  // whole offset -2 and fraction 3.
  return window.Shifted(mv.x >> 2, mv.y >> 2);
}

void CheckMcEntry(const McEntryUnderTest& entry) {
  const int unit = Unit(entry);
  const int bytes = entry.BlockBytes();
  static const int kOffsets[][2] = {{0, 0}, {-1, -1}, {2, -3}, {-4, 1}};
  ForEachRunnableTier(entry.variants, [&](const Variant<AvcMcEntry>& v) {
    Rng rng = Rng::ForCase(entry.name + "/standard/" + v.tier.name);
    for (const StridePair& strides : StridePairs(entry)) {
      for (Fill fill : AllFills()) {
        Surface src = MakeSource(entry, strides.src);
        src.Fill(fill, rng);
        const uint8_t* block = src.At(kSourceBorder, kSourceBorder);
        for (const auto& offset : kOffsets) {
          for (int fy = 0; fy < unit; ++fy) {
            for (int fx = 0; fx < unit; ++fx) {
              const AvcMotionVector mv{static_cast<int16_t>(offset[0] * unit + fx),
                                       static_cast<int16_t>(offset[1] * unit + fy)};
              SCOPED_TRACE(CaseText(mv, FillName(fill), strides));
              Surface dst = MakeDestination(entry, strides.dst);
              dst.FillRandom(rng);
              // Copied before the call, because averaging needs the old block and the canary check
              // needs the old margins.
              const Surface before = dst;
              std::vector<uint8_t> expected = Reference(entry, block, strides.src, mv);
              if (entry.average) {
                const std::vector<uint8_t> old = before.Block(0, 0, bytes, entry.height);
                for (size_t i = 0; i < expected.size(); ++i) {
                  // The average rounds halves up: old 10 and predicted 13 give 24 >> 1 = 12.
                  expected[i] = static_cast<uint8_t>((old[i] + expected[i] + 1) >> 1);
                }
              }
              v.fn(block, dst.At(0, 0), strides.src, strides.dst, &mv);
              ExpectBlockEquals(expected, dst, 0, 0, bytes, entry.height);
              ExpectOnlyBlockChanged(before, dst, 0, 0, bytes, entry.height);
              // Leaves only this tier's lambda, so one mismatch does not flood the log; after a
              // non-fatal failure the next tier still runs.
              if (::testing::Test::HasFailure()) return;
            }
          }
        }
      }
    }
  });
}

void CheckMcReadWindows(const McEntryUnderTest& entry) {
  const int unit = Unit(entry);
  const int bytes = entry.BlockBytes();
  ForEachRunnableTier(entry.variants, [&](const Variant<AvcMcEntry>& v) {
    for (int fy = 0; fy < unit; ++fy) {
      for (int fx = 0; fx < unit; ++fx) {
        // Whole-sample offsets of -1 in both directions, so the window lies
        // left of and above the co-located block.
        const AvcMotionVector mv{static_cast<int16_t>(fx - unit), static_cast<int16_t>(fy - unit)};
        SCOPED_TRACE("mv (" + std::to_string(mv.x) + ", " + std::to_string(mv.y) + ")");
        // fx stays below 8, so each fraction gets its own seed. The tier is not part of it, so all
        // tiers see the same contents.
        const uint64_t seed = Rng::ForCase(entry.name + "/window").Next() + fx + 8 * fy;
        CheckReadWindow(McReadWindow(entry, mv), seed, [&](const uint8_t* src, int32_t stride) {
          Surface dst = MakeDestination(entry, bytes);
          // Restarting the generator on each call gives the destination the same old bytes,
          // without which an averaging kernel would return different outputs for equal sources.
          Rng fill(seed);
          dst.FillRandom(fill);
          v.fn(src, dst.At(0, 0), stride, bytes, &mv);
          return dst.Block(0, 0, bytes, entry.height);
        });
        if (::testing::Test::HasFailure()) return;
      }
    }
  });
}

void CheckMcTiersMatchPlain(const McEntryUnderTest& entry, int iterations) {
  const Variant<AvcMcEntry>& plain = entry.variants.front();
  const int unit = Unit(entry);
  const std::vector<StridePair> stridePairs = StridePairs(entry);
  std::string missing;
  // Starts at 1 because variant 0 is the plain kernel itself.
  for (size_t t = 1; t < entry.variants.size(); ++t) {
    const Variant<AvcMcEntry>& v = entry.variants[t];
    if (!TierRunnable(v.tier)) {
      missing += TierMissing(v.tier) + "; ";
      continue;
    }
    SCOPED_TRACE(std::string("tier ") + v.tier.name);
    Rng rng = Rng::ForCase(entry.name + "/tiers/" + v.tier.name);
    for (int i = 0; i < iterations; ++i) {
      const StridePair strides =
          stridePairs[rng.Range(0, static_cast<int>(stridePairs.size()) - 1)];
      const Fill fill = rng.Range(0, 3) == 0 ? Fill::kExtremes : Fill::kRandom;
      // Covers whole offsets -4 to +3 with every fraction, -16..15 for luma. Braces evaluate left
      // to right, so x is drawn before y and the sequence stays reproducible.
      const AvcMotionVector mv{static_cast<int16_t>(rng.Range(-4 * unit, 4 * unit - 1)),
                               static_cast<int16_t>(rng.Range(-4 * unit, 4 * unit - 1))};
      SCOPED_TRACE(CaseText(mv, FillName(fill), strides));
      Surface src = MakeSource(entry, strides.src);
      src.Fill(fill, rng);
      const uint8_t* block = src.At(kSourceBorder, kSourceBorder);
      Surface expected = MakeDestination(entry, strides.dst);
      expected.FillRandom(rng);
      // Both destinations start with identical bytes, margins included, so comparing the whole
      // surfaces also catches a stray write that the plain kernel does not make.
      Surface actual = expected;
      plain.fn(block, expected.At(0, 0), strides.src, strides.dst, &mv);
      v.fn(block, actual.At(0, 0), strides.src, strides.dst, &mv);
      ExpectBytesEqual(expected.bytes(), actual.bytes(), std::abs(strides.dst));
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Skipping comes last so that the runnable tiers are compared first.
  if (!missing.empty()) GTEST_SKIP() << missing;
}

void RegisterMcBenchmarks(const McEntryUnderTest& entry) {
  const int unit = Unit(entry);
  const int32_t srcStride = 2 * entry.BlockBytes() + 64;
  const int32_t dstStride = entry.BlockBytes();
  for (const Variant<AvcMcEntry>& v : entry.variants) {
    // Buffers shared by the closure for the whole benchmark run.
    auto src = std::make_shared<Surface>(MakeSource(entry, srcStride));
    auto dst = std::make_shared<Surface>(MakeDestination(entry, dstStride));
    // The name leaves out the tier, so each tier is timed on the same bytes.
    Rng rng = Rng::ForCase(entry.name + "/bench");
    src->FillRandom(rng);
    dst->FillRandom(rng);
    const AvcMcEntry fn = v.fn;
    // Capturing by value copies the shared pointers, which keeps the buffers alive after this
    // function returns.
    BenchRegistry::Get().Add(entry.name, v.tier, [=](uint32_t i) {
      // Steps through the fractions, x fastest: luma call 5 uses (1, 1), and the cycle repeats
      // after 16 calls.
      const AvcMotionVector mv{static_cast<int16_t>(i % unit),
                               static_cast<int16_t>((i / unit) % unit)};
      fn(src->At(kSourceBorder, kSourceBorder), dst->At(0, 0), srcStride, dstStride, &mv);
    });
  }
}

}  // namespace kernel_test
