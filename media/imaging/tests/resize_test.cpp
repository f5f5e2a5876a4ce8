// The plane resizer: its kernels tier by tier against the plain members, with
// every source and destination laid against inaccessible pages, and whole
// planes against an exact double-precision filter written here from the
// filter's definition (triangle kernel widened by the reduction factor,
// normalised, edge samples repeated), to which every output is within 1.
#include <gtest/gtest.h>
#include <math.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/src/mproc_internal.h"
#include "imaging/src/resize_kernels.h"
#include "studio_cpu.h"

namespace {

// n bytes whose last byte lies right before an inaccessible page (kAfter) or
// whose first byte lies right after one (kBefore).
class Guarded {
 public:
  // Both sides are needed. When n is not a whole number of pages, kAfter leaves slack before the
  // data and kBefore leaves it behind, so each placement catches only the overruns at its own end.
  enum Side { kBefore, kAfter };
  Guarded(size_t n, Side side) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, since protection works by page. With 4096-byte pages, n = 10 gives
    // a body of 4096 and a mapping of 12288, and kAfter puts the data 4086 bytes into the body.
    const size_t body = (n + page - 1) / page * page;
    size_ = body + 2 * page;
    // Everything starts inaccessible and only the middle is opened below, which leaves one closed
    // page at either end.
    void* m = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      ADD_FAILURE() << "mmap failed";
      // map_ and data_ stay null here, and the destructor then has nothing to unmap.
      return;
    }
    map_ = static_cast<uint8_t*>(m);
    mprotect(map_ + page, body, PROT_READ | PROT_WRITE);
    data_ = side == kBefore ? map_ + page : map_ + page + body - n;
  }
  ~Guarded() {
    if (map_) munmap(map_, size_);
  }
  // The object owns its mapping; a copy would unmap it a second time.
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  uint8_t* data() { return data_; }
  // Callers ask for two bytes per word, so the size is even and the address is aligned for int16_t
  // on either side.
  int16_t* words() { return reinterpret_cast<int16_t*>(data_); }

 private:
  uint8_t* map_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The name is what StudioCpu_MaskFromName takes; the feature is the one bit that must be among the
// probed ones for the tier to run.
struct Tier {
  const char* name;
  uint32_t feature;
};
const Tier kTiers[] = {{"sse41", STUDIO_CPU_SSE41}, {"avx2", STUDIO_CPU_AVX2}};

