// The plain motion-compensation kernels (interpolation, prediction output)
// and the edge emulation table against the standard's fractional sample
// interpolation and weighted sample prediction, written out here with
// unbounded integers, at every bit depth, fraction and block width. Sources
// lie against inaccessible pages, so a read beyond a kernel's reach faults;
// destinations carry canaries.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "hevc/kernels/hevc_kernels.h"
#include "hevc/tests/hevc_guard.h"

namespace {

using hevc_test::GuardedBytes;

const int kDepths[] = {8, 9, 10};
const int kWidths[] = {2, 4, 6, 8, 12, 16, 24, 32, 48, 64};

// The standard's interpolation filter coefficients.
const int kLumaF[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                          {-1, 4, -10, 58, 17, -5, 1, 0},
                          {-1, 4, -11, 40, 40, -11, 4, -1},
                          {0, 1, -5, 17, 58, -10, 4, -1}};
const int kChromaF[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
                            {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2}};

int Load(const uint8_t* p, int bs) { return bs == 1 ? p[0] : p[0] | (p[1] << 8); }
void Store(uint8_t* p, int bs, int v) {
  p[0] = static_cast<uint8_t>(v);
  if (bs == 2) p[1] = static_cast<uint8_t>(v >> 8);
}

// A reference area of (w + before + after) x (h + above + below) samples in
// guarded memory, rows exactly rowStep bytes apart; the kernels get rowBytes,
// one more for 16-bit samples (an odd stride, whose low bit they clear), the guard page on `side`
// (at most one byte of slack keeps 16-bit samples aligned).
struct RefArea {
  RefArea(int w, int h, int before, int after, int above, int below, int bitDepth,
          GuardedBytes::Side side, std::mt19937& rng, int pattern)
      : bs(bitDepth > 8 ? 2 : 1),
        cols(w + before + after),
        rows(h + above + below),
        left(before),
        top(above),
        rowBytes(cols * bs + (bs == 2 ? 1 : 0)),
        rowStep(cols * bs),
        mem((static_cast<size_t>(rowStep) * (rows - 1) + static_cast<size_t>(cols) * bs + 1) &
                ~size_t{1},
            side) {
    const int maxv = (1 << bitDepth) - 1;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        int v = static_cast<int>(rng() % (maxv + 1));
        if (pattern == 1) v = (rng() & 1) ? maxv : 0;
        if (pattern == 2) v = maxv;
        Store(At(x - left, y - top), bs, v);
      }
    }
  }
  uint8_t* At(int x, int y) {
    return mem.data() + static_cast<ptrdiff_t>(y + top) * rowStep + (x + left) * bs;
  }
  int S(int x, int y) { return Load(At(x, y), bs); }
  int bs, cols, rows, left, top, rowBytes, rowStep;
  GuardedBytes mem;
};

// The standard's predSampleLX before weighting for block sample (x, y):
// luma with quarter fractions (n = 8 taps) or chroma with eighth fractions.
int64_t RefInterp(RefArea& a, bool luma, int fx, int fy, int x, int y, int bitDepth) {
  const int shift1 = bitDepth - 8, shift3 = 14 - bitDepth;
  const int n = luma ? 8 : 4, before = luma ? 3 : 1;
  auto coef = [&](int f, int k) { return luma ? kLumaF[f][k] : kChromaF[f][k]; };
  if (fx == 0 && fy == 0) return static_cast<int64_t>(a.S(x, y)) << shift3;
  auto hor = [&](int yy) {
    int64_t sum = 0;
    for (int k = 0; k < n; ++k) sum += coef(fx, k) * a.S(x + k - before, yy);
    return sum >> shift1;
  };
  if (fy == 0) return hor(y);
  if (fx == 0) {
    int64_t sum = 0;
    for (int k = 0; k < n; ++k) sum += coef(fy, k) * a.S(x, y + k - before);
    return sum >> shift1;
  }
  int64_t sum = 0;
  for (int k = 0; k < n; ++k) sum += coef(fy, k) * hor(y + k - before);
  return sum >> 6;
}

// An intermediate block holds the standard's value modulo 2^16.
int16_t Wrapped(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xffff)); }

