// The decoder's kernel table per processor tier: which member each tier
// installs, and every slot a tier changed writing the plain member's bytes
// (and nothing beside its block) on seeded random and worst-case inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "avc/avc_dsp.h"
#include "avc/kernels/avc_kernels.h"
#include "studio_cpu.h"
#include "tqavc/tqavc_internal.h"

namespace {

using media::tqavc::KernelTable;
using media::tqavc::KernelsFor;

struct Tier {
  const char* name;
  uint32_t needs;
};
constexpr Tier kTiers[] = {
    {"mmx", STUDIO_CPU_MMX},
    {"sse", STUDIO_CPU_MMX | STUDIO_CPU_SSE},
    {"sse2", STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2},
    {"avx2", STUDIO_CPU_MMX | STUDIO_CPU_SSE | STUDIO_CPU_SSE2 | STUDIO_CPU_SSE41 | STUDIO_CPU_AVX2},
};

uint32_t MaskOf(const char* name) {
  uint32_t mask = 0;
  EXPECT_EQ(StudioCpu_MaskFromName(name, &mask), 1) << name;
  return mask;
}

// The members a made-up processor of each tier gets (the tables are filled
// from the feature word alone, so no tier needs to run here).
TEST(TqAvcKernelTable, EachTierInstallsItsMembers) {
  const KernelTable* plain = KernelsFor(MaskOf("plain"));
  const KernelTable* mmx = KernelsFor(MaskOf("mmx"));
  const KernelTable* sse = KernelsFor(MaskOf("sse"));
  const KernelTable* sse2 = KernelsFor(MaskOf("sse2"));
  const KernelTable* avx2 = KernelsFor(MaskOf("avx2"));

  EXPECT_EQ(plain->LumaPut[4], &AvcMc_LumaPut4x4_C);
  EXPECT_EQ(plain->PrefetchLuma4Rows, &AvcDsp_PrefetchLuma4Rows_C);
  EXPECT_EQ(plain->Idct4x4QuadAdd, &AvcRes_Add4x4FlatQuad_C);
  EXPECT_EQ(plain->SaveMbEdges, &AvcDsp_SaveMbEdges_C);

  // MMX: every luma size, chroma 8x8 to 4x4, the smallest weighting blocks.
  EXPECT_EQ(mmx->LumaPut[0], &AvcMc_LumaPut16x16_Mmx);
  EXPECT_EQ(mmx->LumaAvg[3], &AvcMc_LumaAvg8x8_Mmx);
  EXPECT_EQ(mmx->ChromaPut[0], &AvcMc_ChromaPut8x8_Mmx);
  EXPECT_EQ(mmx->ChromaAvg[3], &AvcMc_ChromaAvg4x4_Mmx);
  EXPECT_EQ(mmx->Idct4x4Add, &AvcRes_Add4x4Flat_C);
  EXPECT_EQ(mmx->PrefetchChroma2Rows, &AvcDsp_PrefetchChroma2Rows_C);

  EXPECT_EQ(sse->Idct4x4QuadAdd, &AvcRes_Add4x4FlatQuad_Sse);
  EXPECT_EQ(sse->Idct4x4QuadAddMatrix, &AvcRes_Add4x4MatrixQuad_Sse);
  EXPECT_EQ(sse->PrefetchLuma4Rows, &AvcDsp_PrefetchLuma4Rows_Sse);
  EXPECT_EQ(sse->PrefetchChroma2Rows, &AvcDsp_PrefetchChroma2Rows_Sse);
  EXPECT_EQ(sse->SaveMbEdges, &AvcDsp_SaveMbEdges_C);

  EXPECT_EQ(sse2->Idct4x4QuadAdd, &AvcRes_Add4x4FlatQuad_Sse2);
  EXPECT_EQ(sse2->Idct4x4QuadAddMatrix, &AvcRes_Add4x4MatrixQuad_Sse);
  EXPECT_EQ(sse2->SaveMbEdges, &AvcDsp_SaveMbEdges_Sse2);
  EXPECT_EQ(sse2->LumaPut[0], &AvcMc_LumaPut16x16_Sse2);

  // Above MMX the 4x4 luma prediction and the smallest weighting keep their
  // MMX members; 2x2 chroma prediction has none and stays plain.
  for (const KernelTable* t : {mmx, sse, sse2, avx2}) {
    EXPECT_EQ(t->LumaPut[4], &AvcMc_LumaPut4x4_Mmx);
    EXPECT_EQ(t->LumaAvg[4], &AvcMc_LumaAvg4x4_Mmx);
    EXPECT_EQ(t->WpLumaUni[4], &AvcWp_LumaUni4x4_Mmx);
    EXPECT_EQ(t->WpLumaBi[4], &AvcWp_LumaBi4x4_Mmx);
    EXPECT_EQ(t->WpChromaUni[4], &AvcWp_ChromaUni2x2_Mmx);
    EXPECT_EQ(t->WpChromaBi[4], &AvcWp_ChromaBi2x2_Mmx);
    EXPECT_EQ(t->ChromaPut[4], &AvcMc_ChromaPut2x2_C);
    EXPECT_EQ(t->ChromaAvg[4], &AvcMc_ChromaAvg2x2_C);
  }
}

// --- Inputs and guarded outputs ------------------------------------------------

enum class Fill { kRandom, kZero, kMax, kExtremes };
constexpr Fill kFills[] = {Fill::kRandom, Fill::kZero, Fill::kMax, Fill::kExtremes};

void FillBytes(uint8_t* p, size_t n, Fill fill, std::mt19937& rng) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t r = static_cast<uint8_t>(rng());
    p[i] = fill == Fill::kRandom ? r : fill == Fill::kZero ? 0 : fill == Fill::kMax ? 255 : (r & 1) * 255;
  }
}