// Runs body(table) for every vector tier this processor has; reports the
// test as skipped, after the others ran, when a tier is missing.
template <class Body>
void ForEachVectorTier(Body body) {
  std::string missing;
  for (const Tier& tier : kTiers) {
    uint32_t mask = 0;
    ASSERT_TRUE(StudioCpu_MaskFromName(tier.name, &mask));
    if (!(StudioCpu_Probed() & tier.feature)) {
      missing += std::string(missing.empty() ? "" : "; ") + "the processor has no " + tier.name;
      continue;
    }
    ResizeKernelTable table;
    // The tier's mask is cut down to what the processor reports, so the table is not filled for
    // features it lacks.
    ResizeKernels_Fill(&table, StudioCpu_Probed() & mask);
    SCOPED_TRACE(std::string("tier ") + tier.name);
    body(table);
    // An ASSERT inside body only returns from body, so the loop has to look for the failure itself
    // before it goes on to the next tier.
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (!missing.empty()) GTEST_SKIP() << missing;
}

enum class Fill { kRandom, kZero, kMax, kExtremes };
const Fill kFills[] = {Fill::kRandom, Fill::kZero, Fill::kMax, Fill::kExtremes};

// Values run from 0 to max inclusive. kExtremes mixes the two ends at random, which puts the
// largest steps between neighbouring samples. kZero and kMax draw nothing from rng.
int Sample(Fill fill, std::mt19937& rng, int max) {
  switch (fill) {
    case Fill::kRandom: return static_cast<int>(rng() % (max + 1));
    case Fill::kZero: return 0;
    case Fill::kMax: return max;
    case Fill::kExtremes: return (rng() & 1) ? max : 0;
  }
  return 0;
}

// n non-negative taps summing to at most one; with `peak` all of it on one.
std::vector<int16_t> Taps(int n, std::mt19937& rng, bool peak) {
  std::vector<int16_t> c(static_cast<size_t>(n), 0);
  if (peak) {
    // A single tap of full weight is the largest coefficient the kernels get here, and with
    // samples at their maximum it gives the largest single product.
    c[rng() % n] = 1 << kResizeTapBits;
    return c;
  }
  // What is still to be given out. Each tap takes between 0 and all of it, so the sum can stay
  // below one but cannot exceed it.
  int left = 1 << kResizeTapBits;
  for (int t = 0; t < n; ++t) {
    const int v = static_cast<int>(rng() % (left + 1));
    c[t] = static_cast<int16_t>(v);
    left -= v;
  }
  return c;
}

TEST(ResizeKernels, HorizontalTiersEqualPlain) {
  // The first row is exactly as long as the filter, leaving 0 as its only start. The odd output
  // counts leave a remainder after any vector width, which the kernels must finish without writing
  // past the end.
  struct Case {
    int length, taps, count;
  } cases[] = {{8, 8, 1}, {9, 8, 3}, {17, 8, 7}, {40, 16, 9}, {33, 24, 13}, {1921, 8, 1283}};
  std::mt19937 rng(11);
  ForEachVectorTier([&](const ResizeKernelTable& table) {
    for (const Case& c : cases)
      for (Fill fill : kFills)
        for (bool peak : {false, true}) {
          SCOPED_TRACE(::testing::Message() << c.length << " samples, " << c.taps << " taps, "
                                            << c.count << " outputs, fill " << static_cast<int>(fill));
          std::vector<int32_t> start(static_cast<size_t>(c.count));
          std::vector<int16_t> coef;
          for (int j = 0; j < c.count; ++j) {
            // Starts from the first to the last possible, rising as a table's do.
            start[j] = c.count == 1 ? c.length - c.taps
                                    : static_cast<int32_t>(int64_t{j} * (c.length - c.taps) / (c.count - 1));
            const std::vector<int16_t> t = Taps(c.taps, rng, peak);
            coef.insert(coef.end(), t.begin(), t.end());
          }
          std::vector<uint8_t> row(static_cast<size_t>(c.length));
          for (uint8_t& b : row) b = static_cast<uint8_t>(Sample(fill, rng, 255));
          std::vector<int16_t> want(static_cast<size_t>(c.count));
          // The plain kernel sets the expected values and runs on ordinary memory.
          ResizeHorizontal_C(row.data(), want.data(), start.data(), coef.data(), c.taps, c.count);
          for (Guarded::Side side : {Guarded::kBefore, Guarded::kAfter}) {
            // New buffers for each side, with the destination exactly as long as the outputs. A
            // kernel that loads or stores too far beyond the guarded end faults rather than
            // passing unnoticed.
            Guarded src(row.size(), side), dst(want.size() * 2, side);
            std::copy(row.begin(), row.end(), src.data());
            table.horizontal(src.data(), dst.words(), start.data(), coef.data(), c.taps, c.count);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.words()));
          }
        }
  });
}

TEST(ResizeKernels, GroupedTiersEqualPlain) {
  // Four outputs form a group that shares a 16-byte window of the row, so no row is shorter than
  // 16 samples and no filter longer than 8 pairs.
  struct Case {
    int length, pairs, count;
  } cases[] = {{16, 1, 1}, {16, 8, 4}, {17, 2, 5}, {40, 3, 9}, {64, 2, 15}, {1921, 2, 1283}};
  std::mt19937 rng(14);
  ForEachVectorTier([&](const ResizeKernelTable& table) {
    for (const Case& c : cases)
      for (Fill fill : kFills)
        for (bool peak : {false, true}) {
          SCOPED_TRACE(::testing::Message() << c.length << " samples, " << c.pairs << " pairs, "
                                            << c.count << " outputs, fill " << static_cast<int>(fill));
          // Rounds up, so 5 outputs take 2 groups. The tables are filled for all four slots of the
          // last group, even those beyond count.
          const int groups = (c.count + 3) / 4, taps = 2 * c.pairs;
          std::vector<int32_t> base(static_cast<size_t>(groups));
          std::vector<uint8_t> offset(static_cast<size_t>(groups) * 4);
          std::vector<int16_t> coef(static_cast<size_t>(groups) * 4 * taps);
          for (int g = 0; g < groups; ++g) {
            // Bases from the first to the last possible, offsets anywhere the
            // taps still end inside the group's 16 bytes.
            base[g] = groups == 1 ? c.length - 16 : static_cast<int32_t>(int64_t{g} * (c.length - 16) / (groups - 1));
            for (int k = 0; k < 4; ++k) {
              // The largest offset still leaves room for the taps in the window: 4 taps allow 0 to
              // 12, while 16 taps allow only 0.
              offset[4 * g + k] = static_cast<uint8_t>(rng() % (16 - taps + 1));
              const std::vector<int16_t> t = Taps(taps, rng, peak);
              // Coefficients lie in blocks of eight, one block per tap pair, each holding two
              // neighbouring taps for each of the four outputs. With 2 pairs, group 1, output 3,
              // tap 3 lands at (1 * 2 + 1) * 8 + 6 + 1 = 31, the last entry of two groups.
              for (int i = 0; i < taps; ++i) coef[(static_cast<size_t>(g) * c.pairs + i / 2) * 8 + 2 * k + i % 2] = t[i];
            }
          }
          std::vector<uint8_t> row(static_cast<size_t>(c.length));
          for (uint8_t& b : row) b = static_cast<uint8_t>(Sample(fill, rng, 255));
          std::vector<int16_t> want(static_cast<size_t>(c.count));
          ResizeGrouped_C(row.data(), want.data(), base.data(), offset.data(), coef.data(), c.pairs, c.count);
          for (Guarded::Side side : {Guarded::kBefore, Guarded::kAfter}) {
            Guarded src(row.size(), side), dst(want.size() * 2, side);
            std::copy(row.begin(), row.end(), src.data());
            table.grouped(src.data(), dst.words(), base.data(), offset.data(), coef.data(), c.pairs, c.count);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.words()));
          }
        }
  });
}