// Every fraction pair of both planes at every depth, each over two block
// widths (all ten classes appear) with random, two-level and flat content,
// the reference area's guard page below and then above it.
TEST(HevcMcKernels, InterpolationMatchesTheStandardAtEveryFraction) {
  std::mt19937 rng(61);
  int run = 0;
  for (const int bitDepth : kDepths) {
    HevcTransformFilterTable t;
    HevcDsp_InitTransformFilterTable(&t, bitDepth, 0);
    for (const bool luma : {true, false}) {
      const int fracs = luma ? 4 : 8;
      for (int fy = 0; fy < fracs; ++fy) {
        for (int fx = 0; fx < fracs; ++fx) {
          for (int pass = 0; pass < 2; ++pass, ++run) {
            const int w = kWidths[(run * 7 + pass * 3) % 10];
            const int h = 1 + static_cast<int>(rng() % 64);
            const int reachBefore = luma ? 3 : 1, reachAfter = luma ? 4 : 2;
            const auto side = pass == 0 ? GuardedBytes::kAfter : GuardedBytes::kBefore;
            RefArea a(w, h, fx ? reachBefore : 0, fx ? reachAfter : 0, fy ? reachBefore : 0,
                      fy ? reachAfter : 0, bitDepth, side, rng, run % 3);
            std::vector<int16_t> out(64 * 66, 0x5a5a);
            const int v = (fx != 0) + 2 * (fy != 0);
            const int c = HevcMcWidthClassTable[w];
            const HevcInterpFn fn = luma ? t.lumaInterp[c][v] : t.chromaInterp[c][v];
            fn(out.data() + 64, 64, a.At(0, 0), a.rowBytes, h, fx, fy, w);
            for (int y = -1; y <= h; ++y) {
              for (int x = 0; x < 64; ++x) {
                const int16_t got = out[(y + 1) * 64 + x];
                const bool inside = y >= 0 && y < h && x < w;
                const int16_t want =
                    inside ? Wrapped(RefInterp(a, luma, fx, fy, x, y, bitDepth)) : 0x5a5a;
                ASSERT_EQ(got, want)
                    << "depth " << bitDepth << (luma ? " luma" : " chroma") << " frac " << fx << ","
                    << fy << " size " << w << "x" << h << " at " << x << "," << y;
              }
            }
          }
        }
      }
    }
  }
}

// The luma half/half position over content that drives the second pass to
// its maximum: the standard's value exceeds 16 bits, and uni- and bi-
// prediction from the intermediate give the standard's samples.
TEST(HevcMcKernels, TwoDirectionPeakKeepsTheStandardsValue) {
  for (const int bitDepth : kDepths) {
    HevcTransformFilterTable t;
    HevcDsp_InitTransformFilterTable(&t, bitDepth, 0);
    std::mt19937 rng(5);
    RefArea a(4, 4, 3, 4, 3, 4, bitDepth, GuardedBytes::kAfter, rng, 0);
    const int maxv = (1 << bitDepth) - 1;
    auto positive = [](int i) { return i == -2 || i == 0 || i == 1 || i == 3; };
    for (int y = -3; y < 8; ++y) {
      for (int x = -3; x < 8; ++x) Store(a.At(x, y), a.bs, positive(x) == positive(y) ? maxv : 0);
    }
    const int64_t peak = RefInterp(a, true, 2, 2, 0, 0, bitDepth);
    ASSERT_GT(peak, 32767);
    alignas(16) int16_t mid[64 * 4];
    alignas(16) int16_t low[64 * 4];
    t.lumaInterp[1][3](mid, 64, a.At(0, 0), a.rowBytes, 4, 2, 2, 4);
    for (auto& v : low) v = static_cast<int16_t>(-16000);
    const int shift = 14 - bitDepth;
    auto clip = [&](int64_t v) { return v < 0 ? 0 : (v > maxv ? maxv : static_cast<int>(v)); };
    uint8_t dst[8] = {};
    t.putBi[1](dst, 8, mid, low, 64, 1, 1);
    EXPECT_EQ(Load(dst, a.bs), clip((peak - 16000 + (1 << shift)) >> (shift + 1)));
    t.putWeightedUni[1](0, -1, 0, dst, 8, mid, 64, 1, 1);
    EXPECT_EQ(Load(dst, a.bs), 0);
    t.putWeightedBi[1](2, 3, 4, 0, 5, dst, 8, mid, low, 64, 1, 1);
    const int64_t o1 = int64_t{5} << (bitDepth - 8), wd = 2 + shift;
    EXPECT_EQ(Load(dst, a.bs), clip((peak * 3 + (-16000) * 4 + ((o1 + 1) << wd)) >> (wd + 1)));
  }
}