// A reference plane: 48 rows of 64 bytes around the block's position, so
// that every vector of up to 8 samples with the filter's reach stays inside.
struct Plane {
  static constexpr int kStride = 64, kRows = 64;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kStride * kRows);
  const uint8_t* At() const { return bytes.data() + 24 * kStride + 24; }
};

// A destination: a block at (16, 16) of a 48 x 48 area whose other bytes
// are canaries. Two copies start equal; the plain member writes one, the
// tier's member the other, and the whole areas must be equal.
struct Dest {
  static constexpr int kStride = 48;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kStride * kStride);
  uint8_t* At() { return bytes.data() + 16 * kStride + 16; }
};

// Every slot of `t` that differs from the plain table's runs `run` with
// the plain member and with the tier's, on the same inputs.
template <typename Fn>
void Compare(const char* tier, const char* slot, Fn plainFn, Fn tierFn, const std::function<void(Fn, Dest*)>& run,
             Dest* start, int* checked) {
  if (plainFn == tierFn) return;
  Dest a = *start, b = *start;
  run(plainFn, &a);
  run(tierFn, &b);
  ASSERT_EQ(a.bytes, b.bytes) << tier << " " << slot;
  ++*checked;
}

void ExpectSlotsMatchPlain(const char* tier, const KernelTable* plain, const KernelTable* t, uint32_t seed,
                           int* checked) {
  std::mt19937 rng(seed);
  for (Fill fill : kFills) {
    Plane ref;
    FillBytes(ref.bytes.data(), ref.bytes.size(), fill, rng);
    Dest start;
    FillBytes(start.bytes.data(), start.bytes.size(), Fill::kRandom, rng);
    const AvcMotionVector mv{static_cast<int16_t>(static_cast<int>(rng() % 33) - 16),
                             static_cast<int16_t>(static_cast<int>(rng() % 33) - 16)};
    // Motion compensation, every size, Put and Avg.
    for (int s = 0; s < 5; ++s) {
      auto mc = [&](AvcMcEntry fn, Dest* d) { fn(ref.At(), d->At(), Plane::kStride, Dest::kStride, &mv); };
      Compare<AvcMcEntry>(tier, "LumaPut", plain->LumaPut[s], t->LumaPut[s], mc, &start, checked);
      Compare<AvcMcEntry>(tier, "LumaAvg", plain->LumaAvg[s], t->LumaAvg[s], mc, &start, checked);
      Compare<AvcMcEntry>(tier, "ChromaPut", plain->ChromaPut[s], t->ChromaPut[s], mc, &start, checked);
      Compare<AvcMcEntry>(tier, "ChromaAvg", plain->ChromaAvg[s], t->ChromaAvg[s], mc, &start, checked);
    }
    // Weighting from blocks of pitch 16, with the values a conforming
    // stream gives, including the ends of their ranges.
    uint8_t s0[16 * 16], s1[16 * 16];
    FillBytes(s0, sizeof s0, fill, rng);
    FillBytes(s1, sizeof s1, Fill::kRandom, rng);
    const int logWD = static_cast<int>(rng() % 8);
    const int ends[] = {-128, 127, 0, static_cast<int>(rng() % 256) - 128};
    for (int w : ends) {
      const int o = ends[rng() % 4];
      // w0 + w1 within -128..127 (the bound of the largest denominator).
      const int w1 = std::clamp(static_cast<int>(rng() % 256) - 128 - w, -128, 127);
      const int32_t wc[2] = {w, w1}, oc[2] = {o, -1 - o}, wc1[2] = {w1, w};
      for (int s = 0; s < 5; ++s) {
        auto uni = [&](AvcWpLumaUni fn, Dest* d) { fn(d->At(), s0, Dest::kStride, w, o, logWD); };
        auto bi = [&](AvcWpLumaBi fn, Dest* d) { fn(d->At(), s0, s1, Dest::kStride, w, w1, o, logWD + 1); };
        auto cuni = [&](AvcWpChromaUni fn, Dest* d) { fn(d->At(), s0, Dest::kStride, wc, oc, logWD); };
        auto cbi = [&](AvcWpChromaBi fn, Dest* d) { fn(d->At(), s0, s1, Dest::kStride, wc, wc1, oc, logWD + 1); };
        Compare<AvcWpLumaUni>(tier, "WpLumaUni", plain->WpLumaUni[s], t->WpLumaUni[s], uni, &start, checked);
        Compare<AvcWpLumaBi>(tier, "WpLumaBi", plain->WpLumaBi[s], t->WpLumaBi[s], bi, &start, checked);
        Compare<AvcWpChromaUni>(tier, "WpChromaUni", plain->WpChromaUni[s], t->WpChromaUni[s], cuni, &start,
                                checked);
        Compare<AvcWpChromaBi>(tier, "WpChromaBi", plain->WpChromaBi[s], t->WpChromaBi[s], cbi, &start, checked);
      }
    }
    // The quadrant transforms: coefficients whose scaled values keep the
    // transform inside 16 bits (what conforming streams give), random,
    // at those bounds with alternating signs, and all zero.
    const int qp = static_cast<int>(rng() % 52);
    int32_t levelScale[16];
    for (int32_t& ls : levelScale) ls = static_cast<int32_t>((1 + rng() % 255) * (10 + rng() % 20));
    for (int shape = 0; shape < 3; ++shape) {
      alignas(16) int16_t flat[256] = {}, matrix[256] = {};
      for (int i = 0; i < 256; ++i) {
        const int k = i & 15;
        const int scale = AvcFlatScale4x4[qp][(k & 3) + 4 * ((k >> 2) & 1)];
        // Scaled values up to 2048 keep both passes below 32767.
        const int limitFlat = 2048 / scale;
        const int q = qp / 6;
        const int64_t unit = qp >= 24 ? int64_t{levelScale[k]} << (q - 4) : (levelScale[k] >> (4 - q)) + 1;
        const int limitMatrix = static_cast<int>(2048 / std::max<int64_t>(unit, 1));
        const int sign = (i & 1) ? -1 : 1;
        if (shape == 0) {
          flat[i] = static_cast<int16_t>(limitFlat ? static_cast<int>(rng() % (2 * limitFlat + 1)) - limitFlat : 0);
          matrix[i] =
              static_cast<int16_t>(limitMatrix ? static_cast<int>(rng() % (2 * limitMatrix + 1)) - limitMatrix : 0);
        } else if (shape == 1) {
          flat[i] = static_cast<int16_t>(sign * limitFlat);
          matrix[i] = static_cast<int16_t>(sign * limitMatrix);
        }
      }
      auto quad = [&](decltype(plain->Idct4x4QuadAdd) fn, Dest* d) {
        alignas(16) int16_t c[256];
        std::memcpy(c, flat, sizeof c);
        fn(d->At(), c + 16 * 2, AvcFlatScale4x4[qp], Dest::kStride);
        for (int16_t v : c) ASSERT_EQ(v, 0) << tier << " Idct4x4QuadAdd leaves its coefficients zero";
      };
      auto quadMatrix = [&](decltype(plain->Idct4x4QuadAddMatrix) fn, Dest* d) {
        alignas(16) int16_t c[256];
        std::memcpy(c, matrix, sizeof c);
        fn(d->At(), c + 16 * 2, Dest::kStride, levelScale, qp);
        for (int16_t v : c) ASSERT_EQ(v, 0) << tier << " Idct4x4QuadAddMatrix leaves its coefficients zero";
      };
      // Only the quadrant's four blocks (2, 3, 6, 7 from block 2) are
      // consumed; the others start zero so the checks above hold.
      for (int b = 0; b < 16; ++b) {
        if (b == 2 || b == 3 || b == 6 || b == 7) continue;
        std::memset(flat + 16 * b, 0, 32);
        std::memset(matrix + 16 * b, 0, 32);
      }
      Dest pred = start;
      FillBytes(pred.bytes.data(), pred.bytes.size(), fill, rng);
      Compare<decltype(plain->Idct4x4QuadAdd)>(tier, "Idct4x4QuadAdd", plain->Idct4x4QuadAdd, t->Idct4x4QuadAdd,
                                               quad, &pred, checked);
      Compare<decltype(plain->Idct4x4QuadAddMatrix)>(tier, "Idct4x4QuadAddMatrix", plain->Idct4x4QuadAddMatrix,
                                                     t->Idct4x4QuadAddMatrix, quadMatrix, &pred, checked);
    }
    // The saved edges: the outputs are guarded by the destination's bytes
    // around them (top rows at row 0, the left column at row 2).
    auto save = [&](decltype(plain->SaveMbEdges) fn, Dest* d) {
      uint8_t* out = d->bytes.data() + 8;
      fn(ref.At(), ref.At() + 16 * Plane::kStride, Plane::kStride, out, out + Dest::kStride, out + 2 * Dest::kStride);
    };
    Compare<decltype(plain->SaveMbEdges)>(tier, "SaveMbEdges", plain->SaveMbEdges, t->SaveMbEdges, save, &start,
                                          checked);
    // The hints change nothing, at any address a caller passes.
    auto hint = [&](decltype(plain->PrefetchLuma4Rows) fn, Dest* d) { fn(d->At(), Dest::kStride); };
    Compare<decltype(plain->PrefetchLuma4Rows)>(tier, "PrefetchLuma4Rows", plain->PrefetchLuma4Rows,
                                                t->PrefetchLuma4Rows, hint, &start, checked);
    Compare<decltype(plain->PrefetchChroma2Rows)>(tier, "PrefetchChroma2Rows", plain->PrefetchChroma2Rows,
                                                  t->PrefetchChroma2Rows, hint, &start, checked);
  }
}

TEST(TqAvcKernelTable, EveryTierWritesThePlainBytes) {
  const KernelTable* plain = KernelsFor(MaskOf("plain"));
  int reached = 0;
  for (const Tier& tier : kTiers) {
    if ((StudioCpu_Probed() & tier.needs) != tier.needs) continue;
    const KernelTable* t = KernelsFor(StudioCpu_Probed() & MaskOf(tier.name));
    int checked = 0;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      ExpectSlotsMatchPlain(tier.name, plain, t, seed, &checked);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(checked, 0) << tier.name;
    ++reached;
  }
  EXPECT_GE(reached, 3);  // every x86-64 processor has SSE2
}

}  // namespace
