// The vector tiers of the macroblock deblocking filter against the plain one:
// random pictures of every texture the thresholds care about (smooth areas
// with small noise, steps around the strong filter's |p0 - q0| limit, samples
// near 0 and 255, noise), every kind of strength block, thresholds over their
// whole ranges, odd and field strides; canaries around both planes; and the
// read window under guard pages. (Their timings are in the deblocking test's
// benchmark.)
#include <algorithm>
#include <sstream>

#include "avc/kernels/tests/kernel_harness.h"

namespace kernel_test {
namespace {

using PixelFilter = void (*)(uint8_t*, uint8_t*, int32_t, const uint8_t*, const AvcEdgeParamSet*);

const std::vector<Variant<PixelFilter>>& VectorTiers() {
  static const std::vector<Variant<PixelFilter>> tiers = {
      {kSse2, AvcDeblock_FilterMacroblockPixels_Sse2},
      {kAvx2, AvcDeblock_FilterMacroblockPixels_Avx2},
  };
  return tiers;
}

// Thresholds of one call with the tC0 rows they point at.
struct Thresholds {
  AvcEdgeParamSet set{};
  uint8_t rows[9][4]{};
};

// A threshold triple over the standard's ranges: alpha 0..255 (0 below index
// 16), beta 0..18, tC0 0..25 not falling with bS.
void RandomTriple(Thresholds* t, int i, Rng& rng) {
  const int kind = rng.Range(0, 9);
  t->set.alpha[i] = kind == 0 ? 0 : kind == 1 ? 255 : rng.Range(4, 255);
  t->set.beta[i] = kind == 0 ? 0 : kind == 1 ? 18 : rng.Range(2, 18);
  int tc[3] = {rng.Range(0, 25), rng.Range(0, 25), rng.Range(0, 25)};
  std::sort(tc, tc + 3);
  if (kind == 1) tc[0] = tc[1] = tc[2] = 25;
  t->rows[i][0] = 0;
  for (int b = 0; b < 3; ++b) t->rows[i][b + 1] = static_cast<uint8_t>(tc[b]);
  t->set.tc0[i] = t->rows[i];
}

Thresholds RandomThresholds(Rng& rng) {
  Thresholds t;
  if (rng.Range(0, 3) == 0) {  // one QP for the whole macroblock
    RandomTriple(&t, 0, rng);
    for (int i = 1; i < 9; ++i) {
      t.set.alpha[i] = t.set.alpha[0];
      t.set.beta[i] = t.set.beta[0];
      std::copy(t.rows[0], t.rows[0] + 4, t.rows[i]);
      t.set.tc0[i] = t.rows[i];
    }
    return t;
  }
  for (int i = 0; i < 9; ++i) RandomTriple(&t, i, rng);
  return t;
}

// A strength block the decoder can produce: words 0 and 4 four 4s now and
// then, otherwise bytes 0..3 with zero words common; sometimes the 8x8
// transform's zero inner words 1, 3, 5, 7.
void RandomStrengths(uint8_t bs[32], Rng& rng) {
  const bool transform8x8 = rng.Range(0, 3) == 0;
  for (int w = 0; w < 8; ++w) {
    uint8_t* word = bs + 4 * w;
    const int kind = rng.Range(0, 5);
    const bool edge = w == 0 || w == 4;
    for (int j = 0; j < 4; ++j) {
      word[j] = kind == 0 ? 0 : kind == 1 ? 3 : static_cast<uint8_t>(rng.Range(0, 3));
      if (edge && kind == 5) word[j] = 4;
    }
    if (transform8x8 && (w & 1)) std::fill(word, word + 4, 0);
  }
}

enum class Texture { kSmooth, kStep, kNearBlack, kNearWhite, kNoise };

// Fills a plane's samples and margins; `step` adds a jump at every 4th column
// and row, around the strong filter's limit for alpha.
void FillPlane(Surface& s, Texture texture, int alpha, Rng& rng) {
  const int base = texture == Texture::kNearBlack ? 3 : texture == Texture::kNearWhite ? 252 : rng.Range(30, 220);
  const int noise = rng.Range(0, texture == Texture::kSmooth ? 2 : 4);
  const int jump = (alpha >> 2) + 2 + rng.Range(-1, 1);
  for (int y = -8; y < s.height() + 8; ++y) {
    for (int x = -8; x < s.width() + 8; ++x) {
      int v = base + rng.Range(-noise, noise);
      if (texture == Texture::kStep) v += (((x + 64) >> 2) & 1) * jump / 2 + (((y + 64) >> 2) & 1) * (jump - jump / 2);
      if (texture == Texture::kNoise) v = rng.Byte();
      *s.At(x, y) = static_cast<uint8_t>(std::min(255, std::max(0, v)));
    }
  }
}

struct Picture {
  Surface luma, chroma;
  Picture(int32_t stride) : luma(16, 16, stride, 8), chroma(16, 8, stride, 8) {}
};

std::string CaseText(int32_t stride, Texture texture, const uint8_t bs[32], const Thresholds& t) {
  std::ostringstream s;
  s << "stride " << stride << ", texture " << static_cast<int>(texture) << ", bS";
  for (int i = 0; i < 32; ++i) s << (i % 4 ? "" : " ") << int{bs[i]};
  for (int i = 0; i < 9; ++i) {
    s << " | " << t.set.alpha[i] << "/" << t.set.beta[i] << "/" << int{t.rows[i][1]} << int{t.rows[i][2]}
      << int{t.rows[i][3]};
  }
  return s.str();
}

// Plain and tier on the same random inputs, compared over both planes with
// their margins (which hold the canaries and the neighbours' samples).
TEST(DeblockTiers, MatchPlainOnRandomMacroblocks) {
  int filteredCases = 0, cases = 0;
  std::string missing;
  for (const Variant<PixelFilter>& tier : VectorTiers()) {
    if (!TierRunnable(tier.tier)) {
      missing += TierMissing(tier.tier) + "; ";
      continue;
    }
    SCOPED_TRACE(std::string("tier ") + tier.tier.name);
    Rng rng = Rng::ForCase(std::string("DeblockTiers/") + tier.tier.name);
    for (int i = 0; i < 3000; ++i) {
      const int32_t stride = (rng.Range(0, 2) == 0 ? 2 : 1) * (33 + 2 * rng.Range(0, 20));
      const Texture texture = static_cast<Texture>(rng.Range(0, 4));
      uint8_t bs[32];
      RandomStrengths(bs, rng);
      const Thresholds t = RandomThresholds(rng);
      Picture plain(stride);
      FillPlane(plain.luma, texture, t.set.alpha[2], rng);
      FillPlane(plain.chroma, texture, t.set.alpha[5], rng);
      Picture vector = plain;
      const Picture before = plain;
      AvcDeblock_FilterMacroblockPixels(plain.luma.At(0, 0), plain.chroma.At(0, 0), stride, bs, &t.set);
      tier.fn(vector.luma.At(0, 0), vector.chroma.At(0, 0), stride, bs, &t.set);
      ++cases;
      if (plain.luma.bytes() != before.luma.bytes() || plain.chroma.bytes() != before.chroma.bytes()) {
        ++filteredCases;
      }
      if (plain.luma.bytes() != vector.luma.bytes() || plain.chroma.bytes() != vector.chroma.bytes()) {
        ADD_FAILURE() << "case " << i << ": " << CaseText(stride, texture, bs, t);
        ExpectBlockEquals(plain.luma.Block(-8, -8, 32, 32), vector.luma, -8, -8, 32, 32);
        ExpectBlockEquals(plain.chroma.Block(-8, -8, 32, 24), vector.chroma, -8, -8, 32, 24);
        return;
      }
    }
  }
  if (cases == 0) GTEST_SKIP() << missing;
  // The inputs must exercise the filters, not only their conditions.
  EXPECT_GT(filteredCases, cases / 2);
  if (!missing.empty()) GTEST_SKIP() << missing;
}

// Luma at window position (0, 0), chroma 24 bytes to its right, in one area.
constexpr int kChromaX = 24;

// What a macroblock may read: luma columns -4..15 of its rows and rows
// top..15 of its columns (top -4 when the top edge is strong, else -3);
// chroma bytes -4..15 of its 8 rows and rows -2..7 of its 16 bytes.
ReadWindow MacroblockWindow(int lumaTop) {
  return ReadWindow{
      {-4, 0, -1, 15}, {0, lumaTop, 15, 15}, {kChromaX - 4, 0, kChromaX - 1, 7}, {kChromaX, -2, kChromaX + 15, 7}};
}

TEST(DeblockTiers, ReadOnlyTheirWindow) {
  struct Case {
    const char* name;
    uint8_t leftByte, topByte;  // bytes of words 0 and 4; inner words are 3s
    int lumaTop;
  };
  const Case cases[] = {{"strong edges", 4, 4, -4}, {"normal edges", 2, 1, -3}};
  Thresholds t;
  Rng rng = Rng::ForCase("DeblockTiers/window");
  for (int i = 0; i < 9; ++i) RandomTriple(&t, i, rng);
  for (int i = 0; i < 9; ++i) t.set.beta[i] = 18, t.set.alpha[i] = 255;  // most lines filtered
  std::vector<Variant<PixelFilter>> all = {{kPlain, AvcDeblock_FilterMacroblockPixels}};
  all.insert(all.end(), VectorTiers().begin(), VectorTiers().end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t bs[32];
    std::fill(bs, bs + 32, 3);
    std::fill(bs, bs + 4, c.leftByte);
    std::fill(bs + 16, bs + 20, c.topByte);
    const ReadWindow window = MacroblockWindow(c.lumaTop);
    std::vector<uint8_t> plainOut;
    ForEachRunnableTier(all, [&](const Variant<PixelFilter>& v) {
      const std::vector<uint8_t> out = CheckReadWindow(
          window, 7,
          [&](const uint8_t* src, int32_t stride) {
            uint8_t* p = const_cast<uint8_t*>(src);
            v.fn(p, p + kChromaX, stride, bs, &t.set);
            std::vector<uint8_t> bytes;
            for (int y = -4; y < 16; ++y) {
              for (int x = -4; x < kChromaX + 16; ++x) {
                if (window.Contains(x, y)) bytes.push_back(src[static_cast<ptrdiff_t>(y) * stride + x]);
              }
            }
            return bytes;
          },
          true);
      if (v.tier.feature == 0) {
        plainOut = out;
      } else {
        EXPECT_EQ(out, plainOut);
      }
    });
  }
}

}  // namespace
}  // namespace kernel_test