TEST(ResizeKernels, VerticalTiersEqualPlain) {
  // Widths below, at and just past multiples of 8 and 16, so that both the vector loops and their
  // leftovers are exercised.
  const int widths[] = {1, 7, 8, 15, 17, 33, 1283};
  std::mt19937 rng(12);
  ForEachVectorTier([&](const ResizeKernelTable& table) {
    // Odd and even counts, for kernels that may take rows in pairs and have one left over.
    for (int taps = 1; taps <= 7; ++taps)
      for (int width : widths)
        for (Fill fill : kFills)
          for (bool peak : {false, true}) {
            SCOPED_TRACE(::testing::Message() << taps << " taps, width " << width << ", fill "
                                              << static_cast<int>(fill));
            const std::vector<int16_t> coef = Taps(taps, rng, peak);
            std::vector<std::vector<int16_t>> lines(static_cast<size_t>(taps));
            for (auto& l : lines) {
              l.resize(static_cast<size_t>(width));
              // Intermediate samples cover the whole non-negative range of int16_t, so sums are
              // tested at their largest.
              for (int16_t& s : l) s = static_cast<int16_t>(Sample(fill, rng, 32767));
            }
            std::vector<const int16_t*> plainRows;
            for (auto& l : lines) plainRows.push_back(l.data());
            std::vector<uint8_t> want(static_cast<size_t>(width));
            ResizeVertical_C(plainRows.data(), coef.data(), taps, want.data(), width);
            for (Guarded::Side side : {Guarded::kBefore, Guarded::kAfter}) {
              // Held by pointer because a Guarded can be neither copied nor moved. Each row gets a
              // mapping of its own, so running over the end of one cannot land unseen in the next.
              std::vector<std::unique_ptr<Guarded>> guarded;
              std::vector<const int16_t*> rows;
              for (auto& l : lines) {
                guarded.emplace_back(new Guarded(l.size() * 2, side));
                std::copy(l.begin(), l.end(), guarded.back()->words());
                rows.push_back(guarded.back()->words());
              }
              Guarded dst(want.size(), side);
              table.vertical(rows.data(), coef.data(), taps, dst.data(), width);
              ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.data()));
            }
          }
  });
}

// The exact filter: the weights of output i over input positions.
std::vector<double> ExactWeights(int L, int N, int i) {
  const double s = static_cast<double>(N) / L;
  const double support = N < L ? 2.0 / s : 2.0, stretch = N < L ? 1.0 / s : 1.0;
  const double c = (i + 0.5) / s - 0.5;
  // One weight for each input sample, mostly zeros when L is large, so no list of positions is
  // needed.
  std::vector<double> w(static_cast<size_t>(L), 0.0);
  double sum = 0;
  // Visits more positions than the kernel reaches; those at distance 1 or more are skipped below,
  // so the generous range costs only time.
  for (int p = static_cast<int>(floor(c - support)) - 1; p <= c + support + 1; ++p) {
    const double d = fabs((c - p) / stretch);
    if (d >= 1) continue;
    // Positions outside the input add their weight to the nearest edge sample. With L = 1
    // everything falls on sample 0, which ends up with weight 1.
    w[std::min(std::max(p, 0), L - 1)] += 1 - d;
    sum += 1 - d;
  }
  for (double& x : w) x /= sum;
  return w;
}