// The four output groups at every position and depth against the standard's
// default and explicit weighted sample prediction (64-bit reference), over
// intermediates spanning the whole range the interpolation produces and
// weights and offsets up to the 16-bit extremes; odd byte strides for 16-bit
// samples, canaries beside and below the block.
TEST(HevcMcKernels, OutputsMatchTheStandardsWeightedPrediction) {
  std::mt19937 rng(62);
  for (const int bitDepth : kDepths) {
    HevcTransformFilterTable t;
    HevcDsp_InitTransformFilterTable(&t, bitDepth, 0);
    const int bs = bitDepth > 8 ? 2 : 1, maxv = (1 << bitDepth) - 1, shift = 14 - bitDepth;
    auto clip = [&](int64_t v) { return v < 0 ? 0 : (v > maxv ? maxv : static_cast<int>(v)); };
    for (int group = 0; group < 4; ++group) {
      for (int i = 0; i < 20; ++i) {
        const int w = kWidths[i % 10];
        const int h = 1 + static_cast<int>(rng() % 64);
        int p = 0;
        while (((w >> (p + 1)) & 1) == 0) ++p;
        std::vector<int64_t> va(64 * h), vb(64 * h);
        std::vector<int16_t> a(64 * h), b(64 * h);
        for (size_t k = 0; k < va.size(); ++k) {
          const int pick = static_cast<int>(rng() % 8);
          auto val = [&]() -> int64_t {
            if (pick == 0) return 33247;
            if (pick == 1) return -16880;
            return -16880 + static_cast<int64_t>(rng() % (33247 + 16880 + 1));
          };
          va[k] = val();
          vb[k] = val();
          a[k] = Wrapped(va[k]);
          b[k] = Wrapped(vb[k]);
        }
        const int denom = static_cast<int>(rng() % 8);
        const bool extreme = i % 4 == 3;
        auto weight = [&]() {
          return extreme ? ((rng() & 1) ? 32767 : -32768) : static_cast<int>(rng() % 256) - 128;
        };
        auto offset = [&]() {
          return extreme ? ((rng() & 1) ? 32767 : -32768) : static_cast<int>(rng() % 256) - 128;
        };
        const int w0 = weight(), w1 = weight(), o0 = offset(), o1 = offset();
        const int rowBytes = (w + 3) * bs + (bs == 2 ? 1 : 0);
        std::vector<uint8_t> dst(static_cast<size_t>(rowBytes) * (h + 1), 0xa5);
        switch (group) {
          case 0:
            t.putUni[p](dst.data(), rowBytes, a.data(), 64, w, h);
            break;
          case 1:
            t.putBi[p](dst.data(), rowBytes, a.data(), b.data(), 64, w, h);
            break;
          case 2:
            t.putWeightedUni[p](denom, w0, o0, dst.data(), rowBytes, a.data(), 64, w, h);
            break;
          default:
            t.putWeightedBi[p](denom, w0, w1, o0, o1, dst.data(), rowBytes, a.data(), b.data(), 64,
                               w, h);
        }
        const int64_t wd = denom + shift;
        const int64_t s0 = o0 * (int64_t{1} << (bitDepth - 8));
        const int64_t s1 = o1 * (int64_t{1} << (bitDepth - 8));
        const int evenRow = rowBytes & ~(bs - 1);
        for (int y = 0; y <= h; ++y) {
          for (int x = 0; x < w + 3; ++x) {
            const uint8_t* q = dst.data() + static_cast<size_t>(y) * evenRow + x * bs;
            int want = bs == 1 ? 0xa5 : 0xa5a5;
            if (y < h && x < w) {
              const int64_t A = va[y * 64 + x], Bv = vb[y * 64 + x];
              if (group == 0) want = clip((A + (1 << (shift - 1))) >> shift);
              if (group == 1) want = clip((A + Bv + (1 << shift)) >> (shift + 1));
              if (group == 2) want = clip(((A * w0 + (int64_t{1} << (wd - 1))) >> wd) + s0);
              if (group == 3)
                want = clip((A * w0 + Bv * w1 + (s0 + s1 + 1) * (int64_t{1} << wd)) >> (wd + 1));
            }
            ASSERT_EQ(Load(q, bs), want) << "depth " << bitDepth << " group " << group << " " << w
                                         << "x" << h << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// Edge emulation: every output sample is the picture sample at the clamped
// coordinates, for blocks inside, across each edge, wholly outside on every
// side and far away, on pictures one sample wide or high; the picture lies
// against an inaccessible page on either side, so no read leaves it.
TEST(HevcEdgeEmulation, CopiesTheClampedPictureArea) {
  struct Case {
    int picW, picH, bw, bh, x, y;
  };
  const Case cases[] = {{40, 30, 15, 15, 5, 5},
                        {40, 30, 15, 15, -3, -3},
                        {40, 30, 15, 15, 30, 20},
                        {40, 30, 71, 71, -20, -20},
                        {40, 30, 11, 11, 3, -40},
                        {40, 30, 11, 11, -50, 4},
                        {40, 30, 11, 11, 60, 70},
                        {40, 30, 11, 11, -60, -70},
                        {1, 9, 7, 11, -3, -3},
                        {9, 1, 11, 7, 2, -2},
                        {40, 30, 7, 7, 1 << 30, -(1 << 30)},
                        {40, 30, 7, 7, 0, 0},
                        {40, 30, 7, 7, 39, 29}};
  std::mt19937 rng(63);
  for (const int bitDepth : kDepths) {
    HevcEdgeEmulationTable t;
    HevcDsp_InitEdgeEmulationTable(&t, bitDepth);
    const int bs = bitDepth > 8 ? 2 : 1;
    for (const auto side : {GuardedBytes::kBefore, GuardedBytes::kAfter}) {
      for (const Case& c : cases) {
        GuardedBytes pic(static_cast<size_t>(c.picW) * c.picH * bs, side);
        for (size_t k = 0; k < pic.size(); ++k) pic.data()[k] = static_cast<uint8_t>(rng());
        if (bs == 2) {
          for (size_t k = 1; k < pic.size(); k += 2) pic.data()[k] &= 3;
        }
        const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(c.picW) * bs;
        const uintptr_t at = reinterpret_cast<uintptr_t>(pic.data()) +
                             static_cast<uintptr_t>(static_cast<int64_t>(c.y) * rowBytes +
                                                    static_cast<int64_t>(c.x) * bs);
        std::vector<uint8_t> dst(80 * bs * (c.bh + 1), 0x3c);
        t.emulateEdge(dst.data(), reinterpret_cast<const uint8_t*>(at), 80 * bs, rowBytes, c.bw,
                      c.bh, c.x, c.y, c.picW, c.picH);
        for (int j = 0; j <= c.bh; ++j) {
          for (int i = 0; i < 80; ++i) {
            int want = bs == 1 ? 0x3c : 0x3c3c;
            if (i < c.bw && j < c.bh) {
              const int64_t cx =
                  std::min<int64_t>(std::max<int64_t>(int64_t{c.x} + i, 0), c.picW - 1);
              const int64_t cy =
                  std::min<int64_t>(std::max<int64_t>(int64_t{c.y} + j, 0), c.picH - 1);
              want = Load(pic.data() + cy * rowBytes + cx * bs, bs);
            }
            ASSERT_EQ(Load(dst.data() + (j * 80 + i) * bs, bs), want)
                << "depth " << bitDepth << " case " << (&c - cases) << " at " << i << "," << j;
          }
        }
      }
    }
    // An empty picture writes nothing.
    uint8_t one[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    t.emulateEdge(out, one, 4, 4, 2, 2, 0, 0, 0, 5);
    t.emulateEdge(out, one, 4, 4, 2, 2, 0, 0, 5, 0);
    EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 36);
  }
}

}  // namespace
