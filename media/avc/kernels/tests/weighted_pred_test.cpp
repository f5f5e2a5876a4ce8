// Weighted sample prediction against the standard's formulas: explicit
// weighting for every log2 denominator with weights, offsets and sums at the
// ends of their ranges, implicit weighting with weights derived from picture
// order distances, and the vector tiers against the plain one on every weight
// a conforming stream can give.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>

#include "avc/kernels/tests/kernel_harness.h"

namespace kernel_test {
namespace {

constexpr int kPitch = 16;  // the scratch blocks the kernels read

// Arguments in the standard's terms, per component (index 0 luma or Cb, 1 Cr).
struct WpParams {
  int logWD = 0;
  int w0[2] = {1, 1}, w1[2] = {1, 1};
  int o0[2] = {0, 0}, o1[2] = {0, 0};
};

// One kernel behind a uniform call: the test hands it the standard's values
// and the wrapper passes them the way the decoder does (bi: offset
// (o0 + o1 + 1) >> 1 and shift logWD + 1).
using WpCall = std::function<void(uint8_t* dst, const uint8_t* s0, const uint8_t* s1,
                                  int32_t stride, const WpParams& p)>;

struct WpEntry {
  std::string name;
  bool chroma;
  int width, height;  // in samples of the plane
  bool bi;
  std::vector<Variant<WpCall>> variants;
  int RowBytes() const { return chroma ? 2 * width : width; }
};

// GoogleTest prints an entry parameter by its name.
void PrintTo(const WpEntry& entry, std::ostream* os) { *os << entry.name; }

int BiOffset(const WpParams& p, int c) { return (p.o0[c] + p.o1[c] + 1) >> 1; }

WpCall Wrap(AvcWpLumaUni fn) {
  return [fn](uint8_t* d, const uint8_t* s0, const uint8_t*, int32_t stride, const WpParams& p) {
    fn(d, s0, stride, p.w0[0], p.o0[0], p.logWD);
  };
}
WpCall Wrap(AvcWpChromaUni fn) {
  return [fn](uint8_t* d, const uint8_t* s0, const uint8_t*, int32_t stride, const WpParams& p) {
    fn(d, s0, stride, p.w0, p.o0, p.logWD);
  };
}
WpCall Wrap(AvcWpLumaBi fn) {
  return [fn](uint8_t* d, const uint8_t* s0, const uint8_t* s1, int32_t stride,
              const WpParams& p) {
    fn(d, s0, s1, stride, p.w0[0], p.w1[0], BiOffset(p, 0), p.logWD + 1);
  };
}
WpCall Wrap(AvcWpChromaBi fn) {
  return [fn](uint8_t* d, const uint8_t* s0, const uint8_t* s1, int32_t stride,
              const WpParams& p) {
    const int32_t o[2] = {BiOffset(p, 0), BiOffset(p, 1)};
    fn(d, s0, s1, stride, p.w0, p.w1, o, p.logWD + 1);
  };
}

template <class Fn>
WpEntry Entry(const char* name, bool chroma, bool bi, int w, int h, const std::vector<Variant<Fn>>& slot) {
  WpEntry e{name, chroma, w, h, bi, {}};
  for (const Variant<Fn>& v : slot) e.variants.push_back({v.tier, Wrap(v.fn)});
  return e;
}

// The entry of the weighting slot AvcWp_<kind>, with the kernels the table
// fill puts there per tier.
#define WP_ENTRY(kind, chroma, bi, w, h) Entry(#kind, chroma, bi, w, h, KERNEL_SLOT_VARIANTS(AvcWp_##kind))

std::vector<WpEntry> Entries() {
  return {
      WP_ENTRY(LumaUni16x16, false, false, 16, 16),
      WP_ENTRY(LumaUni16x8, false, false, 16, 8),
      WP_ENTRY(LumaUni8x16, false, false, 8, 16),
      WP_ENTRY(LumaUni8x8, false, false, 8, 8),
      WP_ENTRY(LumaUni4x4, false, false, 4, 4),
      WP_ENTRY(ChromaUni8x8, true, false, 8, 8),
      WP_ENTRY(ChromaUni8x4, true, false, 8, 4),
      WP_ENTRY(ChromaUni4x8, true, false, 4, 8),
      WP_ENTRY(ChromaUni4x4, true, false, 4, 4),
      WP_ENTRY(ChromaUni2x2, true, false, 2, 2),
      WP_ENTRY(LumaBi16x16, false, true, 16, 16),
      WP_ENTRY(LumaBi16x8, false, true, 16, 8),
      WP_ENTRY(LumaBi8x16, false, true, 8, 16),
      WP_ENTRY(LumaBi8x8, false, true, 8, 8),
      WP_ENTRY(LumaBi4x4, false, true, 4, 4),
      WP_ENTRY(ChromaBi8x8, true, true, 8, 8),
      WP_ENTRY(ChromaBi8x4, true, true, 8, 4),
      WP_ENTRY(ChromaBi4x8, true, true, 4, 8),
      WP_ENTRY(ChromaBi4x4, true, true, 4, 4),
      WP_ENTRY(ChromaBi2x2, true, true, 2, 2),
  };
}

#undef WP_ENTRY

// ---------------------------------------------------------------------------
// The standard's weighted sample prediction for 8-bit samples.

int Clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

int StandardUni(int p, int w, int o, int logWD) {
  if (logWD >= 1) return Clip1(((p * w + (1 << (logWD - 1))) >> logWD) + o);
  return Clip1(p * w + o);
}

int StandardBi(int p0, int p1, int w0, int w1, int o0, int o1, int logWD) {
  return Clip1(((p0 * w0 + p1 * w1 + (1 << logWD)) >> (logWD + 1)) + ((o0 + o1 + 1) >> 1));
}

int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// Implicit weights of a bi-predicted block from picture order counts: the
// temporal distance scale factor of the direct mode, then w1 = factor >> 2,
// w0 = 64 - w1, or 32 and 32 where the standard falls back to them.
void ImplicitWeights(int currPoc, int poc0, int poc1, int* w0, int* w1) {
  const int td = Clip3(-128, 127, poc1 - poc0);
  if (td == 0) {
    *w0 = *w1 = 32;
    return;
  }
  const int tb = Clip3(-128, 127, currPoc - poc0);
  const int tx = (16384 + std::abs(td / 2)) / td;
  const int factor = Clip3(-1024, 1023, (tb * tx + 32) >> 6);
  if ((factor >> 2) < -64 || (factor >> 2) > 128) {
    *w0 = *w1 = 32;
    return;
  }
  *w1 = factor >> 2;
  *w0 = 64 - *w1;
}

// ---------------------------------------------------------------------------
// Running one call

struct Sources {
  std::vector<uint8_t> s0, s1;  // blocks of pitch 16
};

Sources RandomSources(const WpEntry& e, Rng& rng) {
  Sources s{std::vector<uint8_t>(kPitch * e.height), std::vector<uint8_t>(kPitch * e.height)};
  for (auto* v : {&s.s0, &s.s1}) {
    for (uint8_t& b : *v) {
      const int kind = rng.Range(0, 7);
      b = kind == 0 ? 0 : kind == 1 ? 255 : rng.Byte();
    }
  }
  return s;
}

std::vector<uint8_t> Expected(const WpEntry& e, const Sources& s, const WpParams& p) {
  std::vector<uint8_t> out;
  for (int y = 0; y < e.height; ++y) {
    for (int x = 0; x < e.RowBytes(); ++x) {
      const int c = e.chroma ? (x & 1) : 0;
      const int a = s.s0[kPitch * y + x], b = s.s1[kPitch * y + x];
      out.push_back(static_cast<uint8_t>(
          e.bi ? StandardBi(a, b, p.w0[c], p.w1[c], p.o0[c], p.o1[c], p.logWD)
               : StandardUni(a, p.w0[c], p.o0[c], p.logWD)));
    }
  }
  return out;
}

std::string ParamText(const WpParams& p) {
  std::ostringstream s;
  s << "logWD " << p.logWD << ", w0 (" << p.w0[0] << ", " << p.w0[1] << "), w1 (" << p.w1[0]
    << ", " << p.w1[1] << "), o0 (" << p.o0[0] << ", " << p.o0[1] << "), o1 (" << p.o1[0] << ", "
    << p.o1[1] << ")";
  return s.str();
}

// Runs the call on a destination with canaries and checks the block against
// `expected` and the bytes around it against their old values.
void RunAndCheck(const WpEntry& e, const WpCall& fn, const Sources& s, const WpParams& p,
                 const std::vector<uint8_t>& expected, Rng& rng) {
  Surface dst(e.RowBytes(), e.height, e.RowBytes() + 7, 3);
  dst.FillRandom(rng);
  const Surface before = dst;
  fn(dst.At(0, 0), s.s0.data(), s.s1.data(), dst.stride(), p);
  ExpectBlockEquals(expected, dst, 0, 0, e.RowBytes(), e.height);
  ExpectOnlyBlockChanged(before, dst, 0, 0, e.RowBytes(), e.height);
}

// Explicit weights of the standard's ranges at a log2 denominator: the ends
// of -128..127, values around 0 and 64, and the default 2^logWD.
std::vector<int> ExplicitWeights(int logWD) {
  std::vector<int> w = {-128, -127, -65, -64, -1, 0, 1, 2, 63, 64, 127};
  if (logWD == 7) w.push_back(128);
  return w;
}

bool BiSumAllowed(int w0, int w1, int logWD) {
  return w0 + w1 >= -128 && w0 + w1 <= (logWD == 7 ? 127 : 128);
}

const int kOffsets[] = {-128, -127, -1, 0, 1, 127};

class WeightedPredTest : public ::testing::TestWithParam<WpEntry> {};

TEST_P(WeightedPredTest, ExplicitWeightingMatchesStandard) {
  const WpEntry& e = GetParam();
  ForEachRunnableTier(e.variants, [&](const Variant<WpCall>& v) {
    Rng rng = Rng::ForCase(e.name + "/explicit/" + v.tier.name);
    for (int logWD = 0; logWD <= 7; ++logWD) {
      const Sources s = RandomSources(e, rng);
      const std::vector<int> weights = ExplicitWeights(logWD);
      for (int w0 : weights) {
        for (int w1 : e.bi ? weights : std::vector<int>{0}) {
          if (e.bi && !BiSumAllowed(w0, w1, logWD)) continue;
          WpParams p;
          p.logWD = logWD;
          p.w0[0] = w0;
          p.w1[0] = w1;
          p.o0[0] = kOffsets[rng.Range(0, 5)];
          p.o1[0] = kOffsets[rng.Range(0, 5)];
          // Cr gets weights of its own, so a mix-up of the components shows.
          do {
            p.w0[1] = weights[rng.Range(0, static_cast<int>(weights.size()) - 1)];
            p.w1[1] = weights[rng.Range(0, static_cast<int>(weights.size()) - 1)];
          } while (e.bi && !BiSumAllowed(p.w0[1], p.w1[1], logWD));
          p.o0[1] = rng.Range(-128, 127);
          p.o1[1] = rng.Range(-128, 127);
          SCOPED_TRACE(ParamText(p));
          RunAndCheck(e, v.fn, s, p, Expected(e, s, p), rng);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  });
}

TEST_P(WeightedPredTest, ImplicitWeightingMatchesStandard) {
  const WpEntry& e = GetParam();
  // One-list blocks of implicitly weighted slices use the weight 32 over the
  // denominator 32 with no offset: the prediction itself.
  ForEachRunnableTier(e.variants, [&](const Variant<WpCall>& v) {
    Rng rng = Rng::ForCase(e.name + "/implicit/" + v.tier.name);
    WpParams p;
    p.logWD = 5;
    p.w0[0] = p.w0[1] = 32;
    if (!e.bi) {
      const Sources s = RandomSources(e, rng);
      std::vector<uint8_t> copy;
      for (int y = 0; y < e.height; ++y) {
        copy.insert(copy.end(), &s.s0[kPitch * y], &s.s0[kPitch * y] + e.RowBytes());
      }
      RunAndCheck(e, v.fn, s, p, copy, rng);
      return;
    }
    for (int poc1 = -9; poc1 <= 9; ++poc1) {
      for (int curr = -40; curr <= 40; curr += 3) {
        int w0, w1;
        ImplicitWeights(curr, 0, poc1, &w0, &w1);
        p.w0[0] = p.w0[1] = w0;
        p.w1[0] = p.w1[1] = w1;
        SCOPED_TRACE("POC " + std::to_string(curr) + " between 0 and " + std::to_string(poc1) +
                     ": " + ParamText(p));
        const Sources s = RandomSources(e, rng);
        RunAndCheck(e, v.fn, s, p, Expected(e, s, p), rng);
        if (::testing::Test::HasFailure()) return;
      }
    }
  });
}

// Hand-computed results, independent of the reference formulas above: every
// sample of both sources holds a and b.
TEST_P(WeightedPredTest, WorkedExamples) {
  struct Example {
    const char* what;
    bool bi;
    WpParams p;
    int a, b, expected;
  };
  auto uni = [](int logWD, int w, int o) {
    WpParams p;
    p.logWD = logWD;
    p.w0[0] = p.w0[1] = w;
    p.o0[0] = p.o0[1] = o;
    return p;
  };
  auto bi = [](int logWD, int w0, int w1, int o0, int o1) {
    WpParams p;
    p.logWD = logWD;
    p.w0[0] = p.w0[1] = w0;
    p.w1[0] = p.w1[1] = w1;
    p.o0[0] = p.o0[1] = o0;
    p.o1[0] = p.o1[1] = o1;
    return p;
  };
  const Example examples[] = {
      {"negative sums round down", false, uni(1, -1, 10), 3, 0, 9},
      {"no rounding without a denominator", false, uni(0, 3, -2), 7, 0, 19},
      {"saturates high", false, uni(0, 127, 127), 255, 0, 255},
      {"saturates low", false, uni(0, -128, -128), 255, 0, 0},
      {"saturates low at logWD 7", false, uni(7, -128, -128), 255, 0, 0},
      {"weight 0 leaves the offset", false, uni(3, 0, 77), 200, 0, 77},
      {"weight 0, negative offset", false, uni(3, 0, -5), 200, 0, 0},
      {"default weight at logWD 7 copies", false, uni(7, 128, 0), 255, 0, 255},
      {"implicit one-list copies", false, uni(5, 32, 0), 201, 0, 201},
      {"default weights average", true, bi(3, 8, 8, 0, 0), 200, 101, 151},
      {"implicit 32/32 averages", true, bi(5, 32, 32, 0, 0), 0, 255, 128},
      {"offsets average up", true, bi(0, 1, 1, 1, 0), 10, 20, 16},
      {"offsets average down", true, bi(0, 1, 1, -1, 0), 10, 20, 15},
      // 255 x 128 + 0 x -1 + 128 = 32768: one past a 16-bit lane.
      {"default 128 beside -1 at logWD 7", true, bi(7, 128, -1, 0, 0), 255, 0, 128},
      {"the same with an offset", true, bi(7, 128, -1, 127, 127), 255, 0, 255},
      {"-128 beside 127", true, bi(6, -128, 127, 0, 0), 0, 255, 253},
  };
  const WpEntry& e = GetParam();
  ForEachRunnableTier(e.variants, [&](const Variant<WpCall>& v) {
    Rng rng = Rng::ForCase(e.name + "/examples/" + v.tier.name);
    for (const Example& x : examples) {
      if (x.bi != e.bi) continue;
      SCOPED_TRACE(x.what);
      Sources s{std::vector<uint8_t>(kPitch * e.height, static_cast<uint8_t>(x.a)),
                std::vector<uint8_t>(kPitch * e.height, static_cast<uint8_t>(x.b))};
      const std::vector<uint8_t> expected(static_cast<size_t>(e.RowBytes()) * e.height,
                                          static_cast<uint8_t>(x.expected));
      RunAndCheck(e, v.fn, s, x.p, expected, rng);
    }
  });
}

// The sources are read only within the block: the bytes past the block in
// each 16-byte row change nothing, and the last row ends at an inaccessible
// page.
TEST_P(WeightedPredTest, ReadsOnlyTheBlock) {
  const WpEntry& e = GetParam();
  const size_t span = static_cast<size_t>(kPitch) * (e.height - 1) + e.RowBytes();
  ForEachRunnableTier(e.variants, [&](const Variant<WpCall>& v) {
    Rng rng = Rng::ForCase(e.name + "/reads/" + v.tier.name);
    WpParams p;
    p.logWD = 6;
    p.w0[0] = 70;
    p.w0[1] = -3;
    p.w1[0] = 40;
    p.w1[1] = 100;
    p.o0[0] = -7;
    p.o0[1] = 9;
    GuardedSpan g0(span, GuardedSpan::kAfter), g1(span, GuardedSpan::kAfter);
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; ++run) {
      for (size_t i = 0; i < span; ++i) {
        const bool inBlock = static_cast<int>(i % kPitch) < e.RowBytes();
        g0.data()[i] = inBlock ? static_cast<uint8_t>(i * 7) : rng.Byte();
        g1.data()[i] = inBlock ? static_cast<uint8_t>(i * 13 + 5) : rng.Byte();
      }
      Surface dst(e.RowBytes(), e.height, e.RowBytes(), 0);
      v.fn(dst.At(0, 0), g0.data(), g1.data(), dst.stride(), p);
      if (run == 0) first = dst.bytes();
      EXPECT_EQ(first, dst.bytes()) << "the output depends on bytes outside the block";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Entries, WeightedPredTest, ::testing::ValuesIn(Entries()),
                         [](const ::testing::TestParamInfo<WpEntry>& info) {
                           return info.param.name;
                         });

// The vector tiers keep the plain kernels' bytes for every weight of the
// standard's ranges: each log2 denominator, each weight (pair) allowed there,
// sources at the extremes and offsets at both ends. All shapes of a tier share
// its lane arithmetic, so the smallest shape of each kind (luma or chroma, one
// or two lists) stands for the others here; the tests above cover the layout
// of every shape.
TEST(WeightedPredTiers, MatchPlainOnEveryConformingWeight) {
  const std::vector<WpEntry> entries = Entries();
  auto bytes = [](const WpEntry& e) { return static_cast<size_t>(e.RowBytes()) * e.height; };
  std::map<std::tuple<std::string, bool, bool>, std::pair<const WpEntry*, size_t>> chosen;
  for (const WpEntry& e : entries) {
    for (size_t i = 1; i < e.variants.size(); ++i) {
      const auto key = std::make_tuple(std::string(e.variants[i].tier.name), e.chroma, e.bi);
      const auto it = chosen.find(key);
      if (it == chosen.end() || bytes(e) < bytes(*it->second.first)) chosen[key] = {&e, i};
    }
  }
  std::string missing;
  for (const auto& [key, pick] : chosen) {
    const WpEntry& e = *pick.first;
    const Variant<WpCall>& tier = e.variants[pick.second];
    if (!TierRunnable(tier.tier)) {
      missing += TierMissing(tier.tier) + "; ";
      continue;
    }
    SCOPED_TRACE(e.name + ", tier " + tier.tier.name);
    Rng rng = Rng::ForCase(e.name + "/sweep/" + tier.tier.name);
    // Sample pairs that drive the sums to both ends, then random ones.
    static const int kPairs[][2] = {{0, 0},     {0, 255},   {255, 0},   {255, 255},
                                    {1, 254},   {254, 1},   {128, 127}, {127, 128}};
    Sources s{std::vector<uint8_t>(kPitch * e.height), std::vector<uint8_t>(kPitch * e.height)};
    int n = 0;
    for (int y = 0; y < e.height; ++y) {
      for (int x = 0; x < e.RowBytes(); ++x, ++n) {
        s.s0[kPitch * y + x] = static_cast<uint8_t>(n < 8 ? kPairs[n][0] : rng.Byte());
        s.s1[kPitch * y + x] = static_cast<uint8_t>(n < 8 ? kPairs[n][1] : rng.Byte());
      }
    }
    for (int logWD = 0; logWD <= 7; ++logWD) {
      std::vector<int> weights;
      for (int w = -128; w <= 127; ++w) weights.push_back(w);
      if (logWD == 7) weights.push_back(128);
      for (int w0 : weights) {
        for (int w1 : e.bi ? weights : std::vector<int>{0}) {
          if (e.bi && !BiSumAllowed(w0, w1, logWD)) continue;
          WpParams p;
          p.logWD = logWD;
          p.w0[0] = w0;
          p.w1[0] = w1;
          p.w0[1] = w1;  // Cr: the pair the other way round
          p.w1[1] = w0;
          const int o = (w0 + w1) & 1 ? 127 : -128;
          p.o0[0] = p.o1[0] = o;
          p.o0[1] = p.o1[1] = rng.Range(-128, 127);
          uint8_t plain[16 * 16], vector[16 * 16];
          e.variants[0].fn(plain, s.s0.data(), s.s1.data(), e.RowBytes(), p);
          tier.fn(vector, s.s0.data(), s.s1.data(), e.RowBytes(), p);
          if (std::memcmp(plain, vector, bytes(e)) != 0) {
            ADD_FAILURE() << ParamText(p) << ": differs from plain";
            return;
          }
        }
      }
    }
  }
  if (!missing.empty()) GTEST_SKIP() << missing;
}

void RegisterWeightedPredBenchmarks() {
  for (const WpEntry& e : Entries()) {
    auto s = std::make_shared<Sources>();
    Rng rng = Rng::ForCase(e.name + "/bench");
    *s = RandomSources(e, rng);
    auto dst = std::make_shared<std::vector<uint8_t>>(64 * 16);
    for (const Variant<WpCall>& v : e.variants) {
      const WpCall fn = v.fn;
      BenchRegistry::Get().Add(e.name, v.tier, [=](uint32_t i) {
        WpParams p;
        p.logWD = static_cast<int>(i & 7);
        p.w0[0] = p.w0[1] = 1 << p.logWD;
        p.w1[0] = p.w1[1] = 3;
        p.o0[0] = p.o0[1] = -4;
        fn(dst->data(), s->s0.data(), s->s1.data(), 64, p);
      });
    }
  }
}
const int kWeightedPredBench = BenchRegistry::Get().AddSetup(RegisterWeightedPredBenchmarks);

}  // namespace
}  // namespace kernel_test