// Columns first, then rows, as two separate sums. The result is left unrounded; the caller rounds
// it when comparing.
std::vector<double> ExactPlane(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<double> mid(static_cast<size_t>(sw) * dh, 0.0), out(static_cast<size_t>(dw) * dh, 0.0);
  for (int i = 0; i < dh; ++i) {
    const std::vector<double> w = ExactWeights(sh, dh, i);
    // Skipping zero weights keeps this affordable, since only a few of the sh entries count for
    // one output row unless the reduction is strong.
    for (int r = 0; r < sh; ++r)
      if (w[r] != 0)
        for (int x = 0; x < sw; ++x) mid[static_cast<size_t>(i) * sw + x] += w[r] * src[static_cast<size_t>(r) * sw + x];
  }
  for (int j = 0; j < dw; ++j) {
    const std::vector<double> w = ExactWeights(sw, dw, j);
    for (int x = 0; x < sw; ++x)
      if (w[x] != 0)
        for (int y = 0; y < dh; ++y) out[static_cast<size_t>(y) * dw + j] += w[x] * mid[static_cast<size_t>(y) * sw + x];
  }
  return out;
}

// Whole planes of odd and extreme sizes: within 1 of the exact filter, the
// same bytes under every tier, nothing read outside the source plane and
// nothing written outside the destination's rows.
TEST(ResizePlane, WithinOneOfExactFilterOnEveryTier) {
  // Includes a 1 x 1 source, where every tap falls on the same sample, a source of one row, an
  // unchanged size and a reduction to a single pixel.
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{1, 1, 5, 3},     {7, 5, 3, 2},      {3, 3, 3, 3},    {13, 9, 8, 8},
               {33, 17, 100, 41}, {100, 1, 37, 1},  {640, 360, 1, 1}, {383, 215, 127, 71},
               {720, 480, 1283, 9}, {1920, 1080, 1280, 720}, {3840, 64, 1920, 32}};
  // "plain" has to stay first: its output becomes the one the other tiers are compared with.
  const char* tiers[] = {"plain", "sse41", "avx2"};
  // The mask is shared by the whole process, so it is put back at the end for the tests that
  // follow.
  const uint32_t savedMask = StudioCpu_Mask();
  std::mt19937 rng(13);
  for (const Case& c : cases) {
    for (Fill fill : {Fill::kRandom, Fill::kExtremes, Fill::kMax}) {
      SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                                        << ", fill " << static_cast<int>(fill));
      std::vector<uint8_t> src(static_cast<size_t>(c.sw) * c.sh);
      for (uint8_t& b : src) b = static_cast<uint8_t>(Sample(fill, rng, 255));
      const std::vector<double> exact = ExactPlane(src, c.sw, c.sh, c.dw, c.dh);
      int32_t bytes = 0;
      // The caller supplies the working memory, sized for exactly this pair of dimensions.
      ASSERT_EQ(RSZ_GetMemSize(&bytes, c.sw, c.sh, c.dw, c.dh), 0);
      std::vector<uint8_t> plain;
      for (const char* name : tiers) {
        SCOPED_TRACE(name);
        uint32_t mask = 0;
        ASSERT_TRUE(StudioCpu_MaskFromName(name, &mask));
        StudioCpu_SetMask(mask);
        // The workspace ends right at a closed page, so using more than RSZ_GetMemSize reported
        // faults.
        Guarded in(src.size(), Guarded::kAfter), ws(static_cast<size_t>(bytes), Guarded::kAfter);
        std::copy(src.begin(), src.end(), in.data());
        // Two canary bytes after each destination row.
        const int dstStride = c.dw + 2;
        std::vector<uint8_t> out(static_cast<size_t>(dstStride) * c.dh, 0xA5);
        ASSERT_EQ(RSZ_ResizePlane(ws.data(), in.data(), c.sw, out.data(), dstStride, c.sw, c.sh, c.dw, c.dh), 0);
        int worst = 0;
        for (int y = 0; y < c.dh; ++y) {
          for (int x = 0; x < c.dw; ++x)
            worst = std::max(worst, std::abs(out[static_cast<size_t>(y) * dstStride + x] -
                                             static_cast<int>(lround(exact[static_cast<size_t>(y) * c.dw + x]))));
          // The canaries follow the last pixel of each row; a store rounded up to a full vector
          // would overwrite them.
          ASSERT_EQ(out[static_cast<size_t>(y) * dstStride + c.dw], 0xA5);
          ASSERT_EQ(out[static_cast<size_t>(y) * dstStride + c.dw + 1], 0xA5);
        }
        EXPECT_LE(worst, 1);
        // Still empty only on the first tier. The comparison takes in the canary bytes as well as
        // the pixels.
        if (plain.empty()) plain = out;
        else EXPECT_EQ(out, plain);
      }
    }
  }
  StudioCpu_SetMask(savedMask);
}

}  // namespace
